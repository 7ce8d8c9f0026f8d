#include "results/summary_json.h"

#include <cmath>
#include <ctime>

#include <nlohmann/json.hpp>

#include "core/version.h"

using json = nlohmann::ordered_json;

namespace {

// A number, or null with a sibling "<key>_null_reason" when it is not finite.
void put_number(json& j, const std::string& key, double v, const char* reason) {
  if (std::isfinite(v)) {
    j[key] = v;
  } else {
    j[key] = nullptr;
    j[key + "_null_reason"] = reason;
  }
}

json parameter_json(const ReportParameter& p) {
  json j;
  put_number(j, "value", p.value, "the fitted value is not a finite number");
  j["unit"] = p.unit;
  j["status"] = p.status;
  j["tied_to"] = std::string(p.status) == "tied" ? json(p.link) : json(nullptr);
  j["used_by_line_type"] = p.used;
  const char* no_bound = p.bound_note.empty() ? "the bound is not a finite number" : p.bound_note.c_str();
  put_number(j, "sigma", 0.5 * p.bound_2sigma, no_bound);
  put_number(j, "bound_2sigma", p.bound_2sigma, no_bound);
  const double rel = relative_bound_percent(p);
  put_number(j, "relative_bound_percent", rel,
             p.value == 0 ? "the value is 0" : (std::isfinite(p.bound_2sigma) ? "the value is not a finite number" : no_bound));
  put_number(j, "range_min", p.min_value, "not a finite number");
  put_number(j, "range_max", p.max_value, "not a finite number");
  return j;
}

json line_json(const ReportLine& L) {
  json j;
  j["number"] = L.number;
  j["name"] = L.name;
  j["type"] = line_type_name(L.type);
  j["pattern_file"] = L.type == ltype::pattern && !L.pattern_file.empty() ? json(L.pattern_file) : json(nullptr);
  json pars = json::object();
  for (const ReportParameter& p : L.par) pars[p.key] = parameter_json(p);
  j["parameters"] = pars;
  put_number(j, "peak_height", L.peak_height, "not a finite number");
  return j;
}

json step_json(const ReportStep& s) {
  json j;
  j["step"] = s.report.step;
  j["algorithm"] = s.report.algorithm;
  j["algorithm_name"] = algorithm_name(s.report.algorithm);
  j["iterations"] = s.report.iterations;
  j["evaluations"] = s.report.evaluations;
  j["stop_reason"] = s.report.stop_reason;
  j["limit_reached"] = s.report.limit_reached;
  j["spectrum_mode"] = s.spectrum_mode;
  j["truncation"] = s.truncation;
  j["fitted_groups"] = s.groups;
  json iv = json::array();
  for (const auto& [lo, hi] : s.intervals) iv.push_back({lo, hi});
  j["intervals"] = iv;
  return j;
}

const char* layout_name(const FitState& st) {
  if (!st.control_layout.empty()) return st.control_layout.c_str();
  return st.pattern_enable == 1 ? "compact" : "legacy";
}

}  // namespace

std::string iso_local_time() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[64];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm) == 0) return "";
  return buf;
}

std::string summary_json_text(const FitState& st, const ReportData& r, const RunFacts& facts) {
  json j;
  j["schema_version"] = 1;
  j["program"] = {{"name", "molvane"}, {"version", MOLVANE_VERSION_STRING}};
  json run;
  run["date"] = facts.date;
  put_number(run, "wall_time_s", facts.wall_time_s, "not measured");
  run["status"] = "fitted";
  j["run"] = run;

  std::string data_path = st.path;
  if (!data_path.empty() && data_path.back() == '/') data_path.pop_back();
  json patterns = json::array();
  for (int p = 1; p <= st.n_patterns && p < static_cast<int>(st.pat_name.size()); ++p) patterns.push_back(st.pat_name[p]);
  j["inputs"] = {{"data_path", data_path},
                 {"data_file", st.sdffnm.empty() ? st.fnm : st.sdffnm},
                 {"control_file", st.strtvalfnm},
                 {"control_layout", layout_name(st)},
                 {"data_convention", st.sage_idl},
                 {"patterns", patterns}};

  json acq;
  acq["points"] = st.ap;
  put_number(acq, "hz_per_point", st.Hz_pp, "not a finite number");
  put_number(acq, "spectral_width_hz", st.ap * st.Hz_pp, "not a finite number");
  put_number(acq, "phi_1_deg", st.phi_1, "not a finite number");
  acq["ignored_points"] = st.ignore;
  if (st.spectrometer_mhz > 0) {
    acq["spectrometer_mhz"] = st.spectrometer_mhz;
  } else {
    acq["spectrometer_mhz"] = nullptr;
    acq["spectrometer_mhz_null_reason"] = "not given in the control file's extension block";
  }
  if (st.has_ppm_reference == 1) {
    acq["ppm_reference"] = {{"hz", st.ppm_ref_hz}, {"ppm", st.ppm_ref_ppm}};
  } else {
    acq["ppm_reference"] = nullptr;
  }
  j["acquisition"] = acq;

  json noise;
  put_number(noise, "sigma_re", st.sigma, "not a finite number");
  put_number(noise, "sigma_im", st.sigma_im, "not a finite number");
  noise["region"] = {st.noise_strt, st.noise_stop - 1};
  noise["points"] = st.ap_noise;
  j["noise"] = noise;

  json steps = json::array();
  for (const ReportStep& s : r.steps) steps.push_back(step_json(s));
  j["steps"] = steps;

  json lines = json::array();
  for (const ReportLine& L : r.lines) lines.push_back(line_json(L));
  j["lines"] = lines;

  json q;
  put_number(q, "fit_quality", r.quality, "not a finite number");
  put_number(q, "chi_square_before", r.chi_before, "not a finite number");
  put_number(q, "chi_square_weighted", r.chi_weighted, "not a finite number");
  put_number(q, "chi_square_unweighted", r.chi_unweighted, "not a finite number");
  put_number(q, "snr", r.snr,
             r.largest_line == 0 ? "the model has no line" : "the noise standard deviation is 0");
  q["snr_definition"] = snr_definition;
  put_number(q, "linewidth_fwhm_hz", r.fwhm_hz,
             r.largest_line == 0 ? "the model has no line" : "the largest component is a pattern, which has no single width");
  q["linewidth_definition"] = linewidth_definition;
  q["linewidth_line"] = r.largest_line == 0 ? json(nullptr) : json(r.largest_line);
  q["relative_bound_definition"] = relative_bound_definition;
  q["bounds_computed"] = r.bounds_computed;
  q["parameters_fitted"] = st.nfitted;
  q["iterations"] = st.niter;
  q["model_evaluations"] = st.n_evals;
  j["quality"] = q;

  j["warnings"] = st.warnings;
  // Names and file names come from the user's files: bytes that are not
  // UTF-8 are replaced rather than refused.
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}
