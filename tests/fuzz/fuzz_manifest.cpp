// Fuzz target: the batch manifest reader. The input is the manifest; the
// rows name files of the scratch folder (the manifest itself is the only
// one). Besides not crashing, every row the reader accepts must have a
// name of its own and a working folder inside the output folder.
#include <cstdlib>
#include <filesystem>
#include <set>

#include "batch/manifest.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name = fuzz::put("m.csv", data, size);
  const std::filesystem::path out = fuzz::scratch() + "/out";
  fuzz::run([&] {
    const batch::Manifest m = batch::read_manifest(name, out);
    std::set<std::string> names;
    for (const batch::FitJob& j : m.jobs) {
      if (!j.error.empty()) continue;
      if (j.name.empty() || !names.insert(j.name).second) std::abort();
      if (!batch::folder_outside(j.work_folder, out).empty()) std::abort();
    }
  });
  return 0;
}
