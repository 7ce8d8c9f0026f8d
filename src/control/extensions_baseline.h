// The penalty word of a spline baseline setting in the extension block: a
// weight of 0 or more, in units of the noise, or `auto`, which lets the
// step pick it.
#pragma once

#include <string>

#include "core/global_terms.h"

// Reads the penalty word into b (penalty and penalty_auto); false when it
// is neither `auto` nor a number of 0 or more.
bool read_baseline_penalty(const std::string& word, BaselineSetting& b);

// The penalty as the control file writes it back: `auto` or the number.
std::string baseline_penalty_text(const BaselineSetting& b);
