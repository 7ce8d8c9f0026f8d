// The data file of a FID, against the formula evaluated directly (a plain
// DFT) and against the closed form of a Lorentzian line's spectrum.
#include "import/fid_to_spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace {

constexpr double pi = 3.14159265358979323846;
using cd = std::complex<double>;

// D_j = (1/N) sum_k w_k x_k exp(i pi (k + d)) exp(-2 pi i j k / N), w_0 = 1/2.
std::vector<cd> direct(const std::vector<cd>& x, int n, double d) {
  std::vector<cd> out(n);
  for (int j = 0; j < n; ++j) {
    cd sum = 0;
    for (std::size_t k = 0; k < x.size(); ++k) {
      const double w = k == 0 ? 0.5 : 1.0;
      sum += w * x[k] * std::polar(1.0, pi * (k + d)) * std::polar(1.0, -2 * pi * double(j) * double(k) / n);
    }
    out[j] = sum / double(n);
  }
  return out;
}

}  // namespace

TEST(FidToSpectrum, EqualsTheFormulaEvaluatedDirectly) {
  struct Case {
    int acquired, points;
    double delay;
  };
  const Case cases[] = {{8, 8, 0.0}, {64, 64, 0.37}, {45, 64, 0.0}, {100, 256, -1.5}};
  std::mt19937 gen(7);
  std::normal_distribution<double> g;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.points);
    std::vector<cd> x(c.acquired);
    for (auto& v : x) v = {g(gen), g(gen)};
    const auto got = fid_to_spectrum(x, c.points, c.delay);
    const auto want = direct(x, c.points, c.delay);
    ASSERT_EQ(got.size(), want.size());
    for (int j = 0; j < c.points; ++j) EXPECT_LT(std::abs(got[j] - want[j]), 1e-12) << j;
  }
}

// A Lorentzian line nu Hz above the spectrometer frequency, area A, phase p,
// first point at d dwell times: the geometric series gives its data file in
// closed form, D_j = (1/N) (a (1 - r^M) / (1 - r) - a / 2), and its peak lies
// at SW/2 + nu Hz on the fit's axis.
TEST(FidToSpectrum, LorentzianLineMatchesItsClosedFormAndLiesAtHalfTheWidthPlusItsOffset) {
  const int n = 512;
  const double dwell = 1e-3, nu = 62.5, lw = 3.0, area = 7.0, phase = 0.4, d = 0.25;
  std::vector<cd> x(n);
  for (int k = 0; k < n; ++k) {
    const double t = (k + d) * dwell;
    x[k] = area * std::exp(-pi * lw * t) * std::polar(1.0, 2 * pi * nu * t + phase);
  }
  const auto got = fid_to_spectrum(x, n, d);
  const cd a = area * std::exp(-pi * lw * d * dwell) * std::polar(1.0, 2 * pi * nu * d * dwell + phase + pi * d);
  int peak = 0;
  for (int j = 0; j < n; ++j) {
    const cd r = std::exp(cd(-pi * lw * dwell, 2 * pi * nu * dwell + pi - 2 * pi * j / double(n)));
    const cd want = (a * (1.0 - std::pow(r, n)) / (1.0 - r) - a / 2.0) / double(n);
    EXPECT_LT(std::abs(got[j] - want), 1e-12 * area) << j;
    if (std::abs(got[j]) > std::abs(got[peak])) peak = j;
  }
  SpectralAxis ax;
  ax.points = n;
  ax.dwell_s = dwell;
  ax.spectrometer_mhz = 125.0;
  ax.reference_ppm = 4.65;
  EXPECT_DOUBLE_EQ(ax.hz_of_point(peak), 0.5 / dwell + nu);
  EXPECT_DOUBLE_EQ(ax.ppm_of_hz(ax.hz_of_point(peak)), 4.65 + nu / 125.0);
  EXPECT_DOUBLE_EQ(ax.point_of_ppm(4.65 + nu / 125.0), peak);
}

TEST(FidToSpectrum, PowersOfTwo) {
  EXPECT_EQ(next_power_of_two(1), 1);
  EXPECT_EQ(next_power_of_two(1000), 1024);
  EXPECT_EQ(next_power_of_two(1024), 1024);
  EXPECT_TRUE(is_power_of_two(2048));
  EXPECT_FALSE(is_power_of_two(0));
  EXPECT_FALSE(is_power_of_two(1536));
}
