// Results of the global model terms: the fitted baseline spectrum in its
// own binary file and the console lines of a fitted first-order phase.
#pragma once

struct FitState;

// path + fnm + ".baseline": the baseline spectrum (ap complex points,
// interleaved single precision like the other result spectra). Writes
// nothing when the model holds no baseline.
void write_baseline_file(const FitState& st);

// The fitted first-order phase and its bound, and the size of the
// baseline, at verbose 1 and above; nothing when neither was fitted.
void print_global_results(const FitState& st);
