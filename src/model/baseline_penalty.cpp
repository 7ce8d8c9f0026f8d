// Effective dimension of a penalised spline baseline, and the penalty of a
// target dimension.
#include "model/baseline_penalty.h"

#include <Eigen/Cholesky>
#include <Eigen/Dense>

#include <algorithm>
#include <cmath>

#include "core/global_terms.h"

namespace {

using Mat = Eigen::MatrixXd;

// Gram matrix of the basis over the marked points, and D^T D.
void normal_parts(const BaselineBasis& b, const double* mask, Mat& gram, Mat& dtd) {
  const int n = b.n_funcs;
  gram.setZero(n, n);
  dtd.setZero(n, n);
  for (int k = 0; k < b.points; ++k) {
    // The mask is indexed by spectrum point but the basis values by point within the span: with
    // first = 100, k = 3 tests mask[103] and reads column 3 of each function.
    if (mask && mask[b.first + k] == 0.0) continue;
    for (int i = 0; i < n; ++i) {
      const double vi = b.values[static_cast<std::size_t>(i) * b.points + k];
      if (vi == 0.0) continue;
      for (int j = 0; j < n; ++j) gram(i, j) += vi * b.values[static_cast<std::size_t>(j) * b.points + k];
    }
  }
  for (int j : b.penalty_rows) {
    // A row needs both neighbours, so an index at either end of the coefficients adds nothing.
    if (j < 1 || j + 1 >= n) continue;
    const int idx[3] = {j - 1, j, j + 1};
    const double w[3] = {1.0, -2.0, 1.0};
    // Adds the outer product of (1, -2, 1), whose diagonal is 1, 4, 1; overlapping rows
    // accumulate.
    for (int a = 0; a < 3; ++a)
      for (int c = 0; c < 3; ++c) dtd(idx[a], idx[c]) += w[a] * w[c];
  }
}

// Solves for the trace without forming an inverse; a failed factorisation yields 0.
double dimension(const Mat& gram, const Mat& dtd, double penalty) {
  const Mat m = gram + penalty * dtd;
  Eigen::LDLT<Mat> ldlt(m);
  if (ldlt.info() != Eigen::Success) return 0.0;
  return ldlt.solve(gram).trace();
}

}  // namespace

double baseline_effective_dimension(const BaselineBasis& b, const double* mask, double penalty) {
  if (b.n_funcs <= 0) return 0.0;
  Mat gram, dtd;
  normal_parts(b, mask, gram, dtd);
  return dimension(gram, dtd, std::max(penalty, 0.0));
}

double penalty_for_dimension(const BaselineBasis& b, const double* mask, double target) {
  if (b.n_funcs <= 0 || b.penalty_rows.empty()) return 0.0;
  Mat gram, dtd;
  normal_parts(b, mask, gram, dtd);
  if (dimension(gram, dtd, 0.0) <= target) return 0.0;
  // The natural scale of the weight: the two matrices' traces.
  const double scale = gram.trace() / std::max(dtd.trace(), 1e-300);
  // The bracket spans a factor of e^30, about 1e13, either side of the scale; its width of 60
  // falls below 1e-10 after 40 halvings.
  double lo = std::log(scale) - 30.0, hi = std::log(scale) + 30.0;
  if (dimension(gram, dtd, std::exp(hi)) >= target) return std::exp(hi);
  for (int it = 0; it < 100 && hi - lo > 1e-10; ++it) {
    const double mid = 0.5 * (lo + hi);
    // The dimension falls as the penalty grows, so one above the target raises the lower end.
    if (dimension(gram, dtd, std::exp(mid)) > target) lo = mid;
    else hi = mid;
  }
  return std::exp(0.5 * (lo + hi));
}
