// Fuzz target: the binary pattern file (.bin). The first byte chooses the
// spectrum's point count, the rest is the file.
#include "core/fit_state.h"
#include "fuzz_support.h"
#include "model/patterns.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string name = fuzz::put("pattern.bin", data + 1, size - 1);
  fuzz::run([&] {
    FitState st;
    st.ap = fuzz::point_count(data[0]);
    st.n_patterns = 1;
    allocate_parameter_arrays(st);
    st.pat_name[1] = name;
    fetch_patterns(st);
  });
  return 0;
}
