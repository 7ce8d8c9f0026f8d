// Reader, peek and writer of the two keyword layouts: the compact file
// (version word, f__tol, patterns) and the legacy file (neither). The
// legacy layout is the compact one with those items left out, so both
// share one implementation.
#pragma once

#include <string>

#include "core/fit_state.h"

enum class KeywordLayout { compact, legacy };

// Reads the keyword header only and returns ap, nLines, lsf_coefs (as
// written) and n_patterns; ends the run with status -1 when the file cannot
// be opened.
void peek_keyword_file(const std::string& name, KeywordLayout layout, int& nLines, int& ap,
                       int& lsf_coefs, int& n_patterns);

// Reads st.strtvalfnm into st, reports format errors, converts to internal
// units; ends the run with status -1 when the file cannot be opened.
void read_keyword_file(FitState& st, KeywordLayout layout);

// Writes st in the layout to out_name; a file that cannot be opened is
// reported and nothing is written.
bool write_keyword_file(const FitState& st, KeywordLayout layout, const std::string& out_name);

// The same text in memory; false when it could not be built.
bool keyword_file_text(const FitState& st, KeywordLayout layout, std::string& text);
