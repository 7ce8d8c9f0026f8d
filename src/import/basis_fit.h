// The basis fit: every element of a basis set as a binary pattern on the
// data's axis, and the control file that fits them all (free areas >= 0,
// one shared shift per shift group, one extra broadening shared by the
// metabolites and one by the macromolecule and lipid elements, one
// zero-order phase, the first-order phase, a spline baseline in every
// step, and lipid and macromolecule Gaussians unless the basis has its own).
#pragma once

#include <complex>
#include <string>
#include <vector>

#include "core/fit_state.h"
#include "import/basis_set.h"
#include "import/control_record.h"
#include "import/prior_csv.h"

struct BasisOptions {
  std::string path;  // empty: no basis fit
  BasisFormat format = BasisFormat::detect;
  std::vector<std::vector<std::string>> shift_groups;  // elements that share a shift of their own
  bool lipids = true;                                  // add the lipid Gaussians
  bool has_ppm_ref = false;                            // ppm of the basis' receiver frequency
  double ppm_ref = 4.65;
  bool conjugate = false;                              // the basis is stored with the other sense
};

struct BasisPattern {
  std::string name;
  std::string file;          // name of its .bin file in the output folder
  std::string control_path;  // how the control file names it
  std::vector<std::complex<double>> spectrum;
  double protons = 0;  // protons it represents at unit fitted area
  bool mm = false;     // a macromolecule or lipid element
};

struct BasisPlan {
  BasisFormat format = BasisFormat::detect;
  std::vector<BasisPattern> patterns;
  std::vector<std::string> notes;
};

// The data's axis as the patterns need it.
struct DataAxis {
  SpectralAxis ax;
  int acquired = 0;
  double delay = 0;
  std::string nucleus;
};

// Reads the basis and converts every element; pattern files are named
// STEM_NAME.bin inside outdir. False with a message.
bool make_basis_plan(const BasisOptions& bo, const DataAxis& d, const std::string& outdir, const std::string& stem,
                     BasisPlan& plan, std::string& error);

// The control record of the basis fit of one spectrum; `extra` are the
// peaks of a --prior table fitted beside the patterns. False with a message.
bool basis_fit_state(const BasisPlan& plan, const BasisOptions& bo, const std::vector<PriorPeak>& extra,
                     const DataAxis& d, const std::vector<std::complex<double>>& spectrum, const ControlSettings& cs,
                     FitState& st, std::vector<std::string>& notes, std::string& error);

