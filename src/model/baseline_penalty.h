// The smoothness penalty of a spline baseline: the effective dimension of
// the penalised baseline fit (the trace of its hat matrix over the fitted
// points) and the penalty weight that gives a chosen effective dimension,
// which is how `auto` picks the penalty. Pure kernels.
#pragma once

struct BaselineBasis;

// Effective dimension of one channel of the baseline with the raw penalty
// weight `penalty` (the weight of the squared second differences against
// the squared residuals): tr((G + penalty D^T D)^-1 G), with G the Gram
// matrix of the basis over the points mask marks (mask indexed like the
// spectrum, may be null for every point of the span) and D the second
// differences of the penalty rows. n_funcs at penalty 0, falling toward
// the dimension of the functions the penalty leaves free (straight lines).
double baseline_effective_dimension(const BaselineBasis& b, const double* mask, double penalty);

// The raw penalty weight whose effective dimension is `target`, by
// bisection in log(penalty); 0 when the unpenalised basis is already no
// larger than the target, the largest weight tried when the target lies
// below what any penalty reaches.
double penalty_for_dimension(const BaselineBasis& b, const double* mask, double target);
