/*
 * Turns a FID into the spectrum the fit reads: samples are rotated by the start delay's phase, odd
 * ones change sign to bring frequency 0 to the middle point, and the zero-padded result is
 * transformed in place. The power-of-two helpers serve callers that choose or check a length
 * first.
 */
#include "import/fid_to_spectrum.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "model/fft.h"

std::vector<std::complex<double>> fid_to_spectrum(const std::vector<std::complex<double>>& fid, int n_points,
                                                  double delay_points) {
  constexpr double pi = 3.14159265358979323846;
  const int n = n_points;
  const int m = static_cast<int>(std::min<std::size_t>(fid.size(), static_cast<std::size_t>(n)));
  std::vector<double> buf(2 * static_cast<std::size_t>(n), 0.0);
  // exp(i pi (k + d)) = (-1)^k exp(i pi d).
  const std::complex<double> shift = std::polar(1.0, pi * delay_points);
  for (int k = 0; k < m; ++k) {
    std::complex<double> s = fid[k] * shift;
    if (k % 2 == 1) s = -s;
    if (k == 0) s *= 0.5;
    buf[2 * k] = s.real();
    buf[2 * k + 1] = s.imag();
  }
  std::array<double, 256> table{};
  create_lookup(table.data(), n, 1);
  four2(buf.data(), table.data(), n, 1);
  std::vector<std::complex<double>> out(n);
  for (int j = 0; j < n; ++j) out[j] = {buf[2 * j], buf[2 * j + 1]};
  return out;
}

int next_power_of_two(int n) {
  // Stopping at 2^30 keeps the doubling inside int; 5 gives 8.
  int p = 1;
  while (p < n && p < (1 << 30)) p *= 2;
  return p;
}

bool is_power_of_two(long long n) { return n >= 1 && (n & (n - 1)) == 0; }
