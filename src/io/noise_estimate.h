// Noise deviations of the noise region: the plain standard deviation about
// the mean, and the deviation about a low-order polynomial fitted to the
// region by least squares, which the tails of lines next to the region
// cannot inflate. Pure kernels; the run decides which one it uses.
#pragma once

#include <vector>

// Degree of the polynomial the detrended estimate removes: a quadratic
// follows the slope and curvature of a line's tail over a region of the
// spectrum without following the noise.
constexpr int noise_trend_degree = 2;

// Standard deviation of y about its mean, divided by the number of points.
double plain_deviation(const std::vector<double>& y);

// Standard deviation of y about its least-squares polynomial of the given
// degree in the point index, the sum of squares divided by n - degree - 1.
// Falls back to plain_deviation when y holds too few points for the fit.
double detrended_deviation(const std::vector<double>& y, int degree = noise_trend_degree);
