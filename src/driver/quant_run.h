// Quantification of a fitted run: the settings the data's sidecar adds,
// the fit of the water reference, and the concentrations, sums, ratios and
// pH from the reported areas and their covariance (into st.quant_result).
#pragma once

#include <vector>

#include "core/fit_state.h"

// Takes echo time, repetition time, tissue fractions and the water
// reference from the data file's sidecar where the control file gives none.
void apply_quant_sidecar(FitState& st);

// Whether the run asks for quantification: a water reference, the protons
// of a line, or lines named Pi and PCr (the pH of a 31P spectrum).
bool quantification_asked(const FitState& st);

// Quantifies from the reported parameters o_par (file units, pattern areas
// without their normalisation) and the bounds o_errpar (two sigma). A
// water reference that cannot be used leaves the concentrations null with
// the reason, and warns.
void quantify_run(FitState& st, const std::vector<double>& o_par, const std::vector<double>& o_errpar);

// The concentration table on the console (verbos 1 and above).
void print_quantification(const FitState& st);

// The covariance of the reported areas of the lines and patterns 1..n (n x
// n, row-major, 1 sigma) from st.cov: tied areas follow their master by
// their ratio, fixed ones have none. Empty when st.cov is empty.
std::vector<double> area_covariance(const FitState& st);
