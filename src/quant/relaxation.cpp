/*
 * Evaluates the signal and water factors of a voxel from plain numbers; tissue_water does not
 * check its fractions, which is what tissue_fraction_problem is for.
 */
#include "quant/relaxation.h"

double relaxation_factor(double te, double tr, double t1, double t2) {
  const double t2_term = std::isnan(te) ? 1.0 : std::exp(-te / t2);
  const double t1_term = std::isnan(tr) ? 1.0 : 1.0 - std::exp(-tr / t1);
  return t2_term * t1_term;
}

TissueWater tissue_water(const std::array<double, 3>& f, const std::array<double, 3>& alpha,
                         const std::array<double, 3>& r) {
  TissueWater w;
  for (int t = 0; t < 3; ++t) w.visible += f[t] * alpha[t] * r[t];
  w.tissue = f[0] * alpha[0] + f[1] * alpha[1];
  w.non_csf = 1.0 - f[2];
  return w;
}

const char* tissue_fraction_problem(const std::array<double, 3>& f) {
  // Written as !(x >= 0.0) so that a NaN fraction is refused too; it would pass the sum test
  // below.
  for (double x : f)
    if (!(x >= 0.0)) return "a tissue fraction is negative";
  if (std::fabs(f[0] + f[1] + f[2] - 1.0) > 1e-3) return "the tissue fractions do not sum to 1 within 1e-3";
  if (!(f[2] < 1.0)) return "the voxel is all CSF";
  return "";
}
