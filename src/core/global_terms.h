// Settings of the global model terms that algor 3 steps can fit besides the
// lines: a smooth baseline and the first-order phase. Read from the control
// file's extension block, one entry per strategy step.
#pragma once

#include <vector>

struct BaselineSetting {
  enum Kind { none = 0, spline = 1, poly = 2 };
  int kind = none;
  double knot_spacing = 0;  // spline: distance of the knots, in Hz or ppm
  int spacing_in_ppm = 0;   // 1: knot_spacing in ppm, 0: in Hz
  double penalty = 0;       // spline: weight of the second-difference rows, in units of the noise
  int order = 0;            // polynomial: highest power
  int penalty_auto = 0;     // spline: 1 when the step picks the penalty (`auto`)
};

// The real basis functions of a baseline over the points first .. last.
// Function j at point first + k is values[j * points + k]. The spline keeps
// only functions that reach a fitted point; penalty_rows lists the middle
// function of every run of three kept, consecutive functions.
struct BaselineBasis {
  int first = 0;    // first point of the span
  int points = 0;   // points of the span: first .. first + points - 1
  int n_funcs = 0;  // real basis functions
  std::vector<double> values;
  std::vector<int> penalty_rows;  // index j of a row w (c[j-1] - 2 c[j] + c[j+1])
  double penalty_weight = 0;      // w = sqrt(penalty)
};

