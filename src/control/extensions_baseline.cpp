// Reading and writing the penalty word of a spline baseline.
#include "control/extensions_baseline.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

bool read_baseline_penalty(const std::string& word, BaselineSetting& b) {
  if (word == "auto") {
    b.penalty = 0;
    b.penalty_auto = 1;
    return true;
  }
  // b is written only after the checks, so -1, nan or an empty word leaves it unchanged.
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(word.c_str(), &end);
  if (word.empty() || end != word.c_str() + word.size() || errno == ERANGE || !std::isfinite(v) || !(v >= 0.0))
    return false;
  b.penalty = v;
  b.penalty_auto = 0;
  return true;
}

std::string baseline_penalty_text(const BaselineSetting& b) {
  // Tested first because auto stores a penalty of 0, which would read back as a fixed weight of 0.
  if (b.penalty_auto) return "auto";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.10g", b.penalty);
  return buf;
}
