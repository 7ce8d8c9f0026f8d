// Warnings about the lines of a fit that the run cannot trust: lines the
// strategy steps cannot move (outside the spectrum, or outside every fitted
// interval of the steps that would move them), and fitted values that no
// line can have (a negative area where the ranges bound areas at 0, a
// negative Lorentzian width, a frequency outside the spectrum). Each is one line through report_warning naming the line.
#pragma once

#include <vector>

#include "core/fit_state.h"

// Before the first strategy step: par, fixpar in internal units.
void warn_lines_out_of_reach(FitState& st);

// After the fit, on the output copies in file units (Hz, as in .mat).
void warn_implausible_results(FitState& st, const std::vector<double>& o_par, const std::vector<FixPar>& o_fixpar);
