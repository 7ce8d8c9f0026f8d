// Independent references for the model tests: a direct O(n^2) DFT and
// helpers to compare split complex arrays.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace modeltest {

using cvec = std::vector<std::complex<double>>;
constexpr double pi = 3.14159265358979323846;

// X[k] = g * sum_t x[t] exp(sign * 2 pi i k t / n).
inline cvec naive_dft(const cvec& x, int sign, double g) {
  const int n = static_cast<int>(x.size());
  cvec out(x.size());
  for (int k = 0; k < n; ++k) {
    std::complex<double> s = 0.0;
    for (int t = 0; t < n; ++t) {
      const double a = sign * 2.0 * pi * static_cast<double>((static_cast<long long>(k) * t) % n) / n;
      s += x[static_cast<std::size_t>(t)] * std::complex<double>(std::cos(a), std::sin(a));
    }
    out[static_cast<std::size_t>(k)] = g * s;
  }
  return out;
}

inline cvec random_signal(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  cvec x(static_cast<std::size_t>(n));
  for (auto& v : x) v = {u(gen), u(gen)};
  return x;
}

inline std::vector<double> interleave(const cvec& x) {
  std::vector<double> d(2 * x.size());
  for (std::size_t k = 0; k < x.size(); ++k) {
    d[2 * k] = x[k].real();
    d[2 * k + 1] = x[k].imag();
  }
  return d;
}

inline cvec from_interleaved(const std::vector<double>& d) {
  cvec x(d.size() / 2);
  for (std::size_t k = 0; k < x.size(); ++k) x[k] = {d[2 * k], d[2 * k + 1]};
  return x;
}

inline cvec from_split(const std::vector<double>& re, const std::vector<double>& im) {
  cvec x(re.size());
  for (std::size_t k = 0; k < x.size(); ++k) x[k] = {re[k], im[k]};
  return x;
}

inline void to_split(const cvec& x, std::vector<double>& re, std::vector<double>& im) {
  re.resize(x.size());
  im.resize(x.size());
  for (std::size_t k = 0; k < x.size(); ++k) {
    re[k] = x[k].real();
    im[k] = x[k].imag();
  }
}

inline double max_abs_diff(const cvec& a, const cvec& b) {
  double m = 0.0;
  for (std::size_t k = 0; k < a.size() && k < b.size(); ++k) m = std::max(m, std::abs(a[k] - b[k]));
  return a.size() == b.size() ? m : INFINITY;
}

inline double max_abs(const cvec& a) {
  double m = 0.0;
  for (const auto& v : a) m = std::max(m, std::abs(v));
  return m;
}

// Spectrum as the model defines it: transform (1/n, forward kernel) of a
// time signal whose first point is halved, with the result rotated so that
// out[j] = X[(j + rot) mod n].
inline cvec model_spectrum_of(cvec time, int rot) {
  const int n = static_cast<int>(time.size());
  time[0] *= 0.5;
  cvec X = naive_dft(time, -1, 1.0 / n);
  cvec out(X.size());
  for (int j = 0; j < n; ++j) out[static_cast<std::size_t>(j)] = X[static_cast<std::size_t>((j + rot) % n)];
  return out;
}

}  // namespace modeltest
