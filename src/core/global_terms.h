// Settings of the global model terms that algor 3 steps can fit besides the
// lines: a smooth baseline and the first-order phase. Read from the control
// file's extension block, one entry per strategy step.
#pragma once

struct BaselineSetting {
  enum Kind { none = 0, spline = 1, poly = 2 };
  int kind = none;
  double knot_spacing = 0;  // spline: distance of the knots, in Hz or ppm
  int spacing_in_ppm = 0;   // 1: knot_spacing in ppm, 0: in Hz
  double penalty = 0;       // spline: weight of the second-difference rows
  int order = 0;            // polynomial: highest power
};
