/*
 * Holds a table of literature constants and copies them into those settings the user left open,
 * noting the origin of each. User values win, so a second call changes nothing. Echo time,
 * repetition time and tissue fractions have no row here and stay unset unless given, which
 * quantify relies on when it describes its method.
 */
#include "quant/defaults.h"

namespace {

// Keep in step with data/relaxation_3t.csv (a unit test compares them).
const QuantDefault table[] = {
    {"water_concentration", "", {55510, 0, 0}, 1, "molar concentration of pure water at 37 C, 55.51 mol/l"},
    {"water_content", "", {0.78, 0.65, 0.97}, 3, "Ernst T, Kreis R, Ross BD. J Magn Reson B 1993;102:1-8"},
    {"water_t1", "", {1.331, 0.832, 3.817}, 3,
     "GM, WM: Wansapura JP et al. J Magn Reson Imaging 1999;9:531-538; CSF: Lu H et al. J Magn Reson Imaging "
     "2005;22:13-22"},
    {"water_t2", "", {0.110, 0.0796, 0.503}, 3,
     "GM, WM: Wansapura JP et al. J Magn Reson Imaging 1999;9:531-538; CSF: Piechnik SK et al. Magn Reson Med "
     "2009;61:579-586"},
    {"metabolite_t1", "*", {1.35, 0, 0}, 1,
     "a value within the T1 of the NAA, Cr and Cho singlets at 3 T (1.30 to 1.47 s) in Mlynarik V et al. NMR "
     "Biomed 2001;14:325-331"},
    {"metabolite_t2", "*", {0.160, 0, 0}, 1,
     "T2 of the creatine singlet at 3 T, 0.162 s rounded: Mlynarik V et al. NMR Biomed 2001;14:325-331"},
    {"ph_constants", "", {6.77, 3.29, 5.68}, 3,
     "pKa, acid and base shift of Pi from PCr (ppm): Petroff OAC et al. Neurology 1985;35:781-788"},
};

// After filling, set is true for defaults too, so source is what tells them from the user's
// values.
void fill_one(QuantConstant& c, double v, const QuantDefault& row) {
  if (c.set) return;
  c.value = v;
  c.set = true;
  c.source = std::string(defaults_source) + ": " + row.source;
}

void fill_three(TissueConstant& c, const QuantDefault& row) {
  if (c.set) return;
  // The order GM, WM, CSF must match the tissue index used in quantify.
  c.value = {row.value[0], row.value[1], row.value[2]};
  c.set = true;
  c.source = std::string(defaults_source) + ": " + row.source;
}

// Looks for the literal name: an entry for "NAA" does not count as "*", so the general value is
// still added beside it and serves the other metabolites.
bool has_name(const std::vector<std::pair<std::string, double>>& v, const char* name) {
  for (const auto& [n, t] : v)
    if (n == name) return true;
  return false;
}

}  // namespace

const char* const defaults_source = "defaults table";

// Returns the static table itself, which the caller must not free, and its row count in n.
const QuantDefault* quant_defaults(int& n) {
  n = static_cast<int>(sizeof table / sizeof table[0]);
  return table;
}

void fill_quant_defaults(QuantSettings& s) {
  for (const QuantDefault& row : table) {
    const std::string key = row.key;
    // A key that matches none of these tests is passed over silently, so a new kind of row also
    // needs a test here.
    if (key == "water_concentration") fill_one(s.water_concentration, row.value[0], row);
    if (key == "water_content") fill_three(s.water_content, row);
    if (key == "water_t1") fill_three(s.water_t1, row);
    if (key == "water_t2") fill_three(s.water_t2, row);
    if (key == "metabolite_t1" && !has_name(s.metabolite_t1, row.name)) s.metabolite_t1.emplace_back(row.name, row.value[0]);
    if (key == "metabolite_t2" && !has_name(s.metabolite_t2, row.name)) s.metabolite_t2.emplace_back(row.name, row.value[0]);
    if (key == "ph_constants") {
      // The pKa and the two shifts are filled separately, so a user may give one and keep the
      // defaults of the others.
      fill_one(s.ph_pka, row.value[0], row);
      fill_one(s.ph_acid_ppm, row.value[1], row);
      fill_one(s.ph_base_ppm, row.value[2], row);
    }
  }
}
