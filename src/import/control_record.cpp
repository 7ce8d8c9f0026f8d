#include "import/control_record.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "import/noise_choice.h"

int point_of(const SpectralAxis& ax, double ppm) {
  return std::clamp(static_cast<int>(std::lround(ax.point_of_ppm(ppm))), 0, ax.points - 1);
}

namespace {

// Fewest points of a --noise range: the deviation about a quadratic needs
// four points per coefficient, and a handful of points gives no deviation
// worth the bounds that rest on it.
constexpr int min_noise_points = 16;

void note_noise_region(const SpectralAxis& ax, const FitWindow& w, std::vector<std::string>& notes) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "noise region %.2f to %.2f ppm (points %d to %d)",
                ax.ppm_of_hz(w.noise_lo * ax.hz_per_point()), ax.ppm_of_hz((w.noise_hi - 1) * ax.hz_per_point()),
                w.noise_lo, w.noise_hi - 1);
  notes.push_back(buf);
}

}  // namespace

bool noise_points(const SpectralAxis& ax, const ControlSettings& cs, FitWindow& w, std::vector<std::string>& notes,
                  std::string& error, const std::vector<double>& predicted) {
  const int n = ax.points;
  if (cs.has_noise_range) {
    // The points of the range that lie in the spectrum; a range beyond its
    // ends would otherwise shrink to its last point.
    const double a = ax.point_of_ppm(cs.noise_lo_ppm), b = ax.point_of_ppm(cs.noise_hi_ppm);
    const double first = std::max(std::round(std::min(a, b)), 0.0);
    const double last = std::min(std::round(std::max(a, b)), n - 1.0);
    const int count = last >= first ? static_cast<int>(last - first) + 1 : 0;
    if (count < min_noise_points) {
      char buf[200];
      std::snprintf(buf, sizeof buf, "--noise %g:%g holds %d points of the spectrum (%.3f to %.3f ppm); give a range "
                    "of at least %d points inside it", cs.noise_lo_ppm, cs.noise_hi_ppm, count, ax.ppm_of_hz(0),
                    ax.ppm_of_hz((n - 1) * ax.hz_per_point()), min_noise_points);
      error = buf;
      return false;
    }
    w.noise_lo = static_cast<int>(first);
    w.noise_hi = static_cast<int>(last) + 1;
    if (w.noise_lo <= w.fit_hi && w.noise_hi > w.fit_lo) notes.push_back("the noise region overlaps the fitted range");
    note_noise_region(ax, w, notes);
    return true;
  }
  // An eighth of the spectrum where the lines predict the least signal,
  // else at the end farther from the fitted points.
  const int width = std::max(2, n / 8);
  const int quiet = static_cast<int>(predicted.size()) == n ? quietest_window(predicted, width, w.fit_lo, w.fit_hi) : -1;
  if (quiet >= 0) {
    w.noise_lo = quiet;
    w.noise_hi = quiet + width;
  } else if (n - 1 - w.fit_hi >= w.fit_lo) {
    w.noise_lo = n - width;
    w.noise_hi = n;
  } else {
    w.noise_lo = 0;
    w.noise_hi = width;
  }
  if (w.noise_lo <= w.fit_hi && w.noise_hi > w.fit_lo)
    notes.push_back("the noise region overlaps the fitted range; give --noise PPM:PPM");
  note_noise_region(ax, w, notes);
  return true;
}

void set_control_header(const SpectralAxis& ax, const ControlSettings& cs, const FitWindow& w, int n_lines,
                        int n_patterns, FitState& st) {
  st = FitState{};
  st.ap = ax.points;
  st.noise_strt = w.noise_lo;
  st.noise_stop = w.noise_hi;
  st.nLines = n_lines;
  st.n_patterns = n_patterns;
  st.lsf_coefs = 0;
  st.phi_1 = cs.phi_1_deg;
  st.Hz_pp = ax.hz_per_point();
  st.T_acq = 1.0 / st.Hz_pp;
  st.ftol = 1.0e-8;
  st.fitmode = 1;
  st.verbose = cs.verbose;
  st.show_line = 1;
  st.error_calc = 1;
  st.sage_idl = "none";
  st.par_ranges = 1;
  st.ignore = 0;
  st.spectrometer_mhz = ax.spectrometer_mhz;
  // The deviation about a fitted trend: lines' tails in the noise region
  // do not count as noise.
  st.noise_detrended = 1;
  st.has_ppm_reference = 1;
  st.ppm_ref_hz = ax.reference_hz();
  st.ppm_ref_ppm = ax.reference_ppm;
}

void set_strategy_step(FitState& st, int s, int algorithm, const FitWindow& w,
                       const std::array<int, n_user_switches>& switches) {
  const int trunc = w.truncation;
  st.n_fit_strat_steps = std::max(st.n_fit_strat_steps, s);
  st.min_method[s] = algorithm;
  st.var_ap_trunc[s] = trunc;
  st.user_fit_strat[s] = switches;
  st.n_intervals[s] = 1;
  st.hxmin[s][1] = w.fit_lo;
  st.hxmax[s][1] = w.fit_hi;
}


void set_line_records(const std::vector<ControlLine>& lines, FitState& st, int first) {
  const int n = st.nLines + st.n_patterns;
  if (st.line_name.size() < static_cast<std::size_t>(n) + 1) st.line_name.resize(static_cast<std::size_t>(n) + 1);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int k = first + static_cast<int>(i);
    if (k > n) break;
    const ControlLine& L = lines[i];
    for (int j = 0; j < 5; ++j) {
      st.par[par_index(k, j)] = L.v[j];
      st.fixpar[par_index(k, j)] = FixPar{L.type, L.link[j], L.v[j], L.lo[j], L.hi[j]};
    }
    st.line_name[static_cast<std::size_t>(k)] = L.name;
    if (L.protons > 0) {
      if (st.quant.protons.size() < static_cast<std::size_t>(n) + 1) st.quant.protons.resize(static_cast<std::size_t>(n) + 1, 0.0);
      st.quant.protons[static_cast<std::size_t>(k)] = L.protons;
    }
  }
}
