#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "errors/fisher.h"

TEST(Fisher, StraightLineFitHasTheTextbookCovariance) {
  // y = a + b x at x = 0 .. 9: var(b) = s2 / Sxx, var(a) = s2 (1/n + xbar^2 / Sxx),
  // cov(a, b) = -s2 xbar / Sxx.
  const int rows = 10;
  std::vector<double> J;
  for (int x = 0; x < rows; ++x) {
    J.push_back(1.0);
    J.push_back(x);
  }
  const double s2 = 4.0, xbar = 4.5, sxx = 82.5;
  std::vector<double> cov;
  ASSERT_TRUE(lsq_covariance(J.data(), rows, nullptr, 0, 2, s2, cov));
  EXPECT_NEAR(cov[0], s2 * (1.0 / rows + xbar * xbar / sxx), 1e-12);
  EXPECT_NEAR(cov[3], s2 / sxx, 1e-12);
  EXPECT_NEAR(cov[1], -s2 * xbar / sxx, 1e-12);
  EXPECT_NEAR(cov[2], cov[1], 1e-15);
}

TEST(Fisher, PenalisedCovarianceIsTheScatterOfThePenalisedEstimate) {
  // Estimate c = H^-1 J^T y with H = J^T J + P^T P over many noise draws:
  // its sample covariance converges to the kernel's.
  const int rows = 30, cols = 4;
  std::mt19937 gen(5);
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<double> J(rows * cols), P = {1, -2, 1, 0, 0, 1, -2, 1};
  for (auto& x : J) x = g(gen);
  for (auto& x : P) x *= 3.0;
  std::vector<double> cov;
  ASSERT_TRUE(lsq_covariance(J.data(), rows, P.data(), 2, cols, 1.0, cov));
  std::vector<double> H(cols * cols, 0.0);
  for (int i = 0; i < cols; ++i)
    for (int j = 0; j < cols; ++j) {
      for (int r = 0; r < rows; ++r) H[i * cols + j] += J[r * cols + i] * J[r * cols + j];
      for (int r = 0; r < 2; ++r) H[i * cols + j] += P[r * cols + i] * P[r * cols + j];
    }
  ASSERT_TRUE(cholesky(H, cols));
  std::vector<double> Hinv;
  cholesky_inverse(H, cols, Hinv);
  const int draws = 20000;
  std::vector<double> sum(cols, 0.0), sq(cols * cols, 0.0);
  for (int d = 0; d < draws; ++d) {
    std::vector<double> rhs(cols, 0.0), c(cols, 0.0);
    for (int r = 0; r < rows; ++r) {
      const double y = g(gen);
      for (int i = 0; i < cols; ++i) rhs[i] += J[r * cols + i] * y;
    }
    for (int i = 0; i < cols; ++i)
      for (int j = 0; j < cols; ++j) c[i] += Hinv[i * cols + j] * rhs[j];
    for (int i = 0; i < cols; ++i) {
      sum[i] += c[i];
      for (int j = 0; j < cols; ++j) sq[i * cols + j] += c[i] * c[j];
    }
  }
  for (int i = 0; i < cols; ++i)
    EXPECT_NEAR(sq[i * cols + i] / draws, cov[i * cols + i], 0.05 * cov[i * cols + i]) << i;
  // The penalty only shrinks: every variance is below the unpenalised one.
  std::vector<double> plain;
  ASSERT_TRUE(lsq_covariance(J.data(), rows, nullptr, 0, cols, 1.0, plain));
  for (int i = 0; i < cols; ++i) EXPECT_LE(cov[i * cols + i], plain[i * cols + i]);
}

TEST(Fisher, UndeterminedParameterIsRefused) {
  // Two identical columns: the Fisher matrix is singular.
  std::vector<double> J = {1, 1, 2, 2, 3, 3};
  std::vector<double> cov;
  EXPECT_FALSE(lsq_covariance(J.data(), 3, nullptr, 0, 2, 1.0, cov));
  // A penalty row that fixes their difference makes it determined.
  std::vector<double> P = {1, -1};
  EXPECT_TRUE(lsq_covariance(J.data(), 3, P.data(), 1, 2, 1.0, cov));
}
