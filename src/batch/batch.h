// The molvane-batch program: fits the jobs of a manifest (or of a control
// file and data files) with a pool of molvane processes, one slice of them
// with --shard, and writes one table; `merge` joins the slices' tables.
#pragma once

#include <string>
#include <vector>

#include "batch/manifest.h"

namespace batch {

struct Options {
  std::string output = "molvane-batch-out";
  std::string manifest;                 // or control + data files
  std::string control;
  std::vector<std::string> data_files;
  int jobs = 0;                         // 0: every core
  double timeout_s = 3600;
  int shard_k = 0, shard_n = 0;         // shard_n 0: the whole batch
  bool quiet = false, force = false;
  bool no_report = false;               // MOLVANE_NO_REPORT=1 for the fits
  std::string molvane;                  // empty: beside this program, then PATH
  NiftiEntryOptions import;                 // --average, --select, --max-spectra for NIfTI-MRS entries
};

// Parses the options of a fit run (argv without the program name); false
// with a message. SLURM_ARRAY_TASK_ID gives K for "--shard N".
bool parse_options(const std::vector<std::string>& args, Options& opt, std::string& error);

// Parses "K/N" or "N" (then K from the Slurm array task); false with a message.
bool parse_shard(const std::string& text, int& k, int& n, std::string& error);

// Most slices a batch can be cut into (--shard K/N).
inline constexpr long long max_shard_count = 1000000;

// Whether job `index` belongs to shard k of n.
inline bool in_shard(std::size_t index, int k, int n) { return n <= 0 || static_cast<int>(index % n) == k; }

// Exit statuses.
inline constexpr int exit_all_fitted = 0;
inline constexpr int exit_some_failed = 1;
inline constexpr int exit_usage = 2;
inline constexpr int exit_interrupted = 130;

// A whole fit run; returns the exit status.
int run_batch(const Options& opt);
// `molvane-batch merge [-o FOLDER] SHARD...`; returns the exit status.
int run_merge(const std::vector<std::string>& args);
// The program behind main().
int batch_main(int argc, char** argv);

}  // namespace batch
