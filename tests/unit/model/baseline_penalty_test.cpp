// The effective dimension of a penalised spline baseline against the trace
// of its hat matrix built point by point, and the penalty that `auto`
// picks for a target dimension.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <vector>

#include "core/global_terms.h"
#include "model/baseline.h"
#include "model/baseline_penalty.h"

namespace {

// Trace of H = B (B^T B + p D^T D)^-1 B^T over the marked points, from the
// full points x points hat matrix.
double hat_trace(const BaselineBasis& b, const std::vector<double>& mask, double p) {
  std::vector<int> rows;
  for (int k = 0; k < b.points; ++k)
    if (mask[b.first + k] != 0.0) rows.push_back(k);
  const int m = static_cast<int>(rows.size()), n = b.n_funcs;
  Eigen::MatrixXd B(m, n), D = Eigen::MatrixXd::Zero(static_cast<int>(b.penalty_rows.size()), n);
  for (int r = 0; r < m; ++r)
    for (int j = 0; j < n; ++j) B(r, j) = b.values[static_cast<std::size_t>(j) * b.points + rows[r]];
  for (std::size_t r = 0; r < b.penalty_rows.size(); ++r) {
    const int j = b.penalty_rows[r];
    D(static_cast<int>(r), j - 1) = 1.0;
    D(static_cast<int>(r), j) = -2.0;
    D(static_cast<int>(r), j + 1) = 1.0;
  }
  const Eigen::MatrixXd A = B.transpose() * B + p * D.transpose() * D;
  const Eigen::MatrixXd H = B * A.ldlt().solve(B.transpose());
  return H.trace();
}

}  // namespace

TEST(BaselinePenalty, EffectiveDimensionIsTheHatMatrixTraceAndAutoHitsItsTarget) {
  const int ap = 400, first = 50, last = 349;
  std::vector<double> mask(ap, 0.0);
  for (int k = first; k <= last; ++k) mask[k] = (k < 180 || k > 200) ? 1.0 : 0.0;  // a gap inside
  BaselineBasis b;
  ASSERT_TRUE(build_spline_basis(first, last, 15.0, 1.0, mask.data(), b));
  ASSERT_GT(b.n_funcs, 10);
  for (double p : {0.0, 0.01, 1.0, 100.0, 1e4}) {
    SCOPED_TRACE(p);
    EXPECT_NEAR(baseline_effective_dimension(b, mask.data(), p), hat_trace(b, mask, p), 1e-8);
  }
  EXPECT_NEAR(baseline_effective_dimension(b, mask.data(), 0.0), b.n_funcs, 1e-8);
  // A very strong penalty leaves the straight lines (and the functions the
  // gap breaks off the second differences).
  EXPECT_LT(baseline_effective_dimension(b, mask.data(), 1e12), 6.0);
  for (double target : {4.0, 8.0, 12.0}) {
    SCOPED_TRACE(target);
    const double p = penalty_for_dimension(b, mask.data(), target);
    EXPECT_GT(p, 0.0);
    EXPECT_NEAR(hat_trace(b, mask, p), target, 1e-6);
  }
  // A target above the unpenalised dimension needs no penalty.
  EXPECT_EQ(penalty_for_dimension(b, mask.data(), b.n_funcs + 1.0), 0.0);
}
