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
  fs::copy_file(fs::path(MOLVANE_EXAMPLES) / "demo_water.dat", dir.path() / "demo_water.dat");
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

// A basis-set fit of a brain-like 1H spectrum: 22 metabolite patterns
// (parametric .pat files of singlets and simplified multiplets) on a broad
// macromolecule hump and an offset, 2048 points at 1 Hz per point and
// 123.2 MHz, a first-order phase of 20 degrees. Every pattern's area is
// free, and either its own shift (shifts 0) or one common shift (shifts 1);
// its phase and extra Lorentzian width follow pattern 1. Algorithm 2 fits
// it as today (no baseline, phi_1 known); algorithm 3 with a cubic-spline
// baseline and a fitted phi_1. All in one run.
struct BasisMetabolite {
  const char* name;
  double area;
  std::vector<std::pair<double, double>> lines;  // ppm, protons
};

const std::vector<BasisMetabolite>& basis_set() {
  static const std::vector<BasisMetabolite> set = {
      {"ala", 0.5, {{1.47, 3}, {3.78, 1}}},
      {"asc", 1.0, {{4.49, 1}, {4.00, 1}, {3.72, 2}}},
      {"asp", 1.5, {{3.89, 1}, {2.80, 1}, {2.65, 1}}},
      {"cr", 4.0, {{3.03, 3}, {3.91, 2}}},
      {"pcr", 3.5, {{3.03, 3}, {3.93, 2}}},
      {"gaba", 1.2, {{3.01, 2}, {1.89, 2}, {2.28, 2}}},
      {"glc", 1.0, {{5.22, 1}, {3.52, 1}, {3.70, 2}, {3.40, 2}, {3.82, 1}}},
      {"gln", 3.0, {{3.75, 1}, {2.13, 2}, {2.44, 2}}},
      {"glu", 9.0, {{3.74, 1}, {2.04, 1}, {2.12, 1}, {2.34, 2}}},
      {"gpc", 0.6, {{3.21, 9}, {4.31, 2}, {3.66, 2}, {3.91, 2}}},
      {"pch", 0.4, {{3.21, 9}, {4.28, 2}, {3.64, 2}}},
      {"gsh", 1.5, {{3.77, 1}, {2.15, 2}, {2.55, 2}, {4.56, 1}, {2.93, 2}}},
      {"ins", 6.0, {{3.52, 2}, {3.61, 2}, {3.27, 1}, {4.05, 1}}},
      {"lac", 0.6, {{1.31, 3}, {4.10, 1}}},
      {"naa", 12.0, {{2.01, 3}, {2.49, 1}, {2.67, 1}, {4.38, 1}}},
      {"naag", 1.5, {{2.04, 3}, {2.18, 2}, {1.88, 2}, {2.72, 2}, {4.61, 1}}},
      {"pe", 1.5, {{3.98, 2}, {3.22, 2}}},
      {"sins", 0.3, {{3.34, 6}}},
      {"tau", 1.5, {{3.25, 2}, {3.42, 2}}},
      {"cho", 0.2, {{3.19, 9}, {4.05, 2}, {3.50, 2}}},
      {"gly", 1.0, {{3.55, 2}}},
      {"ser", 0.8, {{3.84, 2}, {3.94, 1}}},
  };
  return set;
}

void write_basis_case(const fs::path& dir, bool common_shift) {
  constexpr double pi = 3.14159265358979323846;
  constexpr int n = 2048;
  constexpr double mhz = 123.2, phi1 = 20.0, lw_pattern = 2.0, lw_extra = 3.0, p0 = 15.0;
  auto hz = [](double ppm) { return 1024.0 + (ppm - 4.7) * mhz; };
  const auto& set = basis_set();
  std::vector<double> buf(2 * static_cast<std::size_t>(n), 0.0);
  auto add = [&](double A, double f, double G, double L) {
    for (int k = 0; k < n; ++k) {
      const double t = (k + phi1 / 360.0) / n;
      const double env = A * std::exp(-pi * pi * G * G * t * t - pi * L * t);
      const double ph = 2 * pi * f * t + pi * p0 / 180.0;
      buf[2 * k] += env * std::cos(ph);
      buf[2 * k + 1] += env * std::sin(ph);
    }
  };
  for (const auto& m : set) {
    std::ofstream pat(dir / (std::string(m.name) + ".pat"));
    pat << "start_pattern\nnumber_of_lines " << m.lines.size()
        << "\nparameters\nname line_type area frequency gauss_width zero_phase lorentz_width\n";
    int j = 0;
    for (const auto& [ppm, protons] : m.lines) {
      pat << "l" << ++j << " lorentz " << protons << " " << hz(ppm) << " 0 " << lw_pattern << "\n";
      add(m.area * protons, hz(ppm), 0.0, lw_pattern + lw_extra);
    }
    pat << "end_of_pattern\n";
  }
  const double hump[][3] = {{0.90, 25, 10}, {1.21, 30, 9}, {1.39, 30, 8}, {1.67, 35, 5},
                            {2.01, 40, 9},  {2.26, 35, 5}, {3.00, 45, 5}};
  for (const auto& h : hump) add(h[2], hz(h[0]), h[1] / 1.67, 0.0);
  buf[0] *= 0.5;
  buf[1] *= 0.5;
  std::vector<double> table(256, 0.0);
  create_lookup(table.data(), n, 1);
  four2(buf.data(), table.data(), n, 1);
  std::mt19937 gen(2026u);
  std::normal_distribution<double> noise(0.0, 0.03);
  std::vector<float> samples(2 * static_cast<std::size_t>(n));
  for (std::size_t k = 0; k < samples.size(); ++k)
    samples[k] = static_cast<float>(buf[k] + (k % 2 ? -0.010 : 0.015) + noise(gen));
  writege_((dir / "basis.dat").string(), samples, static_cast<int>(samples.size()));

  const int lo = static_cast<int>(hz(0.2)), hi = static_cast<int>(hz(4.2));
  for (int algor : {2, 3}) {
    std::ofstream par(dir / ("basis" + std::to_string(algor) + ".par"));
    par << "version_3\nn_pnts " << n << "\nnoistr 1615\nnoistp 1865\nnLines 0\nlsfcfs 0\nphi__1 "
        << (algor == 2 ? phi1 : 0.0) << "\nHz_p_p 1\nf__tol 1.0E-10\nfit_mo 1\nverbos 0\nshowli 1\nclcerr 1\n"
        << "sg_idl none\nranges 0\nignore 0\npattrn " << set.size() << "\n";
    for (const auto& m : set) par << m.name << ".pat\n";
    par << "   algor trunc  ampli  frequ  width  phase  voigt  lsfft  wtype  convo  niter  cmplx   n_int   min   max\n"
        << "@ " << algor << " " << n << "  1  1  1  1  1  0  1  0  200  2  1  " << lo << " " << hi << "\n"
        << "number       area          frequency      gausswidth        phase        lorentzwidth \n";
    for (std::size_t i = 0; i < set.size(); ++i) par << i + 1 << " " << 0.8 * set[i].area << " 0 0 0 2\n";
    for (std::size_t i = 0; i < set.size(); ++i) {
      const int link = i == 0 ? 0 : 1;
      par << "#" << i + 1 << "\nlsffit 0\n4 0 " << 0.8 * set[i].area << " 0 0\n4 " << (common_shift ? link : 0)
          << " 0 0 0\n4 " << i + 1
          << " 0 0 0\n4 " << link << " 0 0 0\n4 " << link << " 2 0 0\n";
    }
    par << "lsf_coefs\nend_of_lsf\n";
    if (algor == 3)
      par << "begin_extensions\nspectrometer_mhz 123.2\nppm_reference 1024 4.7\n"
          << "baseline 1 spline 0.15 ppm 1.0\nfit_phi1 1\nend_extensions\n";
  }
}

void BM_fit_basis_set(benchmark::State& state) {
  const int algor = static_cast<int>(state.range(0));
  benchsupport::TempDir dir;
  write_basis_case(dir.path(), state.range(1) == 1);
  long long evals = 0;
  for (auto _ : state) evals = fit_in(dir.path(), "basis.dat", "basis" + std::to_string(algor) + ".par");
  report(state, evals);
}
BENCHMARK(BM_fit_basis_set)
    ->ArgNames({"algor", "shifts"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Args({2, 0})
    ->Args({3, 0})
    ->Args({2, 1})
    ->Args({3, 1});

}  // namespace
