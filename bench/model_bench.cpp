// Benchmarks of the model's hot paths on 2048 points: a full objective
// evaluation and the incremental one that the numerical gradient uses (1 to
// 40 free lines), the gradient itself, one conjugate-gradient iteration and
// the Cramer-Rao bounds, whose evaluations are counted.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

#include "bench_support.h"
#include "core/fit_state.h"
#include "errors/crlb.h"
#include "minimize/frprmn.h"
#include "minimize/gradient.h"
#include "model/fft.h"
#include "model/objective.h"

namespace {

// A fit state of 2048 points with `lines` free lines of the given type,
// spread over the spectrum, and a measured spectrum to compare against.
FitState bench_state(int lines, int type) {
  FitState st;
  st.ap = 2048;
  st.nLines = lines;
  st.npar = 5 * lines;
  st.td_ap_trunc = st.ap;
  st.verbose = 0;
  allocate_parameter_arrays(st);
  allocate_memory(st);
  create_lookup(st.lookup.data(), st.ap, 1);
  for (int i = 1; i <= lines; ++i) {
    for (int j = 0; j < 5; ++j) st.fixpar[static_cast<std::size_t>(par_index(i, j))].type = type;
    st.par[static_cast<std::size_t>(par_index(i, off::area))] = 1.0 + 0.1 * i;
    st.par[static_cast<std::size_t>(par_index(i, off::freq))] = -900.0 + 45.0 * i;
    st.par[static_cast<std::size_t>(par_index(i, off::gwidth))] = 3.0;
    st.par[static_cast<std::size_t>(par_index(i, off::phase))] = 2.0 * i;
    st.par[static_cast<std::size_t>(par_index(i, off::lwidth))] = 4.0;
  }
  for (int k = 0; k < st.ap; ++k) {
    st.xre[static_cast<std::size_t>(k)] = std::cos(0.01 * k);
    st.xim[static_cast<std::size_t>(k)] = std::sin(0.01 * k);
  }
  std::fill(st.wre.begin(), st.wre.end(), 1.0);
  std::fill(st.wim.begin(), st.wim.end(), 1.0);
  st.spec = 1;
  std::vector<double> v = st.par;
  fnc(st, v);  // model of par_copy in yre, yim; workspace sized
  return st;
}

void BM_fnc_full(benchmark::State& state) {
  FitState st = bench_state(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::vector<double> v = st.par;
  for (auto _ : state) benchmark::DoNotOptimize(fnc(st, v));
}
BENCHMARK(BM_fnc_full)
    ->ArgNames({"lines", "type"})
    ->Args({1, ltype::lorentz})
    ->Args({2, ltype::lorentz})
    ->Args({10, ltype::lorentz})
    ->Args({40, ltype::lorentz})
    ->Args({40, ltype::voigt});

// One gradient-style evaluation: a parameter of the middle line moves and
// the model is updated incrementally. A free line is always recomputed (old
// spectrum out, new one in), so repeating the same step costs the same each
// time and needs no restore.
void BM_fnc_incremental(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  FitState st = bench_state(lines, static_cast<int>(state.range(1)));
  const int L = (lines + 1) / 2;
  std::vector<double> v = st.par;
  v[static_cast<std::size_t>(par_index(L, off::freq))] += 1e-3;
  st.single_line = L;
  for (auto _ : state) benchmark::DoNotOptimize(fnc(st, v));
}
BENCHMARK(BM_fnc_incremental)
    ->ArgNames({"lines", "type"})
    ->Args({1, ltype::lorentz})
    ->Args({2, ltype::lorentz})
    ->Args({10, ltype::lorentz})
    ->Args({40, ltype::lorentz})
    ->Args({40, ltype::voigt});

// The fit state above with the step's groups switched on (areas,
// frequencies, phases, Lorentzian widths: 4 free parameters a line) and
// noise statistics for the bounds.
FitState fitting_state(int lines) {
  FitState st = bench_state(lines, ltype::lorentz);
  st.amp_fit = st.freq_fit = st.phase_fit = st.voigt_fit = 1;
  st.width_fit = 0;
  st.complex = 2;
  st.sigma = 1.0;
  st.h_cur_range = st.ap;
  st.scalefactor = 1.0;
  st.errpar.assign(st.par.size(), 0.0);
  for (int i = 1; i <= lines; ++i) st.fixpar[static_cast<std::size_t>(par_index(i, off::gwidth))].link = i;
  return st;
}

// Repeats the numerical gradient of st at its parameters. Argument 1
// (reuse) 0: nothing kept from probe to probe (the plain computation).
void time_gradient(benchmark::State& state, FitState& st) {
  st.mws.reuse = state.range(1) != 0;
  std::vector<double> p = st.par, grad(p.size(), 0.0);
  const double fp = fnc(st, p);
  const long long before = st.n_evals;
  for (auto _ : state) {
    dfnc(st, fp, p, grad);
    benchmark::DoNotOptimize(grad.data());
  }
  state.counters["evals"] = static_cast<double>(st.n_evals - before) / static_cast<double>(state.iterations());
}

// One numerical gradient: one incremental evaluation per free parameter.
void BM_dfnc(benchmark::State& state) {
  FitState st = fitting_state(static_cast<int>(state.range(0)));
  time_gradient(state, st);
}
BENCHMARK(BM_dfnc)
    ->ArgNames({"lines", "reuse"})
    ->ArgsProduct({{1, 10, 40}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The gradient of a model with ties: Voigt lines, every second one
// following the line before in phase and Lorentzian width (as the demo's
// lines do), all five groups on.
void BM_dfnc_tied(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  FitState st = bench_state(lines, ltype::voigt);
  st.amp_fit = st.freq_fit = st.width_fit = st.phase_fit = st.voigt_fit = 1;
  st.complex = 2;
  st.sigma = 1.0;
  st.h_cur_range = st.ap;
  st.scalefactor = 1.0;
  for (int i = 2; i <= lines; i += 2) {
    st.fixpar[static_cast<std::size_t>(par_index(i, off::phase))].link = i - 1;
    st.fixpar[static_cast<std::size_t>(par_index(i, off::lwidth))].link = i - 1;
  }
  time_gradient(state, st);
}
BENCHMARK(BM_dfnc_tied)
    ->ArgNames({"lines", "reuse"})
    ->ArgsProduct({{6, 20}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// One iteration of the conjugate-gradient minimiser from the same start:
// a gradient, a line minimisation along it, the next gradient.
void BM_frprmn_iteration(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  FitState st = fitting_state(lines);
  st.mws.reuse = state.range(1) != 0;
  // Start away from the measured spectrum's best fit so the line search
  // has work to do.
  const std::vector<double> start = st.par;
  st.itmax = 1;
  long long evals = 0;
  benchsupport::QuietStdout quiet;  // "too many iterations" after the one allowed
  for (auto _ : state) {
    std::vector<double> p = start;
    st.par_copy = start;
    const long long before = st.n_evals;
    frprmn(st, st.npar, p);
    evals += st.n_evals - before;
    benchmark::DoNotOptimize(p.data());
  }
  state.counters["evals"] = static_cast<double>(evals) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_frprmn_iteration)
    ->ArgNames({"lines", "reuse"})
    ->ArgsProduct({{1, 10}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The Cramer-Rao bounds of nfree free parameters. The derivative spectrum
// of each free parameter serves its row and its column: 2 evaluations per
// free parameter, against 4 nfree^2 for a matrix whose every element
// differentiates both of its parameters again.
void BM_ncr_mvb(benchmark::State& state) {
  const int nfree = static_cast<int>(state.range(0));
  const int lines = (nfree + 4) / 5;
  FitState st = bench_state(lines, ltype::voigt);
  st.complex = 2;
  st.sigma = 1.0;
  st.errpar.assign(st.par.size(), 0.0);
  // Free exactly nfree parameters, line by line; fix the rest.
  for (int k = 0; k < st.npar; ++k) st.fixpar[static_cast<std::size_t>(k)].link = k < nfree ? 0 : k / 5 + 1;
  long long evals = 0;
  benchsupport::QuietStdout quiet;
  for (auto _ : state) {
    const long long before = st.n_evals;
    ncr_mvb(st);
    evals += st.n_evals - before;
    benchmark::DoNotOptimize(st.errpar.data());
  }
  state.counters["nfree"] = nfree;
  state.counters["evals"] = static_cast<double>(evals) / static_cast<double>(state.iterations());
  state.counters["plain_evals"] = 4.0 * nfree * nfree;
}
BENCHMARK(BM_ncr_mvb)->ArgName("nfree")->Arg(10)->Arg(30)->Unit(benchmark::kMillisecond);

}  // namespace
