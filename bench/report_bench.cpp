// Cost of the run summaries against the fit they summarise: the demo fit
// in-process with the HTML report and SVG plot turned off (the JSON summary
// is still written), and the summaries of that fit alone, together and
// piece by piece (gathering the report data with its line spectra, the JSON
// text, the HTML text, the SVG text). docs/PERFORMANCE.md holds the ratio.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_support.h"
#include "control/load.h"
#include "core/exit_request.h"
#include "core/fit_state.h"
#include "driver/fit_run.h"
#include "io/spectrum.h"
#include "model/fft.h"
#include "model/objective.h"
#include "results/plot_svg.h"
#include "results/report_data.h"
#include "results/report_html.h"
#include "results/run_report.h"
#include "results/summary_json.h"

namespace {

namespace fs = std::filesystem;

// The demo fit in dir, without HTML and SVG; returns its fit state.
std::unique_ptr<FitState> demo_fit(const fs::path& dir) {
  benchsupport::WorkingDirectory wd(dir);
  benchsupport::QuietStdout quiet;
  auto st = std::make_unique<FitState>();
  st->path = "./";
  st->fnm = "demo.dat";
  st->strtvalfnm = "demo.par";
  setenv("MOLVANE_NO_REPORT", "1", 1);
  try {
    MakeInitValFile(*st);
    allocate_memory(*st);
    create_lookup(st->lookup.data(), st->ap, 1);
    ParToSignal(*st, st->par, st->yre.data(), st->yim.data());
    st->sdffnm = st->fnm;
    InputSpectrumToFit(*st);
    st->wre.assign(st->wre.size(), 1.0);
    st->wim.assign(st->wim.size(), 1.0);
    FitSpectrum(*st);
  } catch (const ExitRequest&) {
    st.reset();
  }
  unsetenv("MOLVANE_NO_REPORT");
  return st;
}

struct DemoDir {
  benchsupport::TempDir dir;
  DemoDir() {
    fs::copy_file(fs::path(MOLVANE_EXAMPLES) / "demo.dat", dir.path() / "demo.dat");
    fs::copy_file(fs::path(MOLVANE_EXAMPLES) / "demo.par", dir.path() / "demo.par");
  }
};

void BM_fit_demo_json_only(benchmark::State& state) {
  DemoDir d;
  for (auto _ : state) benchmark::DoNotOptimize(demo_fit(d.dir.path()));
}
BENCHMARK(BM_fit_demo_json_only)->Unit(benchmark::kMillisecond)->Iterations(3);

// Everything write_run_report does: data, JSON, HTML and SVG, three files.
void BM_report_all_files(benchmark::State& state) {
  DemoDir d;
  auto st = demo_fit(d.dir.path());
  if (!st) return state.SkipWithError("the fit did not run");
  benchsupport::WorkingDirectory wd(d.dir.path());
  const RunClock clock;
  for (auto _ : state) write_run_report(*st, clock, 1.0);
  state.counters["bytes"] = static_cast<double>(fs::file_size(d.dir.path() / "demo.dat.html") +
                                                fs::file_size(d.dir.path() / "demo.dat.svg") +
                                                fs::file_size(d.dir.path() / "demo.dat.json"));
}
BENCHMARK(BM_report_all_files)->Unit(benchmark::kMillisecond);

void BM_report_pieces(benchmark::State& state) {
  DemoDir d;
  auto st = demo_fit(d.dir.path());
  if (!st) return state.SkipWithError("the fit did not run");
  const ReportData r = gather_report(*st, 1.0);
  const RunFacts facts{"2026-12-18T19:00:00+0000", 1.0};
  const std::string svg = plot_svg(r, "demo", false);
  std::size_t n = 0;
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0: n = gather_report(*st, 1.0).data.size(); break;
      case 1: n = summary_json_text(*st, r, facts).size(); break;
      case 2: n = report_html_text(*st, r, facts, svg).size(); break;
      default: n = plot_svg(r, "demo", true).size(); break;
    }
    benchmark::DoNotOptimize(n);
  }
  static const char* const names[] = {"gather", "json", "html (plot made)", "svg"};
  state.SetLabel(names[std::min<long>(state.range(0), 3)]);
}
BENCHMARK(BM_report_pieces)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace
