// The running strategy step as a least-squares problem: the parameters it
// moves (FreeSet), the residual vector whose sum of squares is the
// objective, and the Jacobian of that vector with respect to the free
// parameters (analytic for lines and patterns, through the chain rule for
// tied parameters; central differences for the line-shape coefficients).
// The Levenberg-Marquardt step drives these functions; they know nothing
// of the solver.
#pragma once

#include <utility>
#include <vector>

#include "model/jacobian.h"

struct FitState;

// The rules by which a step chooses the line parameters it moves, shared by
// every minimiser that works on the step's free parameters.
// Whether the Lorentzian-width group moves a line of this type: Voigt lines
// and patterns, and Lorentzian lines, whose only width it is.
bool lwidth_probed(int type);
// True when the reference frequency of line k lies on a point of full
// weight; a frequency outside the spectrum counts as outside the intervals.
bool line_in_intervals(const FitState& st, int k);

// Elements of the parameter vector that the running step moves, ascending:
// line and pattern parameters first, then line-shape coefficients.
struct FreeSet {
  std::vector<int> index;
  int size() const { return static_cast<int>(index.size()); }
};

// The elements the conjugate-gradient step's gradient would move: group
// switch exactly 1, parameter neither fixed nor tied, the Lorentzian-width
// rule per line type, lines whose reference frequency lies outside the
// fitted intervals left out, and the line-shape coefficients when their
// group is on. Elements the model never reads (the Gaussian width of a
// Lorentzian line, every parameter of a line of unknown type) have a zero
// gradient in that step and are left out too. Reads wre: call it after the
// step's first evaluation (weighting type 3 turns the weights into the
// model there).
FreeSet free_parameters(const FitState& st);

// Rows of the residual vector of the running step: one or two per point
// the weights admit (every point with weighting type 3, whose mask is the
// model), by spectrum mode and weighting type.
int residual_count(const FitState& st);

// Writes the residual_count(st) rows for the measured spectrum, the model
// spectrum yre, yim and the weights as they stand (after fnc of the
// evaluated vector) and returns their sum of squares. The sum equals fnc's
// value, except with weighting type 3 where the model is negative: such a
// weight has no square root and its point counts 0.
double fill_residual(const FitState& st, double* r);

// Scratch of the Jacobian, prepared once per step for its free set.
struct JacobianWork {
  // For every line and pattern element: the free columns it follows and
  // the factor (1 for the free element itself; the ratio or 1 for a tied
  // one, through the chain of ties as the objective resolves them).
  std::vector<std::vector<std::pair<int, double>>> deps;
  // Model Jacobian: column c is (dy_re, dy_im) at c * ap.
  std::vector<double> dy_re, dy_im;
  LineDerivativeScratch line;
  std::vector<double> d5_re, d5_im;  // one line's five derivative spectra
  std::vector<char> written;         // model Jacobian columns written so far
  // Saved model state around the differences of the line-shape coefficients.
  std::vector<double> save_yre, save_yim, save_copy, save_rlsf, save_ilsf, probe;
};

// Sizes the scratch and resolves the ties for the free set.
void prepare_jacobian(const FitState& st, const FreeSet& free, JacobianWork& w);

// Model Jacobian into w.dy_re, w.dy_im: v is the evaluated vector (after
// fnc, with its tied values), v_raw the vector as handed to fnc (the
// line-shape coefficients before their renormalisation). The model state
// (yre, yim, par_copy, the line-shape function) is left as it was.
void model_jacobian(FitState& st, const FreeSet& free, const std::vector<double>& v,
                    const std::vector<double>& v_raw, JacobianWork& w);

// The model at st.par (fnc) and its Jacobian in the free parameters
// free_idx into w.dy_re, w.dy_im: the derivative spectra the error bounds
// of a Levenberg-Marquardt fit take.
void model_jacobian_at_par(FitState& st, const std::vector<int>& free_idx, JacobianWork& w);

// Residual Jacobian, row-major residual_count(st) x ncols, from the model
// Jacobian's first ncols columns and the model as it stands.
void residual_jacobian(const FitState& st, const JacobianWork& w, int ncols, double* jac);
