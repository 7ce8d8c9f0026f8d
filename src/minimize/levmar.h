// The Levenberg-Marquardt strategy step (algorithm 3): the objective of
// the other steps as a least-squares problem over the step's free
// parameters, solved by Ceres Solver's dense Levenberg-Marquardt with the
// program's own residual and analytic Jacobian. With ranges 1 or 3 every
// free parameter stays inside its min_value .. max_value.
#pragma once

#include <string>
#include <vector>

#include "core/fit_state.h"

// What one Levenberg-Marquardt run did.
struct LevmarOutcome {
  int iterations = 0;
  long long jacobians = 0;      // Jacobian evaluations
  std::string stop_reason;      // in words
  bool limit_reached = false;   // stopped by niter
  std::vector<std::string> on_bound;  // free parameters that ended on a bound
  std::vector<BoundHit> bound_hits;   // the same, by index and side
  // Largest cosine between the residual and a column of the Jacobian at the
  // last point whose Jacobian was computed: 0 where the gradient vanishes.
  double gradient_cosine = 1.0;
};

// Stop tests besides the relative reduction tied to f__tol.
namespace levmar_tol {
constexpr double step = 1.0e-10;      // step size relative to the parameters
constexpr double gradient = 1.0e-10;  // cosine between the residual and any Jacobian column
constexpr double gauss_start = 0.1;   // start of a free Gaussian width at 0, internal units
}  // namespace levmar_tol

// Minimises fnc over the free parameters of the running step (step number
// `step`), starting from st.par, for at most st.itmax iterations with the
// relative-reduction tolerance st.ftol; st.par holds the best point on
// return, evaluated (st.minimum is its objective, st.niter the iterations).
LevmarOutcome levmar_minimize(FitState& st, int step);
