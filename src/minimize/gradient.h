// Numerical gradient of the objective by forward differences over the
// parameters the running strategy step may move, followed by the progress
// report of the iteration; and the fit quality number.
#pragma once

#include <vector>

struct FitState;

// Writes into grad (npar + 2 * lsf_coefs components) the forward-difference
// gradient of fnc at p, fp being fnc(p). Components of parameters the step
// must not move are exactly 0. On return p, yre, yim hold what they held at
// entry, par_copy is a copy of p after any probe, and single_line is 0.
// Prints the progress report afterwards.
void dfnc(FitState& st, double fp, std::vector<double>& p, std::vector<double>& grad);

// Root-mean-square weighted residual of the fitted points, rescaled by
// scalefactor and expressed in units of sigma; prints the mode line and the
// number at the verbose levels that ask for them.
double print_fit_quality(FitState& st, int complex, int n_range, double sigma, double scalefactor);
