// Limits of the control-file readers: counts that the tables of the fit
// state can hold, and whether the allocated arrays match the counts.
#pragma once

#include <string>

#include "core/fit_state.h"

// More coefficients than this are taken for a corrupt count.
constexpr int max_lsf_coefs = 65536;

// True when the counts are not negative, lines and patterns together fit
// the per-line tables and the coefficient count is sane.
bool counts_within_limits(int nLines, int n_patterns, int lsf_coefs);

// Empty when the counts are within the limits, else the line that names
// the broken limit (ends with a newline).
std::string count_limit_message(int nLines, int n_patterns, int lsf_coefs);

// True when par, fixpar and the pattern slots are large enough for the
// counts of st.
bool arrays_hold_counts(const FitState& st);

// True when the pattern store has exactly the slots of st.n_patterns.
bool pattern_store_matches(const FitState& st);
