// The program's entry point behind main(): the command line and the fixed
// run sequence of a fit.
#pragma once

// Returns the exit status; procedures that end the run early throw
// ExitRequest instead.
int molvane_main(int argc, char** argv);
