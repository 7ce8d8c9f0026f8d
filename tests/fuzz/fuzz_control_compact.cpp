// Fuzz target: the compact control-file layout.
#include "fuzz_control.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::control_file(data, size, ControlLayout::compact);
  return 0;
}
