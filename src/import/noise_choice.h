// Where an imported spectrum's noise region goes: the window of points,
// outside the fitted ones, where the table's lines predict the least signal
// (their Lorentzian tails reach far; a window at an end of the spectrum can
// hold more of them than one in the middle of the empty part).
#pragma once

#include <vector>

// A line as the prediction sees it, in file units: area (the FID's amplitude
// at time 0), frequency on the data file's axis and full widths at half
// height, all in Hz.
struct PredictedLine {
  double area = 0, hz = 0, lorentz_hz = 0, gauss_hz = 0;
};

// Magnitude of the lines' spectrum at each of `points` points (hz_per_point
// apart, dwell time 1 / (points * hz_per_point), `points` samples), each line a decaying
// exponential of its Lorentzian width plus its Gaussian width, summed in
// magnitude so that no phase hides a tail. Pure.
std::vector<double> predicted_magnitude(const std::vector<PredictedLine>& lines, int points, double hz_per_point);

// The first point of the `width` consecutive points outside fit_lo .. fit_hi
// whose summed squared prediction is smallest; -1 when no such window fits
// beside the fitted points.
int quietest_window(const std::vector<double>& predicted, int width, int fit_lo, int fit_hi);
