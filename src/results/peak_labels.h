// Names over the peaks of the report's plot: one label per multiplet (lines
// tied in frequency to the same line, neighbours at most a coupling constant
// apart) at the multiplet's centre, and one per other line at its peak, each
// placed where it overlaps no label placed before it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "results/report_data.h"

struct PeakLabel {
  double x = 0, y = 0;   // text anchor: centre of the baseline, plot coordinates
  std::string text;
  int line = 0;          // index into ReportData::lines of the multiplet's first line
};

// The drawing the labels are placed in: point k is at x_of(k), value v at
// y_of(v); labels stay between y_top and y_bottom.
struct LabelFrame {
  std::function<double(double)> x_of, y_of;
  int k_lo = 0, k_hi = 0;
  double y_top = 0, y_bottom = 0;
};

// Lines grouped by frequency ties: for each line (index into r.lines) the
// index of the line its frequency follows to the end of the chain.
std::vector<int> multiplet_roots(const ReportData& r);

// Labels of every multiplet and single line that shows a peak in the
// frame, none overlapping another (a label that finds no free place is left
// out). Widths are estimated at `char_w` per character, heights `line_h`.
std::vector<PeakLabel> place_peak_labels(const ReportData& r, const LabelFrame& f, double char_w = 7.0,
                                         double line_h = 13.0);
