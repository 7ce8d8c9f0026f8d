// The model spectrum of a parameter vector, with prior knowledge resolved,
// and the weighted sum of least squares against the measured spectrum.
#pragma once

#include <vector>

struct FitState;

// Sum of squares of the vector p. With st.spec 1 it first computes the model
// (spec_fnc), which writes the tied values and renormalised line-shape
// coefficients into p and copies p into par_copy. Counts st.n_evals.
double fnc(FitState& st, std::vector<double>& p);
// fnc at pcom + x * xicom (first ncom elements; the rest zero).
double func(FitState& st, double x);
// Model spectrum of p into yre, yim (full evaluation, or the incremental
// one when single_line is set).
void spec_fnc(FitState& st, std::vector<double>& p);
// Incremental update of yre, yim for a change of line single_line.
void turbo_spec_fnc(FitState& st, std::vector<double>& p);
// Model spectrum of the vector v into re, im (ap points), every line and
// pattern computed as a spectrum and summed; prior knowledge is not applied.
void ParToSignal(FitState& st, const std::vector<double>& v, double* re, double* im);
// Spectrum of line or pattern i alone (1-based) of the vector v into re, im.
void line_spectrum(FitState& st, const std::vector<double>& v, int i, double* re, double* im);

// While it lives, the incremental evaluations keep what stays the same from
// one probe of a numerical gradient to the next (see KeptLines): the
// spectrum of each unperturbed line they take out, and the line-shape
// function rebuilt from unchanged coefficients. Results are the same bits
// as without it. Meanwhile nothing but fnc may change the model's inputs
// (the points, reference line, patterns, truncation, first-order phase).
// Does nothing when st.mws.reuse is false. p: the vector whose
// lines get slots.
class KeptLineSpectra {
 public:
  KeptLineSpectra(FitState& st, const std::vector<double>& p);
  ~KeptLineSpectra();
  KeptLineSpectra(const KeptLineSpectra&) = delete;
  KeptLineSpectra& operator=(const KeptLineSpectra&) = delete;
  // Ends the keeping before the scope ends.
  void close();

 private:
  FitState& st_;
};
