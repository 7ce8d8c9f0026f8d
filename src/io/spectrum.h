// The measured spectrum: reading it, its noise statistics, and removal of
// the leading time-domain points.
#pragma once

struct FitState;

// Reads path + sdffnm into xre, xim (ap points), sets ap_noise, sigma,
// sigma_im from the noise region, keeps the spectrum as read in
// shifted_xre, shifted_xim and zeroes the first ignore time points of xre,
// xim.
void InputSpectrumToFit(FitState& st);
// Zeroes the first ignore time points of the spectrum (re, im) of ap
// points, in place.
void update_spectrum(int ap, int ignore, double* re, double* im, const double* lookup);
