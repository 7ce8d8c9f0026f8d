// A smooth baseline added to the model spectrum over the fitted points: a
// cubic B-spline with uniform knots or a polynomial, linear in its
// coefficients, with rows of a second-difference smoothness penalty for the
// spline. Pure kernels: they never print and allocate only when a basis is
// built.
#pragma once

#include <string>
#include <vector>

#include "core/global_terms.h"

// The four uniform cubic B-splines that are not zero in one knot interval,
// at the fraction r (0 .. 1) of that interval: with interval i, b[0]
// belongs to function i, b[3] to function i + 3. They sum to 1.
void cubic_bspline_weights(double r, double b[4]);

// A cubic B-spline basis over first .. last with knots spaced by about
// spacing_points (the knot intervals are stretched so that they fill the
// span exactly). mask (ap reals, may be null) marks the fitted points: a
// function that is zero at every marked point is left out. Returns false
// when the span is empty or the spacing is not positive.
bool build_spline_basis(int first, int last, double spacing_points, double penalty,
                        const double* mask, BaselineBasis& out);
// Legendre polynomials of degree 0 .. order in x = -1 .. 1 across first ..
// last. Returns false when the span is empty or the order is negative.
bool build_poly_basis(int first, int last, int order, BaselineBasis& out);

// Knot spacing of a setting in points: Hz / hz_per_point, ppm through the
// spectrometer frequency. Returns 0 when it cannot be converted (ppm with
// no spectrometer frequency, a spacing that is not positive).
double knot_spacing_points(const BaselineSetting& s, double hz_per_point, double spectrometer_mhz);

// The basis of a step's setting over the points first .. last of its
// intervals (mask as above). Returns false with a reason in `why` when the
// setting cannot be used.
bool build_baseline_basis(const BaselineSetting& s, int first, int last, double hz_per_point,
                          double spectrometer_mhz, const double* mask, BaselineBasis& out,
                          std::string& why);

// Spectrum modes that can carry a baseline: absorption (0) and dispersion
// (1) a real one, the sum mode (2) a complex one; magnitude and power
// cannot.
bool baseline_mode_allowed(int mode);
// Coefficients of the baseline in the mode: n_funcs, or 2 n_funcs in the
// sum mode (the real parts first, then the imaginary parts).
int baseline_coefs(const BaselineBasis& b, int mode);
// Adds the baseline of coefs to the model (re, im): to the real channel in
// the absorption mode, to the imaginary channel in the dispersion mode, to
// both in the sum mode.
void add_baseline(const BaselineBasis& b, int mode, const double* coefs, double* re, double* im);
// The baseline alone into (re, im), n points each (zero outside the span).
void baseline_spectrum(const BaselineBasis& b, int mode, const double* coefs, int n, double* re,
                       double* im);
// Column of the model's derivative with respect to coefficient c: function
// c mod n_funcs in the channel of the coefficient. Writes the n points of
// (re, im).
void baseline_column(const BaselineBasis& b, int mode, int c, int n, double* re, double* im);

// Number of penalty rows in the mode (one set per channel in the sum mode).
int penalty_rows(const BaselineBasis& b, int mode);
// The penalty residuals w (c[j-1] - 2 c[j] + c[j+1]) into out.
void penalty_residuals(const BaselineBasis& b, int mode, const double* coefs, double* out);
// Their derivatives: row r of the rows x coefs matrix at jac[r * coefs + c].
void penalty_jacobian(const BaselineBasis& b, int mode, double* jac);
