#include "import/noise_choice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace {

constexpr double pi = 3.14159265358979323846;

// |(1/N) sum_k A exp(-pi L k dt) exp(2 pi i nu k dt) exp(-2 pi i j k / N)|,
// point j lying at j * hz_per_point Hz.
double direct_dft(double area, double hz, double lw, int n, double hz_per_point, int j) {
  const double dt = 1.0 / (n * hz_per_point);
  std::complex<double> sum = 0;
  for (int k = 0; k < n; ++k)
    sum += area * std::exp(-pi * lw * k * dt) * std::polar(1.0, 2 * pi * hz * k * dt - 2 * pi * j * double(k) / n);
  return std::abs(sum) / n;
}

}  // namespace

// A line that has decayed by the end of the acquisition: the prediction is
// the magnitude of its sampled spectrum, tails and wrap-around included.
TEST(NoiseChoice, PredictionIsTheMagnitudeOfTheSampledLine) {
  const int n = 256;
  const double hzpp = 2.0;
  const std::vector<PredictedLine> lines = {{50.0, 100.0, 6.0, 0.0}, {20.0, 430.0, 4.0, 0.0}};
  const auto m = predicted_magnitude(lines, n, hzpp);
  ASSERT_EQ(m.size(), static_cast<std::size_t>(n));
  for (int j : {0, 10, 50, 51, 120, 200, 215, 255}) {
    const double want = direct_dft(50.0, 100.0, 6.0, n, hzpp, j) + direct_dft(20.0, 430.0, 4.0, n, hzpp, j);
    EXPECT_NEAR(m[j], want, 1e-9 * want + 1e-12) << j;
  }
}

TEST(NoiseChoice, QuietestWindowLiesOutsideTheFittedPointsWhereLeastIsPredicted) {
  struct Case {
    const char* name;
    std::vector<double> predicted;
    int width, fit_lo, fit_hi, want;
  } cases[] = {
      // A falling tail: the window at the far end.
      {"falling tail", {9, 8, 7, 6, 5, 4, 3, 2, 1, 1}, 3, 0, 2, 7},
      // The quiet part in the middle wins over either end.
      {"quiet middle", {5, 5, 4, 1, 0, 0, 1, 4, 6, 9}, 2, 8, 9, 4},
      // Every window overlaps the fitted points.
      {"no room", {1, 1, 1, 1}, 3, 1, 2, -1},
      // A window exactly beside the fitted points is allowed.
      {"beside the fit", {0, 0, 9, 9, 9, 9}, 2, 2, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quietest_window(c.predicted, c.width, c.fit_lo, c.fit_hi), c.want);
  }
}
