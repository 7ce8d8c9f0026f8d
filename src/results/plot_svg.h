// The spectrum plot of a fit as SVG: the data's real part, the fit, each
// line and pattern, the residual offset below, a Hz axis (and a ppm axis
// with ppm decreasing to the right when the spectrometer frequency and a ppm
// reference are known), the fitted intervals shaded, the noise region
// marked, a legend that grows with the number of lines, and an overview of
// the whole spectrum. Used inline by the HTML report and as base + ".svg".
#pragma once

#include <string>

#include "results/report_data.h"

// Colours the browser test looks for.
namespace plot_colour {
constexpr const char* data = "#1a1a1a";
constexpr const char* fit = "#d62728";
constexpr const char* residual = "#4d4d4d";
constexpr const char* baseline = "#c51b7d";
constexpr const char* background = "#fbfbf6";  // plot area only
constexpr const char* fitted = "#e2ebf6";      // fitted intervals
constexpr const char* noise = "#f6e7cf";       // noise region
}  // namespace plot_colour

// A complete SVG document (standalone = with XML declaration) or an
// element for inline use; `title` heads the plot.
std::string plot_svg(const ReportData& r, const std::string& title, bool standalone);

// The standalone document of a plot made with standalone false.
std::string svg_document(const std::string& svg);

// Appends printf-formatted text to out.
void append_format(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Text with &, <, >, " and ' escaped for XML and HTML.
std::string xml_escape(const std::string& s);

// v with `digits` significant digits (%g) for an HTML cell; a dash when it
// is not finite.
std::string html_number(double v, int digits);
