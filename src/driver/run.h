// The program's entry point behind main(): the command line and the fixed
// run sequence of a fit.
#pragma once

#include <string>

struct FitState;

// Returns the exit status; procedures that end the run early throw
// ExitRequest instead.
int molvane_main(int argc, char** argv);

// Checks the lengths of the three arguments of a fit call (argv[1..3]) and
// fills path, fnm, strtvalfnm and command of st. Prints the length messages;
// an over-long argument ends the run with status 1. argc must be 4.
void parse_fit_arguments(FitState& st, int argc, char** argv);

// Value of a help topic argument: an optional sign and the leading decimal
// digits, the rest ignored; 0 when the text does not start with a number.
int help_topic_number(const std::string& text);
