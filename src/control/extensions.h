// The control file's extension block: settings that the three core layouts
// cannot express, one setting a line between "begin_extensions" and
// "end_extensions", after the line-shape coefficients. Read and written the
// same way by the compact, verbose and legacy layouts.
//
//   begin_extensions
//   name 1 NAA                 # name of line or pattern 1
//   spectrometer_mhz 123.2     # spectrometer frequency in MHz
//   ppm_reference 0.0 4.65     # the file's frequency 0.0 Hz is 4.65 ppm
//   baseline 2 spline 0.15 ppm 1.0   # step 2 fits a cubic-spline baseline
//   baseline 3 poly 2          # step 3 fits a polynomial baseline of order 2
//   fit_phi1 2                 # step 2 fits the first-order phase
//   end_extensions
//
// The baseline and fit_phi1 settings belong to algor 3 steps; validation
// rejects them elsewhere.
//
// '#' starts a comment to the end of the line. An unknown setting is a
// warning that names its line; a malformed value is a format error
// (file_corrupt 1) that names its line. A file without the block is read as
// if the block did not exist.
#pragma once

#include <cstdio>
#include <string>

#include "core/fit_state.h"
#include "core/tokens.h"

// Compact and legacy layouts: looks through the lines that follow the
// reader's position (right after the coefficient end marker) for a line
// whose first word is "begin_extensions" and reads that block. Returns true
// when a block was found.
bool read_extension_block(FitState& st, TokenReader& in);

// Verbose layout: true when `word`, just read by the section scanner, is
// "begin_extensions" and opens its line (a word inside a comment line
// opens no block).
bool extension_block_starts_here(const TokenReader& in, const std::string& word);

// Reads the settings that follow a "begin_extensions" word just read, up to
// and including "end_extensions".
void read_extension_settings(FitState& st, TokenReader& in);

// True when st holds any setting of the block.
bool has_extension_settings(const FitState& st);

// Writes the block with every setting of st; writes nothing when st holds
// none, so that a file without the block is written back without it.
void write_extension_block(std::FILE* f, const FitState& st);

// The lines and patterns a setting of the block may name: nLines +
// n_patterns, within 0 and the model's limit (a count not yet checked by
// the layout's reader may be anything).
int extension_line_count(const FitState& st);

// A whole word of the block as a finite real (double precision); false
// for anything else, the word left unread.
bool parse_extension_real(const std::string& w, double& v);

// Name shown for line or pattern i (from 1): the name of the block, else
// the pattern file's name without directory and extension, else "line i".
std::string display_line_name(const FitState& st, int i);
