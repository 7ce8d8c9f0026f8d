// The batch's results: each fit's figures read from its JSON summary, the
// table batch.csv with one row per fit and batch.json with the same records,
// each written whole (a temporary file renamed into place) or not at all.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "batch/manifest.h"

namespace batch {

// The parameters of a line in the order of the parameter vector.
inline constexpr const char* parameter_keys[5] = {"area", "frequency", "gauss_width", "phase",
                                                  "lorentz_width"};

struct ParameterFigures {
  std::optional<double> value, bound;  // empty: not a finite number in the summary
  bool used = true;                    // false: the line's type ignores it (its cells stay empty)
};

struct LineFigures {
  int number = 0;
  std::string name;
  ParameterFigures par[5];
};

// A concentration of one fit: a metabolite or sum of its summary's
// quantification.
struct QuantFigure {
  std::string name;
  std::optional<double> mm, mm_sd, ratio, ratio_sd;
};

// What the table shows of one fit's JSON summary.
struct FitFigures {
  std::string run_status;  // run.status
  std::optional<double> fit_quality, chi_square, snr;
  std::vector<LineFigures> lines;
  std::vector<std::string> warnings;  // the run's warnings, in its own words
  std::vector<std::optional<double>> frequency_ppm;  // per line; empty when the summary gives none
  std::vector<QuantFigure> quant;                    // metabolites, then sums
};

// Reads the figures from a parsed summary; false with a message when a key
// the table needs is missing or of the wrong type.
bool figures_from_summary(const nlohmann::json& summary, FitFigures& out, std::string& error);
// Reads and parses a summary file (or a shard's table, with a larger bound);
// false with a message. Only a regular file of at most max_bytes is read.
bool read_summary_file(const std::filesystem::path& p, nlohmann::json& out, std::string& error,
                       std::size_t max_bytes = std::size_t{64} << 20);

// The figures as a summary-shaped object (run.status, quality, lines), which
// figures_from_summary reads back to the same values.
nlohmann::json figures_json(const FitFigures& f);

// One row of the batch: how the fit ended and, when fitted, the figures of
// its summary (only those, so that a batch of many fits stays small).
struct FitRecord {
  std::size_t index = 0;
  std::string name, status, reason;
  std::string data_file, control_file, work_folder, log, summary_file;
  std::optional<FitFigures> figures;  // empty unless the fit has a summary
  std::string inputs_sha256;          // digest of the inputs the results were made from (input_hash.h)
  SpectrumIndex spectrum_index;       // the spectrum's index in a multi-spectrum data file
};

// Statuses of a fit.
inline constexpr const char* status_fitted = "fitted";
inline constexpr const char* status_fitted_with_warnings = "fitted_with_warnings";  // fitted, and warned
inline constexpr const char* status_not_fitted = "not_fitted";
inline constexpr const char* status_failed = "failed";      // molvane ended with a non-zero status
inline constexpr const char* status_crashed = "crashed";    // ended by a signal
inline constexpr const char* status_timeout = "timeout";
inline constexpr const char* status_invalid = "invalid";    // the manifest row cannot be fitted
inline constexpr const char* status_interrupted = "interrupted";

// Whether a fit ended with results (fitted, with or without warnings).
bool has_results(const std::string& status);
// The status of a fit whose summary says fitted: fitted_with_warnings when
// the run warned (then reason is its first warning), else fitted.
std::string fitted_status(const FitFigures& f, std::string& reason);

// The text of batch.csv for records in index order: the columns name, the
// index columns of multi-spectrum data files (when any fit has one; empty
// for the others), status, reason, warning_count, warnings (joined with
// " | "), fit_quality, chi_square, snr, then for every line met in the fits
// (in order of first appearance) LINE_PARAMETER and LINE_PARAMETER_bound.
// Every cell passes through table_cell (csv_cell.h).
std::string batch_csv(const std::vector<FitRecord>& records);

// batch.json: the records, with the batch's size, (for a slice) its shard
// and, when given, the table it belongs with: {"file": NAME, "sha256": ...}.
nlohmann::json batch_json(const std::vector<FitRecord>& records, std::size_t jobs_total, int shard_k,
                          int shard_n, const nlohmann::json& table = nullptr);
// Records of a batch.json; false with a message.
bool records_from_json(const nlohmann::json& j, std::vector<FitRecord>& out, std::string& error);

// Writes text to path through a temporary file in the same folder and a
// rename; false with a message (the old file, if any, stays as it was).
// durable: the data reach the disk before the rename (fsync).
bool write_file_atomic(const std::filesystem::path& path, const std::string& text, std::string& error,
                       bool durable = true);

// The last step of a write through the temporary tmp, closed by now: when ok,
// renames it to path; when not, or when the rename fails, removes it. True
// when path holds the new file; saved then receives the rename's errno if
// the rename failed.
bool rename_or_remove(const std::filesystem::path& tmp, const std::filesystem::path& path, bool ok, int& saved);

// Writes several files so that a reader never sees a new one beside an old
// one of the same write: every temporary is written first (false, with every
// temporary removed and the old files untouched, when one cannot be), then
// all are renamed.
bool write_files_atomic(const std::vector<std::pair<std::filesystem::path, std::string>>& files,
                        std::string& error);

}  // namespace batch
