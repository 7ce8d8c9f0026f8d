// One pattern file, loaded the way a run loads it: the first byte chooses
// the spectrum's point count, the rest is the file, named with the ending
// that selects its reader (".pat" parametric, ".bin" binary).
#pragma once

#include "core/fit_state.h"
#include "fuzz_support.h"
#include "model/patterns.h"

namespace fuzz {

inline void pattern_file(const std::uint8_t* data, std::size_t size, const char* file_name) {
  if (size < 1) return;
  const std::string name = put(file_name, data + 1, size - 1);
  run([&] {
    FitState st;
    st.ap = point_count(data[0]);
    st.n_patterns = 1;
    allocate_parameter_arrays(st);
    st.pat_name[1] = name;
    fetch_patterns(st);
  });
}

}  // namespace fuzz
