/*
 * Turns each fit's JSON summary into FitFigures, and lists of FitRecord into the batch's CSV and
 * JSON texts. figures_from_summary and figures_json are inverses of each other, which lets
 * batch_json store the figures and records_from_json rebuild them with the same checks a fresh
 * summary gets. batch_csv makes two passes, first collecting the columns of all fits and then
 * filling one row per fit. The write functions at the end share one scheme: write a temporary
 * beside the target, close it, then rename it over the target. Functions that can fail return
 * false and leave a message in error.
 */
#include "batch/table.h"
#include "batch/quant_columns.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "batch/manifest.h"
#include "batch/csv_cell.h"
#include "core/bounded_read.h"
#include "core/cfile.h"
#include "core/version.h"

namespace batch {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A number of the summary: a finite number, or null (then empty).
bool optional_number(const json& obj, const char* key, std::optional<double>& out, std::string& error,
                     const std::string& where) {
  const auto it = obj.find(key);
  // A missing key is an error but a null is not: null stands for a number the fit could not give,
  // and figures_json writes it for an empty value.
  if (it == obj.end()) {
    error = where + "." + key + " is missing";
    return false;
  }
  if (it->is_null()) {
    out.reset();
    return true;
  }
  if (!it->is_number()) {
    error = where + "." + key + " is not a number";
    return false;
  }
  const double v = it->get<double>();
  // A non-finite value is treated like null, so the tables hold an empty cell instead of nan or
  // inf.
  if (std::isfinite(v)) out = v;
  else out.reset();
  return true;
}

std::string number_text(const std::optional<double>& v) {
  if (!v) return "";
  char buf[40];
  // Ten significant digits, so 1.0/3 becomes 0.3333333333; the longest such text is 17 characters,
  // well within buf.
  std::snprintf(buf, sizeof buf, "%.10g", *v);
  return buf;
}

// Column label of a line: its name with blanks and commas made '_'.
std::string label_of(const std::string& name) {
  std::string s = name;
  for (char& c : s)
    if (c == ' ' || c == '\t' || c == ',' || c == '"') c = '_';
  return s;
}

// Labels of the lines of one fit, unique within the fit.
std::vector<std::string> line_labels(const FitFigures& f) {
  std::map<std::string, int> count;
  // Labels are counted before any is built, so that the first of two equal names gets its number
  // as well.
  for (const LineFigures& l : f.lines) ++count[label_of(l.name)];
  std::vector<std::string> out;
  for (const LineFigures& l : f.lines) {
    std::string lab = label_of(l.name);
    // Two lines named NAA with numbers 3 and 4 become NAA_3 and NAA_4, and a nameless line with
    // number 2 becomes line_2.
    if (lab.empty() || count[lab] > 1) lab += (lab.empty() ? "line_" : "_") + std::to_string(l.number);
    out.push_back(lab);
  }
  return out;
}

// The summary's warnings: an array of texts (no key: none).
bool warnings_from_summary(const json& s, FitFigures& out, std::string& error) {
  const auto w = s.find("warnings");
  if (w == s.end() || w->is_null()) return true;
  if (!w->is_array()) {
    error = "warnings is not a list";
    return false;
  }
  for (const json& t : *w) {
    if (!t.is_string()) {
      error = "warnings holds an entry that is not a text";
      return false;
    }
    out.warnings.push_back(t.get<std::string>());
  }
  return true;
}

// A warning as one cell: its line breaks and runs of blanks made single blanks.
std::string one_line(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool blank = c == '\n' || c == '\r' || c == '\t' || c == ' ';
    // A blank is dropped at the start or after another blank, so at most one can be left at the
    // end: "a \n b\n" gives "a b".
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

bool has_results(const std::string& status) { return status == status_fitted || status == status_fitted_with_warnings; }

std::string fitted_status(const FitFigures& f, std::string& reason) {
  // reason is left as the caller had it when there are no warnings.
  if (f.warnings.empty()) return status_fitted;
  reason = one_line(f.warnings.front());
  return status_fitted_with_warnings;
}

bool figures_from_summary(const json& s, FitFigures& out, std::string& error) {
  // Starts from empty figures, so nothing of an earlier summary remains. On failure out may hold
  // the parts read so far and must not be used.
  out = FitFigures{};
  if (!s.is_object()) {
    error = "the summary is not a JSON object";
    return false;
  }
  const auto run = s.find("run");
  if (run == s.end() || !run->is_object() || !run->contains("status") || !(*run)["status"].is_string()) {
    error = "run.status is missing";
    return false;
  }
  out.run_status = (*run)["status"].get<std::string>();
  const auto q = s.find("quality");
  if (q == s.end() || !q->is_object()) {
    error = "quality is missing";
    return false;
  }
  if (!optional_number(*q, "fit_quality", out.fit_quality, error, "quality") ||
      !optional_number(*q, "chi_square_weighted", out.chi_square, error, "quality") ||
      !optional_number(*q, "snr", out.snr, error, "quality"))
    return false;
  const auto lines = s.find("lines");
  if (lines == s.end() || !lines->is_array()) {
    error = "lines is missing";
    return false;
  }
  // The index goes into the message, so a bad third line is reported as lines[2].
  for (std::size_t i = 0; i < lines->size(); ++i) {
    const json& l = (*lines)[i];
    const std::string where = "lines[" + std::to_string(i) + "]";
    if (!l.is_object() || !l.contains("number") || !l["number"].is_number_integer() || !l.contains("name") ||
        !l["name"].is_string() || !l.contains("parameters") || !l["parameters"].is_object()) {
      error = where + " lacks number, name or parameters";
      return false;
    }
    LineFigures lf;
    lf.number = l["number"].get<int>();
    lf.name = l["name"].get<std::string>();
    // k indexes parameter_keys and lf.par alike, so the order of the keys fixes the meaning of
    // each slot in par.
    for (int k = 0; k < 5; ++k) {
      const auto p = l["parameters"].find(parameter_keys[k]);
      const std::string pw = where + ".parameters." + parameter_keys[k];
      if (p == l["parameters"].end() || !p->is_object()) {
        error = pw + " is missing";
        return false;
      }
      if (!optional_number(*p, "value", lf.par[k].value, error, pw) ||
          !optional_number(*p, "bound_2sigma", lf.par[k].bound, error, pw))
        return false;
      const auto used = p->find("used_by_line_type");
      // Without this flag the parameter keeps its default of used, and batch_csv shows its value.
      if (used != p->end() && used->is_boolean()) lf.par[k].used = used->get<bool>();
    }
    out.lines.push_back(std::move(lf));
  }
  // Quantification is optional, so this step has no failure to report; parts that are absent leave
  // their lists empty.
  read_quant_figures(s, out);
  return warnings_from_summary(s, out, error);
}

json figures_json(const FitFigures& f) {
  // Empty values are written as null and not left out, because optional_number refuses a missing
  // key when the figures are read back.
  auto number = [](const std::optional<double>& v) { return v ? json(*v) : json(nullptr); };
  json lines = json::array();
  for (const LineFigures& l : f.lines) {
    json par = json::object();
    for (int k = 0; k < 5; ++k)
      par[parameter_keys[k]] = {{"value", number(l.par[k].value)},
                                {"bound_2sigma", number(l.par[k].bound)},
                                {"used_by_line_type", l.par[k].used}};
    lines.push_back({{"number", l.number}, {"name", l.name}, {"parameters", std::move(par)}});
  }
  json j = {{"run", {{"status", f.run_status}}},
            {"quality",
             {{"fit_quality", number(f.fit_quality)}, {"chi_square_weighted", number(f.chi_square)}, {"snr", number(f.snr)}}},
            {"lines", std::move(lines)},
            {"warnings", f.warnings}};
  put_quant_figures(f, j);
  return j;
}

bool read_summary_file(const fs::path& p, json& out, std::string& error, std::size_t max_bytes) {
  std::string text, why;
  if (!read_bounded_file(p.string(), max_bytes, text, why)) {
    error = "cannot read " + p.string() + ": " + why;
    return false;
  }
  try {
    // With exceptions turned off, a syntax error comes back as a discarded value, tested below.
    // Running out of memory still throws, hence the catch.
    out = json::parse(text, nullptr, false);
  } catch (const std::bad_alloc&) {
    error = p.string() + " is too large to read";
    return false;
  }
  if (out.is_discarded()) {
    error = p.string() + " is not valid JSON";
    return false;
  }
  return true;
}

std::string batch_csv(const std::vector<FitRecord>& records) {
  // Stands in for the figures of a fit that has none, so that such a row goes through the same
  // code and gets empty cells.
  static const FitFigures none;
  std::vector<std::vector<std::string>> labels(records.size());
  std::vector<std::string> columns;  // line labels in order of first appearance
  std::map<std::string, std::size_t> column_of;
  for (std::size_t r = 0; r < records.size(); ++r) {
    if (!records[r].figures) continue;
    labels[r] = line_labels(*records[r].figures);
    for (const std::string& lab : labels[r])
      if (column_of.emplace(lab, columns.size()).second) columns.push_back(lab);
  }
  std::vector<std::string> index_columns;  // in order of first appearance
  for (const FitRecord& rec : records)
    for (const auto& [col, v] : rec.spectrum_index)
      if (std::find(index_columns.begin(), index_columns.end(), col) == index_columns.end())
        index_columns.push_back(col);
  std::vector<std::string> head = {"name"};
  head.insert(head.end(), index_columns.begin(), index_columns.end());
  for (const char* c : {"status", "reason", "warning_count", "warnings", "fit_quality", "chi_square", "snr"})
    head.push_back(c);
  for (const std::string& lab : columns)
    for (const char* key : parameter_keys) {
      head.push_back(lab + "_" + key);
      head.push_back(lab + "_" + key + "_bound");
    }
  // quant keeps references to records and labels, so labels must be complete here and may not
  // change while rows are made.
  const QuantColumns quant(records, labels, columns);
  const std::vector<std::string> quant_head = quant.header();
  head.insert(head.end(), quant_head.begin(), quant_head.end());
  std::string out = table_row(head);
  std::vector<std::string> row, cells;
  for (std::size_t r = 0; r < records.size(); ++r) {
    const FitRecord& rec = records[r];
    const FitFigures& f = rec.figures ? *rec.figures : none;
    // row is reused, so this drops the cells of the previous fit. Cells must then be added in
    // exactly the order of head.
    row.assign(1, rec.name);
    for (const std::string& col : index_columns) {
      row.emplace_back();
      for (const auto& [c, v] : rec.spectrum_index)
        if (c == col) row.back() = std::to_string(v);
    }
    std::string warnings;
    for (const std::string& w : f.warnings) warnings += (warnings.empty() ? "" : " | ") + one_line(w);
    row.push_back(rec.status);
    row.push_back(one_line(rec.reason));
    // A fit without figures gets an empty cell, which sets it apart from a fit that ran with 0
    // warnings.
    row.push_back(rec.figures ? std::to_string(f.warnings.size()) : "");
    row.push_back(warnings);
    row.push_back(number_text(f.fit_quality));
    row.push_back(number_text(f.chi_square));
    row.push_back(number_text(f.snr));
    // Each line column owns ten cells, a value and a bound for each of five parameters; lines this
    // fit lacks stay empty.
    cells.assign(columns.size() * 10, "");
    for (std::size_t l = 0; l < f.lines.size(); ++l) {
      const std::size_t c = column_of[labels[r][l]];
      for (int k = 0; k < 5; ++k) {
        if (!f.lines[l].par[k].used) continue;  // e.g. the Gaussian width of a Lorentzian line
        // For the third line column (c = 2) and phase (k = 3) the value goes to cell 26 and its
        // bound to cell 27, matching the header's order.
        cells[c * 10 + 2 * k] = number_text(f.lines[l].par[k].value);
        cells[c * 10 + 2 * k + 1] = number_text(f.lines[l].par[k].bound);
      }
    }
    row.insert(row.end(), cells.begin(), cells.end());
    const std::vector<std::string> quant_cells = quant.cells(r);
    row.insert(row.end(), quant_cells.begin(), quant_cells.end());
    out += table_row(row);
  }
  return out;
}

json batch_json(const std::vector<FitRecord>& records, std::size_t jobs_total, int shard_k, int shard_n,
                const json& table) {
  json j;
  j["schema_version"] = 1;
  j["program"] = {{"name", "molvane-batch"}, {"version", MOLVANE_VERSION_STRING}};
  j["jobs_total"] = jobs_total;
  // A shard_n of 0 means the batch is not sliced, and the key is then left out.
  if (shard_n > 0) j["shard"] = {{"index", shard_k}, {"count", shard_n}};
  if (!table.is_null()) j["table"] = table;
  json fits = json::array();
  for (const FitRecord& r : records) {
    fits.push_back({{"index", r.index},
                    {"name", r.name},
                    {"status", r.status},
                    {"reason", r.reason},
                    {"data_file", r.data_file},
                    {"control_file", r.control_file},
                    {"work_folder", r.work_folder},
                    {"log", r.log},
                    {"summary_file", r.summary_file},
                    {"inputs_sha256", r.inputs_sha256},
                    {"summary", r.figures ? figures_json(*r.figures) : json(nullptr)},
                    {"warning_count", r.figures ? json(r.figures->warnings.size()) : json(nullptr)},
                    {"warnings", r.figures ? json(r.figures->warnings) : json::array()}});
    // The key is added only for fits that have an index; records_from_json takes its absence as an
    // empty index.
    if (!r.spectrum_index.empty()) {
      json idx = json::array();
      for (const auto& [col, v] : r.spectrum_index) idx.push_back({{"column", col}, {"value", v}});
      fits.back()["spectrum_index"] = std::move(idx);
    }
  }
  j["fits"] = std::move(fits);
  return j;
}

bool records_from_json(const json& j, std::vector<FitRecord>& out, std::string& error) {
  // On failure out keeps the fits read before the bad one, so a caller must go by the return
  // value.
  out.clear();
  if (!j.is_object() || !j.contains("fits") || !j["fits"].is_array()) {
    error = "no list of fits";
    return false;
  }
  for (const json& f : j["fits"]) {
    // The index must be an unsigned number, so a negative one such as -1 is refused before the
    // conversion to size_t.
    if (!f.is_object() || !f.contains("index") || !f["index"].is_number_unsigned() || !f.contains("name") ||
        !f["name"].is_string() || !f.contains("status") || !f["status"].is_string()) {
      error = "a fit lacks index, name or status";
      return false;
    }
    FitRecord r;
    r.index = f["index"].get<std::size_t>();
    r.name = f["name"].get<std::string>();
    r.status = f["status"].get<std::string>();
    // These texts are optional: a missing key or another type gives an empty string, not an error.
    auto text = [&](const char* key) {
      return f.contains(key) && f[key].is_string() ? f[key].get<std::string>() : std::string();
    };
    r.reason = text("reason");
    r.data_file = text("data_file");
    r.control_file = text("control_file");
    r.work_folder = text("work_folder");
    r.log = text("log");
    r.summary_file = text("summary_file");
    r.inputs_sha256 = text("inputs_sha256");
    if (f.contains("spectrum_index")) {
      const json& idx = f["spectrum_index"];
      bool ok = idx.is_array();
      // ok in the loop condition stops at the first malformed entry, and the test after the loop
      // then refuses the whole list.
      for (std::size_t k = 0; ok && k < idx.size(); ++k) {
        ok = idx[k].is_object() && idx[k].contains("column") && idx[k]["column"].is_string() &&
             idx[k].contains("value") && idx[k]["value"].is_number_integer();
        if (ok) r.spectrum_index.emplace_back(idx[k]["column"].get<std::string>(), idx[k]["value"].get<long long>());
      }
      if (!ok) {
        error = "fit " + r.name + ": malformed spectrum_index";
        return false;
      }
    }
    // Warnings come back through the summary; the fit's own warning_count and warnings keys are
    // not read here.
    if (f.contains("summary") && !f["summary"].is_null()) {
      FitFigures fig;
      if (!figures_from_summary(f["summary"], fig, error)) {
        error = "fit " + r.name + ": " + error;
        return false;
      }
      r.figures = std::move(fig);
    }
    out.push_back(std::move(r));
  }
  return true;
}

namespace {

// The hidden temporary beside path through which the file is written.
fs::path temp_beside(const fs::path& path) {
  // The same folder means the same file system, which rename needs. The process id keeps two
  // processes apart: /out/batch.csv in process 412 gives /out/.batch.csv.tmp.412.
  return path.parent_path() / ("." + path.filename().string() + ".tmp." + std::to_string(::getpid()));
}

// Writes text to the open temporary f, flushes it, syncs it to the disk
// when durable and closes it. False with saved the errno of the failure.
bool write_and_close(CFile& f, const std::string& text, bool durable, int& saved) {
  // The order is fixed: fsync sees only what has left the stdio buffer, so fflush must come before
  // it. The first step to fail skips the rest.
  bool ok = std::fwrite(text.data(), 1, text.size(), f.get()) == text.size() && std::fflush(f.get()) == 0 &&
            (!durable || ::fsync(::fileno(f.get())) == 0);
  // Taken before close, which may change errno. The value means something only when ok is false.
  saved = errno;
  // close comes first in the condition so that it runs after a failed write too; its own errno is
  // kept only if nothing failed earlier.
  if (!f.close() && ok) {
    ok = false;
    saved = errno;
  }
  return ok;
}

}  // namespace

bool rename_or_remove(const fs::path& tmp, const fs::path& path, bool ok, int& saved) {
  // On POSIX rename replaces an existing target in one step, so a reader finds either the old file
  // or the new one.
  if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  // Runs after errno has been saved, since remove can overwrite it.
  if (!ok) std::remove(tmp.c_str());
  return ok;
}

bool write_file_atomic(const fs::path& path, const std::string& text, std::string& error, bool durable) {
  const fs::path tmp = temp_beside(path);
  CFile f(tmp.string(), "wb");
  // Nothing was created when the open fails, so there is no temporary to remove.
  if (!f) {
    error = "cannot write " + tmp.string() + ": " + std::strerror(errno);
    return false;
  }
  int saved = 0;
  // Closes the temporary before the rename, so an error that shows up only at close still prevents
  // the replacement.
  const bool ok = write_and_close(f, text, durable, saved);
  if (!rename_or_remove(tmp, path, ok, saved)) {
    error = "cannot write " + path.string() + ": " + std::strerror(saved);
    return false;
  }
  return true;
}

}  // namespace batch

namespace batch {

bool write_files_atomic(const std::vector<std::pair<fs::path, std::string>>& files, std::string& error) {
  std::vector<fs::path> temps;
  auto discard = [&] {
    for (const fs::path& t : temps) std::remove(t.c_str());
  };
  for (const auto& [path, text] : files) {
    const fs::path tmp = temp_beside(path);
    // Recorded before the open, so that discard also covers the file whose write fails; removing a
    // name that does not exist does no harm.
    temps.push_back(tmp);
    CFile f(tmp.string(), "wb");
    bool ok = static_cast<bool>(f);
    int saved = errno;
    // Each temporary is synced and closed in this loop, before the first target is touched.
    if (ok) ok = write_and_close(f, text, true, saved);
    if (!ok) {
      discard();
      error = "cannot write " + path.string() + ": " + std::strerror(saved);
      return false;
    }
  }
  // temps[i] belongs to files[i], as the loop above adds one temporary per file in the same order.
  for (std::size_t i = 0; i < files.size(); ++i)
    if (std::rename(temps[i].c_str(), files[i].first.c_str()) != 0) {
      // Saved first because the remove calls in discard may change errno. Temporaries already
      // renamed are gone under their old names, so discard affects just the remaining ones.
      const int saved = errno;
      discard();
      error = "cannot write " + files[i].first.string() + ": " + std::strerror(saved);
      return false;
    }
  return true;
}

}  // namespace batch
