/*
 * Writes the maps and the report page of a batch from its table. write_batch_outputs is one chain:
 * batch_fits reads the records, build_maps makes the maps from them, the maps are written, and the
 * page that links to them comes last. run_maps is the command around it, which reads batch.json
 * and hands it on. The first failure ends the chain, and what was written before it stays.
 */
#include "batch/batch_outputs.h"

#include <cstdio>

#include "batch/batch.h"
#include "batch/batch_fits.h"
#include "batch/batch_report.h"
#include "batch/maps.h"
#include "batch/table.h"
#include "core/console.h"

namespace batch {
namespace fs = std::filesystem;

bool write_batch_outputs(const fs::path& given, const nlohmann::json& batch, bool page) {
  fs::path folder = given.lexically_normal();
  if (folder.filename().empty()) folder = folder.parent_path();  // "out/" names the folder "out"
  std::vector<BatchFit> fits;
  std::string error;
  // batch_fits needs an absolute folder to relocate the records' paths, while writing goes on with
  // the folder as given.
  if (!batch_fits(batch, fits, error, fs::absolute(folder).lexically_normal())) {
    std::fprintf(stderr, "molvane-batch: %s: %s\n", (folder / "batch.json").c_str(), error.c_str());
    return false;
  }
  std::vector<std::string> notes;
  const std::vector<EntryMaps> maps = build_maps(fits, notes);
  for (const std::string& n : notes) std::fprintf(stderr, "molvane-batch: %s\n", n.c_str());
  for (const EntryMaps& e : maps)
    if (!write_entry_maps(folder, e, error)) {
      std::fprintf(stderr, "molvane-batch: %s\n", error.c_str());
      return false;
    }
  // Without page nothing is rendered, and a batch.html from an earlier run is left as it is.
  if (page && !write_file_atomic(folder / "batch.html", batch_report_html(fits, maps, folder), error)) {
    std::fprintf(stderr, "molvane-batch: %s\n", error.c_str());
    return false;
  }
  return true;
}

int run_maps(const std::vector<std::string>& args) {
  bool page = true;
  std::vector<std::string> folders;
  for (const std::string& a : args) {
    if (a == "-h" || a == "--help") {
      console_printf("usage: molvane-batch maps [--no-report] FOLDER\n"
                  "Writes FOLDER/maps/ and FOLDER/batch.html again from FOLDER/batch.json\n"
                  "and the fits' summaries, without fitting.\n");
      return exit_all_fitted;
    }
    // A lone "-" is not an option here but is taken as a folder name.
    if (a == "--no-report") page = false;
    else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "molvane-batch maps: unknown option %s\nusage: molvane-batch maps [--no-report] FOLDER\n",
                   a.c_str());
      return exit_usage;
    } else {
      folders.push_back(a);
    }
  }
  if (folders.size() != 1) {
    std::fprintf(stderr, "usage: molvane-batch maps [--no-report] FOLDER\n");
    return exit_usage;
  }
  const fs::path folder = fs::absolute(folders[0]).lexically_normal();
  nlohmann::json batch;
  std::string error;
  if (!read_summary_file(folder / "batch.json", batch, error)) {
    std::fprintf(stderr, "molvane-batch maps: %s\n", error.c_str());
    return exit_usage;
  }
  // A shard holds only a part of the jobs, so its maps would have gaps.
  if (batch.is_object() && batch.contains("shard")) {
    std::fprintf(stderr, "molvane-batch maps: %s is one shard's table; merge the shards first\n",
                 (folder / "batch.json").c_str());
    return exit_usage;
  }
  // A failed write ends with exit_usage too; exit_some_failed is not used by this command.
  return write_batch_outputs(folder, batch, page) ? exit_all_fitted : exit_usage;
}

}  // namespace batch
