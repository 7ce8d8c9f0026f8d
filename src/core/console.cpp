/*
 * Sends formatted messages to stdout or to the string the thread's pointer names. Each capture
 * saves the pointer it finds and puts it back when destroyed, so nested captures must end in
 * reverse order.
 */
#include "core/console.h"

#include <cstdarg>
#include <cstdio>

namespace {
thread_local std::string* captured = nullptr;
}

int console_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = 0;
  if (captured == nullptr) {
    n = std::vprintf(format, args);
  } else {
    va_list again;
    // The first formatting uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    char small[512];
    n = std::vsnprintf(small, sizeof small, format, args);
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
      captured->append(small, static_cast<std::size_t>(n));
    } else if (n > 0) {
      // A 600-character message overflows small: the text grows by 601 to hold the terminating
      // null, then drops that one character.
      const std::size_t at = captured->size();
      captured->resize(at + static_cast<std::size_t>(n) + 1);
      std::vsnprintf(captured->data() + at, static_cast<std::size_t>(n) + 1, format, again);
      captured->resize(at + static_cast<std::size_t>(n));
    }
    va_end(again);
  }
  va_end(args);
  return n;
}

void console_flush() {
  if (captured == nullptr) std::fflush(stdout);
}

ConsoleCapture::ConsoleCapture() : previous_(captured) { captured = &text_; }

ConsoleCapture::~ConsoleCapture() { captured = previous_; }
