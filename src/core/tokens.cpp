/*
 * Cuts a text held whole in memory into blank-separated words, integers and reals, moving one
 * position, pos_, forward through it. The word and number readers first skip blanks and note the
 * start in last_start_, so a failed read leaves both on the offending text and the output argument
 * unchanged. Newlines count as blanks, so these reads cross lines, while rest_of_line stops at the
 * next newline. Line numbers are not tracked but counted afresh from the start of the text on each
 * call.
 */
#include "core/console.h"
#include "core/tokens.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cfile.h"
#include "core/input_file.h"

namespace {

bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The word must be given in lower case, since only the text's characters are folded.
bool match_ci(const std::string& s, std::size_t pos, const char* word) {
  std::size_t n = std::strlen(word);
  if (pos + n > s.size()) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(s[pos + i])) != word[i]) return false;
  }
  return true;
}

}  // namespace

TokenReader TokenReader::from_file(const std::string& name) {
  CFile f = open_input_file(name, max_text_file_bytes);
  if (!f) return TokenReader(std::string(), false);
  std::string text;
  char buf[65536];
  std::size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f.get())) > 0) {
    text.append(buf, got);
    // A file that grows while it is read is held to the same bound.
    if (text.size() > max_text_file_bytes) {
      console_printf("I/O error : %s is not read : it has more than the %zu bytes an input text file may have\n",
                  name.c_str(), max_text_file_bytes);
      return TokenReader(std::string(), false);
    }
  }
  return TokenReader(std::move(text), true);
}

TokenReader TokenReader::from_string(std::string text) { return TokenReader(std::move(text), true); }

void TokenReader::skip_blanks() {
  while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
}

bool TokenReader::at_end() {
  skip_blanks();
  return pos_ >= text_.size();
}

bool TokenReader::word(std::string& out, std::size_t max_len) {
  skip_blanks();
  last_start_ = pos_;
  if (pos_ >= text_.size() || max_len == 0) return false;
  // A longer word is cut, not skipped: with max_len 4, "abcdefg" gives "abcd" and the next call
  // "efg".
  std::size_t start = pos_;
  while (pos_ < text_.size() && !is_blank(text_[pos_]) && pos_ - start < max_len) ++pos_;
  out.assign(text_, start, pos_ - start);
  return true;
}

bool TokenReader::skip_word() {
  skip_blanks();
  last_start_ = pos_;
  if (pos_ >= text_.size()) return false;
  while (pos_ < text_.size() && !is_blank(text_[pos_])) ++pos_;
  return true;
}

bool TokenReader::read_int(int& v) {
  skip_blanks();
  last_start_ = pos_;
  std::size_t p = pos_;
  bool neg = false;
  if (p < text_.size() && (text_[p] == '+' || text_[p] == '-')) {
    neg = text_[p] == '-';
    ++p;
  }
  if (p >= text_.size() || !is_digit(text_[p])) return false;
  long long acc = 0;
  while (p < text_.size() && is_digit(text_[p])) {
    // The value stops growing once past INT_MAX + 1, so long long cannot overflow, yet the
    // remaining digits are still consumed. 99999999999 stops at 9999999999 and is clamped to
    // INT_MAX; -2147483648 comes out exactly.
    if (acc <= static_cast<long long>(INT_MAX) + 1) acc = acc * 10 + (text_[p] - '0');
    ++p;
  }
  if (neg) acc = -acc;
  if (acc > INT_MAX) acc = INT_MAX;
  if (acc < INT_MIN) acc = INT_MIN;
  v = static_cast<int>(acc);
  pos_ = p;
  return true;
}

std::size_t TokenReader::real_length(std::size_t pos) const {
  std::size_t p = pos;
  if (p < text_.size() && (text_[p] == '+' || text_[p] == '-')) ++p;
  // Tested before "inf", which would also match and leave "inity" for the next read.
  if (match_ci(text_, p, "infinity")) return p + 8 - pos;
  if (match_ci(text_, p, "inf")) return p + 3 - pos;
  if (match_ci(text_, p, "nan")) return p + 3 - pos;
  std::size_t digits = 0;
  while (p < text_.size() && is_digit(text_[p])) ++p, ++digits;
  if (p < text_.size() && text_[p] == '.') {
    ++p;
    while (p < text_.size() && is_digit(text_[p])) ++p, ++digits;
  }
  if (digits == 0) return 0;
  if (p < text_.size() && (text_[p] == 'e' || text_[p] == 'E')) {
    std::size_t q = p + 1;
    if (q < text_.size() && (text_[q] == '+' || text_[q] == '-')) ++q;
    // An exponent counts only with a digit behind it: "2e+" has length 1 and leaves "e+" unread.
    if (q < text_.size() && is_digit(text_[q])) {
      while (q < text_.size() && is_digit(text_[q])) ++q;
      p = q;
    }
  }
  return p - pos;
}

bool TokenReader::read_float(float& v) {
  skip_blanks();
  last_start_ = pos_;
  std::size_t n = real_length(pos_);
  if (n == 0) return false;
  // strtof sees only the measured characters, so other forms it accepts, such as hexadecimal, are
  // not taken: "0x10" reads as 0 and leaves "x10".
  std::string num(text_, pos_, n);
  errno = 0;
  v = std::strtof(num.c_str(), nullptr);
  pos_ += n;
  return true;
}

bool TokenReader::read_real(double& v) {
  // The value passes through float, so the double carries only float precision: "0.1" arrives as
  // about 0.100000001.
  float f = 0;
  if (!read_float(f)) return false;
  v = static_cast<double>(f);
  return true;
}

int TokenReader::next_nonblank() {
  skip_blanks();
  last_start_ = pos_;
  last_consumed_ = pos_ < text_.size();
  if (!last_consumed_) return -1;
  return static_cast<unsigned char>(text_[pos_++]);
}

// Steps back over the character next_nonblank returned, once. It must directly follow that call,
// because word and number reads move pos_ without clearing last_consumed_.
void TokenReader::unget() {
  if (last_consumed_ && pos_ > 0) --pos_;
  last_consumed_ = false;
}

int TokenReader::line_at(std::size_t pos) const {
  std::size_t end = pos < text_.size() ? pos : text_.size();
  // At the end, trailing blanks (and the last newline) belong to no line.
  if (pos >= text_.size())
    while (end > 0 && is_blank(text_[end - 1])) --end;
  // For "a", newline, "b", newline and pos 4, end has dropped to 3 and the result is 2;
  // line_number at the same place gives 3.
  long long line = 1;
  for (std::size_t k = 0; k < end; ++k)
    if (text_[k] == '\n') ++line;
  return line > INT_MAX ? INT_MAX : static_cast<int>(line);
}

std::string TokenReader::word_at(std::size_t pos) const {
  std::size_t end = pos;
  while (end < text_.size() && !is_blank(text_[end])) ++end;
  return pos < end ? text_.substr(pos, end - pos) : std::string();
}

int TokenReader::line_number() const {
  const std::size_t end = pos_ < text_.size() ? pos_ : text_.size();
  long long n = 1;
  for (std::size_t i = 0; i < end; ++i)
    if (text_[i] == '\n') ++n;
  return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

bool TokenReader::last_word_starts_line() const {
  // Walks back over blanks from the start of the last read; reaching a newline or the start of the
  // text means nothing precedes it on its line.
  for (std::size_t i = last_start_; i > 0; --i) {
    const char c = text_[i - 1];
    if (c == '\n') return true;
    if (!is_blank(c)) return false;
  }
  return true;
}

bool TokenReader::rest_of_line(std::string& out) {
  last_consumed_ = false;
  if (pos_ >= text_.size()) return false;
  const std::size_t nl = text_.find('\n', pos_);
  const std::size_t end = nl == std::string::npos ? text_.size() : nl;
  out.assign(text_, pos_, end - pos_);
  // Drops the CR of a CRLF line end. An empty line still returns true with an empty out; false
  // means the text is used up.
  if (!out.empty() && out.back() == '\r') out.pop_back();
  pos_ = nl == std::string::npos ? text_.size() : nl + 1;
  return true;
}
