// Conversion of line parameters between file units (frequencies and widths
// in Hz) and the internal units of the fit (spectral points and T_acq
// fractions), both ways.
#pragma once

#include <vector>

#include "core/fit_state.h"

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
