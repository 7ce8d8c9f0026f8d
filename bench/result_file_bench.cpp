// Replacing an existing result file: truncating it in place (as before
// whole result files), writing a temporary and renaming it (AtomicFile),
// and the same with the temporary forced to disk first (fsync). Sizes: a
// 6 KB report (.fitres) and a 16 KB spectrum of 2048 points.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

#include "bench_support.h"
#include "core/atomic_file.h"
#include "core/cfile.h"

namespace {

enum Mode { truncate_in_place = 0, temp_and_rename = 1, temp_fsync_rename = 2 };

void BM_ReplaceResultFile(benchmark::State& state) {
  const Mode mode = static_cast<Mode>(state.range(0));
  const std::string data(static_cast<std::size_t>(state.range(1)), 'x');
  benchsupport::TempDir dir;
  const std::string name = (dir.path() / "r.res").string();
  {
    CFile f(name, "wb");
    std::fwrite(data.data(), 1, data.size(), f.get());
  }
  for (auto _ : state) {
    if (mode == truncate_in_place) {
      CFile f(name, "wb");
      std::fwrite(data.data(), 1, data.size(), f.get());
    } else {
      AtomicFile f(name, "wb");
      std::fwrite(data.data(), 1, data.size(), f.get());
      if (mode == temp_fsync_rename) {
        std::fflush(f.get());
        ::fsync(::fileno(f.get()));
      }
      benchmark::DoNotOptimize(f.commit());
    }
  }
}

}  // namespace

BENCHMARK(BM_ReplaceResultFile)
    ->ArgNames({"mode", "bytes"})
    ->ArgsProduct({{truncate_in_place, temp_and_rename, temp_fsync_rename}, {6000, 16384}})
    ->Unit(benchmark::kMicrosecond);
