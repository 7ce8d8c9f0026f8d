/*
 * Turns a parsed batch.json into BatchFit records, each with a flat list of named numbers.
 * batch_fits lets records_from_json check the table, then moves each record's paths with rebase
 * and only afterwards reads the summary, so that the file is looked for at its present place.
 * Optional keys are read through member(), which gives null for an absent one, so a partial
 * summary yields fewer or NaN quantities and no exception. Where two sources produce the same
 * quantity name, the order of the calls in summary_quantities decides, because QuantityList keeps
 * the earlier value.
 */
#include "batch/batch_fits.h"

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <system_error>

#include "batch/table.h"

namespace batch {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Collects quantities in order; the first of a name wins.
class QuantityList {
 public:
  // insert() reports whether the name is new, so after add("snr", 5) a later add("snr", 7) changes
  // nothing and "snr" stays 5.
  void add(const std::string& name, double v) {
    if (seen_.insert(name).second) out_.emplace_back(name, v);
  }
  // A JSON number (null: NaN); other types are not numbers of the fit.
  void add_json(const std::string& name, const json& v) {
    // An absent key arrives here as null too, by way of member(), and so still gets a NaN entry
    // under its name. Strings, booleans, arrays and objects leave no entry at all.
    if (v.is_null()) add(name, nan);
    else if (v.is_number()) add(name, v.get<double>());
  }
  // Call it once, at the end: the list is moved out while seen_ keeps its names, so a name added
  // again later would be dropped.
  Quantities take() { return std::move(out_); }

 private:
  Quantities out_;
  std::set<std::string> seen_;
};

// The result refers into obj or to a static null, so obj must outlive it. Calls can be nested
// without checks in between, since a lookup in null gives null again.
const json& member(const json& obj, const char* key) {
  static const json none;
  if (!obj.is_object()) return none;
  const auto it = obj.find(key);
  return it == obj.end() ? none : *it;
}

// Column label of a line as batch.csv makes it: blanks, tabs, commas and
// quotes become '_'; an empty or repeated name gets the line number.
std::vector<std::string> line_labels(const json& lines) {
  // Two passes are needed, because the first of several equal names is numbered as well and the
  // counts must be complete before that. Without "number" members, the names "NAA", "NAA" and ""
  // become "NAA_1", "NAA_2" and "line_3".
  std::vector<std::string> base;
  std::map<std::string, int> count;
  for (const json& l : lines) {
    std::string s = member(l, "name").is_string() ? member(l, "name").get<std::string>() : "";
    // Cleaning comes before counting, so "a b" and "a_b" count as the same name and both get a
    // number.
    for (char& c : s)
      if (c == ' ' || c == '\t' || c == ',' || c == '"') c = '_';
    ++count[s];
    base.push_back(s);
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < base.size(); ++i) {
    const json& n = member(lines[i], "number");
    const std::string number = n.is_number_integer() ? std::to_string(n.get<long long>()) : std::to_string(i + 1);
    std::string lab = base[i];
    if (lab.empty() || count[lab] > 1) lab += (lab.empty() ? "line_" : "_") + number;
    out.push_back(lab);
  }
  return out;
}

// ppm of a frequency in Hz, when the summary knows the axis.
struct PpmAxis {
  // The pair hz, ppm is one reference point of the axis, and mhz is the number of Hz per ppm.
  bool known = false;
  double mhz = 0, hz = 0, ppm = 0;
};

PpmAxis ppm_axis(const json& summary) {
  const json& acq = member(summary, "acquisition");
  const json& mhz = member(acq, "spectrometer_mhz");
  const json& ref = member(acq, "ppm_reference");
  PpmAxis a;
  // mhz must be positive because line_quantities divides by it. The checks also make sure that
  // "hz" and "ppm" exist, which operator[] on a const object requires.
  if (mhz.is_number() && mhz.get<double>() > 0 && member(ref, "hz").is_number() && member(ref, "ppm").is_number()) {
    a = {true, mhz.get<double>(), ref["hz"].get<double>(), ref["ppm"].get<double>()};
  }
  return a;
}

// Adds the figures of each line under its label. A line without a "parameters" object is skipped
// whole, its other numbers included.
void line_quantities(const json& summary, QuantityList& q) {
  const json& lines = member(summary, "lines");
  if (!lines.is_array()) return;
  const PpmAxis axis = ppm_axis(summary);
  const std::vector<std::string> labels = line_labels(lines);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const json& pars = member(lines[i], "parameters");
    if (!pars.is_object()) continue;
    for (const auto& [key, p] : pars.items()) {
      q.add_json(labels[i] + "_" + key, member(p, "value"));
      q.add_json(labels[i] + "_" + key + "_bound", member(p, "bound_2sigma"));
    }
    const json& f = member(member(pars, "frequency"), "value");
    const json& fb = member(member(pars, "frequency"), "bound_2sigma");
    if (axis.known && member(lines[i], "type") != "pattern" && (f.is_number() || f.is_null())) {
      // With a reference of 4.7 ppm at 0 Hz and 100 MHz, a frequency of -270 Hz gives 4.7 - 2.7 =
      // 2.0 ppm. The bound below is a width, so it is only divided by mhz and not shifted.
      q.add(labels[i] + "_frequency_ppm", f.is_number() ? axis.ppm + (f.get<double>() - axis.hz) / axis.mhz : nan);
      q.add(labels[i] + "_frequency_ppm_bound", fb.is_number() ? fb.get<double>() / axis.mhz : nan);
    }
    for (const auto& [key, v] : lines[i].items())  // peak_height, ...; not the line number
      if (key != "number" && v.is_number()) q.add(labels[i] + "_" + key, v.get<double>());
  }
}

// The concentration figures under the names of the table's columns.
std::string quantification_key(const std::string& key) {
  // The short forms matter beyond this file: strip_series in the report looks up NAME_mM and
  // NAME_mM_sd.
  if (key == "concentration_mM") return "mM";
  if (key == "concentration_mM_sd") return "mM_sd";
  if (key == "ratio_to_reference") return "ratio";
  return key;
}

// Metabolites go first, so a sum that shares a metabolite's name cannot replace its figures. The
// "name" member itself is a string and is dropped by add_json.
void quantification_quantities(const json& summary, QuantityList& q) {
  const json& quant = member(summary, "quantification");
  for (const char* group : {"metabolites", "sums"}) {
    const json& list = member(quant, group);
    if (!list.is_array()) continue;
    for (const json& m : list) {
      const json& name = member(m, "name");
      if (!name.is_string()) continue;
      for (const auto& [key, v] : m.items()) q.add_json(name.get<std::string>() + "_" + quantification_key(key), v);
    }
  }
  const json& water = member(quant, "water");
  if (water.is_object())
    for (const auto& [key, v] : water.items()) q.add_json("water_" + key, v);
}

std::vector<std::string> strings_of(const json& v) {
  std::vector<std::string> out;
  if (v.is_array())
    for (const json& s : v)
      if (s.is_string()) out.push_back(s.get<std::string>());
  return out;
}

}  // namespace

// NaN stands both for an unknown name and for a null figure, so callers test the result with
// std::isfinite.
double BatchFit::quantity(const std::string& name) const {
  for (const auto& [n, v] : quantities)
    if (n == name) return v;
  return nan;
}

int ending_code(const std::string& status) {
  for (const EndingCode& e : ending_codes)
    if (status == e.status) return e.code;
  return ending_code_other;
}

// batch_fits loads a summary only for these endings; a new ending with figures has to be added
// here as well as to ending_codes.
bool is_fitted(const std::string& status) { return status == "fitted" || status == "fitted_with_warnings"; }

// Different names can give the same result: "a b" and "a/b" both become "a_b". A character of
// several UTF-8 bytes gives one '_' per byte.
std::string quantity_file_name(const std::string& name) {
  std::string s = name.empty() ? "_" : name;
  for (char& c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '.' || c == '+' || c == '-';
    if (!ok) c = '_';
  }
  if (s[0] == '.') s[0] = '_';
  return s;
}

Quantities summary_quantities(const json& summary, std::size_t warning_count) {
  QuantityList q;
  const json& quality = member(summary, "quality");
  if (quality.is_object())
    for (const auto& [key, v] : quality.items())
      if (!v.is_boolean()) q.add_json(key, v);
  const json& noise = member(summary, "noise");
  q.add_json("noise_sigma_re", member(noise, "sigma_re"));
  q.add_json("noise_sigma_im", member(noise, "sigma_im"));
  line_quantities(summary, q);
  quantification_quantities(summary, q);
  // The count is passed in because batch_fits may take the warnings from the record and not from
  // the summary.
  q.add("warning_count", static_cast<double>(warning_count));
  return q.take();
}

namespace {

// p, when it lies in `old_root` (a folder fits/NAME or imports/NAME),
// moved to the same folder of `folder` when that holds it; else p.
fs::path moved(const fs::path& p, const fs::path& old_root, const fs::path& folder) {
  // For old_root /a/out/fits/x and folder /b/out, the path /a/out/fits/x/log.txt becomes
  // /b/out/fits/x/log.txt if that exists.
  const std::string kind = old_root.parent_path().filename().string();
  if (p.empty() || folder.empty() || (kind != "fits" && kind != "imports")) return p;
  const fs::path rel = p.lexically_normal().lexically_relative(old_root);
  // The relative path is empty when none can be formed, and starts with ".." when p lies outside
  // old_root.
  if (rel.empty() || *rel.begin() == "..") return p;
  fs::path here = folder / kind / old_root.filename();
  if (rel != ".") here = (here / rel).lexically_normal();
  std::error_code ec;
  return fs::exists(here, ec) ? here : p;
}

void rebase(BatchFit& b, const fs::path& folder) {
  // Both roots are copied before the assignments, which overwrite the very fields they come from.
  const fs::path work = b.work_folder.lexically_normal(), import = b.data_file.parent_path().lexically_normal();
  b.summary_file = moved(b.summary_file, work, folder);
  b.log = moved(b.log, work, folder);
  b.work_folder = moved(b.work_folder, work, folder);
  b.data_file = moved(b.data_file, import, folder);
}

}  // namespace

bool batch_fits(const json& batch, std::vector<BatchFit>& out, std::string& error, const fs::path& folder) {
  out.clear();
  std::vector<FitRecord> records;  // checks the table's shape
  if (!records_from_json(batch, records, error)) return false;
  const json& fits = batch["fits"];
  for (std::size_t i = 0; i < records.size(); ++i) {
    const FitRecord& r = records[i];
    const json& f = fits[i];
    BatchFit b;
    b.index = r.index;
    b.name = r.name;
    b.status = r.status;
    b.reason = r.reason;
    b.data_file = r.data_file;
    b.summary_file = r.summary_file;
    b.work_folder = r.work_folder;
    b.log = r.log;
    b.spectrum_index = r.spectrum_index;
    rebase(b, folder);
    if (is_fitted(b.status)) {
      json own;
      std::string err;
      // A summary file that cannot be read or has no "lines" array is no error of the batch: the
      // record's own copy is used, and failing that the summary stays null and the quantities
      // empty.
      if (!b.summary_file.empty() && read_summary_file(b.summary_file, own, err) && own.is_object() &&
          member(own, "lines").is_array())
        b.summary = std::move(own);
      else if (member(f, "summary").is_object())
        b.summary = f["summary"];
    }
    // An array in the record wins even when it is empty; the summary's warnings count only when
    // the record has no such array.
    b.warnings = member(f, "warnings").is_array() ? strings_of(f["warnings"]) : strings_of(member(b.summary, "warnings"));
    if (b.summary.is_object()) {
      b.quantities = summary_quantities(b.summary, b.warnings.size());
      if (member(b.summary, "lines").is_array()) b.line_labels = line_labels(b.summary["lines"]);
      for (const json& m : member(member(b.summary, "quantification"), "metabolites"))
        if (member(m, "name").is_string()) b.metabolites.push_back(m["name"].get<std::string>());
    }
    out.push_back(std::move(b));
  }
  return true;
}

}  // namespace batch
