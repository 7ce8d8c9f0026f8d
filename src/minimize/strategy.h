// One fit strategy step: makes the step's settings current, optionally
// aligns the model with the measured spectrum by magnitude correlation,
// builds the weighting spectrum and runs the chosen minimiser.
#pragma once

#include <array>
#include <vector>

struct FitState;

// method: 1 random search, 3 Levenberg-Marquardt, anything else conjugate
// gradients; trunc: the step's truncation point; step: its number (1..);
// sw: the ten switches of the step's row of the strategy table.
void Fit_Strategy_Step(FitState& st, int method, int trunc, int step, const std::array<int, 10>& sw);

// Shift in points that best aligns the masked magnitude of the measured
// spectrum (xabs) with that of the model (yabs) by circular correlation over
// shifts -(ap/16) .. ap/16 - 1; conv receives the correlation (ap elements).
// Returns 0 when no correlation value exceeds 0 (nothing to align by); then
// *found is false.
int correlation_shift(int ap, const std::vector<double>& xabs, const std::vector<double>& yabs,
                      std::vector<double>& conv, bool* found);
