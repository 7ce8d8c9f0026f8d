// libFuzzer target of the NIfTI-MRS reader: any bytes, read as a .nii file
// (or a .nii.gz file when they start like gzip data), must give a usable
// record or a reason, never a crash, an out-of-bounds access or a hang.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "io/nifti_mrs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string base = "/tmp/molvane_nifti_fuzz_" + std::to_string(getpid());
  const bool gz = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
  const std::string path = base + (gz ? ".nii.gz" : ".nii");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  NiftiMrs m;
  std::string error;
  if (read_nifti_mrs(path, m, error)) {
    // A record that was accepted is consistent with its sizes.
    std::int64_t n = 1;
    for (auto d : m.dims) n *= d;
    if (static_cast<std::int64_t>(m.data.size()) != n || m.dwell_s <= 0) __builtin_trap();
  } else if (error.empty()) {
    __builtin_trap();
  }
  std::remove(path.c_str());
  return 0;
}
