#include "io/noise_estimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// n points of a + b k + c k^2 plus Gaussian noise of deviation s.
std::vector<double> trend_plus_noise(int n, double a, double b, double c, double s, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> g(0.0, s);
  std::vector<double> y(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) y[static_cast<std::size_t>(k)] = a + b * k + c * k * k + (s > 0 ? g(gen) : 0.0);
  return y;
}

}  // namespace

// The detrended deviation is the noise's whatever quadratic lies under it,
// while the plain one grows with the trend; the residual degrees of freedom
// are n - 3, so an exact quadratic leaves nothing.
TEST(NoiseEstimate, DetrendedDeviationIgnoresAQuadraticTrend) {
  const double s = 0.3;
  struct Case {
    double a, b, c;
  } cases[] = {{0, 0, 0}, {5, 0.2, 0}, {-2, 0.05, 0.004}, {100, -3, 0.01}};
  for (const Case& c : cases) {
    const auto y = trend_plus_noise(4000, c.a, c.b, c.c, s, 11);
    EXPECT_NEAR(detrended_deviation(y), s, 0.03 * s) << c.a << " " << c.b << " " << c.c;
    if (c.b != 0) {
      EXPECT_GT(plain_deviation(y), 2 * s);
    }
  }
  EXPECT_NEAR(detrended_deviation(trend_plus_noise(50, 1, 2, 3, 0, 1)), 0.0, 1e-9);
}

TEST(NoiseEstimate, TooFewPointsForTheTrendGiveThePlainDeviation) {
  const std::vector<double> y = {1, 3, 2, 5, 4, 0, 2, 7, 1, 2, 3};  // 11 points: fewer than 4 per coefficient
  EXPECT_DOUBLE_EQ(detrended_deviation(y), plain_deviation(y));
  EXPECT_DOUBLE_EQ(plain_deviation({}), 0.0);
  EXPECT_DOUBLE_EQ(plain_deviation({2.0, 4.0}), 1.0);
}
