// The first-order phase phi_1 as a fitted parameter: the derivative of the
// model spectrum with respect to phi_1, from the same time signals and
// transforms as the lines, and the linear phase that carries a change of
// phi_1 into the patterns.
//
// A line's time signal is A exp(-pi^2 G^2 t^2 - pi L t + i (2 pi f F t + pi k
// + pi p0/180)) at t = (k + phi_1/360) / N, so phi_1 enters through t alone:
// d/dphi_1 = (-2 pi^2 G^2 t - pi L + 2 pi i f F) / (360 N) times the signal,
// and the reference line shape, the line-shape function, truncation and the
// ignored points act on the derivative as on the signal. A pattern's stored
// signal was built at the phi_1 of the run's start; when phi_1 moves by
// delta from there, its spectrum turns by the linear phase exp(2 pi i m
// delta / (360 N)) at point m, as that of a model line at frequency m does.
#pragma once

#include <vector>

struct FitState;

// Scratch arrays of phi1_column, sized on first use and kept.
struct Phi1Scratch {
  std::vector<double> re, im;            // one line's time signal
  std::vector<double> lre, lim;          // derivative sum of the lines
  std::vector<double> pre, pim;          // derivative sum of the patterns
  std::vector<double> sre, sim;          // signal sum of the patterns
  std::vector<double> buf;               // interleaved transform buffer
};

// Derivative of the model spectrum of the vector v with respect to phi_1
// (per degree) into (dre, dim), ap points each. v holds the values as
// evaluated (tied parameters derived, as in par_copy); st.phi_1 is the
// current first-order phase and st.phi_1_moved the amount by which it has
// moved since the patterns were built (their linear phase, see
// pattern_phase_ramp). Uses st's truncation, ignored points, reference
// line shape and line-shape function.
void phi1_column(FitState& st, const std::vector<double>& v, double* dre, double* dim,
                 Phi1Scratch& scratch);
