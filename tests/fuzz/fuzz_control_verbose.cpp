// Fuzz target: the verbose control-file layout.
#include "fuzz_control.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::control_file(data, size, ControlLayout::verbose);
  return 0;
}
