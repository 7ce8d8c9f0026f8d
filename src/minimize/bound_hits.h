// Parameters that a bounded fit left on a limit of their range: which side
// each ended on, from the strategy steps' records confirmed against the
// final values, and the warning that names each one, since a parameter held
// at its limit may have traded signal with a neighbouring line.
#pragma once

#include <vector>

#include "core/fit_state.h"

// -1 when free parameter i (index in par) ended on its lower bound, +1 on
// its upper bound, 0 otherwise: the side of the last step that left it on
// a bound, when its final value still lies there.
int final_bound_side(const FitState& st, int i);

// Free parameter i is a Gaussian width that ended at 0 on its lower bound:
// the model depends on its square, so nothing is known of it there but the
// bound. Its Cramer-Rao bound is left out (0, as for a fixed parameter) and
// the others are computed as if it were fixed.
bool gaussian_width_at_zero(const FitState& st, int i);

// One warning per free parameter that ended on a bound, naming its line and
// the bound in file units; o_par holds the values in file units.
void warn_parameters_on_bounds(FitState& st, const std::vector<double>& o_par);
