// The synthetic spectrum of the batch tests and benchmark: two Lorentzian
// lines 40 Hz apart on 256 points with 256 points of noise after them, and
// a compact control file that fits their areas, frequencies and phases.
#pragma once

#include <string>
#include <vector>

#include "e2e/fit_synthesis.h"

namespace batchspec {

constexpr int points = 256, noise_points = 256;

// Lines of area a and a / 2 at f and f + 40 Hz (1 Hz a point).
inline std::vector<fitsynth::Line> truth(double a, double f) {
  return {{2, a, f, 0.0, 10.0, 3.0}, {2, 0.5 * a, f + 40.0, 0.0, 10.0, 4.0}};
}

// Interleaved samples of the spectrum with noise.
inline std::vector<float> samples(double a, double f, unsigned seed) {
  return fitsynth::samples(fitsynth::spectrum(points, truth(a, f)), 0.002, seed, noise_points);
}

// The control file; n_pnts = ap (a wrong ap makes a file molvane refuses).
inline std::string control(int ap = points) {
  fitsynth::Control c;
  c.ap = ap;
  c.noistr = points;
  c.noistp = points + noise_points;
  c.steps = {"@ 2 256 1 1 0 1 0 0 1 0 200 2 1 0 255"};
  fitsynth::CtrlLine l1, l2;
  l1.start = {2, 0.9, 101.0, 0.0, 5.0, 3.0};
  l2.start = {2, 0.4, 141.0, 0.0, 5.0, 4.0};
  for (int j : {2, 4}) {  // widths fixed at their truth
    l1.link[j] = 1;
    l2.link[j] = 2;
  }
  c.lines = {l1, l2};
  return fitsynth::control_text(c);
}

}  // namespace batchspec
