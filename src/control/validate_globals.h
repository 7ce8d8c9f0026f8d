// Validation of the global-term settings of the strategy steps (baseline,
// fitted first-order phase): the messages of the control-file check.
#pragma once

struct FitState;

// Prints a fatal message for every setting that cannot be used and
// returns false when there was one. A file without such settings passes
// silently.
bool check_global_settings(const FitState& st);
