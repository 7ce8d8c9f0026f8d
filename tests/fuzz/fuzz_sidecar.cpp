// Fuzz target: the reader of a data file's sidecar (D.sidecar.json), as a
// fit reads it.
#include <cmath>
#include <cstdlib>

#include "fuzz_support.h"
#include "io/sidecar.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name = fuzz::put("d.dat.sidecar.json", data, size);
  fuzz::run([&] {
    bool present = false;
    SidecarAxis ax;
    std::string err;
    if (!read_sidecar(name, present, ax, err)) return;
    // What a fit takes from it is finite and of the right sign.
    if (!present || !(ax.spectrometer_mhz >= 0) || !std::isfinite(ax.hz_per_point) || ax.points < 0) std::abort();
  });
  return 0;
}
