// The legacy control file: the compact layout without version word,
// without the f__tol and pattrn lines and without patterns.
#pragma once

#include <string>

#include "core/fit_state.h"

// Learns nLines, ap and lsf_coefs from the first eight keyword lines. Ends
// the run with status -1 when the file cannot be opened.
void peep_fitcontrol_old(const std::string& name, int& nLines, int& ap, int& lsf_coefs);

// Reads st.strtvalfnm into st (no patterns), reports format errors
// (st.file_corrupt = 1) and converts to internal units.
void read_fitcontrol_old(FitState& st);

// Writes st in the legacy layout to "compact.par" in the working directory.
bool write_fitcontrol_old(const FitState& st);
// Same, to the file out_name.
bool write_fitcontrol_old(const FitState& st, const std::string& out_name);
