// Result files of a fit run. Binary spectra go through the sample-file
// writer; the ASCII tables are written from the output copies of par,
// fixpar and errpar in file units (Hz, degrees).
#include "results/result_files.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/alloc.h"
#include "core/atomic_file.h"
#include "core/console.h"
#include "io/sample_file.h"
#include "model/objective.h"
#include "results/replaced_results.h"

namespace {

constexpr double sqrt_pi = 1.7724538509055159;
constexpr double pi = 3.14159265358979323846;

// The length is tested first because the sizes are unsigned: for a tail longer than s the
// subtraction would wrap to a huge position.
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Lines and patterns share one numbering from 1, so the loops below treat them alike: 3 lines and
// 2 patterns run from 1 to 5.
int n_lines_total(const FitState& st) { return st.nLines + st.n_patterns; }

// Tells the tables when to print st.lsf_area[i] in place of the fitted area. The range test on i
// comes before the array access. Write_nLines sets lsf_area, so it has to run before the tables
// are written for its values to appear in them.
bool lsf_area_shown(const FitState& st, int i) {
  return i >= 1 && i < line_slots && st.fit_lsf[i] == 1 && st.lsf_coefs != 0;
}

// An index outside the vector reads as 0, so an error vector that is short or empty gives zeros in
// the tables rather than an invalid read. The sign is tested before the cast, which would turn -1
// into a very large index.
double at(const std::vector<double>& v, int k) {
  return k >= 0 && static_cast<std::size_t>(k) < v.size() ? v[k] : 0.0;
}

// The fallback is static because a reference is returned: a local record would be gone by the time
// the caller reads it.
const FixPar& rec(const std::vector<FixPar>& f, int k) {
  static const FixPar none{};
  return k >= 0 && static_cast<std::size_t>(k) < f.size() ? f[k] : none;
}

// A text field of the header record, never read past its end.
std::string header_text(const char* field, std::size_t size) {
  // The length is tested before the character, so a field filled to its last byte with no
  // terminating zero is still read correctly: 8 characters in 8 bytes give all 8.
  std::size_t n = 0;
  while (n < size && field[n] != '\0') ++n;
  return std::string(field, n);
}

}  // namespace

// Changes st.fnm as well as returning names. WriteFitResult and WriteEXCELFitResults build their
// own names from st.fnm, so this has to run before them if they are to agree with the names
// returned here. The names carry no directory; the writers put st.path in front.
ResultNames compose_result_names(FitState& st) {
  // sample.bin becomes sample, so the results are sample.org and so on. The length test keeps a
  // file called just .bin from ending up with an empty name.
  if (st.sageidl != 1 && st.fnm.size() > 4 && ends_with(st.fnm, ".bin"))
    st.fnm.erase(st.fnm.size() - 4);
  // Bound after the extension is removed, so the names below start from the shortened one.
  const std::string& b = st.fnm;
  ResultNames n;
  // In this format a spectrum has a .sdf name and a matching .shf name. The other branch leaves
  // the _h names unset, so they are to be used only when sageidl is 1. The corrected spectrum also
  // differs in its ending: .cororg here, .cor there.
  if (st.sageidl == 1) {
    n.org = b + ".org.sdf";
    n.cor = b + ".cororg.sdf";
    n.fit = b + ".fit.sdf";
    n.res = b + ".res.sdf";
    n.fit0 = b + ".fit0.sdf";
    n.nln0 = b + ".nln0.sdf";
    n.org_h = b + ".org.shf";
    n.cor_h = b + ".cororg.shf";
    n.fit_h = b + ".fit.shf";
    n.res_h = b + ".res.shf";
    n.fit0_h = b + ".fit0.shf";
    n.nln0_h = b + ".nln0.shf";
  } else {
    n.org = b + ".org";
    n.cor = b + ".cor";
    n.fit = b + ".fit";
    n.res = b + ".res";
    n.fit0 = b + ".fit0";
    n.nln0 = b + ".nln0";
  }
  // The text tables have the same names in both formats.
  n.mat = b + ".mat";
  n.err = b + ".err";
  n.fitres = b + ".fitres";
  n.exl = b + ".exl";
  return n;
}

// Common end of the binary writers. It returns true only when the file was opened, fully written
// and committed; on a failed write it reports through fail and leaves without a commit.
bool write_float_file(const std::string& fullname, const std::vector<float>& buf) {
  AtomicFile out(fullname, "wb");
  if (!out) {
    console_printf("I/O error : result file %s cannot be created : %s\n", fullname.c_str(), out.error().c_str());
    return false;
  }
  // Cleared so that an error left by some earlier call is not reported as the cause of this one.
  // If the write fails and errno is still 0, the general text is used.
  errno = 0;
  if (!write_floats(out.get(), buf, buf.size())) {
    out.fail(errno != 0 ? std::strerror(errno) : "a write failed");
    return false;
  }
  return out.commit();
}

// Writes one complex spectrum of n points from separate real and imaginary arrays, which must hold
// at least n values each.
bool write_binary_spectrum(const std::string& fullname, int n, const double* re, const double* im) {
  std::vector<float> buf;
  split_to_floats(n, re, im, buf);
  // Two floats belong to each point, so 1024 points make 2048 values. A negative n is taken as 0
  // before the cast, which would otherwise ask for an enormous buffer.
  buf.resize(2 * static_cast<std::size_t>(n > 0 ? n : 0));
  return write_float_file(fullname, buf);
}

// The name does not contain st.fnm, so two runs that share a directory write to the same lsf.bin.
bool write_lsf_file(const FitState& st) {
  return write_binary_spectrum(st.path + "lsf.bin", st.ap, st.r_lsf.data(), st.i_lsf.data());
}

// Writes the spectrum of each line and pattern by itself, one after another in a single file, as
// real and imaginary pairs. It takes st by non-const reference because it switches st.ignore for
// the time of the loop and stores the areas in st.lsf_area.
bool Write_nLines(FitState& st, const std::string& name) {
  const int nl = n_lines_total(st);
  const std::size_t ap = static_cast<std::size_t>(st.ap);
  std::vector<double> huge_arr, yre, yim;
  // Room for ap complex points per line: 5 lines of 1024 points need 10240 doubles. The count is
  // held at 0 or above before it is cast.
  alloc_zeroed(huge_arr, 2 * ap * static_cast<std::size_t>(nl > 0 ? nl : 0),
               " Memory requested to store huge_arr[] in void Write_nLines is not available\n");
  alloc_zeroed(yre, ap, " Memory requested to store yre[] in void Write_nLines is not available\n");
  alloc_zeroed(yim, ap, " Memory requested to store yim[] in void Write_nLines is not available\n");

  // The model is evaluated with ignore at 0 for this loop only; the saved value is put back
  // afterwards, so later evaluations run with the caller's setting.
  const int saved_ignore = st.ignore;
  st.ignore = 0;
  for (int i = 1; i <= nl; ++i) {
    line_spectrum(st, st.par, i, yre.data(), yim.data());
    double* dst = huge_arr.data() + 2 * ap * static_cast<std::size_t>(i - 1);
    for (std::size_t k = 0; k < ap; ++k) {
      dst[2 * k] = yre[k];
      dst[2 * k + 1] = yim[k];
    }
  }
  st.ignore = saved_ignore;

  // The magnitude of the first complex lsf point: real 3 and imaginary 4 give 5. Without
  // coefficients or points it stays 0, and the test for an empty vector guards the read of element
  // 0.
  const double lsf0 = st.ap > 0 && st.lsf_coefs > 0 && !st.r_lsf.empty()
                          ? std::sqrt(st.r_lsf[0] * st.r_lsf[0] + st.i_lsf[0] * st.i_lsf[0])
                          : 0.0;
  // The fitted area times that magnitude, so 2 with a magnitude of 5 is stored as 10. The second
  // loop condition keeps i inside the per-line arrays.
  for (int i = 1; i <= nl && i < line_slots; ++i)
    if (st.fit_lsf[i] == 1) st.lsf_area[i] = st.par[par_index(i, off::area)] * lsf0;

  // huge_arr is already interleaved; hand it to the writer as floats.
  std::vector<float> buf(huge_arr.size());
  for (std::size_t k = 0; k < huge_arr.size(); ++k) buf[k] = static_cast<float>(huge_arr[k]);
  return write_float_file(st.path + name, buf);
}

// Writes any vector laid out like par, values or errors alike, as one row per line or pattern with
// five tab-separated columns. Readers know a column by its place, so the order area, frequency,
// Gaussian width, phase, Lorentzian width must stay.
bool Write_Parameter_Matrix(const FitState& st, const std::string& name, const std::vector<double>& vector) {
  const std::string full = st.path + name;
  AtomicFile out(full);
  if (!out) {
    console_printf("Could not open output file : %s\n", full.c_str());
    return false;
  }
  std::FILE* f = out.get();
  for (int i = 1; i <= n_lines_total(st); ++i) {
    int b = par_index(i, 0);
    std::fprintf(f, "%1.8E\t", at(vector, b + off::area));
    std::fprintf(f, "%1.8E\t", at(vector, b + off::freq));
    // The sign of a Gaussian width is dropped here, as it is in the .fitres and .exl tables; the
    // other columns keep theirs.
    std::fprintf(f, "%1.8E\t", std::fabs(at(vector, b + off::gwidth)));
    std::fprintf(f, "%1.8E\t", at(vector, b + off::phase));
    std::fprintf(f, "%1.8E\n", at(vector, b + off::lwidth));
  }
  return out.commit();
}

bool write_result_spectra(const FitState& st, const ResultNames& names) {
  const int n = st.ap;
  bool ok = write_binary_spectrum(st.path + names.org, n, st.xre.data(), st.xim.data());
  // With &= the call on the right is made whatever ok already holds, so one file that fails does
  // not keep the others from being written. The && operator would stop at the first failure.
  ok &= write_binary_spectrum(st.path + names.cor, n, st.shifted_xre.data(), st.shifted_xim.data());
  ok &= write_binary_spectrum(st.path + names.fit, n, st.yre.data(), st.yim.data());
  std::vector<double> rre(n), rim(n);
  for (int k = 0; k < n; ++k) {
    // The residual is the data minus the fit, taken from xre and xim rather than the shifted
    // copies: 5.0 with a fit of 4.2 leaves 0.8.
    rre[k] = st.xre[k] - st.yre[k];
    rim[k] = st.xim[k] - st.yim[k];
  }
  ok &= write_binary_spectrum(st.path + names.res, n, rre.data(), rim.data());
  return ok;
}

// Reads the same yre and yim that write_result_spectra saves as the fit, so it has to be called
// while they still hold the curve meant for .fit0.
bool write_fit0(const FitState& st, const ResultNames& names) {
  return write_binary_spectrum(st.path + names.fit0, st.ap, st.yre.data(), st.yim.data());
}

// Scales the area for the decay during a delay derived from the first-order phase. It reads
// st.par, not the output copies handed to the table writers.
double dead_time_corrected_area(const FitState& st, int k) {
  // The delay is the phase across the whole width, in turns, divided by that width: 360 degrees
  // over 2000 Hz is 0.0005 s. A phi_1 of 0 gives no delay and leaves the area as it is. The number
  // of points and the spacing must not be 0.
  const double tau = st.phi_1 / (st.ap * st.Hz_pp * 360.0);
  const double A = st.par[par_index(k, off::area)];
  const double L = st.par[par_index(k, off::lwidth)];
  const double w = st.par[par_index(k, off::gwidth)];
  // With that delay a Lorentzian width of 100 gives a factor exp(0.05), about 1.051. The Gaussian
  // width enters squared, so its sign does not matter.
  return A * std::exp(L * tau) * std::exp(w * w * tau * tau);
}

namespace {

const char* const rule41 = "_________________________________________";

// One of the five two-column tables of the .fitres file.
void fitres_table_rows(std::FILE* f, const FitState& st, const std::vector<double>& o_par,
                       const std::vector<double>& o_errpar, int j, double scale, bool absolute) {
  // The offset j picks the parameter, and scale acts on value and error alike so that both stay in
  // the same unit. Areas have their own function because some of them are replaced.
  for (int i = 1; i <= n_lines_total(st); ++i) {
    double v = at(o_par, par_index(i, j)) * scale;
    double e = at(o_errpar, par_index(i, j)) * scale;
    if (absolute) {
      v = std::fabs(v);
      e = std::fabs(e);
    }
    std::fprintf(f, "| ");
    std::fprintf(f, "%3d", i);
    std::fprintf(f, "\t|");
    std::fprintf(f, " %7e", v);
    std::fprintf(f, "\t|");
    std::fprintf(f, " %5e", e);
    std::fprintf(f, "\t|\n");
  }
}

// Ends the table before it and begins the next: the first rule closes the rows already written,
// and the other two frame the new head. The last table therefore needs its closing rule from the
// caller.
void fitres_table_intro(std::FILE* f, const char* header) {
  std::fprintf(f, "%s", rule41);
  std::fprintf(f, "\n\n");
  std::fprintf(f, "%s", rule41);
  std::fprintf(f, "\n");
  std::fprintf(f, "%s", header);
  std::fprintf(f, "\n");
  std::fprintf(f, "%s", rule41);
  std::fprintf(f, "\n");
}

void fitres_area_table(std::FILE* f, const FitState& st, const std::vector<double>& o_par,
                       const std::vector<double>& o_errpar) {
  std::fprintf(f, " ");
  std::fprintf(f, "________________________________________");
  std::fprintf(f, "\n");
  std::fprintf(f, "|#line  |  area        | abs. err.area | ");
  std::fprintf(f, "\n");
  std::fprintf(f, "________________________________________");
  std::fprintf(f, "\n");
  for (int i = 1; i <= n_lines_total(st); ++i) {
    double a = at(o_par, par_index(i, off::area));
    double e = at(o_errpar, par_index(i, off::area));
    // The stored lsf area takes the place of the fitted one, and its error column shows 0, because
    // o_errpar holds the error of the fitted parameter and not of this product.
    if (lsf_area_shown(st, i)) {
      a = st.lsf_area[i];
      e = 0.0;
    }
    std::fprintf(f, "| ");
    std::fprintf(f, "%3d", i);
    std::fprintf(f, "\t|");
    std::fprintf(f, " %7e", a);
    std::fprintf(f, "\t|");
    std::fprintf(f, " %5e", e);
    std::fprintf(f, "\t|\n");
  }
}

void fitres_peak_area_table(std::FILE* f, const FitState& st, const std::vector<double>& o_par,
                            const std::vector<FixPar>& o_fixpar, const std::vector<double>& o_errpar) {
  std::fprintf(f, "\n\n_____________________________________________");
  std::fprintf(f, "________________________________________");
  std::fprintf(f, "\n");
  std::fprintf(f, "|\tline type & number\t\t|     peakarea   \t|   perc. error      |\n");
  std::fprintf(f, "_________________________________________________");
  std::fprintf(f, "_____________________________________");
  std::fprintf(f, "\n");
  for (int i = 1; i <= n_lines_total(st); ++i) {
    const int b = par_index(i, off::area);
    const double area = at(o_par, b);
    const double err = at(o_errpar, b);
    std::fprintf(f, "| peak area ");
    const char* kind = nullptr;
    // The type is read from the record of the area parameter. For a pattern kind stays null, and
    // the row goes on without a type name or number.
    switch (rec(o_fixpar, b).type) {
      case ltype::gauss: kind = "Gaussian line  "; break;
      case ltype::lorentz: kind = "Lorentzian line"; break;
      case ltype::voigt: kind = "Voigt      line"; break;
      default: break;
    }
    if (kind) {
      std::fprintf(f, "%s", kind);
      std::fprintf(f, "\t%d", i);
      std::fprintf(f, "\t| ");
    }
    // The table shows half of the fitted area.
    std::fprintf(f, "\t%11e", 0.5 * area);
    std::fprintf(f, "\t| ");
    // A line of area 0 has no relative error; it is shown as 0.
    const double perc = area != 0.0 ? 0.5 * err * 100.0 / area : 0.0;
    // Half of the stored error relative to the whole area: an area of 8 with an error of 1 gives
    // 6.25 percent.
    std::fprintf(f, "\t%7e", perc);
    std::fprintf(f, " | ");
    // The percentage takes the sign of the area, so the size is tested: an area of -8 with an
    // error of 2 gives -12.5 and is starred. Exactly 10 is not.
    if (std::fabs(perc) > 10.0) std::fprintf(f, "* ");
    std::fprintf(f, "\n");
  }
}

void fitres_conditions(std::FILE* f, const FitState& st, const std::vector<double>& o_par,
                       const std::vector<FixPar>& o_fixpar) {
  std::fprintf(f, "________________________________________");
  std::fprintf(f, "_____________________________________________");
  std::fprintf(f, "\n");
  std::fprintf(f, " ");
  std::fprintf(f, "* = error in estimate > 10.0 percent ");
  std::fprintf(f, "\n\n");
  std::fprintf(f, "Fitting conditions : ");
  std::fprintf(f, "\n");
  std::fprintf(f, "________________________________________");
  std::fprintf(f, "_________________________________");
  std::fprintf(f, "________________");
  std::fprintf(f, "\n");
  std::fprintf(f, "|    para #      |  model type  | fixed to line | initial values|");
  std::fprintf(f, "   parameter changes   |");
  std::fprintf(f, "\n");
  std::fprintf(f, "________________________________________");
  std::fprintf(f, "________________________________");
  std::fprintf(f, "_________________ ");
  std::fprintf(f, "\n");
  // Goes through single parameters, five to a line, numbered from 0, whereas the tables above
  // count lines from 1: two lines give parameters 0 to 9.
  for (int p = 0; p < 5 * n_lines_total(st); ++p) {
    const FixPar& r = rec(o_fixpar, p);
    std::fprintf(f, "| Parameter # ");
    std::fprintf(f, "%2d", p);
    std::fprintf(f, " | ");
    switch (r.type) {
      case ltype::gauss: std::fprintf(f, "\t Gaussian \t"); break;
      case ltype::lorentz: std::fprintf(f, "\tLorentzian\t"); break;
      case ltype::voigt: std::fprintf(f, "\t  Voigt\t"); break;
      case ltype::pattern: std::fprintf(f, "\t Pattern\t"); break;
      default: break;
    }
    std::fprintf(f, "|");
    std::fprintf(f, "\t%2d", r.link);
    std::fprintf(f, "\t|");
    std::fprintf(f, "%e", r.value);
    std::fprintf(f, "\t|");
    // The change is the end value minus the start value, so 3.0 that ended at 3.4 shows 0.4. This
    // holds only if o_par and o_fixpar are in the same units.
    std::fprintf(f, "\t%e", at(o_par, p) - r.value);
    std::fprintf(f, "\t|");
    std::fprintf(f, "\n");
  }
  std::fprintf(f, "__________________________________");
  std::fprintf(f, "_________________________________________");
  std::fprintf(f, "______________\n\n");
}

// The quality number is passed in by the caller; the other figures come straight from st.
// chi_after is the weighted value and true_chi the unweighted one.
void fitres_figures(std::FILE* f, const FitState& st, double quality) {
  std::fprintf(f, "Fit quality number after fit                    : ");
  std::fprintf(f, "%E", quality);
  std::fprintf(f, "\n");
  std::fprintf(f, "Chi-square before (weighted) least square fit   : ");
  std::fprintf(f, "%E", st.chi_before);
  std::fprintf(f, "\n");
  std::fprintf(f, "Chi-square after  (weighted) least square fit   : ");
  std::fprintf(f, "%E", st.chi_after);
  std::fprintf(f, "\n");
  std::fprintf(f, "Chi-square after  (UNWEIGHTED) least square fit : ");
  std::fprintf(f, "%E", st.true_chi);
  std::fprintf(f, "\n");
  std::fprintf(f, "standard deviation          : ");
  std::fprintf(f, "%E\n", st.sigma);
  std::fprintf(f, "Number of iterations        : ");
  std::fprintf(f, "%5d", st.niter);
  std::fprintf(f, "\n");
  std::fprintf(f, "Chi-square weighting type   : ");
  std::fprintf(f, "%5d", st.weighting_type);
  std::fprintf(f, "\n");
  std::fprintf(f, "Number of parameters fitted : ");
  std::fprintf(f, "%5d", st.nfitted);
  std::fprintf(f, "\n");
}

// The warnings of the run, in the words they were printed with.
void fitres_warnings(std::FILE* f, const FitState& st) {
  std::fprintf(f, "\nWarnings of the run         : ");
  // size() is wider than int on common platforms, so the cast is needed to match the %5d
  // conversion.
  std::fprintf(f, "%5d", static_cast<int>(st.warnings.size()));
  std::fprintf(f, "\n");
  for (const std::string& w : st.warnings) std::fprintf(f, "warning : %s\n", w.c_str());
}

const char* algorithm_name(int method) {
  switch (method) {
    case 1: return "random search";
    case 2: return "conjugate gradients";
    case 3: return "Levenberg-Marquardt";
    default: return "unknown";
  }
}

// Why every strategy step stopped, and the parameters that ended on a bound.
void fitres_step_reports(std::FILE* f, const FitState& st) {
  // A run without step reports gets no heading at all.
  if (st.step_reports.empty()) return;
  std::fprintf(f, "\nFit strategy steps\n");
  std::fprintf(f, "step  algorithm             iterations  evaluations  stopped\n");
  for (const StepReport& r : st.step_reports) {
    // The column widths follow the heading line above, so the two have to be changed together. The
    // cast makes the argument fit %lld whatever integer type the count has.
    std::fprintf(f, "%4d  %-20s  %10d  %11lld  %s%s\n", r.step, algorithm_name(r.algorithm), r.iterations,
                 static_cast<long long>(r.evaluations), r.stop_reason.c_str(),
                 r.limit_reached ? " (LIMIT)" : "");
  }
  // Separate passes over the reports keep the step table in one piece, with the remarks on bounds
  // and optimality after it.
  for (const StepReport& r : st.step_reports)
    for (const std::string& b : r.on_bound) std::fprintf(f, "on a bound: %s\n", b.c_str());
  // A negative value prints nothing for the step; 1 says the conditions are met, and 0 or any
  // other value says they are not.
  for (const StepReport& r : st.step_reports)
    if (r.optimal >= 0)
      std::fprintf(f, "step %d: the end point %s the optimality conditions of the bounded problem\n", r.step,
                   r.optimal == 1 ? "satisfies" : "does not satisfy");
}

}  // namespace

// Writes the whole .fitres text in a fixed order: header, five parameter tables, peak areas,
// conditions, figures, steps and warnings. The o_ vectors must be in the units to be printed,
// apart from the frequency, which is multiplied by st.frscl on the way out. The result is false if
// the file cannot be opened or committed.
bool WriteFitResult(const FitState& st, const std::vector<double>& o_par, const std::vector<FixPar>& o_fixpar,
                    const std::vector<double>& o_errpar, double quality) {
  AtomicFile out(st.path + st.fnm + ".fitres");
  if (!out) {
    console_printf(" error_hs : file not opened\n ");
    return false;
  }
  std::FILE* f = out.get();
  std::fprintf(f, "File name            : ");
  std::fprintf(f, "%s", st.path.c_str());
  std::fprintf(f, "%s\n", st.fnm.c_str());
  std::fprintf(f, "acquisition date     : ");
  // sizeof gives the full length of the field, which header_text needs as its limit, since the
  // text may lack a terminating zero.
  std::fprintf(f, "%s\n", header_text(st.idl.date_acquired, sizeof st.idl.date_acquired).c_str());
  std::fprintf(f, "time acquired        : ");
  std::fprintf(f, "%s\n", header_text(st.idl.time_acquired, sizeof st.idl.time_acquired).c_str());
  std::fprintf(f, "control file         : %s\n", control_file_label(st).c_str());
  // The line appears only when replaced_control names a control file.
  if (!st.replaced_control.empty())
    std::fprintf(f, "replaces the results of control file : %s\n", st.replaced_control.c_str());

  fitres_area_table(f, st, o_par, o_errpar);
  // Gaussian widths are the one table printed without sign, hence the true at the end of the next
  // call.
  fitres_table_intro(f, "|#line  | gausswidth     | abs. err. wid.|");
  fitres_table_rows(f, st, o_par, o_errpar, off::gwidth, 1.0, true);
  fitres_table_intro(f, "|#line  |  frequency     | abs. err.frq.|");
  // Only the frequencies are scaled; the other tables pass 1.0.
  fitres_table_rows(f, st, o_par, o_errpar, off::freq, st.frscl, false);
  fitres_table_intro(f, "|#line  |  phase       | abs. err. phase|");
  fitres_table_rows(f, st, o_par, o_errpar, off::phase, 1.0, false);
  fitres_table_intro(f, "|#line  |  l_width     |abs. err.l_width|");
  fitres_table_rows(f, st, o_par, o_errpar, off::lwidth, 1.0, false);
  // Closes the Lorentzian width table, which has no following intro to do it.
  std::fprintf(f, "%s", rule41);
  std::fprintf(f, "\n\n");

  fitres_peak_area_table(f, st, o_par, o_fixpar, o_errpar);
  fitres_conditions(f, st, o_par, o_fixpar);
  fitres_figures(f, st, quality);
  fitres_step_reports(f, st);
  fitres_warnings(f, st);
  return out.commit();
}

namespace {

// The texts carry their own line breaks. An unknown number gives an empty string, so nothing is
// printed and the figures follow directly.
const char* exl_mode_text(int complex) {
  switch (complex) {
    case 0: return "\nabsorption mode fit\n";
    case 1: return "\ndispersion mode fit\n";
    case 2: return "\nabsorption + dispersion mode fit\n";
    case 3: return "\nmagnitude mode fit\n";
    case 4: return "\npower mode fit\n";
    default: return "";
  }
}

// Columns 18 and 19 of an .exl row: an area derived by line type and its
// error.
void exl_derived_area(const FitState& st, int i, const std::vector<double>& o_par,
                      const std::vector<double>& o_errpar, int type, double& area, double& err) {
  const int b = par_index(i, 0);
  const double e_a = at(o_errpar, b + off::area);
  const double e_g = at(o_errpar, b + off::gwidth);
  const double combined = std::sqrt(e_a * e_a + e_g * e_g);
  switch (type) {
    case ltype::voigt:
      // Of the line types, only Voigt gets the correction for the delay; its error is that of the
      // area parameter, not scaled by the same factor.
      area = dead_time_corrected_area(st, i);
      err = e_a;
      break;
    case ltype::gauss:
      // The integral of a Gaussian of height A and width w, A exp(-(x/w)^2), is A times w times
      // the root of pi: height 2 and width 10 give about 35.4.
      area = at(o_par, b + off::area) * at(o_par, b + off::gwidth) * sqrt_pi;
      err = combined;
      break;
    case ltype::lorentz:
      // The model reads a Lorentzian line's width from the Lorentzian slot.
      area = at(o_par, b + off::area) * at(o_par, b + off::lwidth) * pi;
      err = combined;
      break;
    default:  // patterns: the pattern's own area
      area = at(o_par, b + off::area);
      err = combined;
      break;
  }
}

}  // namespace

// Writes the tab-separated .exl file: the command, the mode, one row of figures for the run, then
// one row per line or pattern. Spreadsheets find values by position, so columns may be added at
// the end of a row but not moved.
bool WriteEXCELFitResults(const FitState& st, const std::vector<double>& o_par, const std::vector<FixPar>& o_fixpar,
                          const std::vector<double>& o_errpar, double quality) {
  const std::string full = st.path + st.fnm + ".exl";
  AtomicFile out(full);
  if (!out) {
    console_printf(" error in opening file %s:\n ", full.c_str());
    return false;
  }
  std::FILE* f = out.get();
  std::fprintf(f, "%s", st.command.c_str());
  std::fprintf(f, "\n");
  std::fprintf(f, "%s", exl_mode_text(st.complex));
  std::fprintf(f, "%e\t", quality);
  std::fprintf(f, "%e\t", st.sigma);
  std::fprintf(f, "%e\t", st.sigma_im);
  std::fprintf(f, "%e\t", st.chi_before);
  std::fprintf(f, "%e\t", st.chi_after);
  std::fprintf(f, "%e\t", st.minimum);
  std::fprintf(f, "%d\t", st.niter);
  std::fprintf(f, "%d\t", st.weighting_type);
  std::fprintf(f, "%d\t", st.nfitted);
  // The root of the minimum per value, scaled back and compared with the noise. With a minimum of
  // 800, hrange[1] of 100, a scale of 1 and a sigma of 2 it is sqrt(800 / 200) / 2, which is 1.
  // Neither hrange[1] nor sigma may be 0 for a finite result.
  std::fprintf(f, "%e\n\n", std::sqrt(st.minimum / (2.0 * st.hrange[1])) * st.scalefactor / st.sigma);

  for (int i = 1; i <= n_lines_total(st); ++i) {
    const int b = par_index(i, 0);
    const int type = rec(o_fixpar, b).type;
    std::fprintf(f, "%d\t", i);
    switch (type) {
      case ltype::lorentz: std::fprintf(f, " Lorentzian\t"); break;
      case ltype::gauss: std::fprintf(f, "  Gaussian\t"); break;
      case ltype::voigt: std::fprintf(f, "     Voigt\t"); break;
      case ltype::pattern: std::fprintf(f, "   Pattern\t"); break;
      default: break;
    }
    std::fprintf(f, "%e\t", lsf_area_shown(st, i) ? st.lsf_area[i] : at(o_par, b + off::area));
    std::fprintf(f, "%e\t", at(o_errpar, b + off::area));
    // Each parameter takes three columns: value, error, link. With the number and the type in
    // front, the five parameters fill columns 3 to 17.
    std::fprintf(f, "%d\t", rec(o_fixpar, b + off::area).link);
    // Value and error are both multiplied by frscl, as in the .fitres frequency table, so the two
    // files agree.
    std::fprintf(f, "%e\t", at(o_par, b + off::freq) * st.frscl);
    std::fprintf(f, "%e\t", at(o_errpar, b + off::freq) * st.frscl);
    std::fprintf(f, "%d\t", rec(o_fixpar, b + off::freq).link);
    std::fprintf(f, "%e\t", std::fabs(at(o_par, b + off::gwidth)));
    std::fprintf(f, "%e\t", std::fabs(at(o_errpar, b + off::gwidth)));
    std::fprintf(f, "%d\t", rec(o_fixpar, b + off::gwidth).link);
    std::fprintf(f, "%e\t", at(o_par, b + off::phase));
    std::fprintf(f, "%e\t", at(o_errpar, b + off::phase));
    std::fprintf(f, "%d\t", rec(o_fixpar, b + off::phase).link);
    std::fprintf(f, "%e\t", at(o_par, b + off::lwidth));
    std::fprintf(f, "%e\t", at(o_errpar, b + off::lwidth));
    std::fprintf(f, "%d\t", rec(o_fixpar, b + off::lwidth).link);
    double darea = 0.0, derr = 0.0;
    // Sets both results for any type, so the zeros they start with are never printed in their
    // place.
    exl_derived_area(st, i, o_par, o_errpar, type, darea, derr);
    std::fprintf(f, "%e\t", darea);
    std::fprintf(f, "%e\t", derr);
    std::fprintf(f, "\n");
  }
  std::fprintf(f, "\n\n");
  // Success is reported only if the commit succeeds, so the caller has to check the result even
  // when the file could be opened.
  return out.commit();
}
