// The program's built-in documentation: ten help topics printed to standard
// output. Topic 9 is the overview shown by "molvane -h"; topics 0 to 8 are
// shown by "molvane -h N".
#pragma once

// Prints topic n. Topics 0 to 8 return to the caller; topic 9 ends the run
// with status 1; any other number prints a short complaint and ends the run
// with status -1.
void display_help_text(int n);

// A complete compact control file (2048 points, two Lorentzian lines, one
// strategy step), printed by topic 3 as the example that molvane can read.
const char* compact_control_example();

void help_text_0();
void help_text_1();
void help_text_2();
void help_text_3();
void help_text_4();
void help_text_5();
void help_text_6();
void help_text_7();
void help_text_8();
void help_text_9();
