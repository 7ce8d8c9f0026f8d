// The fit run: preparation (reference line, validation, scaling), the fit
// strategy steps, and everything after the fit (corrected spectrum, lines,
// bounds, reports, result files, rewritten control files). Each step of the
// run is a named function below, called in order by FitSpectrum.
#include "driver/fit_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "control/compact.h"
#include "control/legacy.h"
#include "control/load.h"
#include "control/units.h"
#include "control/validate.h"
#include "control/verbose.h"
#include "core/alloc.h"
#include "core/atomic_file.h"
#include "core/console.h"
#include "core/exit_request.h"
#include "core/limits.h"
#include "errors/crlb.h"
#include "errors/crlb_global.h"
#include "driver/quant_run.h"
#include "io/sage_header.h"
#include "io/sample_file.h"
#include "minimize/bound_hits.h"
#include "minimize/gradient.h"
#include "minimize/line_checks.h"
#include "minimize/strategy.h"
#include "model/lineshape.h"
#include "model/objective.h"
#include "model/vector_lib.h"
#include "results/global_results.h"
#include "results/replaced_results.h"
#include "results/result_files.h"
#include "results/run_report.h"

namespace {

// Scratch of one fit run.
struct RunScratch {
  std::vector<FixPar> o_fixpar;
  std::vector<double> o_par, o_errpar;
  std::vector<double> mat_values;  // the rows of name.mat, kept until it is written last
  std::vector<float> ge_array;
  ResultNames names;
  int verdict = 0;
  double show_freq = 0;   // frequency of line show_line before the fit
  double quality = 0;     // fit quality number after the fit
};

int n_lines_total(const FitState& st) { return st.nLines + st.n_patterns; }
int n_par_total(const FitState& st) { return st.npar + 2 * (st.lsf_coefs > 0 ? st.lsf_coefs : 0); }

// show_line names a line or pattern to follow; 0 (or anything else outside
// the lines) follows none.
bool follows_line(const FitState& st) { return st.show_line >= 1 && st.show_line <= n_lines_total(st); }

double pattern_norm_of(const FitState& st, int p) {
  return p >= 0 && static_cast<std::size_t>(p) < st.pattern_norm.size() ? st.pattern_norm[p] : 1.0;
}

// Step 1.
void allocate_scratch(const FitState& st, RunScratch& rs) {
  const std::size_t n = static_cast<std::size_t>(n_par_total(st));
  alloc_zeroed(rs.o_fixpar, static_cast<std::size_t>(st.npar),
               " Memory requested to store o_fixpar[]-struct in FitSpectrum() is not available\n");
  alloc_zeroed(rs.o_par, n, " Memory requested to store o_par[] in FitSpectrum() is not available\n");
  alloc_zeroed(rs.o_errpar, n, " Memory requested to store o_errpar[] in FitSpectrum() is not available\n");
  alloc_zeroed(rs.ge_array, 4 * static_cast<std::size_t>(st.ap),
               " Memory requested to store ge_array[] in void FitSpectrum is not available\n");
}

// Steps 3 to 5: announce the files, drop the coefficients of fit modes
// without a line-shape function, read the reference line.
void announce_and_read_reference(FitState& st) {
  if (st.verbose > 0) {
    console_printf("Fitting will be performed on               : ");
    console_printf("%s%s\n", st.path.c_str(), st.sdffnm.c_str());
    console_printf("using start value / fitting condition file : ");
    console_printf("%s\n", st.strtvalfnm.c_str());
  }
  if (st.fitmode == 1 || st.fitmode == 2) st.lsf_coefs = 0;
  if (st.ref_line == 1) {
    const std::string name = st.path + st.sdffnm + ".ref";
    if (st.verbose > 0) {
      console_printf("using reference line file                  : ");
      console_printf("%s\n", name.c_str());
    }
    read_complex_file(name, st.ap, st.re_ref.data(), st.im_ref.data());
  }
}

// Step 11: the spectrum's summed magnitude over twice the number of lines.
double compute_scalefactor(const FitState& st) {
  double sum = 0.0;
  for (int k = 0; k < st.ap; ++k) sum += std::sqrt(st.xre[k] * st.xre[k] + st.xim[k] * st.xim[k]);
  return sum / (2.0 * n_lines_total(st));
}

// Multiplies the data (when `data`), every area parameter and the range of
// its record by `factor`.
void scale_areas(FitState& st, double factor) {
  for (int i = 1; i <= n_lines_total(st); ++i) {
    const int k = par_index(i, off::area);
    st.par[k] *= factor;
    st.fixpar[k].min_value *= factor;
    st.fixpar[k].max_value *= factor;
  }
}

void scale_data(FitState& st, double factor) {
  for (int k = 0; k < st.ap; ++k) {
    st.xre[k] *= factor;
    st.xim[k] *= factor;
  }
  // A fitted baseline is in the scale of the data.
  for (auto* v : {&st.base_re, &st.base_im, &st.base_coef})
    for (double& x : *v) x *= factor;
}

// Multiplies (or divides) the area parameter of every pattern and the
// value and range of its record by the pattern's normalisation factor.
void apply_pattern_norm(FitState& st, bool divide, std::vector<double>* err) {
  for (int p = 1; p <= st.n_patterns; ++p) {
    const double norm = pattern_norm_of(st, p);
    if (divide && norm == 0.0) continue;
    const double f = divide ? 1.0 / norm : norm;
    const int k = par_index(st.nLines + p, off::area);
    st.par[k] *= f;
    if (err) (*err)[k] *= f;
    st.fixpar[k].value *= f;
    st.fixpar[k].min_value *= f;
    st.fixpar[k].max_value *= f;
  }
}

// Steps 7 to 14. Returns false when the control file failed validation:
// the lines of the preparation are printed, but nothing is evaluated.
bool prepare_fit(FitState& st, RunScratch& rs) {
  rs.verdict = TestInitValueFile(st);
  const bool valid = rs.verdict == 1;
  if (st.lsf_coefs > 0) {
    if (valid) ParArrayToLineShapeFunction(st);
    if (st.verbose > 0) console_printf("Fourier coefficient lineshape function fit active \n");
  }
  if (n_lines_total(st) != 0) st.spec = 1;
  const int ns = st.n_fit_strat_steps;
  st.td_ap_trunc = st.var_ap_trunc[1];
  if (ns >= 1 && ns + 1 < strat_slots) st.var_ap_trunc[ns + 1] = st.var_ap_trunc[ns];
  if (valid) st.chi_before = fnc(st, st.par);

  st.scalefactor = compute_scalefactor(st);
  if (st.verbose > 0) console_printf("Computed scalefactor for better amp gradients : %1.16e\n", st.scalefactor);
  if (!valid) return false;
  // A spectrum of zeros (or no line at all) gives no usable scale.
  if (!(st.scalefactor > 0.0) || !std::isfinite(st.scalefactor)) st.scalefactor = 1.0;

  scale_data(st, 1.0 / st.scalefactor);
  st.xre_copy = st.xre;
  st.xim_copy = st.xim;
  Truncate_Spectrum(st.ap, st.var_ap_trunc[1], st.xre.data(), st.xim.data(), st.lookup.data());
  scale_areas(st, 1.0 / st.scalefactor);
  apply_pattern_norm(st, false, nullptr);
  return true;
}

// Step 15.
void print_not_fitted_box() {
  console_printf("**********************************************\n");
  console_printf("*   Spectrum is not fitted due to errors in  *\n");
  console_printf("*           * initial value file             *\n");
  console_printf("*           * or command line                *\n");
  console_printf("**********************************************\n");
}

// Steps 16 to 20: the starting point and the strategy steps.
void run_strategy(FitState& st, RunScratch& rs) {
  rs.show_freq = follows_line(st) ? st.par[par_index(st.show_line, off::freq)] : 0.0;
  const double scaled = fnc(st, st.par);
  if (st.verbose > 0) {
    console_printf("Chi-square before minimization             : ");
    console_printf("%1.16e", st.chi_before);
    console_printf("\n");
    console_printf("Scaled chi-square before minimization      : ");
    console_printf("%1.16e", scaled);
    console_printf("\n");
  }
  print_fit_quality(st, st.complex, st.hrange[1], st.sigma, st.scalefactor);
  const std::size_t n = static_cast<std::size_t>(n_par_total(st));
  if (st.par_copy.size() < n) st.par_copy.resize(n);
  for (std::size_t k = 0; k < n; ++k) st.par_copy[k] = st.par[k];
  if (st.verbose > 0) console_printf("calculating parameters                   ...\n");

  const int ns = st.n_fit_strat_steps;
  for (int s = 1; s <= ns && s + 1 < strat_slots; ++s) {
    st.h_cur_range = st.hrange[s];
    Fit_Strategy_Step(st, st.min_method[s], st.var_ap_trunc[s], s, st.user_fit_strat[s]);
    st.xre = st.xre_copy;
    st.xim = st.xim_copy;
    Truncate_Spectrum(st.ap, st.var_ap_trunc[s + 1], st.xre.data(), st.xim.data(), st.lookup.data());
  }
}

// Steps 21 to 25: line-shape file, fit quality, corrected spectrum, and
// data and areas back in their own scale.
void finish_fit(FitState& st, RunScratch& rs) {
  if (st.lsf_coefs > 0) write_lsf_file(st);
  st.minimum = fnc(st, st.par);
  rs.quality = print_fit_quality(st, st.complex, st.hrange[1], st.sigma, st.scalefactor);
  if (st.verbose > 0) console_printf("Fit Quality Factor : %e\n", rs.quality);

  const bool follow = follows_line(st);
  const double shift = follow ? (st.par[par_index(st.show_line, off::freq)] - rs.show_freq) * st.frscl : 0.0;
  if (st.verbose > 0) console_printf("Frequency shift applied on  spectrum [pnts] : %e\n", shift);
  if (follow)
    Shift_Original(st.ap, st.shifted_xre.data(), st.shifted_xim.data(), shift, st.shifted_xre.data(),
                   st.shifted_xim.data(), st.lookup.data());
  const double phi0 = follow ? st.par[par_index(st.show_line, off::phase)] : 0.0;
  Correct_Zo_Phase(st.verbose, st.ap, phi0, st.phi_1, st.shifted_xre.data(), st.shifted_xim.data());

  scale_data(st, st.scalefactor);
  scale_areas(st, st.scalefactor);
}

// Steps 27 and 28: bounds and the output copies in file units, pattern
// areas without their normalisation.
void bounds_and_copies(FitState& st, RunScratch& rs) {
  if (st.error_calc == 1 && st.ap_noise != 0) {
    if (has_global_terms(st))
      ncr_mvb_global(st);
    else
      ncr_mvb(st);
  }
  Natural_Frequency(st, st.n_patterns, rs.o_par, rs.o_fixpar, rs.o_errpar);
  for (int p = 1; p <= st.n_patterns; ++p) {
    const double norm = pattern_norm_of(st, p);
    if (norm == 0.0) continue;
    const int k = par_index(st.nLines + p, off::area);
    rs.o_par[k] /= norm;
    rs.o_errpar[k] /= norm;
    rs.o_fixpar[k].value /= norm;
    rs.o_fixpar[k].min_value /= norm;
    rs.o_fixpar[k].max_value /= norm;
  }
}

void print_value_rows(const FitState& st, const std::vector<double>& v, bool lsf_variant) {
  for (int i = 1; i <= n_lines_total(st); ++i) {
    const int b = par_index(i, 0);
    // A pattern's area is a factor and its extra widths are in points.
    if (i == st.nLines + 1) console_printf("    patterns: factor     Hz          points        degrees       points  \n");
    if (lsf_variant && i < line_slots && st.fit_lsf[i] == 1 && st.lsf_coefs != 0)
      console_printf("lsf %1.6E", st.lsf_area[i]);
    else
      console_printf("%1.6E", v[b + off::area]);
    console_printf("  ");
    console_printf("%1.6E", v[b + off::freq] * st.frscl);
    console_printf("  ");
    console_printf("%1.6E", v[b + off::gwidth]);
    console_printf("  ");
    console_printf("%1.6E", v[b + off::phase]);
    console_printf("  ");
    console_printf("%1.6E", v[b + off::lwidth]);
    console_printf("\n");
  }
}

// Step 29.
void print_result_table(const FitState& st, const RunScratch& rs) {
  if (st.verbose <= 0) return;
  console_printf("\n values \n    area        frequency    gausswidth       phase    lorentzwidth  \n");
  console_printf("    a.u             Hz           Hz          degrees         Hz  \n");
  print_value_rows(st, rs.o_par, true);
  if (st.error_calc == 1) {
    console_printf("\n error values \n");
    console_printf("    Area        Frequency    Gaussian width    Phase     Lorentzian width  \n");
    console_printf("    a.u            Hz              Hz         degrees          Hz  \n");
    print_value_rows(st, rs.o_errpar, false);
  }
}

// Step 31, printed at every verbose level. Pattern areas are shown without
// their normalisation factor, as in every other report.
void print_dead_time_areas(const FitState& st) {
  if (st.phi_1 == 0.0) return;
  for (int k = 0; k < n_lines_total(st); ++k) {
    double area = dead_time_corrected_area(st, k + 1);
    if (k >= st.nLines) {
      const double norm = pattern_norm_of(st, k + 1 - st.nLines);
      if (norm != 0.0) area /= norm;
    }
    console_printf("Dead_time corrected area[%d] = %E\n", k + 1, area);
    if (st.par[par_index(k + 1, off::lwidth)] <= 0.0) {
      console_printf(">>> Caution !!! \n");
      console_printf("Decay constant <= 0.0 !! =>");
      console_printf("Wrong correction  for this line !!! \n");
    }
  }
}

// Steps 32 and 33: weighted and unweighted sums after the fit. The weights
// stay at 1.0, so every later evaluation takes in all points.
void final_chi_squares(FitState& st, const RunScratch& rs) {
  st.chi_after = fnc(st, st.par);
  if (st.verbose > 0) {
    console_printf("\nWeighted chi-square after minimization     : ");
    console_printf("%g", st.chi_after);
    console_printf("\n");
    console_printf("Non weighted chi-square after minimization : ");
  }
  std::fill(st.wre.begin(), st.wre.end(), 1.0);
  std::fill(st.wim.begin(), st.wim.end(), 1.0);
  st.dummy1 = st.weighting_type;
  st.weighting_type = 1;
  st.true_chi = fnc(st, st.par);
  st.weighting_type = st.dummy1;
  if (st.verbose > 0) {
    console_printf("%g", st.true_chi);
    console_printf("\n");
    console_printf("Fit quality number after fit               : %f\n", static_cast<double>(static_cast<float>(rs.quality)));
  }
}

// Step 36: the model without zeroed leading points.
void model_without_ignore(FitState& st, const RunScratch& rs) {
  if (st.par_ranges == 2) st.par_ranges = 0;
  const int saved = st.ignore;
  st.ignore = 0;
  st.minimum = fnc(st, st.par);
  write_fit0(st, rs.names);
  st.ignore = saved;
  // Weighting type 3 turns the weights into the model at every evaluation;
  // after the fit they stay 1.0.
  if (st.weighting_type == 3) {
    std::fill(st.wre.begin(), st.wre.end(), 1.0);
    std::fill(st.wim.begin(), st.wim.end(), 1.0);
  }
}

// Step 37.
void rewrite_control_files(FitState& st) {
  if (st.pattern_enable == 1) {
    apply_pattern_norm(st, true, &st.errpar);
    write_molvane_strtval_file(st);
    write_f_cntl(st);
  } else {
    write_fitcontrol_old(st);
  }
}

// Step 38: the tables, from fresh copies in file units.
void write_tables(FitState& st, RunScratch& rs) {
  Natural_Frequency(st, st.n_patterns, rs.o_par, rs.o_fixpar, rs.o_errpar);
  WriteFitResult(st, rs.o_par, rs.o_fixpar, rs.o_errpar, rs.quality);
  WriteEXCELFitResults(st, rs.o_par, rs.o_fixpar, rs.o_errpar, rs.quality);
}

}  // namespace

void FitSpectrum(FitState& st) {
  // The loader reports counts that its arrays cannot hold as format errors;
  // a state that still gets here is not fitted, rather than addressed out
  // of range.
  if (!arrays_hold_counts(st)) {
    console_printf("%s", count_limit_message(st.nLines, st.n_patterns, st.lsf_coefs).c_str());
    print_not_fitted_box();
    return;
  }
  const int failures_before = result_write_failures();
  const RunClock clock;
  RunScratch rs;
  // The sidecar's echo and repetition times and tissue fractions, for the
  // quantification.
  apply_quant_sidecar(st);
  allocate_scratch(st, rs);
  rs.names = compose_result_names(st);
  announce_and_read_reference(st);
  if (!prepare_fit(st, rs)) {
    print_not_fitted_box();
    return;
  }
  note_replaced_results(st);
  warn_lines_out_of_reach(st);
  run_strategy(st, rs);
  finish_fit(st, rs);
  Write_nLines(st, rs.names.nln0);
  bounds_and_copies(st, rs);
  warn_implausible_results(st, rs.o_par, rs.o_fixpar);
  warn_parameters_on_bounds(st, rs.o_par);
  quantify_run(st, rs.o_par, rs.o_errpar);
  print_result_table(st, rs);
  print_global_results(st);
  rs.mat_values = rs.o_par;
  Write_Parameter_Matrix(st, rs.names.err, rs.o_errpar);
  print_dead_time_areas(st);
  final_chi_squares(st, rs);
  print_quantification(st);
  if (st.sageidl == 1) write_result_sage_headers(st);
  write_result_spectra(st, rs.names);
  write_baseline_file(st);
  model_without_ignore(st, rs);
  rewrite_control_files(st);
  write_tables(st, rs);
  if (st.sageidl == 2) copy_sage_display_files(st);
  write_fit0(st, rs.names);
  // The cost of a fit is almost all model evaluations; the count tells how
  // many this one needed.
  if (st.verbose > 2)
    console_printf("Model evaluations of the whole fit         : %lld\n", static_cast<long long>(st.n_evals));
  write_run_report(st, clock, rs.quality);
  // name.mat is the last file of a run, written only when every other
  // result was written whole: a script that finds a new name.mat finds the
  // whole set. Every result writer goes above this point.
  if (result_write_failures() == failures_before) Write_Parameter_Matrix(st, rs.names.mat, rs.mat_values);
  if (result_write_failures() != failures_before) {
    console_printf("I/O error : not every result file of %s could be written whole : %s%s is not written\n",
                st.fnm.c_str(), st.path.c_str(), rs.names.mat.c_str());
    end_run(1);
  }
}
