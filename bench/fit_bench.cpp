// Whole fits, run in-process the way the program runs them (control file,
// arrays and FFT table, starting model, spectrum, unit weights, fit run):
// the demo of the examples folder, and synthetic spectra of Lorentzian
// lines for the growth of a fit's cost with the number of points and with
// the number of lines. Each benchmark reports the objective evaluations of
// one fit (st.n_evals) and the time per evaluation.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "control/load.h"
#include "core/exit_request.h"
#include "driver/fit_run.h"
#include "core/fit_state.h"
#include "io/sample_file.h"
#include "io/spectrum.h"
#include "model/fft.h"
#include "model/objective.h"

namespace {

namespace fs = std::filesystem;

// One fit of dir/data with control file dir/par, in dir (the result files
// land there). Returns the objective evaluations the fit made. reuse false:
// the model keeps nothing from one evaluation to the next (the plain
// computation, same results).
long long fit_in(const fs::path& dir, const std::string& data, const std::string& par, bool reuse = true) {
  benchsupport::WorkingDirectory wd(dir);
  benchsupport::QuietStdout quiet;
  FitState st;
  st.mws.reuse = reuse;
  st.path = "./";
  st.fnm = data;
  st.strtvalfnm = par;
  try {
    MakeInitValFile(st);
    if (st.file_corrupt == 1) return -1;
    allocate_memory(st);
    create_lookup(st.lookup.data(), st.ap, 1);
    ParToSignal(st, st.par, st.yre.data(), st.yim.data());
    st.sdffnm = st.fnm;
    InputSpectrumToFit(st);
    st.wre.assign(st.wre.size(), 1.0);
    st.wim.assign(st.wim.size(), 1.0);
    st.n_evals = 0;
    FitSpectrum(st);
  } catch (const ExitRequest&) {
    return -1;
  }
  return st.n_evals;
}

void report(benchmark::State& state, long long evals) {
  if (evals < 0) {
    state.SkipWithError("the fit did not run");
    return;
  }
  state.counters["evals"] = static_cast<double>(evals);
  // Seconds per evaluation, averaged over the fit (model plus everything
  // else the fit does).
  state.counters["s_per_eval"] =
      benchmark::Counter(static_cast<double>(evals) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_fit_demo(benchmark::State& state) {
  benchsupport::TempDir dir;
  fs::copy_file(fs::path(MOLVANE_EXAMPLES) / "demo.dat", dir.path() / "demo.dat");
  fs::copy_file(fs::path(MOLVANE_EXAMPLES) / "demo.par", dir.path() / "demo.par");
  long long evals = 0;
  for (auto _ : state) evals = fit_in(dir.path(), "demo.dat", "demo.par");
  report(state, evals);
}
BENCHMARK(BM_fit_demo)->Unit(benchmark::kMillisecond)->Iterations(3);

// The demo as conjugate-gradient steps (algor 2, niter 100 and 300: the
// demo's control file as it was before it moved to algor 3), with
// (reuse 1) and without (reuse 0) the spectra and decays kept between
// evaluations: what keeping them saves, in the same run.
void BM_fit_demo_cg(benchmark::State& state) {
  benchsupport::TempDir dir;
  fs::copy_file(fs::path(MOLVANE_EXAMPLES) / "demo.dat", dir.path() / "demo.dat");
  std::ifstream in(fs::path(MOLVANE_EXAMPLES) / "demo.par");
  std::ofstream out(dir.path() / "demo.par");
  int step = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("@ ", 0) == 0) {
      // "@ 3 ... 50 ..." to "@ 2 ... 100 ..." for step 1, 300 for step 2
      line[2] = '2';
      const auto at = line.find("  50  ");
      if (at != std::string::npos) line.replace(at, 6, step++ == 0 ? "  100  " : "  300  ");
    }
    out << line << "\n";
  }
  out.close();
  long long evals = 0;
  for (auto _ : state) evals = fit_in(dir.path(), "demo.dat", "demo.par", state.range(0) != 0);
  report(state, evals);
}
BENCHMARK(BM_fit_demo_cg)->ArgName("reuse")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// A synthetic case: `lines` Lorentzian lines spread over the middle of n
// points, noise of deviation 1 everywhere, the last eighth of the points as
// the noise region; the starting values are off the truth by half a point
// in frequency, 20 % in width and 10 % in area. One strategy step fits
// areas, frequencies, phases and widths with at most 60 iterations.
void write_synthetic(const fs::path& dir, int n, int lines) {
  constexpr double pi = 3.14159265358979323846;
  const int lo = n / 8, hi = n - n / 4;
  std::vector<double> area(lines), freq(lines), width(lines);
  for (int i = 0; i < lines; ++i) {
    area[i] = 400.0 + 50.0 * (i % 5);
    freq[i] = lo + (hi - lo) * (i + 0.5) / lines + 0.25;
    width[i] = 3.0 + 0.5 * (i % 3);
  }
  // Time signal of the lines, point 0 halved, to spectrum (1/n scaled).
  std::vector<double> buf(2 * static_cast<std::size_t>(n), 0.0);
  for (int i = 0; i < lines; ++i)
    for (int k = 0; k < n; ++k) {
      const double t = static_cast<double>(k) / n;
      const double env = area[i] * std::exp(-pi * width[i] * t);
      buf[2 * k] += env * std::cos(2 * pi * freq[i] * t);
      buf[2 * k + 1] += env * std::sin(2 * pi * freq[i] * t);
    }
  buf[0] *= 0.5;
  buf[1] *= 0.5;
  std::vector<double> table(256, 0.0);
  create_lookup(table.data(), n, 1);
  four2(buf.data(), table.data(), n, 1);
  std::mt19937 gen(12345u);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<float> samples(2 * static_cast<std::size_t>(n));
  for (std::size_t k = 0; k < samples.size(); ++k) samples[k] = static_cast<float>(buf[k] + noise(gen));
  writege_((dir / "syn.dat").string(), samples, static_cast<int>(samples.size()));

  std::ofstream par(dir / "syn.par");
  par << "version_3\nn_pnts " << n << "\nnoistr " << n - n / 8 << "\nnoistp " << n << "\nnLines " << lines
      << "\nlsfcfs 0\nphi__1 0\nHz_p_p 1\nf__tol 1.0E-10\nfit_mo 1\nverbos 0\nshowli 1\nclcerr 1\n"
      << "sg_idl none\nranges 0\nignore 0\npattrn 0\n"
      << "   algor trunc  ampli  frequ  width  phase  voigt  lsfft  wtype  convo  niter  cmplx   n_int   min   max\n"
      << "@ 2 " << n << "  1  1  0  1  1  0  1  0  60  2  1  " << lo - n / 16 << " " << hi + n / 16 << "\n"
      << "number       area          frequency      gausswidth        phase        lorentzwidth \n";
  for (int i = 0; i < lines; ++i)
    par << i + 1 << " " << 0.9 * area[i] << " " << freq[i] + 0.5 << " 0 0 " << 1.2 * width[i] << "\n";
  for (int i = 0; i < lines; ++i) {
    par << "#" << i + 1 << "\nlsffit 0\n";
    par << "2 0 " << 0.9 * area[i] << " 0 0\n2 0 " << freq[i] + 0.5 << " 0 0\n2 0 0 0 0\n2 0 0 0 0\n2 0 "
        << 1.2 * width[i] << " 0 0\n";
  }
  par << "lsf_coefs\nend_of_lsf\n";
}

void BM_fit_synthetic(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int lines = static_cast<int>(state.range(1));
  benchsupport::TempDir dir;
  write_synthetic(dir.path(), n, lines);
  long long evals = 0;
  for (auto _ : state) evals = fit_in(dir.path(), "syn.dat", "syn.par");
  report(state, evals);
}
// Against the number of points, six lines.
BENCHMARK(BM_fit_synthetic)
    ->ArgNames({"N", "lines"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Args({512, 6})
    ->Args({1024, 6})
    ->Args({2048, 6})
    ->Args({4096, 6})
    ->Args({8192, 6})
    ->Args({16384, 6});
// Against the number of lines, 2048 points.
BENCHMARK(BM_fit_synthetic)
    ->ArgNames({"N", "lines"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Args({2048, 1})
    ->Args({2048, 2})
    ->Args({2048, 5})
    ->Args({2048, 10})
    ->Args({2048, 20})
    ->Args({2048, 40});

}  // namespace
