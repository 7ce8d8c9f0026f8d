#include "import/control_record.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

int point_of(const SpectralAxis& ax, double ppm) {
  return std::clamp(static_cast<int>(std::lround(ax.point_of_ppm(ppm))), 0, ax.points - 1);
}

void noise_points(const SpectralAxis& ax, const ControlSettings& cs, FitWindow& w, std::vector<std::string>& notes) {
  const int n = ax.points;
  if (cs.has_noise_range) {
    w.noise_lo = point_of(ax, std::min(cs.noise_lo_ppm, cs.noise_hi_ppm));
    w.noise_hi = point_of(ax, std::max(cs.noise_lo_ppm, cs.noise_hi_ppm)) + 1;
    return;
  }
  // An eighth of the spectrum at the end farther from the fitted points.
  const int width = std::max(2, n / 8);
  if (n - 1 - w.fit_hi >= w.fit_lo) {
    w.noise_lo = n - width;
    w.noise_hi = n;
  } else {
    w.noise_lo = 0;
    w.noise_hi = width;
  }
  if (w.noise_lo <= w.fit_hi && w.noise_hi > w.fit_lo)
    notes.push_back("the noise region overlaps the fitted range; give --noise PPM:PPM");
  char buf[160];
  std::snprintf(buf, sizeof buf, "noise region %.2f to %.2f ppm (points %d to %d)",
                ax.ppm_of_hz(w.noise_lo * ax.hz_per_point()), ax.ppm_of_hz((w.noise_hi - 1) * ax.hz_per_point()),
                w.noise_lo, w.noise_hi - 1);
  notes.push_back(buf);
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

