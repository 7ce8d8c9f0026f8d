// Closed-form derivatives of one line's (or pattern's) model spectrum with
// respect to its five parameters. Every derivative is the transform of the
// time-domain derivative of the line's signal: the signal itself gives the
// area and phase columns, t times the signal the frequency and Lorentzian
// width, t^2 times the signal the Gaussian width. Exact at every value,
// frequency 0 and widths 0 included. A pure kernel: arrays in, no printing.
#pragma once

#include <vector>

#include "model/lineshape.h"

// Scratch of line_derivatives: six arrays of N reals, sized by the caller
// (or by ensure(n)) once and reused.
struct LineDerivativeScratch {
  std::vector<double> u_re, u_im, t1_re, t1_im, t2_re, t2_im;
  void ensure(int n);
};

// Writes into (d_re[j], d_im[j]), N reals each, the derivative of the
// spectrum of line `line` with respect to parameter j (off::area .. off::lwidth)
// for every j whose want[j] is true; d_re[j], d_im[j] may be null otherwise.
// type is the line's model type (1 Gaussian, 2 Lorentzian, 3 Voigt,
// 4 pattern); pattern is the pattern's slot (line - nLines) for type 4. The
// widths a type does not use get a zero derivative, and so does every
// parameter of an unknown type. v5 holds the line's five parameters.
void line_derivatives(const LineContext& c, int line, int type, int pattern, const double* v5,
                      const bool want[5], double* const d_re[5], double* const d_im[5],
                      LineDerivativeScratch& s);
