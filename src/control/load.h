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
