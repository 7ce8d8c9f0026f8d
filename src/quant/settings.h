// What the control file's extension block says about quantification: the
// water reference, the number of protons of each line or pattern, and every
// constant of the scaling, each with where its value came from.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

// A constant of the scaling; `set` is false while nothing has given it a
// value. `source` says where the value came from ("control file", "sidecar",
// "defaults table", ...).
struct QuantConstant {
  double value = 0;
  bool set = false;
  std::string source;
};

// A constant with one value per tissue: grey matter, white matter, CSF.
struct TissueConstant {
  std::array<double, 3> value{};
  bool set = false;
  std::string source;
};

// A named sum: its name and the names of its members.
struct QuantSum {
  std::string name;
  std::vector<std::string> members;
};

struct QuantSettings {
  std::string water_file;          // "" when the control file names no water reference
  std::string water_control;       // its one-line control file, "" when not given
  std::vector<double> protons;     // entry K (from 1): protons of line or pattern K, 0 when not given
  QuantConstant water_concentration;  // mM of pure water
  TissueConstant water_content;       // g/ml
  TissueConstant water_t1, water_t2;  // s
  TissueConstant tissue;              // volume fractions GM, WM, CSF
  std::vector<std::pair<std::string, double>> metabolite_t1, metabolite_t2;  // NAME or "*", s
  QuantConstant echo_time, repetition_time;  // s
  std::string ratio_reference;     // "" : the default internal reference
  std::vector<QuantSum> sums;      // sums of the control file, besides the default ones
  bool sums_replace_defaults = false;  // "sums_default off"
  QuantConstant ph_pka, ph_acid_ppm, ph_base_ppm;  // Henderson-Hasselbalch constants of 31P pH
  // The control file sets a T1 (T2) of water or a metabolite: it asks for
  // relaxation correction, so a repetition (echo) time that is not known
  // leaves the concentrations undetermined.
  bool t1_asked = false, t2_asked = false;
};
