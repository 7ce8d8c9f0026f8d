// The options of molvane-import as a record, and the command line that
// fills it. The record is what the import function takes, so a caller other
// than the command line (molvane-batch) fills it directly.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "import/prior_csv.h"

struct ImportOptions {
  std::string input, outdir;
  std::string name;  // stem of the file names; empty: the input's name

  // Which FIDs of the input are written: averaged and selected dimensions.
  std::vector<std::string> average;
  std::vector<std::pair<std::string, long long>> select;
  bool zero_fill = false;
  long long zero_fill_to = 0;  // 0: the next power of two
  bool conjugate = false;
  bool has_ppm_ref = false;
  double ppm_ref = 0;

  // Plain FIDs (the axis a NIfTI-MRS file carries itself).
  std::string format = "float32", nucleus = "1H";
  double dwell = 0, mhz = 0, acq_start = 0;
  bool has_dwell = false, has_mhz = false, has_acq_start = false, has_format = false, has_nucleus = false;

  // The control files: a table of peaks and how the file is laid out.
  std::string prior;
  ControlSettings control;
};

// The usage text.
void print_import_usage();

// Fills o from the command line (argv[1] on); false after a message (the
// usage text when the two file names are not there).
bool parse_import_options(int argc, char** argv, ImportOptions& o);

// Parses an integer / a range LO:HI of two different numbers.
bool parse_whole_number(const std::string& s, long long& v);
bool parse_range(const std::string& s, double& lo, double& hi);
