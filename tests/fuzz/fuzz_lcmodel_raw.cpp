// Fuzz target: the reader of an LCModel .RAW or .H2O file; the input is the whole file.
// The reader takes bytes and returns a record or a message: it must never
// crash, read out of bounds or hang, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/lcmodel_raw.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  Signal s;
  read_lcmodel_raw(text, "fuzz.RAW", s, error);
  return 0;
}
