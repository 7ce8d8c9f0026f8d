// The contribution of one line of the model: the Voigt time signal
// (Gaussian and Lorentzian lines are Voigt lines with one width zero), its
// spectrum, the spectrum of a pattern with its five attributes, and the
// line-shape function built from complex Fourier coefficients.
#pragma once

#include <vector>

struct FitState;
struct Decays;
class FftPlan;

// The run-wide inputs of one line computation. Pointers refer to arrays of
// N reals (fit_lsf: the per-line switches, indexed by line number 1..49).
struct LineContext {
  int N = 0;              // points of the spectrum (ap)
  int T = 0;              // truncation point: time points k >= T (k >= 2) are 0
  int ref_line = 0;       // 1: multiply by the reference line shape
  const int* fit_lsf = nullptr;
  int n_fit_lsf = 0;      // number of entries of fit_lsf
  int lsf_coefs = 0;
  double phi_1 = 0;       // first-order phase, degrees
  // Linear phase of the patterns, degrees across the spectrum: how far a
  // fitted phi_1 has moved since the patterns were built (0: none).
  double pattern_turn = 0;
  double frscl = 1.0;
  int ignore = 0;         // leading time points set to 0
  const double* re_ref = nullptr;
  const double* im_ref = nullptr;
  const double* r_lsf = nullptr;
  const double* i_lsf = nullptr;
  const double* table = nullptr;  // FFT table for N points
  const std::vector<std::vector<double>>* pat = nullptr;
  // Interleaved transform buffer of at least 2N reals; when null the
  // procedures use a buffer of their own (allocated per call).
  double* work = nullptr;
  // Plan of the transform for N points and `table`; when null the
  // procedures transform with the table alone (planning per call).
  FftPlan* plan = nullptr;
  // Decays kept per line (core/model_workspace.h); when null every line
  // computes its exponentials.
  Decays* decays = nullptr;
};

// The context of the fit state's current members. The non-const form also
// hands out the fit state's own transform buffer (sized on first use) and
// its kept decays, so that line computations allocate nothing.
LineContext line_context(const FitState& st);
LineContext line_context(FitState& st);

// Time signal of a Voigt line into (out_re, out_im), N points each.
void Calculate_td_VoigtCurve(int line, const LineContext& c, double A, double f, double G,
                             double p0, double L, double* out_re, double* out_im);
// Spectrum of the same line into (out_re, out_im).
void Calculate_ifft_VoigtCurve(int line, const LineContext& c, double A, double f, double G,
                               double p0, double L, double* out_re, double* out_im);
// Time signal (re, im) to spectrum, in place: halve point 0, four2 with
// flag 1, rotate by n/2. work: 2n reals, or null to allocate; plan: a plan
// for n points and table, or null.
void Calculate_Spectrum(int n, double* re, double* im, const double* table,
                        double* work = nullptr, FftPlan* plan = nullptr);
// Spectrum of pattern p (line nLines + p) with its attributes.
void Calculate_FD_Pattern(int p, int nLines, const LineContext& c, double A, double f, double G,
                          double p0, double L, double* out_re, double* out_im);
// (re, im) *= exp(2 pi i m delta_deg / (360 n)) at every point m: the
// first-order phase that a delay of delta_deg / 360 sampling intervals
// gives a spectrum whose point m lies at frequency m. Nothing changes when
// delta_deg is 0.
void pattern_phase_ramp(int n, double delta_deg, double* re, double* im);
// (re + i im) *= stored time signal of pattern p, point by point.
void Complex_Pattern_Multiply(int n, int p, double* re, double* im,
                              const std::vector<std::vector<double>>& pat);

// Builds the line-shape function (r_lsf, i_lsf) from the lsf_coefs complex
// coefficients held in par from element npar on, and renormalises those
// coefficients in place. work: 2N reals, or null to allocate; plan: a plan
// for N points and table, or null.
void ParArrayToLineShapeFunction(int lsf_coefs, int N, int npar, double* par, double* r_lsf,
                                 double* i_lsf, const double* table, double* work = nullptr,
                                 FftPlan* plan = nullptr);
// The same on the fit state's own par, r_lsf and i_lsf.
void ParArrayToLineShapeFunction(FitState& st);
