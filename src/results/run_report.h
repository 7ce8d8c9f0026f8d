// The summaries written after every fitted run: base + ".json" always, and
// unless MOLVANE_NO_REPORT is set to 1 in the environment, the HTML report
// base + ".html" and the standalone plot base + ".svg", all in the data
// directory beside the other result files.
#pragma once

#include <chrono>
#include <string>

#include "core/fit_state.h"

// Started when the fit run starts; the summary reports the time since.
class RunClock {
 public:
  RunClock() : start_(std::chrono::steady_clock::now()) {}
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// True when the environment turns the HTML report and SVG plot off
// (MOLVANE_NO_REPORT set to anything but "" and "0").
bool report_turned_off();

// Writes the summaries of the finished fit in st; `quality` is the fit
// quality number. A file that cannot be written is reported and the run
// goes on.
void write_run_report(FitState& st, const RunClock& clock, double quality);
