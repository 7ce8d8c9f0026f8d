// What a finished batch writes beside its tables: the maps of its MRSI
// entries and the report page batch.html, from the records of batch.json
// and the fits' own summaries, so that a run, a merge of its shards and
// `molvane-batch maps` write the same files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace batch {

// Writes FOLDER/maps/ and (with page) FOLDER/batch.html for a whole batch's
// table. Notes (an entry without maps) go to standard error; false after a
// message when a file cannot be written.
bool write_batch_outputs(const std::filesystem::path& folder, const nlohmann::json& batch, bool page);

// `molvane-batch maps [--no-report] FOLDER`: the same from FOLDER/batch.json,
// without fitting; returns the exit status.
int run_maps(const std::vector<std::string>& args);

}  // namespace batch
