/*
 * Turns the finished fit state into two JSON objects, one for quantification and one for
 * covariance. Each builder first checks whether its result exists; if not, it returns JSON null
 * and puts the reason in *why, provided the caller passed a pointer. Otherwise it fills an ordered
 * object, so the keys appear in the order of the assignments here. Small helpers shape the
 * repeated parts: constants paired with their source, rows for metabolites and sums, square
 * matrices, and numbers that may be missing.
 */
#include "results/quant_json.h"

#include <cmath>

#include "control/extensions.h"
#include "quant/defaults.h"
#include "quant/sums.h"

using json = nlohmann::ordered_json;

namespace {

// JSON has no NaN or infinity, so a value that cannot be given becomes null with a sibling key,
// for example "area_sd_null_reason". A non-empty reason wins even when v is finite; an empty one
// still gives null for a non-finite v, with a general text.
void number_or_null(json& j, const std::string& key, double v, const std::string& reason) {
  if (reason.empty() && std::isfinite(v)) {
    j[key] = v;
  } else {
    j[key] = nullptr;
    j[key + "_null_reason"] = reason.empty() ? "not a finite number" : reason;
  }
}

json constant(const QuantConstant& c) {
  if (!c.set) return {{"value", nullptr}, {"source", "not known"}};
  return {{"value", c.value}, {"source", c.source}};
}

json constant(const TissueConstant& c) {
  if (!c.set) return {{"value", nullptr}, {"source", "not known"}};
  return {{"value", {c.value[0], c.value[1], c.value[2]}}, {"source", c.source}};
}

// `used` is the list after the defaults were filled in, `given` the one before. A name found in
// `given` is credited to the control file, otherwise to the defaults.
json metabolite_times(const std::vector<std::pair<std::string, double>>& used,
                      const std::vector<std::pair<std::string, double>>& given) {
  json a = json::array();
  for (const auto& [n, t] : used) {
    bool from_file = false;
    for (const auto& g : given) from_file = from_file || g.first == n;
    a.push_back({{"name", n}, {"value", t}, {"source", from_file ? "control file" : defaults_source}});
  }
  return a;
}

// Metabolites and sums share this layout; a sum additionally lists its members.
json row_json(const QuantRow& r, bool sum) {
  json j;
  j["name"] = r.name;
  if (sum) j["members"] = r.members;
  j["area"] = r.area;
  // A standard deviation is missing when the fit computed no bounds.
  const char* no_sd = "no bound: the fit computed none (clcerr 0 or an empty noise region) or one is not finite";
  // The reason why the value itself is missing takes precedence over the missing bound, so a null
  // concentration and its null deviation carry the same explanation.
  auto sd_reason = [&](const std::string& why) { return why.empty() ? std::string(no_sd) : why; };
  number_or_null(j, "area_sd", r.area_sd, std::isfinite(r.area_sd) ? "" : no_sd);
  if (r.protons > 0) j["protons"] = r.protons; else j["protons"] = nullptr;
  j["relaxation_factor"] = r.relaxation;
  number_or_null(j, "concentration_mM", r.conc, r.conc_null_reason);
  // A finite deviation is still written as null when the concentration has a null reason, because
  // that reason is passed on in both branches.
  number_or_null(j, "concentration_mM_sd", r.conc_sd, std::isfinite(r.conc_sd) ? r.conc_null_reason : sd_reason(r.conc_null_reason));
  number_or_null(j, "concentration_molal", r.molal, r.conc_null_reason);
  number_or_null(j, "concentration_molal_sd", r.molal_sd, std::isfinite(r.molal_sd) ? r.conc_null_reason : sd_reason(r.conc_null_reason));
  number_or_null(j, "ratio_to_reference", r.ratio, r.ratio_null_reason);
  number_or_null(j, "ratio_sd", r.ratio_sd, std::isfinite(r.ratio_sd) ? r.ratio_null_reason : sd_reason(r.ratio_null_reason));
  return j;
}

// m is row-major with n * n elements: for n = 3, row 1 and column 2 read m[5]. The caller must
// make sure of the size, as nothing is checked here.
json matrix(const std::vector<double>& m, std::size_t n) {
  json a = json::array();
  for (std::size_t i = 0; i < n; ++i) {
    json row = json::array();
    for (std::size_t j = 0; j < n; ++j) {
      const double v = m[i * n + j];
      // Both branches are wrapped in json to give the conditional one common type.
      row.push_back(std::isfinite(v) ? json(v) : json(nullptr));
    }
    a.push_back(row);
  }
  return a;
}

}  // namespace

std::string covariance_name(const FitState& st, std::size_t r) {
  static const char* const keys[5] = {"area", "frequency", "gauss_width", "phase", "lorentz_width"};
  const int k = r < st.cov_par.size() ? st.cov_par[r] : -1;
  if (k < 0) return r < st.cov_label.size() ? st.cov_label[r] : "";
  return display_line_name(st, k / 5 + 1) + " " + keys[k % 5];
}

json quantification_json(const FitState& st, std::string* why) {
  if (st.quantified != 1) {
    if (why) *why = "not asked for: no water_reference, no protons and no lines named Pi and PCr";
    return nullptr;
  }
  // The defaults go into a copy, so st.quant still shows what was given and metabolite_times can
  // tell the two apart.
  QuantSettings used = st.quant;
  fill_quant_defaults(used);
  const QuantResult& q = st.quant_result;
  json j;
  j["method"] = q.method;
  j["units"] = {{"concentration_mM", "mmol per litre of tissue outside CSF (molar)"},
                {"concentration_molal", "mmol per kg of tissue water (molal)"},
                {"ratio_to_reference", "concentration over that of the reference"}};
  json c;
  c["water_concentration_mM"] = constant(used.water_concentration);
  c["water_content_g_per_ml"] = constant(used.water_content);
  c["water_t1_s"] = constant(used.water_t1);
  c["water_t2_s"] = constant(used.water_t2);
  c["metabolite_t1_s"] = metabolite_times(used.metabolite_t1, st.quant.metabolite_t1);
  c["metabolite_t2_s"] = metabolite_times(used.metabolite_t2, st.quant.metabolite_t2);
  c["echo_time_s"] = constant(used.echo_time);
  c["repetition_time_s"] = constant(used.repetition_time);
  // Without given fractions the output shows 0.5, 0.5 and 0, with the source text taken from the
  // quantification result.
  c["tissue_fractions"] = used.tissue.set ? constant(used.tissue)
                                          : json{{"value", {0.5, 0.5, 0.0}}, {"source", q.tissue_source}};
  c["ph_pka"] = constant(used.ph_pka);
  c["ph_acid_ppm"] = constant(used.ph_acid_ppm);
  c["ph_base_ppm"] = constant(used.ph_base_ppm);
  j["constants"] = c;
  j["factors"] = {{"water_relaxation", {q.water_relaxation[0], q.water_relaxation[1], q.water_relaxation[2]}},
                  {"visible_water", q.water_relaxation_visible},
                  {"tissue_water", q.tissue_water},
                  {"non_csf", q.non_csf},
                  {"scale", q.scale}};
  json w;
  w["file"] = st.water_file_used.empty() ? json(nullptr) : json(st.water_file_used);
  // A water area that is not positive is explained by the first metabolite's null reason, or by a
  // general text when there are no metabolites.
  const std::string wr = st.water_area > 0 ? "" : (q.metabolites.empty() ? "no water reference"
                                                                          : q.metabolites.front().conc_null_reason);
  number_or_null(w, "area", st.water_area, st.water_area > 0 ? "" : wr);
  number_or_null(w, "area_sd", st.water_area_sd, st.water_area > 0 ? "" : wr);
  w["protons"] = 2;
  j["water"] = w;
  j["reference"] = q.reference.empty() ? json(nullptr) : json(q.reference);
  if (!q.error.empty()) j["error"] = q.error;
  json m = json::array(), s = json::array();
  for (const QuantRow& r : q.metabolites) m.push_back(row_json(r, false));
  for (const QuantRow& r : q.sums) s.push_back(row_json(r, true));
  j["metabolites"] = m;
  j["sums"] = s;
  if (q.has_ph) {
    json p;
    number_or_null(p, "value", q.ph, q.ph_null_reason);
    number_or_null(p, "sd", q.ph_sd, q.ph_null_reason);
    p["formula"] = "pH = pKa + log10((d - acid) / (base - d)), d the shift of Pi from PCr in ppm";
    j["ph"] = p;
  } else {
    j["ph"] = nullptr;
    j["ph_null_reason"] = "the model has no lines named Pi and PCr";
  }
  return j;
}

json covariance_json(const FitState& st, std::string* why) {
  const std::size_t n = st.cov_par.size();
  // The matrix must be square over the named parameters; an empty or mismatched one is refused
  // before any indexing.
  if (st.cov.empty() || st.cov.size() != n * n) {
    if (why) *why = "the bounds gave no covariance (bounds not computed, or a parameter not determined)";
    return nullptr;
  }
  std::vector<double> cov(st.cov);
  // Element (a, b) takes the scale of both its parameters: with scales 2 and 3 the variances grow
  // by 4 and 9 and the covariance by 6. A parameter without a scale counts as 1. The scaling is
  // done on a copy, before both matrices are written.
  for (std::size_t a = 0; a < n; ++a)
    for (std::size_t b = 0; b < n; ++b)
      cov[a * n + b] *= (a < st.cov_scale.size() ? st.cov_scale[a] : 1.0) * (b < st.cov_scale.size() ? st.cov_scale[b] : 1.0);
  json names = json::array();
  for (std::size_t r = 0; r < n; ++r) names.push_back(covariance_name(st, r));
  json j;
  j["names"] = names;
  j["units"] = "the reported units of each parameter (1 sigma)";
  j["matrix"] = matrix(cov, n);
  j["correlation"] = matrix(correlation_of(cov, static_cast<int>(n)), n);
  return j;
}
