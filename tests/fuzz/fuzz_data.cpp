// Fuzz target: the data reader with its noise statistics and the removal
// of leading points. The first eight bytes choose the point count, the
// noise region and the ignored points; the rest is the data file.
#include <cstring>

#include "core/fit_state.h"
#include "fuzz_support.h"
#include "io/spectrum.h"
#include "model/fft.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  std::int16_t noise[2];
  std::memcpy(noise, data + 1, sizeof noise);
  fuzz::put("data.dat", data + 8, size - 8);
  fuzz::run([&] {
    FitState st;
    st.ap = fuzz::point_count(data[0]);
    if (st.ap < 1) return;  // the run refuses such counts before reading data
    st.noise_strt = noise[0];
    st.noise_stop = noise[1];
    st.ignore = static_cast<std::int8_t>(data[5]);
    st.path = fuzz::scratch() + "/";
    st.sdffnm = "data.dat";
    allocate_memory(st);
    create_lookup(st.lookup.data(), st.ap, 1);
    InputSpectrumToFit(st);
  });
  return 0;
}
