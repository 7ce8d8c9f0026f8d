/*
 * Counts finished fits and shows them in the manner of the chosen mode. fit_done() updates the
 * counts and calls tick(), which decides whether a redraw or a new line is due; message() and
 * finish() write at once. The texts come from functions that take a ProgressCounts, and counts()
 * supplies one with the elapsed time filled in. finish() belongs last, as it ends the bar's line.
 */
#include "batch/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>

namespace batch {
namespace {
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Falls back to 80 columns when the stream is no terminal or reports 20 columns or fewer.
int terminal_width(std::FILE* out) {
  winsize ws{};
  if (::ioctl(::fileno(out), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20) return ws.ws_col;
  return 80;
}

std::string eta_text(const ProgressCounts& c) {
  const double rate = fit_rate(c);
  // Tested before the rate: a batch whose fits were all skipped has rate 0 and would otherwise end
  // on "?".
  if (c.done >= c.total) return "0:00";
  if (rate <= 0) return "?";
  return clock_text(static_cast<double>(c.total - c.done) / rate);
}

std::string counts_text(const ProgressCounts& c) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%zu/%zu done, %zu failed", c.done, c.total, c.failed);
  std::string s = buf;
  if (c.skipped > 0) s += ", " + std::to_string(c.skipped) + " up to date";
  std::snprintf(buf, sizeof buf, ", %.2f fits/s, ETA %s", fit_rate(c), eta_text(c).c_str());
  return s + buf;
}

}  // namespace

double fit_rate(const ProgressCounts& c) {
  // The counts are unsigned, so skipped and invalid together must not exceed done. With 10 done, 4
  // skipped and 1 invalid after 20 s, the rate is 5 / 20 = 0.25.
  const std::size_t run = c.done - c.skipped - c.invalid;
  if (run == 0 || c.elapsed_s <= 0) return 0;
  return static_cast<double>(run) / c.elapsed_s;
}

std::string clock_text(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return "?";
  // Rounded before it is split, so 59.6 s gives "1:00" and not "0:60".
  const long s = std::lround(seconds);
  char buf[40];
  if (s >= 3600) std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
  else std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

std::string bar_text(const ProgressCounts& c, int width) {
  const std::string tail = " " + counts_text(c);
  // The 2 is for the brackets. Fewer than 5 cells leave the bar out and show the counts alone.
  int cells = width - static_cast<int>(tail.size()) - 2;
  if (cells > 40) cells = 40;
  std::string s;
  if (cells >= 5) {
    // Rounds down, so the bar is full only at the end: 3 of 8 in 40 cells fills 15. `done` must
    // not exceed `total`, or the count of dots goes negative.
    const int filled = c.total == 0 ? cells : static_cast<int>(static_cast<double>(cells) * c.done / c.total);
    s = "[" + std::string(filled, '#') + std::string(cells - filled, '.') + "]";
  }
  s += tail;
  if (static_cast<int>(s.size()) > width) s.resize(width > 0 ? width : 0);
  return s;
}

std::string line_text(const ProgressCounts& c) { return "molvane-batch: " + counts_text(c); }

Progress::Mode Progress::mode_for_stderr(bool quiet) {
  if (quiet) return Mode::quiet;
  return ::isatty(::fileno(stderr)) ? Mode::bar : Mode::lines;
}

Progress::Progress(Mode mode, std::size_t total, std::FILE* out)
    : mode_(mode), out_(out), start_(Clock::now()), last_draw_(start_), last_line_(start_) {
  c_.total = total;
}

ProgressCounts Progress::counts() const {
  ProgressCounts c = c_;
  // Set in the copy only; c_.elapsed_s stays 0, so texts must be built from counts().
  c.elapsed_s = since(start_);
  return c;
}

void Progress::fit_done(bool failed, bool skipped, bool invalid) {
  ++c_.done;
  if (invalid) ++c_.invalid;
  if (failed) ++c_.failed;
  if (skipped) ++c_.skipped;
  tick();
}

void Progress::message(const std::string& text) {
  if (mode_ == Mode::quiet) return;
  // Clears the bar so the message takes its line; the bar is drawn again below it.
  if (mode_ == Mode::bar && drawn_) std::fprintf(out_, "\r\033[K");
  std::fprintf(out_, "%s\n", text.c_str());
  if (mode_ == Mode::bar) draw();
  std::fflush(out_);
}

void Progress::draw() {
  // One column is left free, since a line that wrapped could not be erased by returning to its
  // start.
  std::fprintf(out_, "\r\033[K%s", bar_text(counts(), terminal_width(out_) - 1).c_str());
  std::fflush(out_);
  drawn_ = true;
  last_draw_ = Clock::now();
}

void Progress::tick() {
  if (mode_ == Mode::bar) {
    // At most about five redraws a second, except that the last fit is shown at once.
    if (since(last_draw_) >= 0.2 || c_.done == c_.total) draw();
    return;
  }
  if (mode_ != Mode::lines || c_.total == 0) return;
  // A line at every tenth of the batch, and at least every 30 seconds.
  const std::size_t step = c_.total >= 10 ? c_.total / 10 : 1;
  // With 25 fits the step is 2. The 30-second line also needs a newly ended fit, so one long fit
  // does not repeat the same counts.
  if (c_.done >= last_line_done_ + step || (since(last_line_) >= 30 && c_.done > last_line_done_)) {
    std::fprintf(out_, "%s\n", line_text(counts()).c_str());
    std::fflush(out_);
    last_line_done_ = c_.done;
    last_line_ = Clock::now();
  }
}

void Progress::finish() {
  if (mode_ == Mode::bar) {
    draw();
    // Final counts are printed in lines mode only if the last line did not already show them.
    std::fprintf(out_, "\n");
  } else if (mode_ == Mode::lines && last_line_done_ != c_.done) {
    std::fprintf(out_, "%s\n", line_text(counts()).c_str());
  }
  std::fflush(out_);
}

}  // namespace batch
