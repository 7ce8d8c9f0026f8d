// Concentrations from fitted areas: per proton signal over the water
// reference's, corrected for relaxation and tissue water; named sums and
// ratios to an internal reference with bounds from the areas' covariance;
// the intracellular pH of a 31P spectrum. Areas and covariance in,
// concentrations out: the unit never prints and reads no file.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "core/quant_record.h"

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

// The whole table.
QuantResult quantify(const QuantInput& in);

// The default named sums: tNAA, tCr, tCho, Glx.
const std::vector<QuantSum>& default_sums();
