/*
 * Turns the JSON summary text into plain result structs. The top-level reader parses the text and
 * hands each section it finds to its own reader, which appends to one part of the output. The
 * readers share two helpers that replace a missing or wrongly typed field with zero or empty text,
 * so a partial summary still gives a usable result.
 */
#include "api/fit_summary.h"

#include <nlohmann/json.hpp>

namespace molvane {

namespace {

using json = nlohmann::json;

// The contains test comes first because indexing a const json object with an absent key is
// undefined. It is also false when j is no object. A zero result therefore does not tell a stored
// zero from a missing value.
double number_or_zero(const json& j, const char* key) {
  return j.contains(key) && j[key].is_number() ? j[key].get<double>() : 0.0;
}

std::string text_or_empty(const json& j, const char* key) {
  return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

// Flattens the nesting: a line with three parameters gives three results, each repeating the
// line's number and name. Entries without a parameters object are skipped.
void read_lines(const json& lines, std::vector<ParameterResult>& out) {
  for (const json& line : lines) {
    if (!line.is_object() || !line.contains("parameters") || !line["parameters"].is_object()) continue;
    for (const auto& [name, p] : line["parameters"].items()) {
      ParameterResult r;
      r.line = static_cast<int>(number_or_zero(line, "number"));
      r.line_name = text_or_empty(line, "name");
      r.parameter = name;
      r.unit = text_or_empty(p, "unit");
      r.status = text_or_empty(p, "status");
      r.value = number_or_zero(p, "value");
      r.sigma = number_or_zero(p, "sigma");
      r.range_min = number_or_zero(p, "range_min");
      r.range_max = number_or_zero(p, "range_max");
      out.push_back(r);
    }
  }
}

void read_steps(const json& steps, std::vector<StepResult>& out) {
  for (const json& s : steps) {
    if (!s.is_object()) continue;
    StepResult r;
    r.step = static_cast<int>(number_or_zero(s, "step"));
    r.algorithm = static_cast<int>(number_or_zero(s, "algorithm"));
    r.iterations = static_cast<int>(number_or_zero(s, "iterations"));
    r.evaluations = static_cast<int>(number_or_zero(s, "evaluations"));
    r.stop_reason = text_or_empty(s, "stop_reason");
    // Only a JSON true counts; a number such as 1 leaves this false.
    r.limit_reached = s.contains("limit_reached") && s["limit_reached"].is_boolean() && s["limit_reached"].get<bool>();
    out.push_back(r);
  }
}

void read_baseline(const json& b, std::vector<std::complex<double>>& out) {
  if (!b.is_object() || !b.contains("values_re") || !b.contains("values_im")) return;
  const json& re = b["values_re"];
  const json& im = b["values_im"];
  if (!re.is_array() || !im.is_array()) return;
  // Stops at the shorter array, so 3 real and 2 imaginary values give 2 points. A non-number
  // becomes 0 and keeps later values at their index.
  for (std::size_t k = 0; k < re.size() && k < im.size(); ++k)
    out.emplace_back(re[k].is_number() ? re[k].get<double>() : 0.0, im[k].is_number() ? im[k].get<double>() : 0.0);
}

void read_covariance(const json& c, Covariance& out) {
  if (!c.is_object() || !c.contains("names") || !c.contains("matrix")) return;
  // A name that is no string is kept as empty text, so the names stay in step with the matrix
  // rows.
  for (const json& n : c["names"]) out.names.push_back(n.is_string() ? n.get<std::string>() : std::string());
  for (const json& row : c["matrix"]) {
    std::vector<double> r;
    if (row.is_array())
      for (const json& v : row) r.push_back(v.is_number() ? v.get<double>() : 0.0);
    out.matrix.push_back(r);
  }
}

}  // namespace

// The output is cleared first, so a false return leaves it empty. Parsing with exceptions switched
// off marks bad text as discarded instead of throwing. Absent sections are no failure: "{}"
// returns true with nothing filled in.
bool read_summary_results(const std::string& summary_json, SummaryResults& out) {
  out = SummaryResults{};
  const json j = json::parse(summary_json, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  if (j.contains("lines")) read_lines(j["lines"], out.parameters);
  if (j.contains("steps")) read_steps(j["steps"], out.steps);
  if (j.contains("baseline")) read_baseline(j["baseline"], out.baseline);
  if (j.contains("covariance")) read_covariance(j["covariance"], out.covariance);
  return true;
}

}  // namespace molvane
