// The run sequence of one fit, after the names of the data file, its
// folder and the control file are in the fit state: the command line and
// the library call both run it.
#pragma once

struct FitState;

// Loads the control file st.strtvalfnm, reads the spectrum st.path +
// st.fnm and fits it, writing every result file. Returns the exit status
// (0 also when the control file has errors: then nothing is fitted);
// procedures that end the run early throw ExitRequest instead.
int run_fit_sequence(FitState& st);

// Prints the banner shown at the start of a run.
void print_banner();
