/*
 * Turns a printf-style warning into one string that is printed, flushed and then kept in the run's
 * state.
 */
#include "core/console.h"
#include "core/warnings.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>

void report_warning(FitState& st, const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  std::va_list copy;
  // The measuring call uses up its list, so it reads a copy.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, args);
  va_end(args);
  console_printf("warning : %s\n", text.c_str());
  console_flush();
  st.warnings.push_back(std::move(text));
}
