/*
 * Scans namelist groups and the free-format numbers after them, working on one text and a
 * character offset. The group and number readers advance a local copy and store it in pos only on
 * success, so a failed call leaves the caller's position unchanged. Group words, values and end
 * words are recognised by small helpers that share the same offset. Reasons start with the line,
 * and callers add the path.
 */
#include "formats/namelist.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "formats/signal.h"

namespace {

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

void skip_space(const std::string& t, std::size_t& p) {
  while (p < t.size() && is_space(t[p])) ++p;
}

std::string at_line(const std::string& t, std::size_t p) { return "line " + std::to_string(line_of(t, p)) + ": "; }

// At p: '$' or '&' followed by END (any case), or '/'.
bool group_ends_at(const std::string& t, std::size_t p, std::size_t& after) {
  if (p < t.size() && t[p] == '/') {
    after = p + 1;
    return true;
  }
  // The end word must not run on into a longer word: "$END" matches, "$ENDING" does not. after is
  // set only on a match.
  if (p + 3 < t.size() + 0 && (t[p] == '$' || t[p] == '&') && upper(t.substr(p + 1, 3)) == "END" &&
      (p + 4 >= t.size() || !is_word_char(t[p + 4]))) {
    after = p + 4;
    return true;
  }
  return false;
}

// A value: quoted text, or everything up to a comma, the end of the line
// or the group's end word.
std::string read_value(const std::string& t, std::size_t& p) {
  std::string v;
  if (p < t.size() && (t[p] == '\'' || t[p] == '"')) {
    const char q = t[p++];
    while (p < t.size()) {
      // A doubled quote stands for one quote character, so 'a''b' reads as a'b. An unclosed quote
      // runs to the end of the text, and the group is then reported as having no $END.
      if (t[p] == q) {
        if (p + 1 < t.size() && t[p + 1] == q) {
          v += q;
          p += 2;
          continue;
        }
        ++p;
        break;
      }
      v += t[p++];
    }
    return v;
  }
  // Spaces inside an unquoted value are kept, so "1.0 2.0" stays one value and a further key on
  // the same line needs a comma before it. A '/' ends the value as well as the group.
  std::size_t after = 0;
  while (p < t.size() && t[p] != ',' && t[p] != '\n' && !group_ends_at(t, p, after)) v += t[p++];
  while (!v.empty() && is_space(v.back())) v.pop_back();
  return v;
}

}  // namespace

int line_after_space(const std::string& text, std::size_t pos) {
  skip_space(text, pos);
  return line_of(text, pos);
}

// pos is passed by value, so looking ahead does not move the caller.
bool namelist_group_follows(const std::string& text, std::size_t pos) {
  skip_space(text, pos);
  return pos + 1 < text.size() && (text[pos] == '$' || text[pos] == '&') &&
         std::isalpha(static_cast<unsigned char>(text[pos + 1]));
}

bool read_namelist_group(const std::string& t, std::size_t& pos, NamelistGroup& g, std::string& error) {
  std::size_t p = pos;
  skip_space(t, p);
  if (!namelist_group_follows(t, p)) {
    error = at_line(t, p) + "expected a namelist group ($NAME ... $END)";
    return false;
  }
  g = NamelistGroup{};
  g.line = line_of(t, p);
  ++p;
  while (p < t.size() && is_word_char(t[p])) g.name += t[p++];
  g.name = upper(g.name);
  for (;;) {
    while (p < t.size() && (is_space(t[p]) || t[p] == ',')) ++p;
    std::size_t after = 0;
    if (p >= t.size()) {
      error = "line " + std::to_string(g.line) + ": the group $" + g.name + " has no $END";
      return false;
    }
    // The end is tested before a key is read, since '$' and '/' cannot start a key.
    if (group_ends_at(t, p, after)) {
      pos = after;
      return true;
    }
    std::string key;
    const std::size_t key_at = p;
    while (p < t.size() && (is_word_char(t[p]) || t[p] == '(' || t[p] == ')')) key += t[p++];
    skip_space(t, p);
    if (key.empty() || p >= t.size() || t[p] != '=') {
      error = at_line(t, key_at) + "expected KEY=VALUE in the group $" + g.name;
      return false;
    }
    ++p;
    while (p < t.size() && (t[p] == ' ' || t[p] == '\t')) ++p;
    // A key given twice keeps its last value.
    g.values[upper(key)] = read_value(t, p);
  }
}

bool namelist_number(const std::string& value, double& v) {
  std::string s;
  for (char c : value) {
    // "1.5D-3" becomes "1.5E-3", that is 0.0015, because strtod does not know the D exponent.
    if (c == 'D' || c == 'd') c = 'E';
    if (!is_space(c)) s += c;
  }
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  // The whole string must be consumed: "1.0 2.0" is joined to "1.02.0", strtod stops at the second
  // point, and the value is rejected. v may have been overwritten even when this returns false.
  return end && *end == '\0' && std::isfinite(v);
}

bool read_free_numbers(const std::string& t, std::size_t& pos, std::vector<double>& out, std::size_t max_count,
                       std::string& error) {
  std::size_t p = pos;
  for (;;) {
    while (p < t.size() && (is_space(t[p]) || t[p] == ',')) ++p;
    if (p >= t.size() || namelist_group_follows(t, p)) break;
    const std::size_t start = p;
    while (p < t.size() && !is_space(t[p]) && t[p] != ',') ++p;
    const std::string word = t.substr(start, p - start);
    // Split touching numbers at a sign that follows a digit or a point.
    std::size_t a = 0;
    // Starting at 1 leaves a leading sign alone, and i == word.size() closes the last piece. In
    // "1.0E+00-2.0E+00" the '+' follows E and does not cut, while the '-' follows a digit and
    // does.
    for (std::size_t i = 1; i <= word.size(); ++i) {
      const bool cut = i == word.size() || ((word[i] == '-' || word[i] == '+') &&
                                            (std::isdigit(static_cast<unsigned char>(word[i - 1])) || word[i - 1] == '.'));
      if (!cut) continue;
      double v = 0;
      if (!namelist_number(word.substr(a, i - a), v)) {
        error = at_line(t, start) + "\"" + word.substr(0, 40) + "\" is not a finite number";
        return false;
      }
      if (out.size() >= max_count) {
        error = at_line(t, start) + "more numbers than the file declares";
        return false;
      }
      out.push_back(v);
      // The next piece starts at the sign itself, so -2.0E+00 stays negative.
      a = i;
    }
  }
  pos = p;
  return true;
}
