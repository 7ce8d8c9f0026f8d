// Relaxation and tissue factors of water-referenced concentrations: the
// signal a spin keeps at an echo time and repetition time, and the water a
// voxel of grey matter, white matter and CSF holds. Pure functions.
#pragma once

#include <array>
#include <cmath>

// Signal kept by a spin with relaxation times t1, t2 (s) at echo time te and
// repetition time tr (s): exp(-te/t2) (1 - exp(-tr/t1)). A time that is not
// known (NaN) leaves its term at 1.
double relaxation_factor(double te, double tr, double t1, double t2);

// The water of a voxel: fractions f (GM, WM, CSF) by volume, water
// contents alpha (g/ml) and water relaxation factors r per tissue.
struct TissueWater {
  double visible = 0;  // sum_t f_t alpha_t r_t: water signal per litre of voxel, in units of pure water
  double tissue = 0;   // f_GM alpha_GM + f_WM alpha_WM: kg of water per litre of voxel outside CSF
  double non_csf = 0;  // 1 - f_CSF: litres of tissue per litre of voxel
};
TissueWater tissue_water(const std::array<double, 3>& f, const std::array<double, 3>& alpha,
                         const std::array<double, 3>& r);

// Why the fractions cannot be used ("" when they can): a negative fraction,
// or fractions that do not sum to 1 within 1e-3.
const char* tissue_fraction_problem(const std::array<double, 3>& f);
