// Fuzz target: the binary pattern file (.bin).
#include "fuzz_pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::pattern_file(data, size, "pattern.bin");
  return 0;
}
