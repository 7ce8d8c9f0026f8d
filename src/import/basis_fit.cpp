/*
 * Turns the elements of a basis set into patterns on the data's axis and builds the control record
 * that fits them to one spectrum. make_basis_plan comes first: it loads the basis, then checks,
 * resamples and normalises each element. basis_fit_state takes that plan and a spectrum, solves
 * for complex starting amplitudes, and derives from them the common phase, the starting areas and
 * the residual on which the extra lines are started. In the record the lines come first and the
 * patterns after them, so the links between patterns depend on the number of lines.
 */
#include "import/basis_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "control/units.h"
#include "import/basis_patterns.h"
#include "import/fid_to_spectrum.h"

namespace {

using cd = std::complex<double>;
constexpr double pi = 3.14159265358979323846;

// Spline baseline of every step: knots this many ppm apart; the weight of
// its smoothness penalty is chosen by the step itself (auto).
constexpr double baseline_knot_ppm = 0.15;
// Starting extra broadening (Hz) and its upper bounds: metabolites, and
// macromolecule and lipid elements.
constexpr double start_broadening_hz = 2.0, max_broadening_hz = 20.0, max_mm_broadening_hz = 60.0;
// Applies to either side of zero: at 123.2 MHz a pattern may move by up to 12.32 Hz up or down.
constexpr double shift_tolerance_ppm = 0.1;
constexpr double max_field_mismatch = 0.01;
constexpr double default_fit_lo_ppm = 0.2, default_fit_hi_ppm = 4.2;

std::string g6(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// Dwell time and field of an element, checked against the data's.
bool element_axis(const BasisElement& e, const DataAxis& d, double& dwell, std::vector<std::string>& notes,
                  std::string& error) {
  // The checks here are what make_pattern relies on: a positive first point to divide by, and an
  // element long enough for resample_fid.
  const Signal& s = e.signal;
  dwell = s.dwell_s > 0 ? s.dwell_s : d.ax.dwell_s;
  if (!(s.dwell_s > 0)) notes.push_back(e.file + ": no dwell time; taken as the data's");
  const double mhz = s.spectrometer_mhz > 0 ? s.spectrometer_mhz : d.ax.spectrometer_mhz;
  // An element without a frequency has taken the data's just above, so its difference is zero and
  // it passes.
  if (std::fabs(mhz - d.ax.spectrometer_mhz) > max_field_mismatch * d.ax.spectrometer_mhz) {
    error = e.file + ": element " + s.name + " was made for " + g6(mhz) + " MHz, the data for " +
            g6(d.ax.spectrometer_mhz) + " MHz (more than 1 % apart)";
    return false;
  }
  // Lengths are compared in seconds, not points, because the dwell times may differ: 2048 points
  // at 0.25 ms cover the 0.512 s of 1024 points at 0.5 ms. The slack of 1e-9 lets such equal
  // lengths pass despite rounding.
  const double covered = double(s.fid.size()) * dwell, needed = d.acquired * d.ax.dwell_s;
  if (covered < needed * (1 - 1e-9)) {
    error = e.file + ": element " + s.name + " covers " + g6(covered) + " s (" + std::to_string(s.fid.size()) +
            " points); the data " + g6(needed) + " s: the basis is too short for the data";
    return false;
  }
  // The empty test must come first, since the second one reads point 0. Writing it as "not greater
  // than zero" also turns away a NaN.
  if (s.fid.empty() || !(std::abs(s.fid[0]) > 0)) {
    error = e.file + ": element " + s.name + " has no signal at time zero and cannot be normalised";
    return false;
  }
  return true;
}

// Checks the element, moves and resamples its FID, scales it to unit amplitude at time zero and
// transforms it. The amplitude divided out is kept in protons, so a fitted area can still be
// turned back into a quantity. On failure p may be partly filled.
bool make_pattern(const BasisElement& e, const BasisOptions& bo, const DataAxis& d, const std::string& outdir,
                  const std::string& stem, BasisPattern& p, std::vector<std::string>& notes, std::string& error) {
  double dwell = 0;
  if (!element_axis(e, d, dwell, notes, error)) return false;
  // The user's reference wins. Otherwise proton elements are taken as centred on 4.65 ppm, and
  // elements of other nuclei on the data's own reference, which makes the shift below zero.
  const double centre = bo.has_ppm_ref ? bo.ppm_ref : (d.nucleus == "1H" ? 4.65 : d.ax.reference_ppm);
  PatternTarget t;
  t.points = d.ax.points;
  t.acquired = d.acquired;
  t.dwell_s = d.ax.dwell_s;
  t.delay = d.delay;
  // With the element centred on 4.65 ppm, the data on 4.70 ppm and 123.2 MHz, the shift is -0.05 x
  // 123.2 = -6.16 Hz: a line at the element's receiver frequency lands 6.16 Hz below the data's.
  t.shift_hz = (centre - d.ax.reference_ppm) * d.ax.spectrometer_mhz;
  std::vector<cd> mirrored;
  // Conjugation reverses the sign of each frequency but leaves magnitudes alone, so x0 below can
  // be read from the unconjugated FID.
  if (bo.conjugate) {
    mirrored = e.signal.fid;
    for (cd& v : mirrored) v = std::conj(v);
  }
  std::vector<cd> y = resample_fid(bo.conjugate ? mirrored : e.signal.fid, dwell, t);
  // Only the magnitude is divided out, so the element keeps its own phase. With a first point of
  // magnitude 6 and a scale of 0.5, the pattern is divided by 6 and stands for 3 protons at unit
  // area.
  const double x0 = std::abs(e.signal.fid[0]);
  for (cd& v : y) v /= x0;
  p.name = e.signal.name;
  p.file = stem + "_" + p.name + ".bin";
  // The full path, as control files name patterns: the fit then finds them
  // from any working folder (molvane-batch runs each fit in a folder of its own).
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(outdir, ec);
  p.control_path = ((ec ? std::filesystem::path(outdir) : full) / p.file).lexically_normal().string();
  // The limit holds for the full path, so a deep output folder can exceed it even when the file
  // name is short.
  if (p.control_path.size() >= static_cast<std::size_t>(pat_name_size)) {
    error = "the pattern file " + p.control_path + " has a name longer than a control file takes (" +
            std::to_string(pat_name_size - 1) + " characters); use a shorter OUTDIR or --name";
    return false;
  }
  p.spectrum = pattern_spectrum(y, d.ax.points, d.delay);
  p.protons = x0 * e.signal.scale;
  // Decides which shared broadening the pattern joins, and whether the built-in lipid Gaussians
  // are left out.
  p.mm = is_mm_or_lipid(p.name);
  return true;
}

// Solves the complex system a x = b (n x n, row-major) by elimination with
// partial pivoting; a near-singular pivot gives 0 for its unknown.
std::vector<cd> solve(std::vector<cd> a, std::vector<cd> b, int n) {
  // Both arguments are copies, so the elimination can overwrite them. Taking the largest remaining
  // entry of the column as pivot keeps the factors f at magnitude 1 or below, which limits the
  // growth of rounding errors.
  for (int c = 0; c < n; ++c) {
    int piv = c;
    for (int r = c + 1; r < n; ++r)
      if (std::abs(a[r * n + c]) > std::abs(a[piv * n + c])) piv = r;
    for (int k = 0; k < n; ++k) std::swap(a[c * n + k], a[piv * n + k]);
    std::swap(b[c], b[piv]);
    // A column without a usable pivot is skipped here, and the same threshold in the back
    // substitution then sets its unknown to zero instead of dividing by it.
    if (std::abs(a[c * n + c]) < 1e-300) continue;
    for (int r = c + 1; r < n; ++r) {
      const cd f = a[r * n + c] / a[c * n + c];
      for (int k = c; k < n; ++k) a[r * n + k] -= f * a[c * n + k];
      b[r] -= f * b[c];
    }
  }
  std::vector<cd> x(static_cast<std::size_t>(n));
  // Runs from the last row up, because each unknown needs those after it.
  for (int r = n - 1; r >= 0; --r) {
    cd s = b[r];
    for (int k = r + 1; k < n; ++k) s -= a[r * n + k] * x[k];
    x[r] = std::abs(a[r * n + r]) < 1e-300 ? cd(0, 0) : s / a[r * n + r];
  }
  return x;
}

// Complex least-squares amplitudes of the patterns over the fitted points
// (a small ridge keeps near-equal patterns apart). A pattern file is N
// times the data file's spectrum of its FID.
std::vector<cd> start_amplitudes(const BasisPlan& plan, const std::vector<cd>& spectrum, const FitWindow& w) {
  // Builds the normal equations: a holds the products of each pattern's conjugate with each
  // pattern, b those with the data. The amplitudes are complex, so each carries a phase of its
  // own; the caller reduces these to one.
  const int n = static_cast<int>(plan.patterns.size());
  const double to_data = 1.0 / static_cast<double>(spectrum.size());
  std::vector<cd> a(static_cast<std::size_t>(n * n)), b(static_cast<std::size_t>(n));
  for (int j = w.fit_lo; j <= w.fit_hi; ++j)
    for (int r = 0; r < n; ++r) {
      const cd pr = std::conj(plan.patterns[r].spectrum[j]) * to_data;
      b[r] += pr * spectrum[j];
      for (int c = 0; c < n; ++c) a[r * n + c] += pr * plan.patterns[c].spectrum[j] * to_data;
    }
  double trace = 0;
  for (int r = 0; r < n; ++r) trace += std::abs(a[r * n + r]);
  // The ridge scales with the mean of the diagonal, so it has the same relative weight whatever
  // the units: diagonal entries 2 and 4 each gain 3e-9.
  for (int r = 0; r < n; ++r) a[r * n + r] += 1e-9 * trace / std::max(n, 1);
  return solve(a, b, n);
}

// The lipid and macromolecule Gaussians: 0.15 ppm wide, within 0.1 ppm of
// their place, free area >= 0.
std::vector<PriorPeak> lipid_peaks(const DataAxis& d, double phase_deg) {
  // The widths are set in ppm and converted to Hz: at 123.2 MHz the start is 18.48 Hz, with bounds
  // at 6.16 and 49.28 Hz.
  const double mhz = d.ax.spectrometer_mhz;
  std::vector<PriorPeak> out;
  for (const auto& [name, ppm] : {std::pair<const char*, double>{"Lip09", 0.9}, {"Lip13", 1.3}, {"Lip20", 2.0}}) {
    PriorPeak p;
    p.name = name;
    p.type = 1;
    p.has_ppm = p.has_ppm_min = p.has_ppm_max = true;
    p.ppm = ppm;
    p.ppm_min = ppm - 0.1;
    p.ppm_max = ppm + 0.1;
    p.has_gauss = p.has_gauss_min = p.has_gauss_max = true;
    p.gauss_hz = 0.15 * mhz;
    p.gauss_min = 0.05 * mhz;
    p.gauss_max = 0.4 * mhz;
    p.phase_deg = phase_deg;
    p.has_area_min = true;
    out.push_back(p);
  }
  return out;
}

// Master pattern (from 0) of each pattern's shift: the first of its group.
bool shift_masters(const BasisPlan& plan, const BasisOptions& bo, std::vector<int>& master, std::string& error) {
  const int n = static_cast<int>(plan.patterns.size());
  // Patterns named in no group keep -1, which acts as a group too, so they share one shift. For
  // patterns A, B, C, D and the group B, D this gives -1, 0, -1, 0 and the masters 0, 1, 0, 1.
  std::vector<int> group(static_cast<std::size_t>(n), -1);
  for (std::size_t g = 0; g < bo.shift_groups.size(); ++g)
    for (const std::string& name : bo.shift_groups[g]) {
      int found = -1;
      for (int i = 0; i < n; ++i)
        if (plan.patterns[i].name == name) found = i;
      if (found < 0) {
        error = "--shift-groups names " + name + ", which the basis does not hold";
        return false;
      }
      // A name listed in several groups ends up in the last of them.
      group[found] = static_cast<int>(g);
    }
  master.assign(static_cast<std::size_t>(n), -1);
  // The search includes i itself, so it finds a master for each pattern, and that master never
  // comes after the pattern it leads.
  for (int i = 0; i < n; ++i)
    for (int k = 0; k <= i; ++k)
      if (group[k] == group[i]) {
        master[i] = k;
        break;
      }
  return true;
}

// The patterns as control lines (numbered after n_lines lines).
std::vector<ControlLine> pattern_lines(const BasisPlan& plan, const std::vector<int>& shift_master,
                                       const std::vector<cd>& amp, double phase_deg, int n_lines, const DataAxis& d) {
  const int n = static_cast<int>(plan.patterns.size());
  const double hzpp = d.ax.hz_per_point(), tol = shift_tolerance_ppm * d.ax.spectrometer_mhz;
  double largest = 0;
  for (const cd& a : amp) largest = std::max(largest, std::abs(a));
  // If every amplitude is zero, 1 stands in, so that the starting areas and their upper bounds
  // stay above zero.
  if (!(largest > 0)) largest = 1;
  int metab_master = -1, mm_master = -1;
  std::vector<ControlLine> out;
  for (int i = 0; i < n; ++i) {
    const BasisPattern& p = plan.patterns[i];
    // A reference, so the first pattern of each kind records itself as master for the later ones
    // of that kind.
    int& width_master = p.mm ? mm_master : metab_master;
    if (width_master < 0) width_master = i;
    const double wmax = p.mm ? max_mm_broadening_hz : max_broadening_hz;
    ControlLine L;
    L.name = p.name;
    L.protons = p.protons;
    L.type = ltype::pattern;
    // The floor keeps a pattern with almost no amplitude off its lower bound of zero: with a
    // largest amplitude of 50, areas start at 0.05 or more and may rise to 5000.
    L.v[0] = std::max(std::abs(amp[i]), 1e-3 * largest);
    L.lo[0] = 0;
    L.hi[0] = 100 * largest;
    L.v[1] = 0;
    L.lo[1] = -tol;
    L.hi[1] = tol;
    // A link of 0 leaves the parameter free; otherwise it is the master's line number, counted
    // from 1 with the lines before the patterns. After 3 lines, master 0 is number 4.
    L.link[1] = shift_master[i] == i ? 0 : n_lines + 1 + shift_master[i];
    // Pattern widths are written in the model's units: points (Gaussian
    // ones also divided by 1.67).
    L.v[2] = start_broadening_hz / (1.67 * hzpp);
    L.hi[2] = wmax / (1.67 * hzpp);
    // At 0.5 Hz per point the 2 Hz start is 4 points here and about 2.4 in v[2].
    L.v[4] = start_broadening_hz / hzpp;
    L.hi[4] = wmax / hzpp;
    L.link[2] = L.link[4] = width_master == i ? 0 : n_lines + 1 + width_master;
    L.v[3] = phase_deg;
    L.lo[3] = phase_deg - 180;
    L.hi[3] = phase_deg + 180;
    // The whole model turns with one phase, that of record 1: the first line if there are lines,
    // else the first pattern, which is then the free one.
    L.link[3] = n_lines > 0 ? 1 : (i == 0 ? 0 : n_lines + 1);
    out.push_back(L);
  }
  return out;
}

// Fitted points (0.2 to 4.2 ppm for 1H unless asked otherwise) and noise.
bool basis_window(const DataAxis& d, const ControlSettings& cs, FitWindow& w, std::vector<std::string>& notes,
                  std::string& error) {
  w.truncation = cs.truncation > 0 ? std::min(cs.truncation, d.ax.points) : d.ax.points;
  double lo = default_fit_lo_ppm, hi = default_fit_hi_ppm;
  if (cs.has_fit_range) {
    // The range may be given with its ends in either order.
    lo = std::min(cs.fit_lo_ppm, cs.fit_hi_ppm);
    hi = std::max(cs.fit_lo_ppm, cs.fit_hi_ppm);
  } else if (d.nucleus != "1H") {
    lo = d.ax.ppm_of_hz(0);
    hi = d.ax.ppm_of_hz((d.ax.points - 1) * d.ax.hz_per_point());
  }
  w.fit_lo = point_of(d.ax, lo);
  w.fit_hi = point_of(d.ax, hi);
  // Both ends are fitted, so ends 4 points apart hold exactly 5 points. The test also stops a
  // range whose end lies below its start.
  if (w.fit_hi - w.fit_lo < 4) {
    error = "the fitted range holds fewer than 5 points";
    return false;
  }
  return noise_points(d.ax, cs, w, notes, error);
}

// Three Levenberg-Marquardt steps (areas and phase; then shifts; then
// everything), each with the spline baseline, the last two with phi_1.
void basis_steps(const FitWindow& w, FitState& st) {
  set_strategy_step(st, 1, 3, w, {1, 0, 0, 1, 0, 0, 1, 0, 200, 2});
  set_strategy_step(st, 2, 3, w, {1, 1, 0, 1, 0, 0, 1, 0, 300, 2});
  set_strategy_step(st, 3, 3, w, {1, 1, 1, 1, 1, 0, 1, 0, 500, 2});
  // Steps are counted from 1 here, as in the calls above.
  for (int s = 1; s <= 3; ++s) {
    BaselineSetting& b = st.baseline_setting[static_cast<std::size_t>(s)];
    b.kind = BaselineSetting::spline;
    b.knot_spacing = baseline_knot_ppm;
    b.spacing_in_ppm = 1;
    b.penalty = 0;
    b.penalty_auto = 1;
    st.fit_phi1[static_cast<std::size_t>(s)] = s >= 2 ? 1 : 0;
  }
}

}  // namespace

// The limits that need only the data are tested before any file is read. The plan is cleared at
// the start, so after a failure it may hold the elements converted so far, but nothing from an
// earlier call.
bool make_basis_plan(const BasisOptions& bo, const DataAxis& d, const std::string& outdir, const std::string& stem,
                     BasisPlan& plan, std::string& error) {
  plan = BasisPlan{};
  if (!(d.ax.spectrometer_mhz > 0)) {
    error = "--basis needs the spectrometer frequency (give --mhz)";
    return false;
  }
  if (d.ax.points > pattern_points) {
    error = "a fit with patterns takes spectra of at most " + std::to_string(pattern_points) + " points, not " +
            std::to_string(d.ax.points);
    return false;
  }
  BasisSet set;
  if (!load_basis(bo.path, bo.format, set, error)) return false;
  plan.format = set.format;
  if (set.elements.size() > static_cast<std::size_t>(max_lines)) {
    error = bo.path + " holds " + std::to_string(set.elements.size()) + " elements; a model holds at most " +
            std::to_string(max_lines) + " lines and patterns";
    return false;
  }
  for (const BasisElement& e : set.elements) {
    BasisPattern p;
    if (!make_pattern(e, bo, d, outdir, stem, p, plan.notes, error)) return false;
    plan.patterns.push_back(std::move(p));
  }
  return true;
}

// Needs a plan made for the same axis, since patterns and spectrum are combined point by point. st
// is first written when the header is set, after the last check that can fail, so a false return
// leaves it untouched.
bool basis_fit_state(const BasisPlan& plan, const BasisOptions& bo, const std::vector<PriorPeak>& extra,
                     const DataAxis& d, const std::vector<cd>& spectrum, const ControlSettings& cs, FitState& st,
                     std::vector<std::string>& notes, std::string& error) {
  FitWindow w;
  std::vector<int> masters;
  if (!basis_window(d, cs, w, notes, error) || !shift_masters(plan, bo, masters, error)) return false;
  const std::vector<cd> amp = start_amplitudes(plan, spectrum, w);
  int biggest = 0;
  for (std::size_t i = 0; i < amp.size(); ++i)
    if (std::abs(amp[i]) > std::abs(amp[biggest])) biggest = static_cast<int>(i);
  // The strongest pattern sets the common phase, as the one least disturbed by noise: an amplitude
  // of 3+3i gives 45 degrees. The empty case must not index amp.
  const double phase = amp.empty() ? 0.0 : std::arg(amp[biggest]) * 180 / pi;
  // Lines: the lipid Gaussians (unless the basis has its own), then the table's peaks.
  std::vector<PriorPeak> peaks;
  // A single macromolecule or lipid element is enough to leave out all the built-in Gaussians.
  const bool own_lipids = std::any_of(plan.patterns.begin(), plan.patterns.end(), [](const BasisPattern& p) { return p.mm; });
  if (bo.lipids && !own_lipids && d.nucleus == "1H") peaks = lipid_peaks(d, phase);
  for (const PriorPeak& p : extra) {
    // A peak of the table replaces a built-in Gaussian of the same name, and also an earlier peak
    // of the table with that name.
    peaks.erase(std::remove_if(peaks.begin(), peaks.end(), [&](const PriorPeak& q) { return q.name == p.name; }),
                peaks.end());
    peaks.push_back(p);
  }
  // Starting areas of the lines from what the patterns leave of the data.
  std::vector<cd> rest = spectrum;
  // Subtracts the patterns with their complex amplitudes over the whole spectrum, not just the
  // fitted range. The division undoes the factor N that patterns carry against the data.
  for (std::size_t i = 0; i < plan.patterns.size(); ++i)
    for (std::size_t j = 0; j < rest.size(); ++j)
      rest[j] -= amp[i] * plan.patterns[i].spectrum[j] / static_cast<double>(rest.size());
  std::vector<ControlLine> lines;
  // The lines must be settled before the patterns, whose links count from the number of lines.
  if (!peaks.empty() && !prior_lines(peaks, d.ax, rest, cs, lines, notes, error)) return false;
  const std::vector<ControlLine> pats = pattern_lines(plan, masters, amp, phase, static_cast<int>(lines.size()), d);

  set_control_header(d.ax, cs, w, static_cast<int>(lines.size()), static_cast<int>(pats.size()), st);
  st.pattern_enable = 1;
  basis_steps(w, st);
  // The header with its line and pattern counts goes in before this allocation, and names and
  // records are written after it.
  allocate_parameter_arrays(st);
  for (std::size_t p = 0; p < plan.patterns.size(); ++p) st.pat_name[p + 1] = plan.patterns[p].control_path;
  set_line_records(lines, st, 1);
  // With 3 lines the patterns start at record 4, the numbering that pattern_lines used for its
  // links.
  set_line_records(pats, st, static_cast<int>(lines.size()) + 1);
  internal_freq_units(st);
  return true;
}

