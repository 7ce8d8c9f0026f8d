// The fit run: everything that happens to one spectrum after it has been
// read. Scales data and parameters, runs the fit strategy steps, then turns
// the fitted parameters into the corrected spectrum, the individual lines,
// error bounds, dead-time corrected areas, console reports and result files.
#pragma once

#include "core/fit_state.h"

// Fits the spectrum in st.xre, st.xim with the control file's strategy and
// writes every result file. Returns normally also when the control file
// fails validation (then nothing is written).
void FitSpectrum(FitState& st);
