// NIfTI-MRS files (the NIfTI-MRS standard): complex time-domain data in a
// NIfTI-1 or NIfTI-2 file, .nii or .nii.gz, with the MRS metadata as JSON in
// a header extension of code 44. This unit is the one place that uses
// nifti_clib; everything else sees the plain record below.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

// Sizes of the seven data dimensions of a NIfTI-MRS file: the three spatial
// ones, the time points of each FID, and the three higher dimensions
// (dim 5, 6, 7 of the header, 1 when absent).
enum MrsDim { dim_x = 0, dim_y, dim_z, dim_t, dim_5, dim_6, dim_7 };

struct NiftiMrs {
  int nifti_version = 0;                // 1 or 2
  std::array<std::int64_t, 7> dims{};   // see MrsDim
  std::array<std::string, 3> dim_tags;  // tags of dims 5, 6, 7 ("DIM_COIL", ...); "" beyond the file's dims
  bool complex128 = false;              // stored as pairs of doubles (else floats)
  double dwell_s = 0;                   // time between two points, seconds
  double spectrometer_mhz = 0;          // first entry of SpectrometerFrequency
  std::string nucleus;                  // first entry of ResonantNucleus
  bool has_acquisition_start = false;   // AcquisitionStartTime present
  double acquisition_start_s = 0;
  bool has_chemical_shift_reference = false;  // SpecFreqChemShift present
  double chemical_shift_reference_ppm = 0;
  std::string intent_name;              // e.g. "mrs_v0_9"
  std::string header_json;              // the extension's text as stored
  // Every point of the file in its own order: x fastest, then y, z, time,
  // dims 5, 6, 7.
  std::vector<std::complex<double>> data;

  std::int64_t voxel_count() const { return dims[dim_x] * dims[dim_y] * dims[dim_z]; }
  // Offset in `data` of point 0 of the FID at the given spatial and higher
  // indices; the FID's points follow with the stride voxel_count().
  std::int64_t fid_offset(const std::array<std::int64_t, 7>& index) const;
};

// The largest data block read (bytes), so that a header claiming absurd
// sizes is reported instead of exhausting memory.
constexpr std::int64_t max_nifti_mrs_data_bytes = std::int64_t{1} << 30;
// The largest header with its extensions (the data offset), bytes.
constexpr std::int64_t max_nifti_mrs_header_bytes = std::int64_t{1} << 26;

// Reads a NIfTI-MRS file. Returns false with a one-line reason in `error`
// (no newline) when the file is not a usable NIfTI-MRS file; `out` is then
// unspecified. Only a regular file is read, and no more data than its
// header declares (at most max_nifti_mrs_data_bytes); max_spectra > 0
// refuses, before any data are decompressed, a file whose header declares
// more spectra (voxels times the indices of dims 5 to 7).
bool read_nifti_mrs(const std::string& path, NiftiMrs& out, std::string& error, long long max_spectra = 0);

// What write_nifti_mrs writes: the tests and the fuzzing corpus use it.
struct NiftiMrsContent {
  int nifti_version = 2;
  std::array<std::int64_t, 7> dims{1, 1, 1, 1, 1, 1, 1};
  int ndim = 4;                   // dim[0] of the header
  bool complex128 = false;
  double dwell = 0;               // in the unit below
  int time_unit = 8;              // NIfTI unit code: 8 s, 16 ms, 24 us
  std::string header_json;        // written as the ecode-44 extension ("" = none)
  int datatype_override = 0;      // a datatype code to write instead (tests)
  std::vector<std::complex<double>> data;  // in the order of NiftiMrs::data
};

// Writes a NIfTI-MRS file (.nii or .nii.gz by the name). Returns false with
// a reason in `error`.
bool write_nifti_mrs(const std::string& path, const NiftiMrsContent& content, std::string& error);
