/*
 * Loads line patterns either as binary samples, passed on to readge_, or as text taken word by
 * word from a TokenReader. The text reader only moves forward, so the calls must follow the file:
 * construct, header() once, line() for each record that header() counted, then end(). Bad text
 * input is never returned as an error: a message is printed and end_run stops the program, so
 * callers need no checks of their own.
 */
#include "io/pattern_file.h"

#include <cstdio>

#include "core/alloc.h"
#include "core/console.h"
#include "core/exit_request.h"
#include "io/sample_file.h"

namespace {

constexpr std::size_t max_pattern_word = 63;

// A line record that stops before its end: the file is truncated or a
// number cannot be read.
[[noreturn]] void broken_record(const std::string& name, int line, int n, const char* what) {
  console_printf("fatal error reading pattern file : %s\n", name.c_str());
  console_printf("illegal pattern file-format : line record %d of %d : %s \n", line, n, what);
  end_run(-1);
}

}  // namespace

void read_binary_pattern(const std::string& name, std::vector<float>& samples, int n2, int verbose) {
  if (verbose > 2) console_printf("opening : %s \n", name.c_str());
  alloc_zeroed(samples, static_cast<std::size_t>(n2),
               " Memory requested to store ge_array[] in void FitSpectrum is not available\n");
  readge_(name, samples, n2);
}

PatternTextReader::PatternTextReader(const std::string& name, int verbose)
    : name_(name), in_(TokenReader::from_file(name)) {
  if (!in_.ok()) {
    console_printf(" I/O-error : pattern file could not be opened : \n ");
    console_printf(" check existence of : %s \n ", name.c_str());
    end_run(-1);
  }
  if (verbose > 2) console_printf("opened : %s \n", name.c_str());
}

// Reads the next word of a parametric pattern file; false at the end of the
// file. A word longer than a pattern file allows ends the run.
bool PatternTextReader::word(std::string& w) {
  if (!in_.word(w)) return false;
  // Exactly 63 characters still pass. The message prints no more than that, however long the word
  // is.
  if (w.size() > max_pattern_word) {
    console_printf("fatal error reading pattern file : %s\n", name_.c_str());
    console_printf("illegal pattern file-format : word of more than 63 characters : %.63s... \n",
                w.c_str());
    end_run(-1);
  }
  return true;
}

// Reads straight from the token reader, so the length limit of word() does not apply. `line` and
// `n` serve only the message.
void PatternTextReader::number(double& v, int line, int n) {
  if (!in_.read_real(v)) broken_record(name_, line, n, "number missing or not readable");
}

int PatternTextReader::header() {
  const std::string& name = name_;
  std::string w;
  if (!word(w) || w != "start_pattern") {
    console_printf("fatal error reading pattern file : %s\n", name.c_str());
    console_printf("illegal pattern file-format : file starts with : start_pattern \n");
    end_run(-1);
  }
  if (!word(w) || w != "number_of_lines") {
    console_printf("fatal error reading pattern file line 6: %s\n", name.c_str());
    console_printf("illegal pattern file-format : fifth expected attribute  spectral_resolution ");
    end_run(-1);
  }
  int n_lines = 0;
  // A count of 0 is valid and means that end() follows directly.
  if (!in_.read_int(n_lines) || n_lines < 0) {
    console_printf("fatal error reading pattern file : %s\n", name.c_str());
    console_printf("illegal pattern file-format : number_of_lines must be followed by a number of "
                "lines of 0 or more \n");
    end_run(-1);
  }
  // "parameters" and the column titles up to "zero_phase" are not checked.
  for (int i = 0; i < 7; ++i) word(w);
  // Titles are skipped by count, so an extra or missing one puts another word here and ends the
  // run. This test also catches a file that ended during the skipping.
  if (!word(w) || w != "lorentz_width") {
    console_printf("fatal error reading pattern file line 7, 8: %s\n", name.c_str());
    console_printf("illegal pattern file-format line 7, 8 should have the following format \n");
    console_printf("parameters \n");
    console_printf("name     line_type      area       frequency     gauss_width   zero_phase  lorentz_width \n");
    end_run(-1);
  }
  return n_lines;
}

void PatternTextReader::line(int line, int n_lines, PatternLineRecord& rec) {
  const std::string& name = name_;
  if (!word(rec.name)) broken_record(name, line, n_lines, "file ends");
  if (!word(rec.type)) broken_record(name, line, n_lines, "file ends");
  // Clears what a reused record held before; a gauss line then keeps lwidth 0 and a lorentz line
  // gwidth 0.
  rec.area = rec.freq = rec.gwidth = rec.phase = rec.lwidth = 0;
  if (rec.type == "voigt") {
    number(rec.area, line, n_lines);
    number(rec.freq, line, n_lines);
    number(rec.gwidth, line, n_lines);
    number(rec.phase, line, n_lines);
    number(rec.lwidth, line, n_lines);
  } else if (rec.type == "lorentz") {
    // The type decides how many numbers follow: "lorentz 5 120 0 3" gives area 5, freq 120, phase
    // 0 and lwidth 3. A number too many would be taken as the next record's name.
    number(rec.area, line, n_lines);
    number(rec.freq, line, n_lines);
    number(rec.phase, line, n_lines);
    number(rec.lwidth, line, n_lines);
  } else if (rec.type == "gauss") {
    number(rec.area, line, n_lines);
    number(rec.freq, line, n_lines);
    number(rec.gwidth, line, n_lines);
    number(rec.phase, line, n_lines);
  } else {
    console_printf("fatal error : illegal lineshape encountered ...\n");
    end_run(-1);
  }
}

void PatternTextReader::end() {
  std::string w;
  bool closed = false;
  // Reads up to two words, and the last one found must be end_of_pattern. One word before it is
  // tolerated unchecked, but a word after it fails the test.
  for (int i = 0; i < 2; ++i) {
    if (word(w)) closed = w == "end_of_pattern";
  }
  if (!closed) {
    console_printf("fatal error reading pattern file : %s\n", name_.c_str());
    console_printf("illegal file-terminator (end_of_pattern) ");
    end_run(-1);
  }
}
