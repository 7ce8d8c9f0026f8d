// Extension-block settings about the data: how the noise region's deviation
// is estimated and whether a data file's sidecar may disagree with the
// control file.
//
//   noise_estimate detrended   # deviation about a fitted quadratic (default: plain)
//   ignore_sidecar 1           # fit even when the sidecar's axis differs
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/fit_state.h"

// Reads one setting line (words[0] its keyword) when it is one of these
// settings: returns true then, with `error` empty or naming what is wrong
// with its value. Returns false for any other keyword.
bool read_data_setting(FitState& st, const std::vector<std::string>& words, std::string& error);

// True when st holds a setting of these that differs from the default.
bool has_data_settings(const FitState& st);

// Writes those settings, one a line.
void write_data_settings(std::FILE* f, const FitState& st);
