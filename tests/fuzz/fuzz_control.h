// One control-file layout, read the way a run reads it: peek, arrays,
// reader, the check of the counts, patterns and then the checks before a
// fit. A file the loader accepts must leave arrays that hold its counts
// and a pattern store of exactly its patterns.
#pragma once

#include "control/load.h"
#include "control/validate.h"
#include "core/limits.h"
#include "fuzz_support.h"

namespace fuzz {

inline void control_file(const std::uint8_t* data, std::size_t size, ControlLayout layout) {
  const std::string name = put("control.par", data, size);
  run([&] {
    FitState st;
    st.strtvalfnm = name;
    load_control_layout(st, layout);
    if (st.file_corrupt == 0) {
      if (!arrays_hold_counts(st)) __builtin_trap();
      if (st.n_patterns > 0 && !pattern_store_matches(st)) __builtin_trap();
      TestInitValueFile(st);
    }
  });
}

}  // namespace fuzz
