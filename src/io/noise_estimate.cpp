/*
 * Takes a series' spread from its squared residuals, about the mean or about Legendre columns
 * fitted by QR; the fitted form hands short series and negative degrees to the plain one.
 */
#include "io/noise_estimate.h"

#include <cmath>

#include <Eigen/Dense>

double plain_deviation(const std::vector<double>& y) {
  const std::size_t n = y.size();
  if (n == 0) return 0.0;
  double mean = 0.0;
  for (double v : y) mean += v;
  mean /= static_cast<double>(n);
  double ss = 0.0;
  for (double v : y) ss += (v - mean) * (v - mean);
  return std::sqrt(ss / static_cast<double>(n));
}

double detrended_deviation(const std::vector<double>& y, int degree) {
  const long n = static_cast<long>(y.size());
  const int p = degree + 1;
  // Fewer than four points per coefficient would fit the noise itself.
  if (degree < 0 || n < 4L * p) return plain_deviation(y);
  // Legendre polynomials of x in [-1, 1] keep the columns well conditioned
  // whatever the region's length.
  Eigen::MatrixXd a(n, p);
  Eigen::VectorXd b(n);
  for (long k = 0; k < n; ++k) {
    const double x = n > 1 ? 2.0 * static_cast<double>(k) / static_cast<double>(n - 1) - 1.0 : 0.0;
    double prev = 1.0, cur = x;
    a(k, 0) = 1.0;
    if (p > 1) a(k, 1) = x;
    for (int m = 2; m < p; ++m) {
      // Legendre recurrence from the two previous degrees: x = 0.5 and m = 2 give (3 * 0.5 * 0.5 -
      // 1) / 2 = -0.125.
      const double next = ((2.0 * m - 1.0) * x * cur - (m - 1.0) * prev) / m;
      prev = cur;
      cur = next;
      a(k, m) = cur;
    }
    b(k) = y[static_cast<std::size_t>(k)];
  }
  const Eigen::VectorXd c = a.colPivHouseholderQr().solve(b);
  const double ss = (b - a * c).squaredNorm();
  // The fit uses up p degrees of freedom; n >= 4p keeps the divisor positive.
  return std::sqrt(ss / static_cast<double>(n - p));
}
