// Cramer-Rao bounds of a model with global terms: the Fisher matrix holds
// the free line and pattern parameters together with the baseline's
// coefficients and a fitted first-order phase, so that the bounds of the
// lines count the degrees of freedom of the baseline.
#pragma once

struct FitState;

// True when the model holds a fitted baseline or a fitted phi_1.
bool has_global_terms(const FitState& st);

// Fills st.errpar as ncr_mvb does (2 sigma bounds of the free parameters,
// ties inherited, fixed ones 0), st.base_coef_err and st.phi_1_err, and sets
// st.nfitted (all fitted parameters, the global ones included). With
// penalty rows the covariance is that of the penalised estimate. When the
// global terms and the lines together are not determined, it says so and
// falls back to the bounds of the lines alone (ncr_mvb).
void ncr_mvb_global(FitState& st);
