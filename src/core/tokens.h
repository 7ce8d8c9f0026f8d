// A word and number scanner with the semantics of C's formatted input, used
// by every text reader (control files, parametric patterns, SAGE/IDL
// headers). A word is a run of non-blank characters of any length; a number
// is parsed from the front of the next token and what follows stays for the
// next read; a number that cannot be parsed leaves the target and the
// reading position unchanged.
#pragma once

#include <cstddef>
#include <string>

class TokenReader {
 public:
  static constexpr std::size_t unlimited = static_cast<std::size_t>(-1);

  // Reads the whole file; ok() is false when it could not be opened or is
  // refused (not a regular file, or larger than max_text_file_bytes; the
  // refusal is printed).
  static TokenReader from_file(const std::string& name);
  static TokenReader from_string(std::string text);

  bool ok() const { return ok_; }
  bool at_end();  // true when only blanks remain

  // Skips blanks and reads a word of at most max_len characters; the rest
  // of a longer word stays for the next read. false at end of input (out
  // is then left unchanged).
  bool word(std::string& out, std::size_t max_len = unlimited);
  // Skips blanks and the next word without storing it.
  bool skip_word();
  // %d: optional sign and decimal digits, clamped to the int range.
  bool read_int(int& v);
  // %f: a decimal real (optional exponent, inf, nan) parsed at single
  // precision and widened.
  bool read_real(double& v);
  bool read_float(float& v);
  // Skips blanks and returns the next character (consumed), or -1 at end.
  int next_nonblank();
  // Puts back the character that next_nonblank() consumed last.
  void unget();

  std::size_t position() const { return pos_; }

  // Where the last read looked for its token: the position after the
  // blanks that every read skips (the end of the text when none was left).
  // Format errors use it to point at the fault.
  std::size_t last_token_start() const { return last_start_; }
  // Line (from 1) that holds position pos; the end of the text counts as
  // the last line that holds a character.
  int line_at(std::size_t pos) const;
  // The whole run of non-blank characters from pos ("" at the end).
  std::string word_at(std::size_t pos) const;

  // Line-oriented reading, for the parts of a file where line breaks mean
  // something. Line numbers count from 1.
  // Line of the current reading position.
  int line_number() const;
  // True when the token read last starts its line (only blanks before it).
  bool last_word_starts_line() const;
  // Reads the rest of the current line, without its line break (which is
  // consumed). false at end of input.
  bool rest_of_line(std::string& out);

 private:
  TokenReader(std::string text, bool ok) : text_(std::move(text)), ok_(ok) {}
  void skip_blanks();
  // Length of the %f number at pos (0 when none).
  std::size_t real_length(std::size_t pos) const;

  std::string text_;
  std::size_t pos_ = 0;
  bool ok_ = true;
  bool last_consumed_ = false;
  std::size_t last_start_ = 0;
};
