// A NIfTI-MRS data file as one manifest entry: imported (by molvane-import's
// library code, in this process) into a folder of the batch's output, then
// one fit job per imported spectrum with its index.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "batch/manifest.h"

namespace batch {

// Whether the data file is named as a NIfTI-MRS file (.nii or .nii.gz).
bool is_nifti_name(const std::filesystem::path& data);

// The jobs of a row whose data file is a NIfTI-MRS file. `row_job` holds the
// row's checked data and control files (and its output folder, if given);
// `base_name` is the row's name or the file's stem. The import goes to
// out_root/imports/BASE_NAME (with the batch's --average, --select and
// --max-spectra) and is redone only when the NIfTI file's bytes or those
// options differ from the import's. On failure one job carrying the
// import's message.
std::vector<FitJob> nifti_jobs(const FitJob& row_job, const std::string& base_name,
                               const std::filesystem::path& out_root, const NiftiEntryOptions& import = {});

// The stem of a NIfTI-MRS file name (without .nii or .nii.gz).
std::string nifti_stem(const std::filesystem::path& data);

}  // namespace batch
