// Prior knowledge as users write it: a CSV table of named peaks in ppm,
// turned into a compact control file for one imported spectrum.
//
// The table has a header row naming its columns (any order, case ignored);
// '#' starts a comment line. Columns:
//   name         peak name, one word (required)
//   type         gauss, lorentz or voigt (required)
//   ppm          chemical shift (required unless the peak follows another
//                with an offset)
//   lorentz_hz   Lorentzian full width at half height, Hz (lorentz, voigt)
//   gauss_hz     Gaussian full width at half height, Hz (gauss, voigt)
//   phase        zero-order phase, degrees
//   area         starting area (FID amplitude at time 0); estimated from
//                the data when empty
//   link         name of the peak this one follows
//   ratio        area of this peak / area of the linked peak (default 1)
//   offset_hz    frequency of this peak minus that of the linked peak, Hz
//                (default: from the two ppm values); for a peak that follows
//                none, its distance from its own ppm (multiplet lines given
//                by the multiplet's centre in ppm and J couplings in Hz)
//   tie          what follows the linked peak: any of area, freq, width,
//                phase joined by '+' (default all four)
//   fix          what stays at its starting value: any of area, freq,
//                lorentz, gauss, phase joined by '+'
//   ppm_min, ppm_max, lorentz_min_hz, lorentz_max_hz, gauss_min_hz,
//   gauss_max_hz, area_min, area_max
//                bounds (used by random-search steps and written back)
#pragma once

#include <array>
#include <complex>
#include <string>
#include <vector>

#include "core/fit_state.h"
#include "import/control_record.h"
#include "import/fid_to_spectrum.h"

struct PriorPeak {
  std::string name;
  int type = 0;  // 1 Gaussian, 2 Lorentzian, 3 Voigt
  int row = 0;   // line of the table, for messages
  bool has_ppm = false, has_area = false, has_offset = false, has_ratio = false;
  bool has_lorentz = false, has_gauss = false;
  double ppm = 0, lorentz_hz = 0, gauss_hz = 0, phase_deg = 0, area = 0;
  std::string link;
  double ratio = 1, offset_hz = 0;
  bool tie_area = true, tie_freq = true, tie_width = true, tie_phase = true;
  bool fix_area = false, fix_freq = false, fix_lorentz = false, fix_gauss = false, fix_phase = false;
  bool has_ppm_min = false, has_ppm_max = false;
  double ppm_min = 0, ppm_max = 0;
  bool has_lorentz_min = false, has_lorentz_max = false, has_gauss_min = false, has_gauss_max = false;
  double lorentz_min = 0, lorentz_max = 0, gauss_min = 0, gauss_max = 0;
  bool has_area_min = false, has_area_max = false;
  double area_min = 0, area_max = 0;
};

// A whole word as a finite number.
bool parse_number(const std::string& s, double& v);

// Reads the table. Returns false with a message naming the file's line.
bool read_prior_csv(const std::string& path, std::vector<PriorPeak>& peaks, std::string& error);
bool parse_prior_csv(const std::string& text, std::vector<PriorPeak>& peaks, std::string& error);


// The fit of the spectrum (on `axis`, whose spectrometer frequency must be
// known) with the table's peaks as a record ready for the compact writer:
// starting values and prior knowledge in internal units, names,
// spectrometer frequency and ppm reference. `notes` receives what the user
// should know (estimated areas, the noise region chosen). Returns false
// with a message when the table does not fit the spectrum.
bool prior_fit_state(const std::vector<PriorPeak>& peaks, const SpectralAxis& axis,
                     const std::vector<std::complex<double>>& spectrum, const ControlSettings& cs, FitState& st,
                     std::vector<std::string>& notes, std::string& error);

// The same fit as the text of its compact control file.
bool prior_control_text(const std::vector<PriorPeak>& peaks, const SpectralAxis& axis,
                        const std::vector<std::complex<double>>& spectrum, const ControlSettings& cs,
                        std::string& text, std::vector<std::string>& notes, std::string& error);
