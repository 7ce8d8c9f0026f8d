// Results of one data file fitted with another control file: a run that is
// about to replace them says so, on the console and in the new .fitres,
// since two control files on the same data leave only the last fit's files.
#pragma once

#include <string>

#include "core/fit_state.h"

// How .fitres names the run's control file: its absolute path, so that a
// later run from another working folder recognises it.
std::string control_file_label(const FitState& st);

// The control file that the .fitres text names ("" when it names none).
std::string control_file_named_in(const std::string& fitres_text);

// Reads the data file's existing .fitres; when it names another control
// file than st.strtvalfnm, prints a note and keeps that name in
// st.replaced_control for the new .fitres.
void note_replaced_results(FitState& st);
