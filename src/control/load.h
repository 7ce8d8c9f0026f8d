// Loading of the starting value and fit control file: the layout is chosen
// by the file's first word, the layout's peek sizes the parameter arrays and
// its reader fills the fit state; plus the conversion of parameters between
// file units (Hz) and the internal units of the fit (spectral points).
#pragma once

#include <string>
#include <vector>

#include "driver/fit_state.h"

// Loads st.strtvalfnm into st: detects the layout ("molvane_begin_of_file"
// verbose, "version_3" compact, anything else legacy), peeks the counts,
// allocates the parameter arrays, reads the file and loads the patterns of
// the compact and verbose layouts. Ends the run with status -1 when the file
// cannot be opened. Format errors set st.file_corrupt.
void MakeInitValFile(FitState& st);

// Converts par and fixpar of the nLines + n_patterns lines and patterns
// from file units to internal units in place and sets npar.
void internal_freq_units(FitState& st);

// Copies the 5 * (nLines + n_patterns) parameters of st.par, their fixpar
// records and their errors (st.errpar) into o_par, o_fixpar and o_errpar and
// converts the copies to file units; st is not changed. The output vectors
// are enlarged when they are shorter than needed; elements past the copied
// ones are left alone. A missing error value counts as 0.
void Natural_Frequency(const FitState& st, int n_patterns, std::vector<double>& o_par,
                       std::vector<FixPar>& o_fixpar, std::vector<double>& o_errpar);

// Unit conversion of a whole parameter set, used by the loader and the
// readers: n lines and patterns, types taken from the fixpar records.
void to_internal_units(int n, std::vector<double>& par, std::vector<FixPar>& fixpar,
                       double T_acq, double Hz_pp);
