/*
 * Turns the lines between the begin and end words into fields of FitState and writes those fields
 * back as lines of the same form. Both entry points lead into one line loop, which splits a line
 * into words and tries the settings handled here, then the data settings, then those of
 * quantification. A malformed value sets file_corrupt and the loop goes on, so one pass can report
 * several errors. The line and pattern counts must be in FitState beforehand, because they bound
 * the numbers a setting may name.
 */
#include "control/extensions.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "control/extensions_baseline.h"
#include "control/extensions_data.h"
#include "control/extensions_quant.h"
#include "core/console.h"
#include "core/warnings.h"

// Adds in 64 bits, so two large counts cannot overflow, then clamps to 0..max_lines. Patterns are
// numbered after the lines: with 3 lines and 2 patterns the result is 5, and number 4 is pattern
// 1.
int extension_line_count(const FitState& st) {
  const long long n = static_cast<long long>(st.nLines) + st.n_patterns;
  return n < 0 ? 0 : (n > max_lines ? max_lines : static_cast<int>(n));
}

// The end pointer must reach the last character, so 1.5x fails although strtod reads 1.5 from it.
// errno is cleared first because strtod does not reset it on success. v changes on success alone.
bool parse_extension_real(const std::string& w, double& v) {
  if (w.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const double d = std::strtod(w.c_str(), &end);
  if (end != w.c_str() + w.size() || errno == ERANGE || !std::isfinite(d)) return false;
  v = d;
  return true;
}

namespace {

bool parse_real(const std::string& w, double& v) { return parse_extension_real(w, v); }

const char* const kw_begin = "begin_extensions";
const char* const kw_end = "end_extensions";

// Longest line or pattern name kept; longer names are format errors.
constexpr std::size_t max_name_length = 64;
// Highest order of a polynomial baseline.
constexpr int max_baseline_order = 20;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// The words of one line, without its comment.
std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  // The comment sign cuts a line even inside a word: name 1 a#b gives the words name, 1 and a.
  const std::size_t hash = line.find('#');
  const std::size_t end = hash == std::string::npos ? line.size() : hash;
  std::size_t i = 0;
  while (i < end) {
    while (i < end && is_blank(line[i])) ++i;
    const std::size_t start = i;
    while (i < end && !is_blank(line[i])) ++i;
    if (i > start) words.emplace_back(line, start, i - start);
  }
  return words;
}


// A whole word as a decimal integer.
bool parse_int(const std::string& w, int& v) {
  if (w.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long n = std::strtol(w.c_str(), &end, 10);
  if (end != w.c_str() + w.size() || errno == ERANGE || n < INT_MIN || n > INT_MAX) return false;
  v = static_cast<int>(n);
  return true;
}

int named_lines(const FitState& st) { return extension_line_count(st); }

void format_error(FitState& st, int line, const std::string& text) {
  console_printf("fatal error reading starting value / fit strategy file \n");
  console_printf("extension block, line %d of the control file : %s\n", line, text.c_str());
  st.file_corrupt = 1;
}

// Bytes of 0x80 and above pass, so UTF-8 names are accepted, and the length limit counts bytes,
// not letters.
bool printable_name(const std::string& w) {
  for (unsigned char c : w)
    if (c < 0x21 || c == 0x7f) return false;
  return true;
}

// One setting line; words[0] is its keyword.
void apply_setting(FitState& st, int line, const std::vector<std::string>& words) {
  const std::string& key = words[0];
  const std::size_t nargs = words.size() - 1;
  if (key == "name") {
    int k = 0;
    if (nargs != 2 || !parse_int(words[1], k)) {
      return format_error(st, line, "expected name LINE WORD, with LINE a line or pattern number");
    }
    const int n = named_lines(st);
    if (k < 1 || k > n) {
      char buf[120];
      std::snprintf(buf, sizeof buf, "name of line %d, but the model has lines and patterns 1 to %d", k, n);
      return format_error(st, line, buf);
    }
    if (words[2].size() > max_name_length || !printable_name(words[2])) {
      char buf[120];
      std::snprintf(buf, sizeof buf, "the name of line %d must be 1 to %zu printable characters", k,
                    max_name_length);
      return format_error(st, line, buf);
    }
    // Slot 0 stays unused so that the number in the file is the index; a model with 5 lines and
    // patterns needs 6 slots.
    if (st.line_name.size() < static_cast<std::size_t>(n) + 1) st.line_name.resize(static_cast<std::size_t>(n) + 1);
    st.line_name[static_cast<std::size_t>(k)] = words[2];
    return;
  }
  if (key == "spectrometer_mhz") {
    double v = 0;
    if (nargs != 1 || !parse_real(words[1], v) || !(v > 0.0)) {
      return format_error(st, line, "expected spectrometer_mhz F, with F the frequency in MHz above 0");
    }
    st.spectrometer_mhz = v;
    return;
  }
  if (key == "ppm_reference") {
    double hz = 0, ppm = 0;
    if (nargs != 2 || !parse_real(words[1], hz) || !parse_real(words[2], ppm)) {
      return format_error(st, line, "expected ppm_reference HZ PPM, two numbers");
    }
    st.has_ppm_reference = 1;
    st.ppm_ref_hz = hz;
    st.ppm_ref_ppm = ppm;
    return;
  }
  if (key == "baseline") {
    // baseline STEP spline KNOT_SPACING hz|ppm PENALTY, baseline STEP poly ORDER
    int step = 0;
    if (nargs < 2 || !parse_int(words[1], step) || step < 1 || step > max_strat_steps) {
      char buf[120];
      std::snprintf(buf, sizeof buf, "expected baseline STEP spline|poly ..., with STEP a strategy step 1 to %d",
                    max_strat_steps);
      return format_error(st, line, buf);
    }
    // Filled aside and stored at the end, so a malformed line leaves the step's earlier setting as
    // it was. A valid later line for the same step replaces the earlier one.
    BaselineSetting b;
    if (words[2] == "spline") {
      b.kind = BaselineSetting::spline;
      const bool unit_ok = nargs == 5 && (words[4] == "hz" || words[4] == "ppm");
      // unit_ok comes first: it is true only with all five arguments present, which the reads of
      // words[3] and words[5] rely on.
      if (!unit_ok || !parse_real(words[3], b.knot_spacing) || !(b.knot_spacing > 0.0) ||
          !read_baseline_penalty(words[5], b)) {
        return format_error(st, line,
                            "expected baseline STEP spline KNOT_SPACING hz|ppm PENALTY, with a spacing above 0 "
                            "and a penalty of 0 or more, or auto");
      }
      b.spacing_in_ppm = words[4] == "ppm" ? 1 : 0;
    } else if (words[2] == "poly") {
      b.kind = BaselineSetting::poly;
      if (nargs != 3 || !parse_int(words[3], b.order) || b.order < 0 || b.order > max_baseline_order) {
        char buf[120];
        std::snprintf(buf, sizeof buf, "expected baseline STEP poly ORDER, with ORDER 0 to %d", max_baseline_order);
        return format_error(st, line, buf);
      }
    } else {
      return format_error(st, line, "expected baseline STEP spline ... or baseline STEP poly ORDER");
    }
    st.baseline_setting[static_cast<std::size_t>(step)] = b;
    return;
  }
  if (key == "fit_phi1") {
    int step = 0;
    if (nargs != 1 || !parse_int(words[1], step) || step < 1 || step > max_strat_steps) {
      char buf[120];
      std::snprintf(buf, sizeof buf, "expected fit_phi1 STEP, with STEP a strategy step 1 to %d", max_strat_steps);
      return format_error(st, line, buf);
    }
    st.fit_phi1[static_cast<std::size_t>(step)] = 1;
    return;
  }
  // True means the keyword belongs to that group, whether or not its value was good; an empty err
  // then means it was applied. void() gives both branches of the conditional the same type.
  if (std::string err; read_data_setting(st, words, err)) return err.empty() ? void() : format_error(st, line, err);
  if (std::string err; read_quant_setting(st, words, err)) return err.empty() ? void() : format_error(st, line, err);
  report_warning(st, "control file line %d : unknown setting %s in the extension block is ignored", line,
                 key.c_str());
}

// Reads the block's lines; `line` is the number of the line that the
// reader stands on (the one after the begin word). Returns at the end word
// or, without it, at the end of input (a format error).
void read_block_lines(FitState& st, TokenReader& in, int line, int begin_line) {
  std::string text;
  // The increment also runs on continue, so blank and comment lines count and error messages keep
  // the file's own line numbers.
  for (; in.rest_of_line(text); ++line) {
    const std::vector<std::string> words = words_of(text);
    if (words.empty()) continue;
    if (words[0] == kw_end) {
      if (words.size() > 1) format_error(st, line, "end_extensions stands alone on its line");
      return;
    }
    // A nested begin word opens no second level; the next end word closes the block.
    if (words[0] == kw_begin) {
      format_error(st, line, "begin_extensions inside the extension block");
      continue;
    }
    apply_setting(st, line, words);
  }
  format_error(st, begin_line, "the block has no end_extensions line");
}

}  // namespace

bool extension_block_starts_here(const TokenReader& in, const std::string& word) {
  return word == kw_begin && in.last_word_starts_line();
}

// Serves a caller that has already consumed the begin word, so the line number is taken before
// rest_of_line moves on.
void read_extension_settings(FitState& st, TokenReader& in) {
  const int begin_line = in.line_number();
  std::string rest;
  in.rest_of_line(rest);
  if (!words_of(rest).empty()) format_error(st, begin_line, "begin_extensions stands alone on its line");
  read_block_lines(st, in, begin_line + 1, begin_line);
}

bool read_extension_block(FitState& st, TokenReader& in) {
  int line = in.line_number();
  std::string text;
  // The rest of the end marker's line belongs to it.
  if (!in.rest_of_line(text)) return false;
  for (++line; in.rest_of_line(text); ++line) {
    const std::vector<std::string> words = words_of(text);
    if (words.empty() || words[0] != kw_begin) continue;
    if (words.size() > 1) format_error(st, line, "begin_extensions stands alone on its line");
    read_block_lines(st, in, line + 1, line);
    return true;
  }
  return false;
}

// Tests the same conditions as write_extension_block; a setting added to the writer alone would be
// lost whenever it is the only one set.
bool has_extension_settings(const FitState& st) {
  for (const std::string& n : st.line_name)
    if (!n.empty()) return true;
  for (int s = 1; s < strat_slots; ++s)
    if (st.baseline_setting[static_cast<std::size_t>(s)].kind != BaselineSetting::none ||
        st.fit_phi1[static_cast<std::size_t>(s)] != 0)
      return true;
  // A frequency of 0 means not set, as the reader refuses it. The ppm reference needs its own flag
  // because 0 Hz and 0 ppm are valid values.
  return st.spectrometer_mhz > 0.0 || st.has_ppm_reference == 1 || has_data_settings(st) ||
         has_quant_settings(st);
}

void write_extension_block(std::FILE* f, const FitState& st) {
  if (!has_extension_settings(st)) return;
  std::fprintf(f, "%s\n", kw_begin);
  // line_name can hold more slots than the present counts allow; names past them are left out,
  // since reading them back would be a format error.
  const std::size_t n = std::min(st.line_name.size(), static_cast<std::size_t>(named_lines(st)) + 1);
  for (std::size_t k = 1; k < n; ++k)
    if (!st.line_name[k].empty()) std::fprintf(f, "name %zu %s\n", k, st.line_name[k].c_str());
  if (st.spectrometer_mhz > 0.0) std::fprintf(f, "spectrometer_mhz %.10g\n", st.spectrometer_mhz);
  if (st.has_ppm_reference == 1) std::fprintf(f, "ppm_reference %.10g %.10g\n", st.ppm_ref_hz, st.ppm_ref_ppm);
  for (int s = 1; s < strat_slots; ++s) {
    const BaselineSetting& b = st.baseline_setting[static_cast<std::size_t>(s)];
    if (b.kind == BaselineSetting::spline)
      std::fprintf(f, "baseline %d spline %.10g %s %s\n", s, b.knot_spacing, b.spacing_in_ppm ? "ppm" : "hz",
                   baseline_penalty_text(b).c_str());
    else if (b.kind == BaselineSetting::poly)
      std::fprintf(f, "baseline %d poly %d\n", s, b.order);
    if (st.fit_phi1[static_cast<std::size_t>(s)] != 0) std::fprintf(f, "fit_phi1 %d\n", s);
  }
  write_data_settings(f, st);
  write_quant_settings(f, st);
  std::fprintf(f, "%s\n", kw_end);
}

std::string display_line_name(const FitState& st, int i) {
  if (i >= 1 && static_cast<std::size_t>(i) < st.line_name.size() && !st.line_name[i].empty())
    return st.line_name[i];
  const int p = i - st.nLines;
  if (p >= 1 && p <= st.n_patterns && static_cast<std::size_t>(p) < st.pat_name.size() &&
      !st.pat_name[p].empty()) {
    std::string stem = st.pat_name[p];
    // The directory goes first, so a dot in a directory name is not taken for the extension.
    const std::size_t slash = stem.find_last_of('/');
    if (slash != std::string::npos) stem.erase(0, slash + 1);
    const std::size_t dot = stem.find_last_of('.');
    if (dot != std::string::npos && dot > 0) stem.erase(dot);
    if (!stem.empty()) return stem;
  }
  return "line " + std::to_string(i);
}
