// The metadata sidecar of an imported data file D, written by molvane-import
// as D + ".sidecar.json": where the spectrum came from and the frequency
// axis that goes with it (spectrometer frequency, nucleus, ppm of every
// point, dwell time, first-order phase of the acquisition start). A fit of D
// reads the spectrometer frequency and the ppm reference from it when the
// control file does not set them.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/fit_state.h"

struct Sidecar {
  std::string data_file;        // name of D inside its folder
  std::string source_file;      // the file imported, as named on the command line
  std::string source_format;    // "NIfTI-MRS" or "FID"
  int nifti_version = 0;        // 1 or 2 for NIfTI-MRS, else 0
  std::vector<std::pair<std::string, std::int64_t>> index;     // dimension -> index, 0-based
  std::vector<std::string> averaged;                           // dimensions averaged over
  std::vector<std::pair<std::string, std::int64_t>> selected;  // dimension -> index chosen
  std::string nucleus;
  double spectrometer_mhz = 0;  // 0: unknown
  double dwell_s = 0;
  int points = 0;               // points of D
  int acquired_points = 0;      // points of the FID (fewer when zero-filled)
  double acquisition_start_s = 0;
  double phi_1_deg = 0;
  bool conjugated = false;
  double reference_hz = 0;      // Hz on the fit's axis of the spectrometer frequency
  double reference_ppm = 0;     // its chemical shift
  // Quantification: echo and repetition time (s; NaN when not known),
  // tissue fractions GM, WM, CSF (when has_tissue) and the water reference
  // imported with the spectrum ("" when none), named inside its folder.
  double echo_time_s = std::numeric_limits<double>::quiet_NaN();
  double repetition_time_s = std::numeric_limits<double>::quiet_NaN();
  bool has_tissue = false;
  double tissue[3] = {0, 0, 0};
  std::string water_data_file, water_control_file;
};

// The sidecar's JSON text, the ppm of every point included.
std::string sidecar_json_text(const Sidecar& sc);

// What a fit takes from a sidecar.
struct SidecarAxis {
  double spectrometer_mhz = 0;  // 0: not given
  bool has_ppm_reference = false;
  double ppm_ref_hz = 0, ppm_ref_ppm = 0;
  double hz_per_point = 0;
  int points = 0;
};

// Reads a sidecar. Returns false with a reason when the file exists but is
// not a readable sidecar; `present` tells whether the file exists at all.
bool read_sidecar(const std::string& path, bool& present, SidecarAxis& out, std::string& error);

// For the fit of st.path + st.fnm: takes the spectrometer frequency and the
// ppm reference from the data file's sidecar when the control file set
// neither. When the sidecar's axis differs from the control file's
// (another number of points or Hz per point) the run ends as a data-check
// error with status 1, naming both values, unless st.ignore_sidecar is set:
// then each difference is a warning.
void apply_data_sidecar(FitState& st);
