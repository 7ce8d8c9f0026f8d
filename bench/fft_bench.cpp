// The transform alone: four2 through its table-only entry (which plans on
// every call), four2 with a kept plan (the model's hot path), and, when the
// benchmarks are built with FFTW, FFTW's estimated plan for the same
// in-place complex transform, side by side in one run.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

#include "model/fft.h"

#ifdef MOLVANE_BENCH_FFTW
#include <fftw3.h>
#endif

namespace {

std::vector<double> signal(int n) {
  std::vector<double> data(2 * static_cast<std::size_t>(n));
  for (int k = 0; k < 2 * n; ++k) data[static_cast<std::size_t>(k)] = std::sin(0.37 * k);
  return data;
}

// Every benchmark iteration is a pair of transforms: forward scaled by
// 1/n, then backward unscaled, which gives the input back. Repeating one
// scaled transform alone would shrink the data by sqrt(n) per call into
// subnormal numbers within a few calls, and time those instead. Times are
// per pair; items are transforms.
void BM_four2_table(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::array<double, 256> fwd{}, bwd{};
  create_lookup(fwd.data(), n, 1);
  create_lookup(bwd.data(), n, 0);
  auto data = signal(n);
  for (auto _ : state) {
    four2(data.data(), fwd.data(), n, 1);
    four2(data.data(), bwd.data(), n, 0);
    benchmark::DoNotOptimize(data.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 2 * n);
}
BENCHMARK(BM_four2_table)->RangeMultiplier(2)->Range(256, 16384);

// The planned pair; with `baseline` on the baseline kernel whatever the
// processor runs.
void planned_pair(benchmark::State& state, bool baseline) {
  const int n = static_cast<int>(state.range(0));
  std::array<double, 256> fwd{}, bwd{};
  create_lookup(fwd.data(), n, 1);
  create_lookup(bwd.data(), n, 0);
  FftPlan pf(fwd.data(), n), pb(bwd.data(), n);
  if (baseline) {
    pf.set_kernel(FftKernel::baseline);
    pb.set_kernel(FftKernel::baseline);
  }
  auto data = signal(n);
  for (auto _ : state) {
    four2(data.data(), pf, 1);
    four2(data.data(), pb, 0);
    benchmark::DoNotOptimize(data.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 2 * n);
}

void BM_four2_plan(benchmark::State& state) { planned_pair(state, false); }
BENCHMARK(BM_four2_plan)->RangeMultiplier(2)->Range(256, 16384);

// BM_four2_plan over this is what the wider kernel saves.
void BM_four2_baseline(benchmark::State& state) { planned_pair(state, true); }
BENCHMARK(BM_four2_baseline)->RangeMultiplier(2)->Range(256, 16384);

#ifdef MOLVANE_BENCH_FFTW
// FFTW_ESTIMATE: no measuring at planning time, the plan FFTW picks from
// its heuristics alone. In place, interleaved; the same pair, forward then
// backward, with the 1/n scaling as a separate pass (FFTW never scales).
void BM_fftw_estimate(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto* buf = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * static_cast<std::size_t>(n)));
  fftw_plan pf = fftw_plan_dft_1d(n, buf, buf, FFTW_FORWARD, FFTW_ESTIMATE);
  fftw_plan pb = fftw_plan_dft_1d(n, buf, buf, FFTW_BACKWARD, FFTW_ESTIMATE);
  const double scale = 1.0 / n;
  const auto data = signal(n);
  for (int k = 0; k < n; ++k) {
    buf[k][0] = data[2 * static_cast<std::size_t>(k)];
    buf[k][1] = data[2 * static_cast<std::size_t>(k) + 1];
  }
  for (auto _ : state) {
    fftw_execute(pf);
    for (int k = 0; k < n; ++k) {
      buf[k][0] *= scale;
      buf[k][1] *= scale;
    }
    fftw_execute(pb);
    benchmark::DoNotOptimize(buf);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 2 * n);
  fftw_destroy_plan(pf);
  fftw_destroy_plan(pb);
  fftw_free(buf);
}
BENCHMARK(BM_fftw_estimate)->RangeMultiplier(2)->Range(256, 16384);
#endif

}  // namespace
