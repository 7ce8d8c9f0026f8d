// The HTML report of a fitted run (base + ".html"): one self-contained page
// that needs neither network nor script: the spectrum plot as inline SVG,
// the parameter table with bounds and relative bounds, the fit summary, the
// strategy steps and the warnings, with print rules for A4.
#pragma once

#include <string>

#include "core/fit_state.h"
#include "results/report_data.h"
#include "results/summary_json.h"

// The page; `svg` is the plot made by plot_svg(r, ..., false), shown inline.
std::string report_html_text(const FitState& st, const ReportData& r, const RunFacts& facts, const std::string& svg);
