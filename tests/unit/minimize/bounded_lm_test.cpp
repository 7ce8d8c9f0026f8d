// The bounded Levenberg-Marquardt minimiser on problems with closed-form
// answers: a straight line with an active bound (the reduced least-squares
// solution), an exponential decay from far away, nearly collinear columns
// (the QR fallback) and a start outside the box.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "minimize/bounded_lm.h"

namespace {

// Residuals r_k(x) and their derivatives from two small functions.
class Fn final : public LmProblem {
 public:
  using R = std::function<double(const double*, int)>;
  using D = std::function<double(const double*, int, int)>;
  Fn(int rows, int cols, R r, D d) : rows_(rows), cols_(cols), r_(std::move(r)), d_(std::move(d)) {}
  bool residual(const double* x, double* r) override {
    for (int k = 0; k < rows_; ++k) r[k] = r_(x, k);
    return true;
  }
  bool jacobian(const double* x, double* j) override {
    for (int k = 0; k < rows_; ++k)
      for (int c = 0; c < cols_; ++c) j[k * cols_ + c] = d_(x, k, c);
    return true;
  }

 private:
  int rows_, cols_;
  R r_;
  D d_;
};

constexpr double inf = std::numeric_limits<double>::infinity();

double t_of(int k) { return 0.1 * k; }
// A fixed, reproducible disturbance of the data.
double wiggle(int k) { return 0.01 * std::sin(1.7 * k + 0.3); }

}  // namespace

TEST(BoundedLm, StraightLineWithAnActiveBoundEndsAtTheReducedLeastSquaresSolution) {
  const int n = 40;
  std::vector<double> y(n);
  for (int k = 0; k < n; ++k) y[k] = 1.0 + 2.0 * t_of(k) + wiggle(k);
  Fn p(n, 2, [&](const double* x, int k) { return x[0] + x[1] * t_of(k) - y[k]; },
       [&](const double*, int k, int c) { return c == 0 ? 1.0 : t_of(k); });
  // The slope's best value (about 2) lies above its bound 1.5: the answer
  // is the slope on its bound and the mean of y - 1.5 t as intercept.
  double want_a = 0;
  for (int k = 0; k < n; ++k) want_a += (y[k] - 1.5 * t_of(k)) / n;
  double x[2] = {0.0, 0.0};
  const double lo[2] = {-inf, -inf}, hi[2] = {inf, 1.5};
  LmSettings s;
  s.ftol = 0.0;
  s.noise_variance = 1e-4;
  const LmResult r = bounded_lm(p, n, 2, x, lo, hi, s);
  EXPECT_NEAR(x[0], want_a, 1e-9);
  EXPECT_EQ(x[1], 1.5);
  EXPECT_EQ(r.side, (std::vector<int>{0, 1}));
  EXPECT_TRUE(r.optimal);
  EXPECT_NE(r.stop, LmStop::limit);
  EXPECT_NE(r.stop, LmStop::failure);
  EXPECT_LE(r.iterations, 10);
}

TEST(BoundedLm, ExponentialDecayFromAFarStartAndFromOutsideTheBox) {
  const int n = 50;
  auto model = [](const double* x, int k) { return x[0] * std::exp(-x[1] * t_of(k)); };
  std::vector<double> y(n);
  const double truth[2] = {3.0, 0.7};
  for (int k = 0; k < n; ++k) y[k] = model(truth, k);
  Fn p(n, 2, [&](const double* x, int k) { return model(x, k) - y[k]; },
       [&](const double* x, int k, int c) {
         const double e = std::exp(-x[1] * t_of(k));
         return c == 0 ? e : -x[0] * t_of(k) * e;
       });
  struct Case {
    double start[2];
  } cases[] = {{{0.5, 3.0}}, {{-4.0, 0.2}}};  // the second starts below the area's bound 0
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start[0]);
    double x[2] = {c.start[0], c.start[1]};
    const double lo[2] = {0.0, 0.0}, hi[2] = {inf, inf};
    LmSettings s;
    s.ftol = 0.0;
    s.noise_variance = 1e-12;
    const LmResult r = bounded_lm(p, n, 2, x, lo, hi, s);
    EXPECT_NEAR(x[0], truth[0], 1e-7);
    EXPECT_NEAR(x[1], truth[1], 1e-7);
    EXPECT_EQ(r.side, (std::vector<int>{0, 0}));
    EXPECT_LE(r.iterations, 40);
    EXPECT_GE(r.jacobians, 2);
  }
}

TEST(BoundedLm, NearlyCollinearColumnsAreSolvedByQrAndFitTheData) {
  // Columns t and t + 1e-9 t^2 (condition of the normal equations near
  // 1e20): Cholesky cannot be trusted, QR of the damped Jacobian can.
  const int n = 30;
  auto col = [](int k, int c) { return c == 0 ? t_of(k) : t_of(k) + 1e-9 * t_of(k) * t_of(k); };
  std::vector<double> y(n);
  for (int k = 0; k < n; ++k) y[k] = 2.0 * col(k, 0) + 1.0 * col(k, 1);
  Fn p(n, 2, [&](const double* x, int k) { return x[0] * col(k, 0) + x[1] * col(k, 1) - y[k]; },
       [&](const double*, int k, int c) { return col(k, c); });
  double x[2] = {0.0, 0.0};
  const double lo[2] = {-inf, -inf}, hi[2] = {inf, inf};
  LmSettings s;
  s.noise_variance = 1e-6;
  s.lambda_start = 1e-16;  // the undamped equations, as near a minimum
  const LmResult r = bounded_lm(p, n, 2, x, lo, hi, s);
  EXPECT_GT(r.cholesky_fallbacks, 0);
  EXPECT_TRUE(std::isfinite(x[0]) && std::isfinite(x[1]));
  // The data are fitted: the sum x0 + x1 is what the data determine.
  EXPECT_NEAR(x[0] + x[1], 3.0, 1e-6);
  EXPECT_LT(r.chi, 1e-10);
}

TEST(BoundedLm, ABoxWithAnInvertedOrMissingBoundIsClosedOrOpenedNotUndefined) {
  const int n = 20;
  Fn p(n, 2, [&](const double* x, int k) { return x[0] + x[1] * t_of(k) - (1.0 + 2.0 * t_of(k)); },
       [&](const double*, int k, int c) { return c == 0 ? 1.0 : t_of(k); });
  double x[2] = {5.0, 5.0};
  const double lo[2] = {std::nan(""), 0.5}, hi[2] = {std::nan(""), -1.0};  // slope pinned at 0.5
  LmSettings s;
  s.noise_variance = 1e-6;
  const LmResult r = bounded_lm(p, n, 2, x, lo, hi, s);
  EXPECT_EQ(x[1], 0.5);
  EXPECT_TRUE(std::isfinite(x[0]));
  EXPECT_NE(r.stop, LmStop::failure);
}
