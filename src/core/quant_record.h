// The records of quantification: what the control file's extension block
// says about it (the water reference, protons per line, every constant of
// the scaling with where its value came from) and the table of
// concentrations a run ends with.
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
