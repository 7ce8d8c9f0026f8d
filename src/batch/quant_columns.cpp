/*
 * Carries quantification data into a batch's fits and back out. Going in, add_quant_settings turns
 * manifest cells into text lines in job.settings, take_nifti_water may take the water line out
 * again, and write_control_with_settings merges what is left into the control file's text, so they
 * have to run in that order. Coming back, read_quant_figures and put_quant_figures convert between
 * a JSON summary and FitFigures. QuantColumns and batch_long_csv then turn those figures into CSV,
 * where a missing number becomes an empty cell.
 */
#include "batch/quant_columns.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "batch/csv_cell.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace batch {

namespace {

std::string text_of(const std::optional<double>& v) {
  if (!v) return "";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.10g", *v);
  return buf;
}

std::optional<double> number_at(const json& j, const char* key) {
  if (!j.is_object() || !j.contains(key) || !j[key].is_number()) return std::nullopt;
  const double v = j[key].get<double>();
  return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

// A column label from a name: blanks and commas made '_'.
std::string label(const std::string& name) {
  std::string s = name;
  for (char& c : s)
    if (c == ' ' || c == ',' || c == '\t') c = '_';
  return s;
}

bool fraction_of(const std::string& cell, double& v) {
  if (cell.empty()) return false;
  // strtod reports overflow through errno and leaves it alone on success, so a value from an
  // earlier call must be cleared first.
  errno = 0;
  char* end = nullptr;
  v = std::strtod(cell.c_str(), &end);
  return *end == '\0' && errno == 0 && std::isfinite(v);
}

}  // namespace

// Failures are reported through job.error alone. The water line is already in job.settings when a
// bad tissue fraction is found, so a caller must look at job.error first.
void add_quant_settings(const ManifestRow& row, const fs::path& base, FitJob& job) {
  const std::string& water = row.quant[0];
  // Blanks separate the fields of a settings line, so one inside a cell would start another field.
  if (water.find_first_of(" \t") != std::string::npos || row.quant[1].find_first_of(" \t") != std::string::npos) {
    job.error = "the water reference's file names may not hold blanks: " + water + " " + row.quant[1];
    return;
  }
  if (!water.empty()) {
    const fs::path w = fs::path(water).is_absolute() ? fs::path(water) : (base / water).lexically_normal();
    std::string line = "water_reference " + w.string();
    if (!row.quant[1].empty()) {
      const fs::path c = fs::path(row.quant[1]).is_absolute() ? fs::path(row.quant[1]) : (base / row.quant[1]).lexically_normal();
      line += " " + c.string();
    }
    job.settings.push_back(line);
  }
  const bool any = !row.quant[2].empty() || !row.quant[3].empty() || !row.quant[4].empty();
  if (!any) return;
  double f[3];
  bool ok = true;
  // fraction_of stands before && so that it runs for each cell even after a failure. An empty cell
  // leaves f[t] unset, so f may be read only once ok holds.
  for (int t = 0; t < 3; ++t) ok = fraction_of(row.quant[2 + t], f[t]) && ok;
  const std::string given = "GM " + row.quant[2] + ", WM " + row.quant[3] + ", CSF " + row.quant[4];
  if (!ok) {
    job.error = "tissue fractions " + given + ": each of tissue_gm, tissue_wm, tissue_csf must be a number";
    return;
  }
  // With 0.6, 0.3 and 0.0995 the sum is 0.9995, off by 0.0005, and passes; 0.6, 0.3 and 0.09 is
  // off by 0.01 and fails. 0, 0 and 1 has the right sum but fails the CSF test.
  if (f[0] < 0 || f[1] < 0 || f[2] < 0 || std::fabs(f[0] + f[1] + f[2] - 1.0) > 1e-3 || !(f[2] < 1.0)) {
    job.error = "tissue fractions " + given +
                ": each must be 0 or more, below 1 for CSF, and they must sum to 1 within 1e-3";
    return;
  }
  job.settings.push_back("tissue " + row.quant[2] + " " + row.quant[3] + " " + row.quant[4]);
}

// Decides on the first water_reference line: a path ending in .nii or .nii.gz is returned and its
// line erased, while with another ending the line stays for the control file.
std::string take_nifti_water(FitJob& job) {
  const std::string key = "water_reference ";
  for (auto it = job.settings.begin(); it != job.settings.end(); ++it) {
    if (it->rfind(key, 0) != 0) continue;
    std::string path = it->substr(key.size());
    const std::size_t blank = path.find(' ');
    if (blank != std::string::npos) path.resize(blank);
    auto ends = [&](const char* suffix) {
      const std::string x(suffix);
      return path.size() >= x.size() && path.compare(path.size() - x.size(), x.size(), x) == 0;
    };
    if (!ends(".nii") && !ends(".nii.gz")) return "";
    job.settings.erase(it);
    return path;
  }
  return "";
}

bool write_control_with_settings(const fs::path& dest, const FitJob& job, std::string& error) {
  std::ifstream in(job.control_file, std::ios::binary);
  if (!in) {
    error = "cannot read control file " + job.control_file.string();
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  std::string add;
  for (const std::string& s : job.settings) add += s + "\n";
  // Before the first end_extensions that starts a line, else a block of its own.
  std::size_t at = std::string::npos;
  // The line-start test skips the word in the middle of a line, where an insertion would split
  // that line.
  for (std::size_t p = text.find("end_extensions"); p != std::string::npos; p = text.find("end_extensions", p + 1))
    if (p == 0 || text[p - 1] == '\n') {
      at = p;
      break;
    }
  if (at != std::string::npos) {
    text.insert(at, add);
  } else {
    // Without this newline begin_extensions would be joined to the last line of the file.
    if (!text.empty() && text.back() != '\n') text += "\n";
    text += "begin_extensions\n" + add + "end_extensions\n";
  }
  std::error_code ec;
  fs::remove(dest, ec);
  return write_file_atomic(dest, text, error, false);
}

void read_quant_figures(const json& s, FitFigures& out) {
  // Clears just these two fields, because figures_from_summary has filled others of out by then.
  out.quant.clear();
  out.frequency_ppm.clear();
  if (s.contains("lines") && s["lines"].is_array()) {
    bool any = false;
    for (const json& l : s["lines"]) {
      std::optional<double> ppm;
      if (l.is_object() && l.contains("parameters") && l["parameters"].is_object() &&
          l["parameters"].contains("frequency"))
        ppm = number_at(l["parameters"]["frequency"], "value_ppm");
      any = any || ppm.has_value();
      // A line without a ppm still takes a slot, so index i here stays the index of line i in the
      // summary.
      out.frequency_ppm.push_back(ppm);
    }
    // A list with no value in it becomes an empty list, which keeps QuantColumns from adding blank
    // ppm columns.
    if (!any) out.frequency_ppm.clear();
  }
  if (!s.contains("quantification") || !s["quantification"].is_object()) return;
  const json& q = s["quantification"];
  // The order matters when names repeat: QuantColumns::cells takes the first match, so a
  // metabolite wins over a sum of the same name.
  for (const char* group : {"metabolites", "sums"}) {
    if (!q.contains(group) || !q[group].is_array()) continue;
    for (const json& m : q[group]) {
      if (!m.is_object() || !m.contains("name") || !m["name"].is_string()) continue;
      out.quant.push_back({m["name"].get<std::string>(), number_at(m, "concentration_mM"),
                           number_at(m, "concentration_mM_sd"), number_at(m, "ratio_to_reference"),
                           number_at(m, "ratio_sd")});
    }
  }
}

void put_quant_figures(const FitFigures& f, json& j) {
  auto number = [](const std::optional<double>& v) { return v ? json(*v) : json(nullptr); };
  // Adds to the lines figures_json has already built; an empty ppm is written as null to keep its
  // position.
  for (std::size_t i = 0; i < f.frequency_ppm.size() && i < j["lines"].size(); ++i)
    j["lines"][i]["parameters"]["frequency"]["value_ppm"] = number(f.frequency_ppm[i]);
  if (f.quant.empty()) return;
  json m = json::array();
  for (const QuantFigure& q : f.quant)
    m.push_back({{"name", q.name},
                 {"concentration_mM", number(q.mm)},
                 {"concentration_mM_sd", number(q.mm_sd)},
                 {"ratio_to_reference", number(q.ratio)},
                 {"ratio_sd", number(q.ratio_sd)}});
  // Sums are stored in this one group as well, so read_quant_figures gets back the same list in
  // the same order.
  j["quantification"] = {{"metabolites", std::move(m)}};
}

// Keeps references to records and labels, so both must outlive this object; line_columns is
// copied.
QuantColumns::QuantColumns(const std::vector<FitRecord>& records, const std::vector<std::vector<std::string>>& labels,
                           const std::vector<std::string>& line_columns)
    : records_(records), labels_(labels), lines_(line_columns) {
  for (const FitRecord& r : records) {
    if (!r.figures) continue;
    any_ppm_ = any_ppm_ || !r.figures->frequency_ppm.empty();
    for (const QuantFigure& q : r.figures->quant)
      if (std::find(names_.begin(), names_.end(), label(q.name)) == names_.end()) names_.push_back(label(q.name));
  }
}

// Order and count must match cells: with ppm values present, 2 lines and 3 names give 2 + 3 * 3 =
// 11 columns.
std::vector<std::string> QuantColumns::header() const {
  std::vector<std::string> out;
  if (any_ppm_)
    for (const std::string& l : lines_) out.push_back(l + "_frequency_ppm");
  for (const std::string& n : names_)
    for (const char* key : {"_mM", "_mM_sd", "_ratio"}) out.push_back(n + key);
  return out;
}

std::vector<std::string> QuantColumns::cells(std::size_t r) const {
  std::vector<std::string> out;
  const FitRecord& rec = records_[r];
  if (any_ppm_) {
    std::vector<std::string> ppm(lines_.size());
    if (rec.figures && r < labels_.size())
      for (std::size_t l = 0; l < rec.figures->frequency_ppm.size() && l < labels_[r].size(); ++l) {
        // Fits may hold different lines or another order, so position l is turned into a column
        // through its label.
        const auto it = std::find(lines_.begin(), lines_.end(), labels_[r][l]);
        if (it != lines_.end()) ppm[static_cast<std::size_t>(it - lines_.begin())] = text_of(rec.figures->frequency_ppm[l]);
      }
    out = std::move(ppm);
  }
  for (const std::string& n : names_) {
    const QuantFigure* q = nullptr;
    if (rec.figures)
      for (const QuantFigure& f : rec.figures->quant)
        if (!q && label(f.name) == n) q = &f;
    if (q) {
      out.insert(out.end(), {text_of(q->mm), text_of(q->mm_sd), text_of(q->ratio)});
    } else {
      out.insert(out.end(), 3, "");
    }
  }
  return out;
}

std::string batch_long_csv(const std::vector<FitRecord>& records) {
  std::vector<std::string> index_columns;
  for (const FitRecord& rec : records)
    for (const auto& [col, v] : rec.spectrum_index)
      if (std::find(index_columns.begin(), index_columns.end(), col) == index_columns.end()) index_columns.push_back(col);
  std::string out = "fit";
  for (const std::string& c : index_columns) out += "," + table_cell(c);
  out += ",status,metabolite,concentration_mM,concentration_mM_sd,ratio,ratio_sd\n";
  for (const FitRecord& rec : records) {
    if (!rec.figures) continue;
    for (const QuantFigure& q : rec.figures->quant) {
      out += table_cell(rec.name);
      for (const std::string& col : index_columns) {
        out += ",";
        // A fit without this column writes nothing after the comma, which leaves an empty cell and
        // keeps later cells aligned.
        for (const auto& [c, v] : rec.spectrum_index)
          if (c == col) out += std::to_string(v);
      }
      out += "," + table_cell(rec.status) + "," + table_cell(q.name) + "," + text_of(q.mm) + "," + text_of(q.mm_sd) +
             "," + text_of(q.ratio) + "," + text_of(q.ratio_sd) + "\n";
    }
  }
  return out;
}

}  // namespace batch
