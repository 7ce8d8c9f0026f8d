// The area of a water reference whatever its lineshape: the amplitude of
// its time signal at t = 0, extrapolated from the first points by a
// quadratic in time fitted to the log of their magnitudes. A Lorentzian, a
// Gaussian or a Voigt decay is exactly such a quadratic; several lines a few
// Hz apart (eddy currents, poor shimming) beat too slowly to change it over
// those points. The area is in the units of a fitted line's area. Pure.
#pragma once

#include <string>
#include <vector>

struct WaterArea {
  bool ok = false;
  double area = 0, area_sd = 0;
  int points = 0;        // time points used
  std::string why;       // when not ok
};

// Spectrum re, im of n points in the data's convention (the time signal's
// point 0 halved, transformed with 1/n); phi1 the first-order phase
// (degrees) that delays the time axis; sigma the noise deviation of one
// spectrum point (0: from the fit's residual).
WaterArea water_area(const std::vector<double>& re, const std::vector<double>& im, int n, double phi1,
                     double sigma);
