// Warnings of a run: printed at every verbos level as one line and kept in
// the fit state, so that the result files carry the same words.
#pragma once

#include "core/fit_state.h"

// Formats the warning, prints "warning : TEXT\n" and appends TEXT to
// st.warnings.
void report_warning(FitState& st, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
