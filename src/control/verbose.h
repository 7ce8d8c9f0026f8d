// The verbose, self-documenting control file: named sections between
// "molvane_begin_of_file" and "molvane_end_of_file", explained by comment
// lines that the reader passes over.
#pragma once

#include <string>

#include "core/tokens.h"
#include "core/fit_state.h"

// Scans the file for the spectrum-information section and keeps the counts
// that size the parameter arrays. A file that cannot be opened leaves them.
void peep_fitcontrol_new(const std::string& name, int& nLines, int& ap, int& lsf_coefs,
                         int& n_patterns);

// Reads st.strtvalfnm into st section by section and converts to internal
// units. Counts or line numbers that would address storage out of range are
// reported and set st.file_corrupt.
void read_molvane_strtval_file(FitState& st);

// Section readers; each starts right after its keyword.
void read_molvane_spectrum_information(FitState& st, TokenReader& in);
void read_molvane_fit_control(FitState& st, TokenReader& in);
void read_molvane_starting_values(FitState& st, TokenReader& in);
void read_molvane_prior_knowledge(FitState& st, TokenReader& in);

// Name of the verbose file written for the control file `strtvalfnm`: the
// last four characters cut off (when longer than four) and "_verbose.par"
// appended.
std::string verbose_file_name(const std::string& strtvalfnm);

// Writes st as a verbose file named by verbose_file_name(st.strtvalfnm),
// whole or not at all. A file that cannot be written is reported and false
// returned.
bool write_molvane_strtval_file(const FitState& st);
