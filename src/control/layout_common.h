// Pieces that the three control-file layouts share: the effects of fit_mo
// and sg_idl, the "@" strategy rows, the derived fit ranges, the default
// parameter ranges and the time stamp of the written files.
#pragma once

#include <string>

#include "core/tokens.h"
#include "core/fit_state.h"

// fit_mo 1 or 2 switches the line-shape coefficients off; 2 also selects
// the measured reference line shape.
void apply_fit_mode(FitState& st);

// Sets sageidl and sage_idl from the sg_idl word; an unknown word changes
// neither, and false is returned for it.
bool apply_sg_idl(FitState& st, const std::string& word);

// Says that an unknown sg_idl word left the data convention as it was: a
// misspelt word would otherwise only show up later as a data file that
// cannot be found.
void warn_unknown_sg_idl(FitState& st, const std::string& word);

// Reads strategy rows while the next non-blank character is "@" and puts
// back the character that ends them. n_fit_strat_steps counts the rows
// stored. Returns an empty text, or the line that names the broken table
// limit, in which case reading of the rows stopped.
std::string read_strategy_rows(FitState& st, TokenReader& in);

// Reads the link, the value and, unless par_ranges is 2, the range of one
// prior-knowledge row into r; the frequency row (j 1) is divided by frscl.
void read_prior_knowledge_row(const FitState& st, TokenReader& in, int j, FixPar& r);

// hrange[s] = sum over the intervals of step s of hxmax - hxmin.
void compute_hrange(FitState& st);

// Default range written for parameter j (0 area .. 4 Lorentzian width)
// when the file carries no ranges of its own; v is the written value.
void default_range(int j, double v, double& lo, double& hi);

// Local time as "%H:%M:%S %Z %A %B %d 20%y".
std::string time_stamp();

// Text of the starting-value consistency warning for record type t.
const char* line_type_label(int t, bool with_pattern);

// The two lines every format error of the compact and legacy reader starts with.
void print_format_error_head();

// The line that closes a format error: the line of the file and the word
// where the reader looked last ("end of file" when nothing was left).
void print_format_error_place(const TokenReader& in);
