// The quantification settings of the extension block: the water
// reference, protons per line, the constants of the scaling, sums, the
// internal reference and the pH constants; read one line at a time and
// written back.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/fit_state.h"

// Applies the setting `words` (words[0] its keyword) when it is one of
// quantification and returns true; `error` then says what is wrong with it
// ("" when nothing). Returns false for any other keyword.
bool read_quant_setting(FitState& st, const std::vector<std::string>& words, std::string& error);

// Whether the control file set any of them.
bool has_quant_settings(const FitState& st);

// Writes the settings the control file gave, one a line.
void write_quant_settings(std::FILE* f, const FitState& st);
