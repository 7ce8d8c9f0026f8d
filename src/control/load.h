// Loading of the starting value and fit control file: the layout is chosen
// by the file's first word, the layout's peek sizes the parameter arrays and
// its reader fills the fit state.
#pragma once

#include <string>

#include "core/fit_state.h"

// Loads st.strtvalfnm into st: detects the layout ("molvane_begin_of_file"
// verbose, "version_3" compact, anything else legacy), peeks the counts,
// allocates the parameter arrays, reads the file and loads the patterns of
// the compact and verbose layouts. Ends the run with status -1 when the file
// cannot be opened. Format errors set st.file_corrupt.
void MakeInitValFile(FitState& st);

enum class ControlLayout { verbose, compact, legacy };

// The layout a control file of this first word has.
ControlLayout control_layout_of(const std::string& first_word);

// The part of MakeInitValFile after the layout is known: peek, arrays,
// reader, the check that the arrays hold the counts read (a format error
// otherwise) and the patterns.
void load_control_layout(FitState& st, ControlLayout layout);
