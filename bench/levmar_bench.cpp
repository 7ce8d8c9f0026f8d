// Whole fits with Levenberg-Marquardt steps (algor 3) beside conjugate
// gradients (algor 2), in-process: the demo of the examples folder (its
// control file with each algorithm) and three overlapping Voigt lines at
// 2048 points (15 free parameters). Each benchmark reports the model
// evaluations of the fit and its final scaled chi-square.
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "control/load.h"
#include "core/exit_request.h"
#include "core/fit_state.h"
#include "driver/fit_run.h"
#include "io/sample_file.h"
#include "io/spectrum.h"
#include "model/fft.h"
#include "model/objective.h"

namespace {

namespace fs = std::filesystem;

struct FitFigures {
  long long evals = -1;
  double chi = 0;  // weighted chi-square after the fit (data in file units)
  int iterations = 0;
};

FitFigures fit_once(const fs::path& dir, const std::string& data, const std::string& par) {
  benchsupport::WorkingDirectory wd(dir);
  benchsupport::QuietStdout quiet;
  FitState st;
  st.path = "./";
  st.fnm = data;
  st.strtvalfnm = par;
  FitFigures out;
  try {
    MakeInitValFile(st);
    if (st.file_corrupt == 1) return out;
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
    return out;
  }
  out.evals = st.n_evals;
  out.chi = st.chi_after;
  for (const StepReport& r : st.step_reports) out.iterations += r.iterations;
  return out;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The demo's control file with its two strategy rows for one algorithm:
// algor 2 with the iteration limits it had as a conjugate-gradient demo.
std::string demo_control(int algor) {
  std::string s = read_text(fs::path(MOLVANE_EXAMPLES) / "demo.par");
  const auto a = s.find("\n@");
  const auto b = s.find("\nnumber");
  const std::string rows = algor == 3 ? "\n@ 3 2048  1  1  0  1  0  0  1  0  50  2  1  600 1400"
                                        "\n@ 3 2048  1  1  1  1  1  0  1  0  50  2  1  600 1400"
                                      : "\n@ 2 2048  1  1  0  1  0  0  1  0  100  2  1  600 1400"
                                        "\n@ 2 2048  1  1  1  1  1  0  1  0  300  2  1  600 1400";
  return s.substr(0, a) + rows + s.substr(b);
}

// Three overlapping Voigt lines at 2048 points and 1 Hz per point, noise of
// deviation 2 in each channel, a noise region of 2048 points after the
// spectrum; starts 15 % off in area, 0.6 Hz in frequency, 25 % in Gaussian
// and 20 % in Lorentzian width, 10 degrees in phase. Two strategy steps of
// at most `niter` iterations each fit every parameter over points 940..1080.
void write_voigt3(const fs::path& dir, int algor, int niter) {
  constexpr double pi = 3.14159265358979323846;
  constexpr int n = 2048;
  struct V {
    double a, f, g, p, l;  // Gaussian width in points / 1.67 (internal), Lorentzian in points
  };
  const V lines[3] = {{2000, 1000, 3.0, 20, 3.0}, {1400, 1012, 3.6, 20, 4.0}, {1000, 1025, 2.4, 20, 3.5}};
  std::vector<std::complex<double>> s(n);
  for (const V& l : lines)
    for (int k = 0; k < n; ++k) {
      const double t = static_cast<double>(k) / n;
      s[k] += std::polar(l.a * std::exp(-pi * pi * l.g * l.g * t * t - pi * l.l * t),
                         2 * pi * l.f * t + pi * l.p / 180.0);
    }
  s[0] *= 0.5;
  std::vector<double> buf(2 * n);
  for (int k = 0; k < n; ++k) {
    buf[2 * k] = s[k].real();
    buf[2 * k + 1] = s[k].imag();
  }
  std::vector<double> table(256, 0.0);
  create_lookup(table.data(), n, 1);
  four2(buf.data(), table.data(), n, 1);
  std::mt19937 gen(7u);
  std::normal_distribution<double> noise(0.0, 2.0);
  std::vector<float> samples(4 * n);
  for (int k = 0; k < 2 * n; ++k) samples[k] = static_cast<float>(buf[k] + noise(gen));
  for (int k = 2 * n; k < 4 * n; ++k) samples[k] = static_cast<float>(noise(gen));
  writege_((dir / "v3.dat").string(), samples, static_cast<int>(samples.size()));

  std::ofstream par(dir / "v3.par");
  par << "version_3\nn_pnts 2048\nnoistr 2048\nnoistp 4096\nnLines 3\nlsfcfs 0\nphi__1 0\nHz_p_p 1\n"
      << "f__tol 1.0E-10\nfit_mo 1\nverbos 0\nshowli 1\nclcerr 1\nsg_idl none\nranges 0\nignore 0\npattrn 0\n"
      << "   algor trunc  ampli  frequ  width  phase  voigt  lsfft  wtype  convo  niter  cmplx   n_int   min   max\n";
  for (int step = 0; step < 2; ++step)
    par << "@ " << algor << " 2048 1 1 1 1 1 0 1 0 " << niter << " 2 1 940 1080\n";
  par << "number       area          frequency      gausswidth        phase        lorentzwidth \n";
  auto start = [&](const V& l, int j) {
    const double v[5] = {0.85 * l.a, l.f + 0.6, 1.25 * l.g * 1.67, l.p - 10.0, 0.8 * l.l};
    return v[j];
  };
  for (int i = 0; i < 3; ++i) {
    par << i + 1;
    for (int j = 0; j < 5; ++j) par << " " << start(lines[i], j);
    par << "\n";
  }
  for (int i = 0; i < 3; ++i) {
    par << "#" << i + 1 << "\nlsffit 0\n";
    for (int j = 0; j < 5; ++j) par << "3 0 " << start(lines[i], j) << " 0 0\n";
  }
  par << "lsf_coefs\nend_of_lsf\n";
}

void report(benchmark::State& state, const FitFigures& f) {
  if (f.evals < 0) {
    state.SkipWithError("the fit did not run");
    return;
  }
  state.counters["evals"] = static_cast<double>(f.evals);
  state.counters["iterations"] = f.iterations;
  state.counters["chi2"] = f.chi;
}

// Arguments: algorithm (2 or 3).
void BM_fit_demo_algor(benchmark::State& state) {
  const int algor = static_cast<int>(state.range(0));
  benchsupport::TempDir dir;
  fs::copy_file(fs::path(MOLVANE_EXAMPLES) / "demo.dat", dir.path() / "demo.dat");
  std::ofstream(dir.path() / "demo.par") << demo_control(algor);
  FitFigures f;
  for (auto _ : state) f = fit_once(dir.path(), "demo.dat", "demo.par");
  report(state, f);
}
BENCHMARK(BM_fit_demo_algor)->ArgName("algor")->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(3);

// Arguments: algorithm, iteration limit of each of the two steps. algor 2
// with 200 (the common setting) and 5000 (run to its own convergence).
void BM_fit_voigt3(benchmark::State& state) {
  const int algor = static_cast<int>(state.range(0));
  benchsupport::TempDir dir;
  write_voigt3(dir.path(), algor, static_cast<int>(state.range(1)));
  FitFigures f;
  for (auto _ : state) f = fit_once(dir.path(), "v3.dat", "v3.par");
  report(state, f);
}
BENCHMARK(BM_fit_voigt3)
    ->ArgNames({"algor", "niter"})
    ->Args({3, 100})
    ->Args({2, 200})
    ->Args({2, 5000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
