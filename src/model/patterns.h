// Patterns: whole metabolite spectra that the model uses as one line with
// five attributes (area factor, shift, extra Gaussian and Lorentzian width,
// extra zero-order phase). fetch_patterns turns every pattern file, binary
// (".bin") or parametric (".pat"), as io/pattern_file reads it, into a
// normalised time signal in the pattern store.
#pragma once

#include "core/fit_state.h"

// Loads patterns 1..n_patterns from pat_name into the slots of pat and sets
// pattern_norm[p] to the magnitude of the first time point before
// normalisation. Uses ap, nLines, frscl, Hz_pp, phi_1, ignore and verbose.
// Any fault in a pattern file is reported and ends the run with status -1.
void fetch_patterns(FitState& st);

// Reads the parametric pattern file pat_name[p] and adds its lines, built
// like model lines, to slot p of pat; then normalises the slot. Ends the
// run with status -1 on a faulty file.
void interpret_pattern(FitState& st, int p);
