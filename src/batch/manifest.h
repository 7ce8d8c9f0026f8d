// The list of fits of a batch: read from a manifest (CSV with a header) or
// built from a control file and data files. Each row becomes one or more fit
// jobs; a row that cannot be fitted becomes a job that carries its message,
// so that it is reported without stopping the other rows.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace batch {

// The index of one spectrum of a multi-spectrum data file: table column
// ("index_x", "index_dyn", ...) and value, in the file's dimension order.
using SpectrumIndex = std::vector<std::pair<std::string, long long>>;

// One fit of the batch. Paths are absolute (relative ones in a manifest are
// taken from the manifest's folder, on the command line from the working
// directory).
struct FitJob {
  std::size_t index = 0;               // position in the batch, from 0
  int line = 0;                        // line of the manifest (0: command line)
  std::string name;                    // unique name of the fit
  std::filesystem::path data_file;     // the spectrum (datapath/datafnm)
  std::filesystem::path control_file;  // the starting value and fit control file
  std::filesystem::path work_folder;   // the fit's own working folder
  std::string error;                   // not empty: the row cannot be fitted, and why
  SpectrumIndex spectrum_index;        // empty unless the row's data file holds many spectra
  // Quantification settings of the manifest row (water reference, tissue
  // fractions), as extension-block lines added to the fit's control file.
  std::vector<std::string> settings;
};

// One record of a manifest: its fields by column, and the line it came from.
struct ManifestRow {
  int line = 0;
  std::string data_folder, data_file, control_file, name, output_folder;
  bool has_name = false, has_output_folder = false;
  // water_reference, water_control, tissue_gm, tissue_wm, tissue_csf
  std::string quant[5];
};

// Splits one line of CSV into fields (comma separated, fields may be quoted
// with '"', a doubled quote inside stands for one). A record never spans
// lines. Returns false with a message when the line is malformed.
bool split_csv_line(const std::string& text, std::vector<std::string>& fields, std::string& error);

// Quotes a field for CSV when it holds a comma, a quote, a line break or
// leading or trailing blanks.
std::string csv_field(const std::string& value);

// How the NIfTI-MRS entries of a batch are imported: dimensions averaged
// (--average DIM), indices selected (--select DIM=I), and the most spectra
// one file may give (0: the importer's default).
struct NiftiEntryOptions {
  std::vector<std::string> average;
  std::vector<std::pair<std::string, long long>> select;
  long long max_spectra = 0;
};

struct Manifest {
  std::vector<FitJob> jobs;  // in manifest order, index = position
  std::string fatal;         // not empty: the manifest as a whole cannot be used
};

// Reads a manifest. Columns (header names, any order, case ignored):
// data_folder, data_file, control_file, and the optional name,
// output_folder, water_reference, water_control, tissue_gm, tissue_wm and
// tissue_csf. Fits get their working folder output_folder (taken from
// out_root when relative, and refused unless it lies inside out_root), or
// out_root/fits/NAME. The file is read whole, up to max_manifest_bytes.
Manifest read_manifest(const std::filesystem::path& csv, const std::filesystem::path& out_root,
                       const NiftiEntryOptions& import = {});

// The jobs of one control file and a list of data files.
Manifest jobs_from_files(const std::filesystem::path& control, const std::vector<std::string>& data_files,
                         const std::filesystem::path& out_root, const NiftiEntryOptions& import = {});

// The fit jobs of one manifest row: one, or for a NIfTI-MRS data file one
// per imported spectrum (imported under out_root/imports). Sets error on a
// job that cannot run.
std::vector<FitJob> expand_row(const ManifestRow& row, const std::filesystem::path& base,
                               const std::filesystem::path& out_root, const NiftiEntryOptions& import = {});

// Why `folder` may not be a fit's working folder of a batch into out_root
// ("" when it may): it must lie inside out_root, also once the links on
// its way are followed, and not be out_root itself or its imports folder.
std::string folder_outside(const std::filesystem::path& folder, const std::filesystem::path& out_root);

// Checks names and working folders across the jobs (unique, usable as a
// folder name), fills default names and numbers the jobs.
void finish_jobs(std::vector<FitJob>& jobs, const std::vector<bool>& named, const std::filesystem::path& out_root);

// Where the row's message starts: "manifest line 4: " or "data file x: ".
std::string job_label(const FitJob& job);

}  // namespace batch
