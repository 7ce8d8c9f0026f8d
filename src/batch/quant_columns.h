// Quantification in a batch: the manifest's water reference and tissue
// columns as settings of each fit's control file, the concentrations and
// ppm frequencies of each fit's summary, their columns in batch.csv, and
// batch_long.csv with one row per fit and metabolite.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "batch/manifest.h"
#include "batch/table.h"

namespace batch {

// The row's water_reference, water_control and tissue_* cells as
// extension-block lines in job.settings (paths made absolute from base).
// Tissue fractions that are not numbers, negative or do not sum to 1
// within 1e-3 set job.error, naming them.
void add_quant_settings(const ManifestRow& row, const std::filesystem::path& base, FitJob& job);

// The water reference of a NIfTI-MRS entry when it is a NIfTI-MRS file
// too: taken out of job.settings (the import pairs it), "" otherwise.
std::string take_nifti_water(FitJob& job);

// Writes the job's control file to dest with job.settings added to its
// extension block (a block of their own at the end when it has none);
// false with a message.
bool write_control_with_settings(const std::filesystem::path& dest, const FitJob& job, std::string& error);

// The concentrations and ppm frequencies of a summary into out (nothing
// when the summary has none), and back into a summary-shaped object.
void read_quant_figures(const nlohmann::json& summary, FitFigures& out);
void put_quant_figures(const FitFigures& f, nlohmann::json& j);

// The columns batch.csv adds after the lines: LINE_frequency_ppm for every
// line column, then NAME_mM, NAME_mM_sd, NAME_ratio for every metabolite
// and sum met in the fits (in order of first appearance).
class QuantColumns {
 public:
  QuantColumns(const std::vector<FitRecord>& records, const std::vector<std::vector<std::string>>& labels,
               const std::vector<std::string>& line_columns);
  std::vector<std::string> header() const;            // the column names
  std::vector<std::string> cells(std::size_t r) const;  // the cells of record r

 private:
  const std::vector<FitRecord>& records_;
  const std::vector<std::vector<std::string>>& labels_;
  std::vector<std::string> lines_, names_;
  bool any_ppm_ = false;
};

// batch_long.csv: fit, the index columns' values, status, metabolite, kind
// (metabolite or sum), concentration_mM, concentration_mM_sd, ratio,
// ratio_sd; one row per fit and metabolite, for data-frame tools.
std::string batch_long_csv(const std::vector<FitRecord>& records);

}  // namespace batch
