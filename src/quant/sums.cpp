/*
 * Computes weighted sums of areas, their ratio and their variances. combination_ratio turns the
 * ratio into a gradient and hands that to combination_variance, so sums and ratios share one
 * quadratic form. A covariance array too short for its size gives NaN instead of a read past its
 * end.
 */
#include "quant/sums.h"

#include <algorithm>
#include <cmath>
#include <limits>

double combination(const std::vector<double>& g, const std::vector<double>& a) {
  double s = 0;
  for (std::size_t i = 0; i < g.size() && i < a.size(); ++i) s += g[i] * a[i];
  return s;
}

double combination_variance(const std::vector<double>& g, const std::vector<double>& cov) {
  const std::size_t n = g.size();
  if (cov.size() < n * n) return std::numeric_limits<double>::quiet_NaN();
  double v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (g[i] == 0.0) continue;
    for (std::size_t j = 0; j < n; ++j) v += g[i] * cov[i * n + j] * g[j];
  }
  return v;
}

Ratio combination_ratio(const std::vector<double>& u, const std::vector<double>& v, const std::vector<double>& a,
                        const std::vector<double>& cov) {
  Ratio r;
  const double den = combination(v, a);
  if (den == 0.0) {
    r.value = r.sd = std::numeric_limits<double>::quiet_NaN();
    return r;
  }
  r.value = combination(u, a) / den;
  std::vector<double> grad(u.size());
  // Derivative of the ratio by area i. With u = (1, 0), v = (1, 1) and a = (1, 3) the ratio is
  // 0.25 and the gradient (0.1875, -0.0625).
  for (std::size_t i = 0; i < u.size(); ++i) grad[i] = (u[i] - r.value * (i < v.size() ? v[i] : 0.0)) / den;
  const double var = combination_variance(grad, cov);
  // Rounding can leave a slightly negative variance, taken as 0; a NaN as first argument of max
  // stays NaN.
  r.sd = std::sqrt(std::max(var, 0.0));
  return r;
}

std::vector<double> correlation_of(const std::vector<double>& cov, int n) {
  const std::size_t m = static_cast<std::size_t>(n > 0 ? n : 0);
  std::vector<double> c(m * m, std::numeric_limits<double>::quiet_NaN());
  if (cov.size() < m * m) return c;
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t j = 0; j < m; ++j) {
      const double d = cov[i * m + i] * cov[j * m + j];
      if (cov[i * m + i] > 0.0 && cov[j * m + j] > 0.0) c[i * m + j] = cov[i * m + j] / std::sqrt(d);
    }
  return c;
}
