// Cramer-Rao lower bounds of the fitted parameters: the Fisher information
// matrix of the free parameters from numerical derivatives of the model
// spectrum, inverted by Gauss-Jordan elimination with full pivoting.
#pragma once

#include <string>
#include <vector>

#include "core/fit_state.h"

// Fills st.errpar[0 .. npar-1] with the bounds (2 * sigma * sqrt(V(r, r)) for
// free parameters, inherited bounds for tied ones, 0 for fixed ones) and sets
// st.nfitted. A free parameter that makes the Fisher matrix singular or
// ill-conditioned (the model does not depend on it, or it cannot be told
// from other free parameters) gets NaN, a warning naming it and a note in
// st.bound_note; the other bounds come from the matrix without its row and
// column. Leaves st.par unchanged; yre, yim hold the model of the last
// perturbed point. Costs nfree + 1 evaluations of the objective.
void ncr_mvb(FitState& st);

// Derivative of the model spectrum with respect to st.par[i] by a forward
// difference with relative step 1/1.0e7 (1.0e-7 absolute when par[i] is 0).
// dre, dim receive ap points each (resized when shorter). st.par is restored.
void f_new_complex_select(FitState& st, int i, std::vector<double>& dre, std::vector<double>& dim);

// "the frequency of line 2 (parameter 6)": parameter index i as the bound
// warnings name it.
std::string describe_parameter(int i);

// Bounds of tied and fixed parameters from those of the free ones: fixed
// 0, tied the bound of their master's same parameter, tied areas of lines
// scaled by the area ratio.
void propagate_bounds_to_ties(FitState& st);
// The line that names the channels of the bounds ("calculating errors for
// ... case").
void print_error_mode_line(int complex);

// Inverts the n by n row-major matrix a in place (Gauss-Jordan, full
// pivoting). A singular matrix is reported and the elimination goes on.
void gaussj(std::vector<double>& a, int n);

// Checked access to element (r, c), counted from 1, of an n by n row-major
// matrix. Out-of-range indices print the fault; a push is skipped, a pop
// yields 0.0. The first pair serves ncr_mvb, the second gaussj.
void push_2d_element(std::vector<double>& m, int n, int r, int c, double v);
double pop_2d_element(const std::vector<double>& m, int n, int r, int c);
void push_2d_matrix_element(std::vector<double>& m, int n, int r, int c, double v);
double pop_2d_matrix_element(const std::vector<double>& m, int n, int r, int c);
