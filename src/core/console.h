// The program's console: every message of a run is printed through
// console_printf, which goes to stdout, or, while a ConsoleCapture is
// installed on the calling thread, into that capture's text, so that a fit
// run inside another program prints nothing and keeps its log.
#pragma once

#include <string>

// printf to the thread's console; returns what printf would.
int console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// fflush(stdout) unless the thread's console is captured.
void console_flush();

// Captures the calling thread's console for the lifetime of the scope
// (restoring whatever was installed before).
class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string* previous_;
};
