// The compact control file ("version_3"): a plain keyword header, the fit
// strategy table, the starting values, one prior-knowledge block per line or
// pattern and the line-shape coefficients. Read token by token; written as
// "compact.par" at the end of a fit.
#pragma once

#include <string>

#include "core/fit_state.h"

// Learns the counts that size the parameter arrays. Ends the run with
// status -1 when the file cannot be opened.
void peep_f_cntl(const std::string& name, int& nLines, int& ap, int& lsf_coefs, int& n_patterns);

// Reads st.strtvalfnm into st (arrays allocated for the peeked counts),
// reports format errors (st.file_corrupt = 1) and converts to internal
// units. Ends the run with status -1 when the file cannot be opened.
void read_f_cntl(FitState& st);

// Writes st as a compact file to "compact.par" in the working directory.
bool write_f_cntl(const FitState& st);
// Same, to the file out_name.
bool write_f_cntl(const FitState& st, const std::string& out_name);
// The compact file of st as text, for a caller that places the file itself.
bool compact_control_text(const FitState& st, std::string& text);
