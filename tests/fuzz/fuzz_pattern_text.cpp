// Fuzz target: the parametric pattern file (.pat).
#include "fuzz_pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::pattern_file(data, size, "pattern.pat");
  return 0;
}
