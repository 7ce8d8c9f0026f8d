// Progress of a batch on standard error: a bar redrawn in place on a
// terminal (done and failed counts, rate, time left), plain lines otherwise,
// nothing with --quiet. The texts are built by pure functions.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace batch {

struct ProgressCounts {
  std::size_t total = 0;    // fits of this run
  std::size_t done = 0;     // ended, failed ones included, skipped ones included
  std::size_t failed = 0;
  std::size_t skipped = 0;  // up to date from an earlier run
  std::size_t invalid = 0;  // bad manifest rows, never run (counted as failed too)
  double elapsed_s = 0;
};

// Fits per second of the fits run so far (skipped and invalid ones excluded), 0 when unknown.
double fit_rate(const ProgressCounts& c);
// "1:02:03", "4:05" or "?" for a time in seconds.
std::string clock_text(double seconds);
// The bar line (no line break), at most `width` characters.
std::string bar_text(const ProgressCounts& c, int width);
// A plain progress line (no line break).
std::string line_text(const ProgressCounts& c);

class Progress {
 public:
  enum class Mode { bar, lines, quiet };
  Progress(Mode mode, std::size_t total, std::FILE* out = stderr);
  // Mode for standard error: bar on a terminal, else lines.
  static Mode mode_for_stderr(bool quiet);

  void fit_done(bool failed, bool skipped, bool invalid = false);
  // A message of its own line (a failure), printed above the bar.
  void message(const std::string& text);
  // Redraws the bar when due; prints a line when due.
  void tick();
  // Final state, with a line break after the bar.
  void finish();

 private:
  ProgressCounts counts() const;
  void draw();
  Mode mode_;
  std::FILE* out_;
  ProgressCounts c_;
  std::chrono::steady_clock::time_point start_, last_draw_, last_line_;
  std::size_t last_line_done_ = 0;
  bool drawn_ = false;
};

}  // namespace batch
