#include "quant/water_area.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr int max_points = 16;  // time points of the extrapolation

// Time point k of the signal: sum_j Y_j exp(2 pi i j k / n).
std::complex<double> time_point(const std::vector<double>& re, const std::vector<double>& im, int n, int k) {
  std::complex<double> s = 0;
  const double w = 2.0 * pi * k / n;
  for (int j = 0; j < n; ++j) {
    const double a = w * static_cast<double>(j % n);
    s += std::complex<double>(re[j], im[j]) * std::complex<double>(std::cos(a), std::sin(a));
  }
  return s;
}

// Solves the 3 x 3 system m x = b in place (Gaussian elimination, partial
// pivoting); false when singular. Leaves m^-1 in inv.
bool solve3(double m[3][3], double b[3], double inv[3][3]) {
  double a[3][6];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 6; ++c) a[r][c] = c < 3 ? m[r][c] : (c - 3 == r ? 1.0 : 0.0);
  for (int c = 0; c < 3; ++c) {
    int p = c;
    for (int r = c + 1; r < 3; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
    if (a[p][c] == 0.0) return false;
    for (int k = 0; k < 6; ++k) std::swap(a[c][k], a[p][k]);
    const double d = a[c][c];
    for (int k = 0; k < 6; ++k) a[c][k] /= d;
    for (int r = 0; r < 3; ++r) {
      if (r == c) continue;
      const double f = a[r][c];
      for (int k = 0; k < 6; ++k) a[r][k] -= f * a[c][k];
    }
  }
  double x[3] = {0, 0, 0};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      inv[r][c] = a[r][c + 3];
      x[r] += inv[r][c] * b[c];
    }
  }
  for (int r = 0; r < 3; ++r) b[r] = x[r];
  return true;
}

}  // namespace

WaterArea water_area(const std::vector<double>& re, const std::vector<double>& im, int n, double phi1,
                     double sigma) {
  WaterArea w;
  if (n < 8 || re.size() < static_cast<std::size_t>(n) || im.size() < static_cast<std::size_t>(n)) {
    w.why = "the water reference has fewer than 8 points";
    return w;
  }
  const int m = std::min(max_points, n / 4);
  const double delay = phi1 / 360.0;
  std::vector<double> t, y, wt;
  // Point 0 carries half the signal by the data's convention: it is left out.
  for (int k = 1; k <= m; ++k) {
    const double mag = std::abs(time_point(re, im, n, k));
    if (!(mag > 0.0) || !std::isfinite(mag)) continue;
    t.push_back(k + delay);
    y.push_back(std::log(mag));
    wt.push_back(mag * mag);  // the log's deviation is noise / magnitude
  }
  if (t.size() < 4) {
    w.why = "the water reference has no signal at the start of its time signal";
    return w;
  }
  double a[3][3] = {}, b[3] = {}, inv[3][3];
  for (std::size_t k = 0; k < t.size(); ++k) {
    const double x[3] = {1.0, t[k], t[k] * t[k]};
    for (int r = 0; r < 3; ++r) {
      b[r] += wt[k] * x[r] * y[k];
      for (int c = 0; c < 3; ++c) a[r][c] += wt[k] * x[r] * x[c];
    }
  }
  if (!solve3(a, b, inv)) {
    w.why = "the fit of the water reference's time signal is singular";
    return w;
  }
  // Noise of one time point: the sum of n spectrum points of deviation sigma.
  double var_point = n * sigma * sigma;
  if (!(sigma > 0.0)) {
    double chi = 0;
    for (std::size_t k = 0; k < t.size(); ++k) {
      const double r = y[k] - (b[0] + b[1] * t[k] + b[2] * t[k] * t[k]);
      chi += wt[k] * r * r;
    }
    var_point = chi / static_cast<double>(t.size() - 3 > 0 ? t.size() - 3 : 1);
  }
  w.area = std::exp(b[0]);
  w.area_sd = w.area * std::sqrt(std::max(inv[0][0] * var_point, 0.0));
  w.points = static_cast<int>(t.size());
  w.ok = std::isfinite(w.area) && w.area > 0.0;
  if (!w.ok) w.why = "the water reference's area is not a finite positive number";
  return w;
}
