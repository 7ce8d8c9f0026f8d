// Scratch storage of the model and the objective, owned by the fit state so
// that an evaluation allocates nothing: the arrays are sized once for the
// spectrum length and reused (zeroed where the computation needs zeros).
#pragma once

#include <vector>

#include "core/fft_plan.h"

// What the incremental evaluations of one numerical gradient reuse from
// probe to probe. Every probe takes out the spectra of the unperturbed
// lines it moves; those stay the same for the whole gradient, so each is
// computed once and kept here, tagged with the five values it was made from
// (a probe whose values differ recomputes it). Likewise the line-shape
// function, which every evaluation rebuilds from the same coefficients.
// Only an open KeptLineSpectra scope (model/objective.h) fills or reads it.
struct KeptLines {
  bool open = false;
  int n = 0;            // points of each kept spectrum
  int lines = 0;        // lines and patterns that have a slot
  std::vector<double> re, im;        // line i at (i - 1) * n
  std::vector<double> key;           // its five values at 5 * (i - 1)
  std::vector<unsigned char> state;  // per line: 0 none, 1 kept, 2 contributes nothing
  // The line-shape coefficients given to the last rebuild of r_lsf, i_lsf
  // and the renormalised coefficients it wrote back (valid when lsf_kept).
  bool lsf_kept = false;
  std::vector<double> lsf_in, lsf_out;
};

// The decay of a line's time points, exp(-(pi G t)^2 - pi L t) for t =
// (k + delay) / n, as computed for one pair of widths G, L: the line's
// time signal is its area times this decay times its rotation, so while
// the widths stay as they are (every probe of an area, frequency or phase,
// every evaluation of a step that fits no widths) the exponentials need not
// be computed again. Tagged with everything the values depend on.
struct Decay {
  bool valid = false;
  double G = 0, L = 0, delay = 0;
  int n = 0, points = 0;
  unsigned long long used = 0;  // the decays' clock when it last served
  std::vector<double> values;   // `points` values
};
// Two decays a line (slot 2 * line + way, line 0 .. line_slots - 1), so that
// a probe of a width does not push out the line's unperturbed decay.
struct Decays {
  std::vector<Decay> slot;
  unsigned long long clock = 0;
};

struct ModelWorkspace {
  std::vector<double> fft_buf;           // interleaved transform buffer, 2 * ap reals
  std::vector<double> line_re, line_im;  // one line's spectrum, ap reals each
  std::vector<double> td_re, td_im;      // summed time signal of Gaussian and Voigt lines
  std::vector<double> old_re, old_im;    // incremental path: a line's old spectrum
  std::vector<double> eval_vec;          // the full-length vector func() builds
  FftPlan fft_plan;                      // four2's plan for ap points and the run's table
  // The numerical gradient's copies of the unperturbed vector and model.
  std::vector<double> grad_store, grad_yre, grad_yim;
  KeptLines kept;
  Decays decays;
  // False: nothing is kept from one evaluation to the next (neither line
  // spectra nor decays), so every evaluation computes everything anew; for
  // comparisons with the plain computation. The results are the same bits.
  bool reuse = true;
};
