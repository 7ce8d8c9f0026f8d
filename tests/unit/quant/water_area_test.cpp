// The water reference's area whatever its lineshape, against spectra made
// by a direct DFT of the documented time signal.
#include "quant/water_area.h"

#include <gtest/gtest.h>

#include <random>

#include "e2e/fit_synthesis.h"

namespace {

struct Split {
  std::vector<double> re, im;
};

Split split(const std::vector<std::complex<double>>& y, double sigma, unsigned seed) {
  Split s;
  std::mt19937 gen(seed);
  std::normal_distribution<double> g(0.0, sigma > 0 ? sigma : 1.0);
  for (const auto& v : y) {
    s.re.push_back(v.real() + (sigma > 0 ? g(gen) : 0.0));
    s.im.push_back(v.imag() + (sigma > 0 ? g(gen) : 0.0));
  }
  return s;
}

}  // namespace

TEST(WaterArea, RecoversTheAreaOfAnyLineshapeToOnePercent) {
  using fitsynth::Line;
  const int n = 1024;  // 1 Hz per point: frequencies and widths in Hz
  struct Case {
    const char* what;
    std::vector<Line> lines;
    double phi1;
  } cases[] = {
      {"two Voigt lines 1 Hz apart", {{3, 700, 100, 6, 20, 4}, {3, 300, 101, 4, 20, 3}}, 0},
      {"two Voigt lines 2 Hz apart, delayed start", {{3, 500, -40, 8, 60, 2}, {3, 450, -42, 5, 60, 6}}, 90},
      {"one Lorentzian", {{2, 1000, 10, 0, 45, 9}}, 0},
      {"one Gaussian", {{1, 1000, 10, 12, -90, 0}}, 0},
  };
  // The lines of one water signal share their phase at t = 0 (they are one
  // signal, spread in frequency), whatever their widths and shifts.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    double total = 0;
    for (const Line& l : c.lines) total += l.area;
    const Split s = split(fitsynth::spectrum(n, c.lines, c.phi1), 0, 1);
    const WaterArea w = water_area(s.re, s.im, n, c.phi1, 0);
    ASSERT_TRUE(w.ok) << w.why;
    EXPECT_NEAR(w.area, total, 0.01 * total);
  }
}

TEST(WaterArea, BoundMatchesTheScatterOverNoise) {
  const int n = 512;
  const std::vector<fitsynth::Line> lines = {{3, 1000, 30, 6, 10, 5}, {3, 400, 31.5, 5, 10, 4}};
  const auto y = fitsynth::spectrum(n, lines);
  const double sigma = 0.05;  // per spectrum point
  double m = 0, m2 = 0, sd = 0;
  const int runs = 300;
  for (int k = 0; k < runs; ++k) {
    const Split s = split(y, sigma, 100 + k);
    const WaterArea w = water_area(s.re, s.im, n, 0, sigma);
    ASSERT_TRUE(w.ok);
    m += w.area;
    m2 += w.area * w.area;
    sd += w.area_sd / runs;
  }
  const double scatter = std::sqrt(m2 / runs - (m / runs) * (m / runs));
  EXPECT_NEAR(m / runs, 1400, 0.01 * 1400);
  EXPECT_NEAR(sd, scatter, 0.2 * scatter);
}

TEST(WaterArea, NoSignalIsSaidNotReturned) {
  const std::vector<double> zero(256, 0.0);
  const WaterArea w = water_area(zero, zero, 256, 0, 0);
  EXPECT_FALSE(w.ok);
  EXPECT_NE(w.why.find("no signal"), std::string::npos);
  EXPECT_FALSE(water_area(zero, zero, 4, 0, 0).ok);
}
