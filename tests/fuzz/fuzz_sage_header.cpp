// Fuzz target: the SAGE/IDL header reader (.shf).
#include "core/sage_header_record.h"
#include "fuzz_support.h"
#include "io/sage_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name = fuzz::put("header.shf", data, size);
  fuzz::run([&] {
    SageIdlHeader idl{};
    read_sageidl_header(name, idl);
  });
  return 0;
}
