// The report's pieces on their own: the plot's orientation (ppm decreasing
// to the right), a report without spectra, escaping of user text, and the
// data gathered from a fit state without any spectrum.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "results/plot_svg.h"
#include "results/report_data.h"
#include "results/report_html.h"

namespace {

// One line with its peak at point `peak` of 1024, shown over points 100 to 900.
ReportData one_peak(int peak, bool ppm) {
  ReportData r;
  r.points = 1024;
  r.hz_per_point = 2.0;
  r.ppm_known = ppm;
  r.ppm_per_hz = 1.0 / 123.2;
  r.ppm_at_zero_hz = 0.0;
  ReportLine L;
  L.number = 1;
  L.name = "NAA";
  L.type = 2;
  r.lines.push_back(L);
  std::vector<double> s(1024);
  for (int k = 0; k < 1024; ++k) s[k] = 100.0 / (1.0 + (k - peak) * (k - peak) / 4.0);
  r.line_spectra = {s};
  r.data = s;
  r.fit = s;
  r.residual.assign(1024, 0.0);
  r.fitted_intervals = {{100, 900}};
  r.noise_first = 950;
  r.noise_last = 1023;
  return r;
}

double label_x(const std::string& svg) {
  const std::string key = "class=\"peak-label\" x=\"";
  const std::size_t at = svg.find(key);
  EXPECT_NE(at, std::string::npos);
  return at == std::string::npos ? -1 : std::stod(svg.substr(at + key.size()));
}

}  // namespace

TEST(ReportPlot, PpmDecreasesToTheRightAndHzIncreasesWithoutIt) {
  // Plot area from x 78 to 978; point 800 lies in the right part of 100..900.
  const double hz_only = label_x(plot_svg(one_peak(800, false), "t", false));
  const double with_ppm = label_x(plot_svg(one_peak(800, true), "t", false));
  EXPECT_GT(hz_only, 78 + 0.8 * 900);
  EXPECT_LT(with_ppm, 78 + 0.2 * 900);
  EXPECT_NEAR(hz_only + with_ppm, 2 * 78 + 900, 1.0);  // mirror images
  EXPECT_NE(plot_svg(one_peak(800, true), "t", false).find("chemical shift [ppm]"), std::string::npos);
  EXPECT_EQ(plot_svg(one_peak(800, false), "t", false).find("chemical shift [ppm]"), std::string::npos);
}

// A ppm reference far from 0 (a typing slip such as 1e17 for 1.7): the
// ticks' step is below the spacing of doubles there, and the plot must
// still come back, with a bounded number of ticks.
TEST(ReportPlot, AFarPpmReferenceEndsWithFewTicks) {
  for (double at_zero : {1e17, -1e17, 1e300}) {
    ReportData r = one_peak(500, true);
    r.ppm_at_zero_hz = at_zero;
    const std::string svg = plot_svg(r, "t", false);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n") << at_zero;
    std::size_t lines = 0;
    for (std::size_t at = svg.find("stroke=\"#666\""); at != std::string::npos; at = svg.find("stroke=\"#666\"", at + 1))
      ++lines;
    EXPECT_LT(lines, 200u) << at_zero;
  }
}

TEST(ReportPlot, AReportWithoutSpectraIsStillAPage) {
  ReportData r;
  const std::string svg = plot_svg(r, "empty", false);
  EXPECT_EQ(svg.rfind("<svg", 0), 0u);
  EXPECT_NE(svg.find("no spectrum to show"), std::string::npos);
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
  EXPECT_EQ(svg_document(svg).rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg", 0), 0u);
  FitState st;
  const std::string html = report_html_text(st, r, RunFacts{}, svg);
  EXPECT_NE(html.find("no step reported"), std::string::npos);
  EXPECT_EQ(html.substr(html.size() - 8), "</html>\n");
}

TEST(ReportPlot, UserTextIsEscaped) {
  EXPECT_EQ(xml_escape("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&#39;");
  ReportData r = one_peak(500, false);
  r.lines[0].name = "<script>x</script>";
  const std::string svg = plot_svg(r, "t & t", false);
  EXPECT_EQ(svg.find("<script"), std::string::npos);
  EXPECT_NE(svg.find("&lt;script&gt;x&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(svg.find("t &amp; t"), std::string::npos);
}

TEST(ReportData, AFitStateWithoutSpectraGivesAnEmptyReport) {
  FitState st;
  const ReportData r = gather_report(st, 1.0);
  EXPECT_TRUE(r.lines.empty());
  EXPECT_TRUE(r.data.empty());
  EXPECT_EQ(r.largest_line, 0);
  EXPECT_TRUE(std::isnan(r.snr));
  EXPECT_TRUE(std::isnan(r.fwhm_hz));
}
