// The report's quantification sections: the concentration table (mM, SD,
// %SD, ratio to the reference, and the sums), the pH of a 31P spectrum, and
// the strongest correlations between fitted parameters.
#pragma once

#include <string>

#include "core/fit_state.h"

// Appends the sections to out; nothing when the run has neither
// quantification nor covariance.
void append_quant_sections(std::string& out, const FitState& st);
