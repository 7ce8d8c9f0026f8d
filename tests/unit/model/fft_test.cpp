/*
 * Checks the in-place transform four2 against a DFT summed straight from its definition and
 * against cases solvable by hand. create_lookup first fills a sine table for a given length, and
 * four2 then works on interleaved real and imaginary values with it. The table alone sets the sign
 * of the exponent, while the flag passed to four2 only selects scaling by 1/n.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "model/fft.h"
#include "model/vector_lib.h"
#include "model_test_util.h"

using namespace modeltest;

namespace {

constexpr double tol_fft = 1e-11;  // relative to the largest input magnitude times n

// The flag here is the direction, 1 for the negative exponent, and not the scaling flag of four2.
// Entries past the last stage stay zero.
std::array<double, 256> table_for(int n, int flag) {
  std::array<double, 256> t{};
  create_lookup(t.data(), n, flag);
  return t;
}

}  // namespace

TEST(ModelFft, LookupHoldsHalfAndFullStageSinesOnly) {
  for (int flag : {1, 0}) {
    std::array<double, 256> t;
    t.fill(7.0);
    create_lookup(t.data(), 1024, flag);
    const double sign = flag == 1 ? -1.0 : 1.0;
    for (int s = 1; s <= 10; ++s) {
      const double theta = sign * 2.0 * pi / std::pow(2.0, s);
      // Stage s stores sin(theta / 2) and then sin(theta). For s = 2 and flag 1, theta is -pi / 2,
      // so t[2] is about -0.707 and t[3] is -1.
      EXPECT_NEAR(t[static_cast<std::size_t>(2 * (s - 1))], std::sin(theta / 2), 1e-15);
      EXPECT_NEAR(t[static_cast<std::size_t>(2 * (s - 1) + 1)], std::sin(theta), 1e-15);
    }
    EXPECT_EQ(t[20], 7.0);  // nothing beyond the log2(n) pairs
  }
}

TEST(ModelFft, MatchesNaiveDftForEveryPowerOfTwoAndBothScalings) {
  for (int n = 1; n <= 2048; n *= 2) {
    for (int flag : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "n " << n << " flag " << flag);
      const cvec x = random_signal(n, static_cast<unsigned>(n + flag));
      const cvec want = naive_dft(x, -1, flag == 1 ? 1.0 / n : 1.0);
      auto table = table_for(n, 1);
      std::vector<double> d = interleave(x);
      four2(d.data(), table.data(), n, flag);
      // Unscaled sums grow with the length, so their tolerance is multiplied by n.
      EXPECT_LT(max_abs_diff(from_interleaved(d), want), tol_fft * (flag == 1 ? 1.0 : n));
    }
  }
}

TEST(ModelFft, TableOfOtherDirectionGivesPositiveExponent) {
  const int n = 64;
  const cvec x = random_signal(n, 5);
  auto table = table_for(n, 0);
  std::vector<double> d = interleave(x);
  four2(d.data(), table.data(), n, 0);
  EXPECT_LT(max_abs_diff(from_interleaved(d), naive_dft(x, +1, 1.0)), tol_fft * n);
}

TEST(ModelFft, SinglePointIsUntouchedAndTableStaysEmpty) {
  std::array<double, 256> t;
  t.fill(3.0);
  // A length of 1 has no stages, so nothing is written, and scaling by 1/1 changes nothing.
  create_lookup(t.data(), 1, 1);
  EXPECT_EQ(t[0], 3.0);
  std::vector<double> d{2.5, -1.5};
  four2(d.data(), t.data(), 1, 1);
  EXPECT_EQ(d[0], 2.5);
  EXPECT_EQ(d[1], -1.5);
}

TEST(ModelFft, TwoPointsAreSumAndDifference) {
  auto t = table_for(2, 1);
  std::vector<double> d{1.0, 2.0, 3.0, 5.0};
  four2(d.data(), t.data(), 2, 1);
  // The inputs are 1 + 2i and 3 + 5i. Half their sum is 2 + 3.5i and half their difference is -1 -
  // 1.5i.
  EXPECT_NEAR(d[0], 2.0, 1e-15);
  EXPECT_NEAR(d[1], 3.5, 1e-15);
  EXPECT_NEAR(d[2], -1.0, 1e-15);
  EXPECT_NEAR(d[3], -1.5, 1e-15);
}

TEST(ModelFft, WholeFrequencyExponentialFallsIntoOneBin) {
  const int n = 128;
  auto t = table_for(n, 1);
  for (int f : {0, 1, 17, 64, 127, -3}) {
    SCOPED_TRACE(f);
    cvec x(n);
    for (int k = 0; k < n; ++k) x[static_cast<std::size_t>(k)] = std::polar(1.0, 2.0 * pi * f * k / n);
    std::vector<double> d = interleave(x);
    four2(d.data(), t.data(), n, 1);
    // The remainder keeps the sign in C++, so n is added before the second one: -3 becomes 125.
    const int bin = ((f % n) + n) % n;
    for (int k = 0; k < n; ++k) {
      const double want = k == bin ? 1.0 : 0.0;
      EXPECT_NEAR(d[static_cast<std::size_t>(2 * k)], want, 1e-12);
      EXPECT_NEAR(d[static_cast<std::size_t>(2 * k + 1)], 0.0, 1e-12);
    }
  }
}

TEST(ModelFft, ReverseAndRotateGivesInverseTransformAndRoundTrips) {
  for (int n : {2, 64, 128}) {
    SCOPED_TRACE(n);
    auto t = table_for(n, 1);
    const cvec X = random_signal(n, 11u * static_cast<unsigned>(n));
    std::vector<double> d = interleave(X);
    four2(d.data(), t.data(), n, 1);
    // Reverse the order and rotate by -1: new point t = old point (-t) mod n.
    std::vector<double> re(static_cast<std::size_t>(n)), im(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
      re[static_cast<std::size_t>(n - 1 - k)] = d[static_cast<std::size_t>(2 * k)];
      im[static_cast<std::size_t>(n - 1 - k)] = d[static_cast<std::size_t>(2 * k + 1)];
    }
    int s = -1;
    // For n = 4 the reversal leaves old points 3, 2, 1, 0, and the rotation must bring the last to
    // the front, giving 0, 3, 2, 1.
    Rotate_Vector(n, s, re.data());
    Rotate_Vector(n, s, im.data());
    const cvec y = from_split(re, im);
    EXPECT_LT(max_abs_diff(y, naive_dft(X, +1, 1.0 / n)), tol_fft);
    std::vector<double> back = interleave(y);
    // The first transform already applied 1/n, so the way back is unscaled; scaling twice would
    // return X / n.
    four2(back.data(), t.data(), n, 0);
    EXPECT_LT(max_abs_diff(from_interleaved(back), X), tol_fft * n);
  }
}
