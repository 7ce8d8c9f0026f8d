// Fuzz target: the reader of a shard's table (batch-shard-K-of-N.json),
// which `molvane-batch merge` joins. A table it accepts must come back to
// the same batch.csv after being written as batch.json and read again.
#include <cstdlib>

#include "batch/table.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name = fuzz::put("batch-shard-0-of-1.json", data, size);
  fuzz::run([&] {
    nlohmann::json j;
    std::string err;
    std::vector<batch::FitRecord> recs;
    if (!batch::read_summary_file(name, j, err) || !batch::records_from_json(j, recs, err)) return;
    const std::string csv = batch::batch_csv(recs);
    std::vector<batch::FitRecord> back;
    if (!batch::records_from_json(batch::batch_json(recs, recs.size(), 0, 1), back, err)) std::abort();
    if (batch::batch_csv(back) != csv) std::abort();
  });
  return 0;
}
