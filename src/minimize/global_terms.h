// The global model terms of one algor 3 step beside the lines: the
// baseline's coefficients and the first-order phase, as extra parameters
// of the Levenberg-Marquardt problem, with the baseline's penalty rows as
// extra residuals. The coefficients are carried as free parameters (they
// are linear; the step starts them at their least-squares values for the
// starting lines).
#pragma once

#include <string>
#include <vector>

#include "model/phase1.h"

struct FitState;

struct StepGlobals {
  int step = 0;
  bool baseline = false;  // the step fits a baseline
  bool phi1 = false;      // the step fits phi_1
  int n_coefs = 0;        // baseline coefficients
  int n_penalty = 0;      // penalty rows
  double penalty = 0;     // the baseline's penalty weight, in units of the noise
  double effective_dimension = 0;  // of the penalised baseline, per channel
  Phi1Scratch phi1_scratch;
  int n_params() const { return n_coefs + (phi1 ? 1 : 0); }
};

// Objective units of one unit of noise chi-square: the noise variance of
// the data as the fit scales them, where the weights are the interval mask
// (weighting types other than 3 and 7); 0 when not known.
double objective_noise_variance(const FitState& st);

// Effective dimension per ppm of the baseline that `auto` aims at (per
// 30 Hz when the spectrometer frequency is not known).
constexpr double auto_dimension_per_ppm = 4.0;
constexpr double auto_hz_per_dimension = 30.0;

// True when step s of st has a baseline setting or fits phi_1.
bool step_has_globals(const FitState& st, int s);

// Prepares the global terms of strategy step s: the baseline basis over
// the span of the step's intervals (st.base_basis, st.base_mode). Returns
// false with the reason in `why` when a setting cannot be used (mode, no
// spectrometer frequency for ppm, a polynomial longer than the span).
bool prepare_step_globals(FitState& st, int s, StepGlobals& g, std::string& why);

// Starting values of the extra parameters into x: the baseline
// coefficients (the penalised least-squares fit of the residual that the
// lines of st.par leave over the step's intervals), then phi_1.
void step_globals_start(FitState& st, StepGlobals& g, double* x);

// Puts the extra parameters x into the state: st.base_coef and the
// baseline spectrum st.base_re, st.base_im; st.phi_1 and st.phi_1_moved.
void step_globals_apply(FitState& st, StepGlobals& g, const double* x);

// Derivative of the model spectrum with respect to extra parameter j
// (0 .. n_params - 1) into (re, im), ap points each. The phi_1 column
// is taken at the vector in st.par_copy (the last evaluated one).
void step_globals_column(FitState& st, StepGlobals& g, int j, double* re, double* im);

// The penalty residuals of x (n_penalty values) and their derivatives
// (n_penalty rows of n_params, row-major).
void step_globals_penalty(const FitState& st, const StepGlobals& g, const double* x, double* r);
void step_globals_penalty_jacobian(const FitState& st, const StepGlobals& g, double* jac);
