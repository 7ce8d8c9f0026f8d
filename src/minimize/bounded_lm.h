// Levenberg-Marquardt minimisation of a sum of squares inside a box. Each
// iteration holds the parameters that sit on a bound with the gradient
// pointing out of the box, solves the damped normal equations of the
// others (Cholesky, or QR of the damped Jacobian when they are
// ill-conditioned) and projects the step onto the box. Pure numerics.
#pragma once

#include <vector>

// The residuals and their Jacobian at a point.
class LmProblem {
 public:
  virtual ~LmProblem() = default;
  // The residual vector at x (rows values); false when it is not finite.
  virtual bool residual(const double* x, double* r) = 0;
  // The Jacobian, row-major rows x cols, at the x of the last residual
  // call; false when it is not finite.
  virtual bool jacobian(const double* x, double* jac) = 0;
  // After every iteration (0 is the start): the sum of squares of the
  // point the minimiser holds.
  virtual void iteration(int /*iteration*/, double /*chi*/) {}
};

struct LmSettings {
  int max_iterations = 100;
  // Relative reduction of an accepted step below which it stops.
  double ftol = 1.0e-10;
  // Sum of squares of one unit of noise chi-square (the noise variance in
  // the residuals' units); 0 when not known, and then estimated from the
  // residual as chi / (rows - cols).
  double noise_variance = 0;
  // Statistical stop: predicted and actual reduction of an accepted step
  // both below this many units of noise chi-square.
  double chi_tol = 2.0e-3;
  // Largest cosine between the residual and a column of a parameter that
  // may move, below which the point is stationary.
  double gtol = 1.0e-10;
  // A step that moves every parameter by less than this fraction of its
  // standard deviation (noise over the Jacobian column's norm) ends the run.
  double xtol = 1.0e-10;
  // Damping of the first iteration, relative to the diagonal of J^T J.
  double lambda_start = 1.0e-4;
};

enum class LmStop { gradient, statistical, ftol, step, limit, failure };

struct LmResult {
  LmStop stop = LmStop::limit;
  int iterations = 0;
  long long jacobians = 0;
  long long cholesky_fallbacks = 0;  // iterations solved by QR
  double chi = 0;                    // sum of squares at the end point
  // Largest cosine between the residual and the column of a parameter not
  // held on a bound, at the end point.
  double gradient_cosine = 0;
  // The end point satisfies the optimality conditions of the bounded
  // problem: every parameter is held on a bound by a gradient pointing out
  // of the box, or moving it alone would lower the sum of squares by less
  // than chi_tol units of noise.
  bool optimal = false;
  // Per parameter: -1 on its lower bound, +1 on its upper bound, 0 inside.
  std::vector<int> side;
};

// Minimises the sum of squares of p's residuals (rows of them) over x
// (cols values, lo[i] <= x[i] <= hi[i]; infinite bounds allowed), starting
// from x projected into the box. x holds the best point on return.
LmResult bounded_lm(LmProblem& p, int rows, int cols, double* x, const double* lo, const double* hi,
                    const LmSettings& s);
