// Basis elements as binary patterns on the data's axis: the element's FID
// moved to the data's ppm reference, resampled to the data's time points
// and turned into a spectrum by the data file's own formula.
//
// Resampling takes the data's samples as direct samples of the element's
// signal at t_k = (k + d) dt, as an acquisition at the data's dwell time
// would take them (what lies outside the data's band folds in, as it does
// in the data). When dt is a whole multiple r of the element's dwell time
// db and d is 0, y_k = x_(r k) exactly. Otherwise x(t) is the element's
// band-limited interpolant
//   x(t) = (1/Nb) sum_f X_f exp(2 pi i nu_f t),
// nu_f the frequency of bin f in -1/(2 db) .. 1/(2 db): exact at the
// element's own times, and between them accurate except within a few
// samples of the element's first and last point, where its periodic
// continuation jumps. The ppm shift multiplies by exp(2 pi i shift t_k).
#pragma once

#include <complex>
#include <string>
#include <vector>

// The data's time axis and the shift that aligns an element's ppm with it.
struct PatternTarget {
  int points = 0;       // points N of the data file
  int acquired = 0;     // time points M of the FID (the rest zero-filled)
  double dwell_s = 0;   // the data's dwell time
  double delay = 0;     // the first point's delay in dwell times
  double shift_hz = 0;  // frequency added to the element
};

// The binary pattern of a FID y sampled at t_k = (k + d) dt: the plain DFT
//   P_j = sum_k y_k exp(i pi (k + d)) exp(-2 pi i j k / N)
// on N points (y zero-filled), the form the fit reads a .bin pattern in.
// Unlike the data file it keeps the whole first point and leaves out 1/N:
// a pattern of area 1 is a FID of amplitude |y_0| at time zero. Pure.
std::vector<std::complex<double>> pattern_spectrum(const std::vector<std::complex<double>>& y, int n_points,
                                                   double delay);

// The element's FID at the target's M time points. Pure. The caller makes
// sure that the element covers them (Nb db >= M dt).
std::vector<std::complex<double>> resample_fid(const std::vector<std::complex<double>>& fid, double dwell_s,
                                               const PatternTarget& t);
