// The JSON summary of a fitted run (base + ".json"), for scripts and batch
// tables: program version, run, inputs, acquisition, noise, strategy steps,
// every line with its five parameters (value, unit, status, 1-sigma and
// 2-sigma bound, relative bound) and the figures of merit, SNR and linewidth
// with their definitions. Schema: docs/summary-json.md. The only unit that
// uses the JSON library.
#pragma once

#include <string>

#include "core/fit_state.h"
#include "results/report_data.h"

// What the summary says about the run besides the fit state.
struct RunFacts {
  std::string date;        // local time, ISO 8601
  double wall_time_s = 0;  // from the start of the fit run to the summary
};

// The summary as JSON text (indented, ends with a newline).
std::string summary_json_text(const FitState& st, const ReportData& r, const RunFacts& facts);

// Local time of now in ISO 8601 with its UTC offset, e.g. 2026-12-18T19:05:00+0100.
std::string iso_local_time();
