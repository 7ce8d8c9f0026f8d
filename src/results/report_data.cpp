/*
 * Collects the results of a finished fit into one ReportData, which gather_report passes through a
 * series of fill functions. Their order matters: fill_lines creates the line entries, fill_spectra
 * then needs their count and stores each peak height in them, and fill_quality picks the largest
 * line from those heights. Spectra are computed from a copy of the parameters and rotated by one
 * common display phase, so data, fit, lines and residual can be compared point by point. Figures
 * that cannot be computed are left as NaN.
 */
#include "results/report_data.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "control/extensions.h"
#include "control/units.h"
#include "minimize/bound_hits.h"
#include "model/objective.h"

// These three texts describe the arithmetic in fill_quality, voigt_fwhm and
// relative_bound_percent; change them together with it.
const char* const snr_definition =
    "peak height of the largest line (the largest magnitude of its own fitted model spectrum, i.e. its "
    "height once phased) divided by the noise standard deviation of the real channel (noise.sigma_re)";
const char* const linewidth_definition =
    "full width at half maximum of the largest line's fitted line shape in Hz: Gaussian 2*sqrt(ln 2)*G, "
    "Lorentzian L, Voigt 0.5346*fL + sqrt(0.2166*fL^2 + fG^2) (within 0.02 %)";
const char* const relative_bound_definition =
    "100 * sigma / |value|, sigma being the 1-sigma Cramer-Rao bound (half of the 2-sigma bound of .err)";

namespace {

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
constexpr double pi = 3.14159265358979323846;

const char* const par_keys[5] = {"area", "frequency", "gauss_width", "phase", "lorentz_width"};

const char* unit_of(int type, int j) {
  if (j == off::phase) return "deg";
  if (j == off::area) return type == ltype::pattern ? "factor" : "a.u.";
  if (j == off::freq) return "Hz";
  return type == ltype::pattern ? "points" : "Hz";
}

bool used_by(int type, int j) {
  if (type == ltype::gauss) return j != off::lwidth;
  if (type == ltype::lorentz) return j != off::gwidth;
  return true;
}

// The first six switches of a step are the parameter groups, and a group is named when its switch
// is exactly 1: 1, 1, 0, 1, 0, 0 gives "area, frequency, phase".
std::string groups_of(const std::array<int, n_user_switches>& sw) {
  static const char* const names[6] = {"area", "frequency", "Gaussian width", "phase", "Lorentzian width",
                                       "line shape"};
  std::string g;
  for (int j = 0; j < 6; ++j) {
    if (sw[j] != 1) continue;
    if (!g.empty()) g += ", ";
    g += names[j];
  }
  return g.empty() ? "none" : g;
}

// Steps and intervals are numbered from 1. A step outside the slots gives an empty list, and the
// stored count is capped at max_intervals.
std::vector<std::pair<int, int>> step_intervals(const FitState& st, int s) {
  std::vector<std::pair<int, int>> v;
  if (s < 1 || s >= strat_slots) return v;
  const int n = std::min(st.n_intervals[s], max_intervals);
  for (int k = 1; k <= n; ++k) v.emplace_back(st.hxmin[s][k], st.hxmax[s][k]);
  return v;
}

// The union of every step's intervals within 0 .. ap - 1, merged.
std::vector<std::pair<int, int>> merged_intervals(const FitState& st) {
  std::vector<std::pair<int, int>> all;
  for (int s = 1; s <= st.n_fit_strat_steps && s < strat_slots; ++s)
    for (auto [lo, hi] : step_intervals(st, s)) {
      // Intervals are clipped to the spectrum first; one that lies wholly outside ends up with lo
      // > hi and is dropped.
      lo = std::max(lo, 0);
      hi = std::min(hi, st.ap - 1);
      if (lo <= hi) all.emplace_back(lo, hi);
    }
  // Merging compares with the last output interval alone, which works because the starts are in
  // ascending order.
  std::sort(all.begin(), all.end());
  std::vector<std::pair<int, int>> out;
  for (const auto& iv : all) {
    // Both ends are included, so neighbours join as well: (10, 20) and (21, 30) become (10, 30),
    // while (22, 30) would stay separate. The max keeps the longer end when one interval lies
    // inside another.
    if (!out.empty() && iv.first <= out.back().second + 1)
      out.back().second = std::max(out.back().second, iv.second);
    else
      out.push_back(iv);
  }
  return out;
}

void fill_lines(const FitState& st, ReportData& r) {
  std::vector<double> o_par, o_err;
  std::vector<FixPar> o_fix;
  Natural_Frequency(st, st.n_patterns, o_par, o_fix, o_err);
  const int n = static_cast<int>(std::min(o_par.size(), o_fix.size()) / 5);
  for (int i = 1; i <= n; ++i) {
    ReportLine L;
    L.number = i;
    L.name = display_line_name(st, i);
    L.type = o_fix[par_index(i, 0)].type;
    // Patterns follow the simple lines in the numbering, so p is the pattern number from 1, and
    // zero or negative for a simple line, which gets no file name.
    const int p = i - st.nLines;
    if (p >= 1 && p < static_cast<int>(st.pat_name.size())) L.pattern_file = st.pat_name[p];
    for (int j = 0; j < 5; ++j) {
      const int k = par_index(i, j);
      ReportParameter& q = L.par[j];
      q.key = par_keys[j];
      q.unit = unit_of(L.type, j);
      q.value = j == off::gwidth ? std::fabs(o_par[k]) : o_par[k];
      q.bound_2sigma = j == off::gwidth ? std::fabs(o_err[k]) : o_err[k];
      q.link = o_fix[k].link;
      q.status = q.link == 0 ? "free" : (q.link == i ? "fixed" : "tied");
      if (q.link == 0) {
        const int side = final_bound_side(st, k);
        if (side != 0) q.status = side < 0 ? "on_lower_bound" : "on_upper_bound";
      }
      q.used = used_by(L.type, j);
      if (static_cast<std::size_t>(k) < st.bound_note.size()) q.bound_note = st.bound_note[k];
      // This comes after the stored note is copied, so that its own note and the NaN bound replace
      // whatever was there.
      if (q.link == 0 && gaussian_width_at_zero(st, k)) {
        q.bound_2sigma = std::numeric_limits<double>::quiet_NaN();
        q.bound_note = "none: on its lower bound 0, where the model does not depend on it";
      }
      q.min_value = o_fix[k].min_value;
      q.max_value = o_fix[k].max_value;
      // The width is reported as a magnitude, so its range must follow: limits -5 and -2 become 5
      // and 2, and the swap restores the order 2 to 5.
      if (j == off::gwidth && q.value != 0) {
        q.min_value = std::fabs(q.min_value);
        q.max_value = std::fabs(q.max_value);
        if (q.min_value > q.max_value) std::swap(q.min_value, q.max_value);
      }
    }
    r.lines.push_back(L);
  }
}

void fill_steps(const FitState& st, ReportData& r) {
  for (const StepReport& rep : st.step_reports) {
    ReportStep s;
    s.report = rep;
    // A report whose step number lies outside the slots is still listed, but keeps the default
    // mode, truncation, intervals and groups.
    if (rep.step >= 1 && rep.step < strat_slots) {
      s.spectrum_mode = st.user_fit_strat[rep.step][9];
      s.truncation = st.var_ap_trunc[rep.step];
      s.intervals = step_intervals(st, rep.step);
      s.groups = groups_of(st.user_fit_strat[rep.step]);
    }
    r.steps.push_back(s);
  }
}

// Line spectra of the fitted parameters (the model as in the .fit file:
// same ignored points and truncation), their sum, the data and the
// residual, rotated by the display phase.
void fill_spectra(FitState& st, ReportData& r) {
  const int N = st.ap;
  const int n = static_cast<int>(r.lines.size());
  // Without complete data the spectra stay empty and the peak heights 0; fill_quality then leaves
  // the SNR as NaN.
  if (N < 1 || st.xre.size() < static_cast<std::size_t>(N) || st.xim.size() < static_cast<std::size_t>(N)) return;
  // The pattern areas are multiplied in this copy, which leaves st.par unchanged.
  std::vector<double> v = st.par;
  // The model multiplies pattern areas by their normalisation; par no
  // longer carries it once the control files were written.
  if (st.pattern_enable == 1)
    for (int p = 1; p <= st.n_patterns; ++p) {
      const std::size_t k = static_cast<std::size_t>(par_index(st.nLines + p, off::area));
      if (k < v.size() && static_cast<std::size_t>(p) < st.pattern_norm.size()) v[k] *= st.pattern_norm[p];
    }
  // The display takes its zero-order phase from the line chosen by show_line; a number outside 1
  // to n gives 0 instead.
  const bool follow = st.show_line >= 1 && st.show_line <= n;
  r.display_phi0 = follow ? st.par[par_index(st.show_line, off::phase)] : 0.0;
  r.display_phi1 = st.phi_1;
  std::vector<double> c(N), s(N);
  for (int k = 0; k < N; ++k) {
    // The phase in degrees grows linearly from display_phi0 at point 0 and reaches display_phi0 +
    // display_phi1 / 2 at the middle of the spectrum.
    const double a = (r.display_phi0 + r.display_phi1 * k / N) * pi / 180.0;
    c[k] = std::cos(a);
    s[k] = std::sin(a);
  }
  // Real part of (re + i im) * exp(-i a).
  auto phased = [&](const double* re, const double* im, std::vector<double>& out) {
    out.resize(N);
    for (int k = 0; k < N; ++k) out[k] = re[k] * c[k] + im[k] * s[k];
  };
  std::vector<double> re(N), im(N), fit_re(N, 0.0), fit_im(N, 0.0);
  // Every line's spectrum is kept for the plot unless that would take more
  // than 64 MB (very many points); the plot then shows data, fit and
  // residual only.
  constexpr std::size_t max_kept = std::size_t{8} << 20;
  // The limit is 8388608 doubles of 8 bytes: 65536 points allow 128 lines. Above it line_spectra
  // stays empty, though the sum and the peak heights are still computed.
  const bool keep = static_cast<std::size_t>(N) * static_cast<std::size_t>(n) <= max_kept;
  if (keep) r.line_spectra.assign(n, {});
  for (int i = 1; i <= n; ++i) {
    line_spectrum(st, v, i, re.data(), im.data());
    double peak = 0;
    for (int k = 0; k < N; ++k) {
      fit_re[k] += re[k];
      fit_im[k] += im[k];
      // The magnitude does not depend on phase, so the peak height is the same for a line that is
      // out of phase.
      peak = std::max(peak, std::hypot(re[k], im[k]));
    }
    r.lines[i - 1].peak_height = peak;
    if (keep) phased(re.data(), im.data(), r.line_spectra[i - 1]);
  }
  // A fitted baseline is part of the model.
  if (st.base_re.size() >= static_cast<std::size_t>(N) && st.base_im.size() >= static_cast<std::size_t>(N)) {
    // The baseline is added after the loop over the lines, so it enters the fit and the residual
    // but not the peak heights.
    for (int k = 0; k < N; ++k) {
      fit_re[k] += st.base_re[k];
      fit_im[k] += st.base_im[k];
    }
    phased(st.base_re.data(), st.base_im.data(), r.baseline);
  }
  phased(st.xre.data(), st.xim.data(), r.data);
  phased(fit_re.data(), fit_im.data(), r.fit);
  r.residual.resize(N);
  for (int k = 0; k < N; ++k) r.residual[k] = r.data[k] - r.fit[k];
}

// Chooses the line that SNR and linewidth refer to. Both start as NaN and stay so when there is no
// line or a condition below fails.
void fill_quality(const FitState& st, ReportData& r) {
  r.snr = not_a_number;
  r.fwhm_hz = not_a_number;
  int best = 0;
  // When there are simple lines, patterns are passed over even if they are higher; they compete
  // only among themselves in a model without simple lines. On equal heights the earlier line is
  // kept.
  const bool simple_only = st.nLines > 0;
  for (const ReportLine& L : r.lines) {
    if (simple_only && L.number > st.nLines) continue;
    if (best == 0 || L.peak_height > r.lines[best - 1].peak_height) best = L.number;
  }
  r.largest_line = best;
  if (best == 0) return;
  const ReportLine& L = r.lines[best - 1];
  if (st.sigma > 0 && !r.data.empty()) r.snr = L.peak_height / st.sigma;
  if (L.type == ltype::pattern) return;
  const double G = std::fabs(st.par[par_index(best, off::gwidth)]);
  const double W = st.par[par_index(best, off::lwidth)];
  // The widths in st.par are in points, and Hz_pp converts them: G = 3 points at 0.5 Hz per point
  // gives 1.665 * 3 * 0.5, about 2.5 Hz. The width that the line type ignores is set to 0, which
  // makes voigt_fwhm return the other one unchanged.
  const double fg = L.type == ltype::lorentz ? 0.0 : 2.0 * std::sqrt(std::log(2.0)) * G * st.Hz_pp;
  const double fl = L.type == ltype::gauss ? 0.0 : std::fabs(W) * st.Hz_pp;
  r.fwhm_hz = voigt_fwhm(fg, fl);
}

}  // namespace

// The early returns keep pure shapes free of the rounded coefficients. For fg = 3 and fl = 4 the
// formula gives 2.138 + sqrt(3.466 + 9), about 5.67.
double voigt_fwhm(double fg, double fl) {
  if (fl == 0) return fg;
  if (fg == 0) return fl;
  return 0.5346 * fl + std::sqrt(0.2166 * fl * fl + fg * fg);
}

const char* line_type_name(int type) {
  switch (type) {
    case ltype::gauss: return "gaussian";
    case ltype::lorentz: return "lorentzian";
    case ltype::voigt: return "voigt";
    case ltype::pattern: return "pattern";
    default: return "unknown";
  }
}

const char* algorithm_name(int algorithm) {
  switch (algorithm) {
    case 1: return "random-search";
    case 2: return "conjugate-gradients";
    case 3: return "levenberg-marquardt";
    default: return "unknown";
  }
}

// The factor 0.5 turns the 2-sigma bound into 1 sigma: a value of 50 with a bound of 4 gives 4
// percent. A NaN bound gives NaN.
double relative_bound_percent(const ReportParameter& p) {
  if (p.value == 0) return not_a_number;
  return 100.0 * 0.5 * p.bound_2sigma / std::fabs(p.value);
}

ReportData gather_report(FitState& st, double quality) {
  ReportData r;
  r.points = st.ap;
  r.hz_per_point = st.Hz_pp;
  if (st.spectrometer_mhz > 0 && st.has_ppm_reference == 1) {
    r.ppm_known = true;
    r.ppm_per_hz = 1.0 / st.spectrometer_mhz;
    // One ppm is spectrometer_mhz Hz. With a reference of 4.7 ppm at 100 Hz and 50 MHz, zero Hz
    // lies at 4.7 - 100 / 50 = 2.7 ppm, and ppm_of returns 4.7 at 100 Hz again.
    r.ppm_at_zero_hz = st.ppm_ref_ppm - st.ppm_ref_hz / st.spectrometer_mhz;
  }
  fill_lines(st, r);
  fill_steps(st, r);
  r.quality = quality;
  r.chi_before = st.chi_before;
  r.chi_weighted = st.chi_after;
  r.chi_unweighted = st.true_chi;
  // Bounds count as computed when they were asked for and there are noise points.
  r.bounds_computed = st.error_calc == 1 && st.ap_noise != 0;
  r.fitted_intervals = merged_intervals(st);
  r.noise_first = std::max(st.noise_strt, 0);
  // noise_stop is one past the region while noise_last is included: a stop of 50 gives 49. An
  // empty region leaves noise_last below noise_first.
  r.noise_last = std::min(st.noise_stop - 1, st.ap - 1);
  fill_spectra(st, r);
  fill_quality(st, r);
  return r;
}
