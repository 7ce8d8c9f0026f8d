// Pattern files as they lie on disk: the samples of a binary pattern and
// the header, line records and terminator of a parametric one. Every fault
// in a file is reported here, with the file's name, and ends the run with
// status -1; model/patterns builds the pattern from what is read.
#pragma once

#include <string>
#include <vector>

#include "core/tokens.h"

// Reads the n2 floats of the binary pattern file name into samples (a
// short file is reported and its missing numbers stay 0).
void read_binary_pattern(const std::string& name, std::vector<float>& samples, int n2, int verbose);

// One line record of a parametric pattern file, in the file's units:
// frequency in Hz, full widths in Hz. A Lorentzian line has no Gaussian
// width, a Gaussian line no Lorentzian one (both 0).
struct PatternLineRecord {
  std::string name, type;
  double area = 0, freq = 0, gwidth = 0, phase = 0, lwidth = 0;
};

// A parametric pattern file read front to back: the constructor opens it,
// header() comes first,
// then line() for records 1..lines, then end().
class PatternTextReader {
 public:
  // Opens the file; one that cannot be opened ends the run.
  PatternTextReader(const std::string& name, int verbose);
  // Reads the header up to the column titles; returns the number of lines.
  int header();
  // Reads line record `line` of n into rec; a record of another line type
  // or one that stops before its end ends the run.
  void line(int line, int n, PatternLineRecord& rec);
  // The later of the next two words that can be read must close the file.
  void end();

 private:
  bool word(std::string& w);
  void number(double& v, int line, int n);
  std::string name_;
  TokenReader in_;
};
