// The Levenberg-Marquardt strategy step (algorithm 3): the objective of
// the other steps as a least-squares problem over the step's free
// parameters, solved by the bounded Levenberg-Marquardt minimiser with the
// program's own residual and analytic Jacobian. With ranges 1 or 3 every
// free parameter stays inside its min_value .. max_value; with every
// ranges, line widths stay at 0 or above.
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
  bool optimal = false;  // the end point satisfies the bounded problem's optimality conditions
  // Largest cosine between the residual and a column of the Jacobian at the
  // last point whose Jacobian was computed: 0 where the gradient vanishes.
  double gradient_cosine = 1.0;
};

// Stop tests besides the relative reduction tied to f__tol.
namespace levmar_tol {
constexpr double step = 1.0e-10;      // step relative to each parameter's standard deviation
constexpr double gradient = 1.0e-10;  // cosine between the residual and any Jacobian column
// Predicted and actual reduction of chi-square, in units of the noise,
// below which a step is statistically meaningless. Near the minimum the
// remaining fall is of the order of the last one, and a point chi-square
// d above the minimum has every parameter within sqrt(d) standard
// deviations of it: 2e-3 keeps each within a few hundredths of one
// (measured: at most 0.013, i.e. 0.0064 of its bound), where the valley of
// nearly identical basis patterns would otherwise creep on for tens of
// iterations of reductions far below one unit.
constexpr double chi = 2.0e-3;
}  // namespace levmar_tol

// Minimises fnc over the free parameters of the running step (step number
// `step`), starting from st.par, for at most st.itmax iterations with the
// relative-reduction tolerance st.ftol; st.par holds the best point on
// return, evaluated (st.minimum is its objective, st.niter the iterations).
LevmarOutcome levmar_minimize(FitState& st, int step);
