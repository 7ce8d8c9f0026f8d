/*
 * Turns a finished fit into one indented JSON text. Small builders each return the value for one
 * part (a parameter, a line, a step, the baseline), and summary_json_text gathers them with the
 * run facts into the top-level object. The ordered JSON type keeps keys in insertion order, so the
 * order of the assignments is the order in the output. Nothing is written to disk here; the caller
 * gets the string.
 */
#include "results/summary_json.h"

#include <cmath>
#include <ctime>

#include <nlohmann/json.hpp>

#include "core/version.h"
#include "results/quant_json.h"

using json = nlohmann::ordered_json;

namespace {

// A number, or null with a sibling "<key>_null_reason" when it is not finite.
void put_number(json& j, const std::string& key, double v, const char* reason) {
  // JSON has no NaN or infinity, and the library would print them as a bare null. A NaN wall time
  // passed with "not measured" gives "wall_time_s": null and "wall_time_s_null_reason": "not
  // measured"; a finite value gets no reason key, so readers can test for it.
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
  // Points into p.bound_note when there is a note, so p must outlive its use. A specific note
  // takes precedence over the general wording.
  const char* no_bound = p.bound_note.empty() ? "the bound is not a finite number" : p.bound_note.c_str();
  // One sigma is half the 2-sigma bound: 0.4 gives 0.2. A bound that is not finite stays so when
  // halved, hence both keys turn null with the same reason.
  put_number(j, "sigma", 0.5 * p.bound_2sigma, no_bound);
  put_number(j, "bound_2sigma", p.bound_2sigma, no_bound);
  // The reason below is chosen on each call but stored only if rel is not finite. A zero value is
  // tested first; after that a finite bound leaves the value as the cause, otherwise the bound's
  // own reason applies.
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
  // The objects are keyed by p.key, and add_frequency_ppm later looks one up as "frequency", so
  // that key must stay the same in both places.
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
  // Levenberg-Marquardt steps: whether the end point satisfies the bounded
  // problem's optimality conditions; null for the other minimisers.
  j["optimal"] = s.report.optimal < 0 ? json(nullptr) : json(s.report.optimal == 1);
  j["spectrum_mode"] = s.spectrum_mode;
  j["truncation"] = s.truncation;
  j["fitted_groups"] = s.groups;
  // Starting from an explicit array makes a step without intervals print [] instead of null; each
  // interval is added as a pair [lo, hi].
  json iv = json::array();
  for (const auto& [lo, hi] : s.intervals) iv.push_back({lo, hi});
  j["intervals"] = iv;
  return j;
}

// The fitted baseline: its setting, span, coefficients with their bounds
// and its values over the span (data units); null when there is none.
json baseline_json(const FitState& st) {
  const BaselineBasis& b = st.base_basis;
  // A negative ap would wrap to a huge size in the cast, so it counts as 0. The size test then
  // ensures that both arrays cover the ap points before the loop over the span indexes them, which
  // relies on the span lying within those points.
  const std::size_t n = st.ap > 0 ? static_cast<std::size_t>(st.ap) : 0;
  if (b.n_funcs == 0 || st.base_coef.empty() || st.base_re.size() < n || st.base_im.size() < n)
    return nullptr;
  // The setting of the last step that has one: the step that fitted it.
  BaselineSetting set;
  int step = 0;
  // Steps count from 1 and a later one overrides an earlier one: with settings in steps 1 and 3,
  // step 3 is reported. The strat_slots limit keeps s inside the table.
  for (int s = 1; s <= st.n_fit_strat_steps && s < strat_slots; ++s)
    if (st.baseline_setting[s].kind != BaselineSetting::none) set = st.baseline_setting[s], step = s;
  json j;
  j["step"] = step;
  j["kind"] = set.kind == BaselineSetting::poly ? "polynomial" : "spline";
  if (set.kind == BaselineSetting::poly) {
    j["order"] = set.order;
  } else {
    j["knot_spacing"] = set.knot_spacing;
    j["knot_spacing_unit"] = set.spacing_in_ppm ? "ppm" : "hz";
    j["penalty"] = set.penalty;  // in units of the noise; 0 with auto
    j["penalty_auto"] = set.penalty_auto == 1;
  }
  static const char* const modes[3] = {"absorption", "dispersion", "complex"};
  j["spectrum_mode"] = st.base_mode >= 0 && st.base_mode <= 2 ? modes[st.base_mode] : "other";
  j["first_point"] = b.first;
  // The last point is inclusive: first 100 with 50 points gives 149.
  j["last_point"] = b.first + b.points - 1;
  json coef = json::array(), err = json::array();
  for (std::size_t k = 0; k < st.base_coef.size(); ++k) {
    coef.push_back(st.base_coef[k]);
    if (k < st.base_coef_err.size()) err.push_back(st.base_coef_err[k]);
  }
  j["coefficients"] = coef;
  // The bounds are given for all coefficients or for none. Five coefficients with three bounds
  // leave err at three entries, so the whole list becomes null; surplus bounds are ignored.
  if (err.size() == coef.size()) {
    j["coefficient_bounds_2sigma"] = err;
  } else {
    j["coefficient_bounds_2sigma"] = nullptr;
    j["coefficient_bounds_2sigma_null_reason"] = "no bounds computed";
  }
  json re = json::array(), im = json::array();
  // k counts points of the whole spectrum, so entry 0 of values_re belongs to first_point, not to
  // point 0.
  for (int k = b.first; k < b.first + b.points; ++k) {
    re.push_back(st.base_re[static_cast<std::size_t>(k)]);
    im.push_back(st.base_im[static_cast<std::size_t>(k)]);
  }
  j["values_re"] = re;
  j["values_im"] = im;
  return j;
}

// The pointer may refer to st.control_layout, so it is valid only while that string is unchanged.
const char* layout_name(const FitState& st) {
  if (!st.control_layout.empty()) return st.control_layout.c_str();
  return st.pattern_enable == 1 ? "compact" : "legacy";
}

// Each line's frequency also in ppm, when the axis is known.
void add_frequency_ppm(json& lines, const ReportData& r) {
  // Entry i of the array and r.lines[i] must be the same line, which holds because the array is
  // built from r.lines in order.
  for (std::size_t i = 0; i < lines.size() && i < r.lines.size(); ++i) {
    json& f = lines[i]["parameters"]["frequency"];
    const ReportParameter& p = r.lines[i].par[off::freq];
    if (!r.ppm_known) {
      f["value_ppm"] = nullptr;
      f["value_ppm_null_reason"] = "the spectrometer frequency or ppm reference is not known";
      continue;
    }
    put_number(f, "value_ppm", ppm_of(r, p.value), "not a finite number");
    // A bound is a width, not a position, so it is only scaled and takes no reference offset: 2 Hz
    // at 0.002 ppm per Hz gives 0.004 ppm.
    put_number(f, "bound_2sigma_ppm", p.bound_2sigma * r.ppm_per_hz, "the bound is not a finite number");
  }
}

// The quantification and covariance objects, each null with its reason
// when there is none.
void add_quant_keys(json& j, const FitState& st) {
  for (const char* key : {"quantification", "covariance"}) {
    std::string why;
    // The first letter picks the builder, so a further key in the list needs its own case here. A
    // fresh why per key keeps one reason from carrying over to the other.
    j[key] = key[0] == 'q' ? quantification_json(st, &why) : covariance_json(st, &why);
    if (j[key].is_null()) j[std::string(key) + "_null_reason"] = why;
  }
}

}  // namespace

std::string iso_local_time() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[64];
  // strftime returns 0 when the text does not fit and leaves buf unspecified, so buf must not be
  // read then.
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
  // Drops one trailing slash, so "/data/run/" is reported as "/data/run".
  if (!data_path.empty() && data_path.back() == '/') data_path.pop_back();
  json patterns = json::array();
  // Pattern names are read from slot 1 on; the size test guards against a count larger than the
  // table.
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
  acq["phi_1_fitted"] = st.phi_1_fitted == 1;
  // A bound needs both a fitted phi_1 and a positive error; the reason tells apart a fit without
  // bounds and a phi_1 that was not fitted.
  if (st.phi_1_fitted == 1 && st.phi_1_err > 0) {
    put_number(acq, "phi_1_bound_2sigma", st.phi_1_err, "not a finite number");
  } else {
    acq["phi_1_bound_2sigma"] = nullptr;
    acq["phi_1_bound_2sigma_null_reason"] = st.phi_1_fitted == 1 ? "no bounds computed" : "phi_1 not fitted";
  }
  // The zero-order phase about the ppm reference, far less correlated with
  // phi_1 than the phase at the first point.
  if (st.phi0_pivot_line > 0) {
    put_number(acq, "phi_0_at_ppm_reference_deg", st.phi0_pivot, "not a finite number");
    put_number(acq, "phi_0_at_ppm_reference_bound_2sigma", st.phi0_pivot_err, "not a finite number");
    acq["phi_0_at_ppm_reference_line"] = st.phi0_pivot_line;
  } else {
    // Only the phase itself appears as null here; its bound and line keys are left out altogether.
    acq["phi_0_at_ppm_reference_deg"] = nullptr;
    acq["phi_0_at_ppm_reference_deg_null_reason"] =
        st.phi_1_fitted == 1 ? "no ppm reference, no free phase or no bounds" : "phi_1 not fitted";
  }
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
  // noise_stop is one past the region, while the summary gives inclusive ends: 900 and 1000 become
  // [900, 999]. Two plain numbers in braces form an array, unlike the string-keyed pairs above,
  // which form an object.
  noise["region"] = {st.noise_strt, st.noise_stop - 1};
  noise["points"] = st.ap_noise;
  noise["estimate"] = st.noise_detrended ? "detrended" : "plain";
  put_number(noise, "sigma_re_plain", st.sigma_plain, "not a finite number");
  put_number(noise, "sigma_im_plain", st.sigma_im_plain, "not a finite number");
  put_number(noise, "sigma_re_detrended", st.sigma_trend, "not a finite number");
  put_number(noise, "sigma_im_detrended", st.sigma_im_trend, "not a finite number");
  j["noise"] = noise;

  json steps = json::array();
  for (const ReportStep& s : r.steps) steps.push_back(step_json(s));
  j["steps"] = steps;

  json lines = json::array();
  for (const ReportLine& L : r.lines) lines.push_back(line_json(L));
  j["lines"] = lines;
  // Works on the copy inside j; changing the local lines after the assignment would not reach the
  // output.
  add_frequency_ppm(j["lines"], r);

  json q;
  put_number(q, "fit_quality", r.quality, "not a finite number");
  put_number(q, "chi_square_before", r.chi_before, "not a finite number");
  put_number(q, "chi_square_weighted", r.chi_weighted, "not a finite number");
  put_number(q, "chi_square_unweighted", r.chi_unweighted, "not a finite number");
  // largest_line 0 means the model has no line, which explains a missing SNR before zero noise is
  // considered.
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

  j["baseline"] = baseline_json(st);
  if (j["baseline"].is_null()) j["baseline_null_reason"] = "no step fitted a baseline";

  add_quant_keys(j, st);
  j["warnings"] = st.warnings;
  // Names and file names come from the user's files: bytes that are not
  // UTF-8 are replaced rather than refused.
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}
