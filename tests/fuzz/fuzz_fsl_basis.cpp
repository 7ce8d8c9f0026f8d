// Fuzz target: the reader of an FSL-MRS basis .json file; the input is the whole file.
// The reader takes bytes and returns a record or a message: it must never
// crash, read out of bounds or hang, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/fsl_basis.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  Signal s;
  read_fsl_basis(text, "fuzz.json", s, error);
  return 0;
}
