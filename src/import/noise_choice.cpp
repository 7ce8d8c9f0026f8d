/*
 * Predicts how much signal the lines put at each spectral point, then finds the run of points
 * where it is least. predicted_magnitude adds up one value per point, and quietest_window slides
 * over such a vector, knowing only indices.
 */
#include "import/noise_choice.h"

#include <cmath>
#include <complex>

std::vector<double> predicted_magnitude(const std::vector<PredictedLine>& lines, int points, double hz_per_point) {
  constexpr double pi = 3.14159265358979323846;
  std::vector<double> m(static_cast<std::size_t>(points > 0 ? points : 0), 0.0);
  if (points < 1 || !(hz_per_point > 0)) return m;
  const double dwell = 1.0 / (points * hz_per_point);
  for (const PredictedLine& L : lines) {
    const double decay = pi * (std::fabs(L.lorentz_hz) + std::fabs(L.gauss_hz)) * dwell;
    for (int j = 0; j < points; ++j) {
      // (1/N) sum over k < N of A r^k: the closed form of the sampled line,
      // periodic in the spectral width as the data file's spectrum is.
      const double turn = 2 * pi * (L.hz - j * hz_per_point) * dwell;
      const std::complex<double> r = std::polar(std::exp(-decay), turn);
      const std::complex<double> r_n = std::polar(std::exp(-decay * points), turn * points);
      const std::complex<double> denom = 1.0 - r;
      // An undamped line exactly on a point gives r = 1 and a quotient of 0/0; the sum is then N,
      // so the magnitude is the area itself.
      const double mag = std::abs(denom) > 1e-12 ? std::fabs(L.area) / points * std::abs((1.0 - r_n) / denom)
                                                 : std::fabs(L.area);
      m[static_cast<std::size_t>(j)] += mag;
    }
  }
  return m;
}

int quietest_window(const std::vector<double>& predicted, int width, int fit_lo, int fit_hi) {
  const int n = static_cast<int>(predicted.size());
  if (width < 1 || width > n) return -1;
  int best = -1;
  double best_sum = 0;
  double sum = 0;
  for (int j = 0; j < n; ++j) {
    sum += predicted[static_cast<std::size_t>(j)] * predicted[static_cast<std::size_t>(j)];
    if (j >= width) sum -= predicted[static_cast<std::size_t>(j - width)] * predicted[static_cast<std::size_t>(j - width)];
    if (j < width - 1) continue;
    const int lo = j - width + 1;
    // With width 4 and fitted points 10 .. 20, starts 7 to 20 are skipped, while 6 (points 6 .. 9)
    // and 21 stay candidates.
    if (lo <= fit_hi && j >= fit_lo) continue;  // overlaps the fitted points
    // The strict comparison keeps the lowest start on a tie.
    if (best < 0 || sum < best_sum) {
      best = lo;
      best_sum = sum;
    }
  }
  return best;
}
