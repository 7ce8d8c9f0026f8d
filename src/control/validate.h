// Checks of a loaded control file before any fitting: counts and limits,
// noise interval, fit strategy steps, line types and width prior knowledge.
#pragma once

#include "core/fit_state.h"

// Prints every finding (fatal errors, warnings, notes) and returns the
// verdict: 1 when the fit may go on, 0 after a fatal error. st is not
// changed.
int TestInitValueFile(FitState& st);
