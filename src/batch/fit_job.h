// One fit of a batch in its own working folder: the folder and its links to
// the inputs (so that molvane's three arguments stay short whatever the
// paths), the check that an earlier run's results are complete and newer
// than the inputs, and the verdict on a finished child from its exit, its
// JSON summary and its log.
#pragma once

#include <filesystem>
#include <string>

#include "batch/manifest.h"
#include "batch/pool.h"
#include "batch/table.h"

namespace batch {

// What molvane is given, all relative to the working folder.
struct FitCommand {
  std::filesystem::path cwd;   // the job's work folder
  std::string data_name;       // datafnm (datapath is ".")
  std::string control_name;    // strtvalfnm
  std::filesystem::path summary, log, record;  // absolute
  // molvane drops a trailing ".bin" from the result names unless the data
  // are SAGE/IDL, so a "x.bin" fit's summary is x.json, or else x.bin.json.
  std::filesystem::path summary_without_bin;
};

// The summary the fit wrote (the first of the two names that exists).
std::filesystem::path summary_of(const FitCommand& cmd);

inline constexpr const char* log_name = "molvane.log";
inline constexpr const char* record_name = "batch-fit.json";
// molvane's limit on the length of each argument.
inline constexpr std::size_t argument_limit = 115;

// Names of the files in the working folder (no file system access).
FitCommand plan_fit(const FitJob& job);

// Creates the working folder and the links to the inputs, removes an
// earlier summary and record and the temporaries a killed run left. False
// with a message; `fatal` is set when the output file system is full, so
// that the batch stops (a folder that cannot be made for another reason
// fails only its own fit).
bool prepare_work_folder(const FitJob& job, const FitCommand& cmd, std::string& error, bool& fatal);

// The child's argument list.
ChildSpec child_spec(const FitCommand& cmd, const std::string& molvane);

// True when the record of an earlier run says fitted for the same data and
// control file, the digest of the inputs it records is the digest of the
// inputs as they are now (fit_inputs_hash), and the summary is whole; then
// rec holds that fit.
bool up_to_date(const FitJob& job, const FitCommand& cmd, FitRecord& rec);

// The record of a finished child.
FitRecord judge_fit(const FitJob& job, const FitCommand& cmd, const ChildOutcome& outcome);

// Record of a job that never ran (invalid row, interrupted before start).
FitRecord record_without_run(const FitJob& job, const std::string& status, const std::string& reason);

// The most telling line of a molvane log for a fit that was not fitted;
// exit_ok: molvane ended with status 0 (then "" when the log tells nothing).
std::string reason_from_log(const std::string& log_text, bool exit_ok);

// Writes the job's record file (what resume reads); false with a message.
bool write_fit_record(const FitCommand& cmd, const FitRecord& rec, std::string& error);

}  // namespace batch
