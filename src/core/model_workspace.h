// Scratch storage of the model and the objective, owned by the fit state so
// that an evaluation allocates nothing: the arrays are sized once for the
// spectrum length and reused (zeroed where the computation needs zeros).
#pragma once

#include <vector>

#include "core/fft_plan.h"

struct ModelWorkspace {
  std::vector<double> fft_buf;           // interleaved transform buffer, 2 * ap reals
  std::vector<double> line_re, line_im;  // one line's spectrum, ap reals each
  std::vector<double> td_re, td_im;      // summed time signal of Gaussian and Voigt lines
  std::vector<double> old_re, old_im;    // incremental path: a line's old spectrum
  std::vector<double> eval_vec;          // the full-length vector func() builds
  FftPlan fft_plan;                      // four2's plan for ap points and the run's table
  // The numerical gradient's copies of the unperturbed vector and model.
  std::vector<double> grad_store, grad_yre, grad_yim;
};
