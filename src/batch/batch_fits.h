// The fits of a finished batch as its maps and its report page see them:
// each record of batch.json with the fit's own JSON summary (or, when that
// is gone, the figures the record keeps), and every numeric per-fit figure
// flattened into named quantities ("NAA_area", "snr", "NAA_mM", ...), so
// that a figure added to the summaries shows up without further work.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "batch/manifest.h"

namespace batch {

// The code of each ending in the ending map; documented in the README.
struct EndingCode {
  const char* status;
  int code;
};
inline constexpr EndingCode ending_codes[] = {
    {"fitted", 0},  {"fitted_with_warnings", 1}, {"not_fitted", 2}, {"failed", 3},
    {"crashed", 4}, {"timeout", 5},              {"invalid", 6},    {"interrupted", 7},
};
// Code of an ending no table lists.
inline constexpr int ending_code_other = 99;

int ending_code(const std::string& status);
// Whether an ending has fitted figures (fitted, with or without warnings).
bool is_fitted(const std::string& status);

// A named per-fit number; NaN when the summary holds null.
using Quantities = std::vector<std::pair<std::string, double>>;

struct BatchFit {
  std::size_t index = 0;
  std::string name, status, reason;
  std::filesystem::path data_file, summary_file, work_folder, log;
  SpectrumIndex spectrum_index;
  std::vector<std::string> warnings;
  nlohmann::json summary;  // null when the fit has no figures
  Quantities quantities;   // empty unless the fit is fitted
  std::vector<std::string> line_labels;  // the lines' labels in the quantities' names
  std::vector<std::string> metabolites;  // names of quantification.metabolites

  // The quantity of that name; NaN when the fit has none.
  double quantity(const std::string& name) const;
};

// A name usable as a file name and an HTML id: letters, digits and "._+-"
// kept, everything else '_'; never starting with '.'.
std::string quantity_file_name(const std::string& name);

// The quantities of one fit's summary: every number of `quality`, the noise
// sigmas, per line every parameter with its bound (and the frequency in ppm
// when the summary has the axis), the line's other numbers (peak height),
// and from `quantification` every number of each metabolite, sum and the
// water; then the warning count. Lines are labelled as in batch.csv.
Quantities summary_quantities(const nlohmann::json& summary, std::size_t warning_count);

// The fits of a batch.json; the per-fit summaries are read from the files
// the records name. False with a message when the JSON is not a batch table.
// With `folder` (absolute), the batch's folder now: files that the records
// name in a folder fits/NAME or imports/NAME of another place (the folder
// was copied or moved) are taken from the same folder of this one.
bool batch_fits(const nlohmann::json& batch, std::vector<BatchFit>& out, std::string& error,
                const std::filesystem::path& folder = {});

}  // namespace batch
