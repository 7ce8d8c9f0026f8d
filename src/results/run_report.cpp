#include "results/run_report.h"

#include <cstdio>
#include <cstdlib>

#include "core/atomic_file.h"
#include "core/console.h"
#include "results/plot_svg.h"
#include "results/report_data.h"
#include "results/report_html.h"
#include "results/summary_json.h"

namespace {

// Writes text whole or not at all (AtomicFile: a temporary beside `name`,
// renamed when complete); a failure is reported and counted, so that the
// run ends with status 1.
void write_text_file(const std::string& name, const std::string& text) {
  AtomicFile out(name, "wb");
  if (!out) {
    console_printf("Could not open output file : %s\n", name.c_str());
    return;
  }
  if (std::fwrite(text.data(), 1, text.size(), out.get()) != text.size()) {
    out.fail("a write failed");
    return;
  }
  out.commit();
}

}  // namespace

bool report_turned_off() {
  const char* v = std::getenv("MOLVANE_NO_REPORT");
  return v != nullptr && v[0] != '\0' && !(v[0] == '0' && v[1] == '\0');
}

void write_run_report(FitState& st, const RunClock& clock, double quality) {
  const RunClock own;
  const ReportData r = gather_report(st, quality);
  RunFacts facts;
  facts.date = iso_local_time();
  facts.wall_time_s = clock.seconds();
  const std::string base = st.path + st.fnm;
  write_text_file(base + ".json", summary_json_text(st, r, facts));
  if (!report_turned_off()) {
    // One plot for both files: inline in the page, and standalone.
    const std::string svg = plot_svg(r, st.fnm + ": data, fit, lines and residual", false);
    write_text_file(base + ".html", report_html_text(st, r, facts, svg));
    write_text_file(base + ".svg", svg_document(svg));
  }
  if (st.verbose > 2) console_printf("Summary and report files written in %.3f s\n", own.seconds());
}
