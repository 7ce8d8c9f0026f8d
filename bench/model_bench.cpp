// Benchmarks of the model's hot paths: four2 over a range of lengths, a full
// objective evaluation and the incremental one that the numerical gradient
// uses, for 1, 10 and 40 free Lorentzian lines of 2048 points.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

#include "driver/fit_state.h"
#include "model/fft.h"
#include "model/objective.h"

namespace {

void BM_four2(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::array<double, 256> table{};
  create_lookup(table.data(), n, 1);
  std::vector<double> data(2 * static_cast<std::size_t>(n));
  for (int k = 0; k < 2 * n; ++k) data[static_cast<std::size_t>(k)] = std::sin(0.37 * k);
  for (auto _ : state) {
    four2(data.data(), table.data(), n, 1);
    benchmark::DoNotOptimize(data.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_four2)->RangeMultiplier(2)->Range(256, 16384);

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
    ->Args({10, ltype::lorentz})
    ->Args({40, ltype::lorentz})
    ->Args({40, ltype::voigt});

}  // namespace
