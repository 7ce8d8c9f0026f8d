// Concentrations from fitted areas: per proton signal over the water
// reference's, corrected for relaxation and tissue water; named sums and
// ratios to an internal reference with bounds from the areas' covariance;
// the intracellular pH of a 31P spectrum. Areas and covariance in,
// concentrations out: the unit never prints and reads no file.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "quant/settings.h"

// One fitted line or pattern.
struct QuantLine {
  std::string name;       // lines of the same name are one metabolite
  double area = 0;        // fitted area, data units
  double protons = 0;     // 0: not given
  double freq_ppm = 0;    // fitted frequency in ppm, when ppm_known
};

struct QuantInput {
  std::vector<QuantLine> lines;
  // Covariance of the areas (lines x lines, row-major, 1 sigma); without it
  // (empty) the areas count as uncorrelated with standard deviations area_sd.
  std::vector<double> area_cov;
  std::vector<double> area_sd;
  bool ppm_known = false;
  // Variances of the Pi and PCr frequencies and their covariance, ppm^2.
  double pi_var = 0, pcr_var = 0, pi_pcr_cov = 0;
  // The water reference: its area and standard deviation, or why there is none.
  bool water_ok = false;
  double water_area = 0, water_area_sd = 0;
  std::string water_null_reason;
  QuantSettings settings;  // defaults already filled
};

// A metabolite or sum of the table.
struct QuantRow {
  std::string name;
  std::vector<std::string> members;  // for sums
  double area = 0, area_sd = 0;      // summed areas of its lines
  double protons = 0;
  double relaxation = 1;             // its relaxation factor (for sums, of the first member)
  double conc = 0, conc_sd = 0;      // mmol per litre of tissue outside CSF (molar)
  double molal = 0, molal_sd = 0;    // mmol per kg of tissue water (molal)
  std::string conc_null_reason;      // "" when conc is given
  double ratio = 0, ratio_sd = 0;    // to the internal reference
  std::string ratio_null_reason;
};

struct QuantResult {
  std::string method;
  std::string reference;             // name of the internal reference used, "" when none
  double water_relaxation_visible = 0;  // sum_t f_t alpha_t r_t
  double tissue_water = 0;           // f_GM alpha_GM + f_WM alpha_WM
  double non_csf = 0;                // 1 - f_CSF
  std::array<double, 3> water_relaxation{};  // r per tissue
  double scale = 0;                  // 2 W visible / non_csf: molar = scale * (per proton area / R) / water area
  std::string tissue_source;
  std::vector<QuantRow> metabolites, sums;
  bool has_ph = false;
  double ph = 0, ph_sd = 0;
  std::string ph_null_reason;        // "" when ph is given or not asked for
  std::string error;                 // a fault of the settings (tissue fractions), "" when none
};

// The whole table.
QuantResult quantify(const QuantInput& in);

// The default named sums: tNAA, tCr, tCho, Glx.
const std::vector<QuantSum>& default_sums();
