// The data file of a FID: the one formula that turns a complex time-domain
// signal into the frequency-domain spectrum the fit reads, and the
// frequency axis that goes with it.
//
// For a FID x_0 .. x_(M-1) sampled every dwell seconds, with the first point
// taken d dwell times after the signal's time zero (d = first-order phase /
// 360), the data file of N >= M points (N a power of two; points M .. N-1
// are zero-filled) holds
//
//   s_k  = x_k exp(i pi (k + d))      for k < M, 0 beyond
//   s_0 <- s_0 / 2
//   D_j  = (1/N) sum_k s_k exp(-2 pi i j k / N),   j = 0 .. N-1.
//
// Point j lies at j * SW / N Hz on the fit's frequency axis (SW = 1/dwell):
// the factor exp(i pi (k + d)) moves frequency 0 of the FID (the
// spectrometer frequency) to the middle point N/2, at SW/2 Hz. A line
// x_k = A exp(i (2 pi nu (k + d) dwell + p)) therefore appears in the fit at
// SW/2 + nu Hz with area A and phase p: areas stay on the FID's own scale.
#pragma once

#include <complex>
#include <vector>

// Frequency axis of an imported spectrum: points, Hz per point, the Hz of
// the spectrometer frequency on the fit's axis and its chemical shift.
struct SpectralAxis {
  int points = 0;
  double dwell_s = 0;
  double spectrometer_mhz = 0;  // 0: unknown (no ppm)
  double reference_ppm = 0;     // chemical shift of the spectrometer frequency
  double hz_per_point() const { return 1.0 / (points * dwell_s); }
  double spectral_width_hz() const { return 1.0 / dwell_s; }
  double reference_hz() const { return 0.5 * spectral_width_hz(); }
  double hz_of_point(double j) const { return j * hz_per_point(); }
  double ppm_of_hz(double hz) const { return reference_ppm + (hz - reference_hz()) / spectrometer_mhz; }
  double hz_of_ppm(double ppm) const { return reference_hz() + (ppm - reference_ppm) * spectrometer_mhz; }
  double point_of_ppm(double ppm) const { return hz_of_ppm(ppm) / hz_per_point(); }
};

// The spectrum of the data file for `fid` (M points) on n_points >= M
// points (a power of two), first point delayed by `delay_points` dwell
// times. Pure: no output, no failure for valid arguments.
std::vector<std::complex<double>> fid_to_spectrum(const std::vector<std::complex<double>>& fid, int n_points,
                                                  double delay_points);

// The smallest power of two >= n (n >= 1).
int next_power_of_two(int n);
bool is_power_of_two(long long n);
