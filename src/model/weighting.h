// The weighting spectrum: the interval mask of a fit strategy step.
#pragma once

struct FitState;

// Sets wre, wim to 1.0 on the intervals of strategy step `step` and 0
// elsewhere. Bounds are clamped to the spectrum.
void Create_Weighting_Function(FitState& st, int step);
