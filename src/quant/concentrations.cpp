/*
 * Turns fitted line areas into a table of concentrations, ratios and a pH, each with a standard
 * deviation. quantify first derives the water scaling, then makes one row per distinct line name,
 * then the sums, and last the ratios, which search the finished rows for their reference. Each row
 * rests on a weight vector over all lines, so that a value and its variance come from the same
 * weights. A result that cannot be given carries a reason text instead of stopping the run. The
 * settings must have their defaults filled beforehand, because water and pH constants are read
 * without testing whether they are set.
 */
#include "quant/concentrations.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "quant/relaxation.h"
#include "quant/sums.h"

namespace {

// Stands for a time that was not given when times are passed to relaxation_factor.
const double nan = std::numeric_limits<double>::quiet_NaN();

// An exact name wins over "*" wherever the two stand in the list; "*" serves names without an
// entry of their own, and NaN results when neither exists.
double metabolite_time(const std::vector<std::pair<std::string, double>>& v, const std::string& name) {
  double star = nan;
  for (const auto& [n, t] : v) {
    if (n == name) return t;
    if (n == "*") star = t;
  }
  return star;
}

double time_of(const QuantConstant& c) { return c.set ? c.value : nan; }

// Which line indices form a metabolite or a sum, and the weights
// 1 / (protons R) of each line: the per-proton, relaxation-corrected signal
// is g . areas. `why` names the missing piece when one is missing.
struct Combination {
  std::vector<double> g;          // per line
  std::vector<double> ones;       // 1 for member lines
  std::string why;
};

double line_relaxation(const QuantInput& in, const std::string& name) {
  const QuantSettings& s = in.settings;
  return relaxation_factor(time_of(s.echo_time), time_of(s.repetition_time), metabolite_time(s.metabolite_t1, name),
                           metabolite_time(s.metabolite_t2, name));
}

// Each name gets its own weight, so a sum adds per-proton signals and does not pool the protons of
// its members. A name without lines changes nothing.
Combination combine(const QuantInput& in, const std::vector<std::string>& names) {
  Combination c;
  const std::size_t n = in.lines.size();
  c.g.assign(n, 0.0);
  c.ones.assign(n, 0.0);
  for (const std::string& name : names) {
    // A metabolite fitted as several lines: its signal per proton is their
    // summed area over their summed protons.
    double protons = 0;
    bool known = true;
    for (const QuantLine& L : in.lines)
      if (L.name == name) {
        protons += L.protons;
        known = known && L.protons > 0.0;
      }
    // The first missing piece is kept as the reason. The lines of such a name keep weight 0 in g
    // but still count in ones, so their plain area can be reported.
    if (!known && c.why.empty()) c.why = "the number of protons of " + name + " is not given (setting protons)";
    const double r = line_relaxation(in, name);
    for (std::size_t i = 0; i < n; ++i) {
      if (in.lines[i].name != name) continue;
      c.ones[i] = 1.0;
      // All lines of a name share one weight. Two lines with 3 and 2 protons and r = 0.8 get 1 /
      // (5 * 0.8) = 0.25 each, so areas 6 and 4 give a signal of 2.5.
      if (known) c.g[i] = 1.0 / (protons * r);
    }
  }
  return c;
}

double area_variance(const QuantInput& in, const std::vector<double>& g) {
  if (!in.area_cov.empty()) return combination_variance(g, in.area_cov);
  double v = 0;
  // Without covariances the variance is the sum of g^2 sd^2: weights 0.25 and 0.25 with deviations
  // 0.4 and 0.3 give 0.015625, a deviation of 0.125.
  for (std::size_t i = 0; i < g.size() && i < in.area_sd.size(); ++i) v += g[i] * g[i] * in.area_sd[i] * in.area_sd[i];
  return v;
}

std::vector<double> covariance_or_diagonal(const QuantInput& in) {
  if (!in.area_cov.empty()) return in.area_cov;
  const std::size_t n = in.lines.size();
  std::vector<double> c(n * n, 0.0);
  for (std::size_t i = 0; i < n && i < in.area_sd.size(); ++i) c[i * n + i] = in.area_sd[i] * in.area_sd[i];
  return c;
}

QuantRow make_row(const QuantInput& in, const QuantResult& res, const std::string& name,
                  const std::vector<std::string>& members, Combination& comb) {
  QuantRow r;
  r.name = name;
  r.members = members;
  std::vector<double> areas(in.lines.size());
  for (std::size_t i = 0; i < in.lines.size(); ++i) areas[i] = in.lines[i].area;
  r.area = combination(comb.ones, areas);
  r.area_sd = std::sqrt(std::max(area_variance(in, comb.ones), 0.0));
  for (std::size_t i = 0; i < in.lines.size(); ++i)
    if (comb.ones[i] != 0.0) r.protons += in.lines[i].protons;
  // A sum shows the factor of its first member here; its concentration uses each member's own
  // factor, which is already inside comb.g.
  r.relaxation = line_relaxation(in, members.empty() ? name : members.front());
  // The first reason that applies is the one reported, from the tissue fractions to the water
  // reference to the protons. Area, protons and relaxation are filled in all cases.
  if (!res.error.empty()) {
    r.conc_null_reason = res.error;
  } else if (!in.water_ok) {
    r.conc_null_reason = in.water_null_reason;
  } else if (!comb.why.empty()) {
    r.conc_null_reason = comb.why;
  } else {
    const double s = combination(comb.g, areas);
    const double w = in.water_area;
    r.conc = res.scale * s / w;
    // First-order error propagation for scale * s / w, with scale taken as exact and s and w as
    // uncorrelated. Scale 100, s = 2 with deviation 0.1 and w = 4 with deviation 0.2 give 50 and a
    // variance of 10000 * (0.000625 + 0.000625) = 12.5.
    const double var = res.scale * res.scale *
                       (area_variance(in, comb.g) / (w * w) + s * s * in.water_area_sd * in.water_area_sd / (w * w * w * w));
    r.conc_sd = std::sqrt(std::max(var, 0.0));
    // res.scale divides by non_csf, so this factor cancels it and leaves the signal relative to
    // the tissue water alone.
    const double to_molal = res.non_csf / res.tissue_water;
    r.molal = r.conc * to_molal;
    r.molal_sd = r.conc_sd * to_molal;
  }
  return r;
}

// The tissue, relaxation and water constants of the scaling into res.
void scaling(const QuantInput& in, QuantResult& res) {
  const QuantSettings& s = in.settings;
  std::array<double, 3> f = {0.5, 0.5, 0.0};
  res.tissue_source = "assumed GM 0.5, WM 0.5, CSF 0 (no tissue fractions given)";
  if (s.tissue.set) {
    f = s.tissue.value;
    res.tissue_source = s.tissue.source;
    const char* problem = tissue_fraction_problem(f);
    // The calculation goes on with the rejected fractions, but make_row tests res.error before it
    // uses the scale, so they reach no concentration.
    if (problem[0] != '\0') {
      char buf[200];
      std::snprintf(buf, sizeof buf, "%s: GM %g, WM %g, CSF %g", problem, f[0], f[1], f[2]);
      res.error = buf;
    }
  }
  const double te = time_of(s.echo_time), tr = time_of(s.repetition_time);
  // Index t means GM, WM, CSF in the fractions, the water times and the factors alike; the order
  // must be the same in all of them.
  for (int t = 0; t < 3; ++t) res.water_relaxation[t] = relaxation_factor(te, tr, s.water_t1.value[t], s.water_t2.value[t]);
  const TissueWater tw = tissue_water(f, s.water_content.value, res.water_relaxation);
  res.water_relaxation_visible = tw.visible;
  res.tissue_water = tw.tissue;
  res.non_csf = tw.non_csf;
  // The 2 is for the two protons of water: the metabolite signals are per proton, while water_area
  // is the area of both.
  res.scale = 2.0 * s.water_concentration.value * tw.visible / tw.non_csf;
}

// The rows of the named sums whose members all exist.
void add_sums(const QuantInput& in, QuantResult& res, const std::vector<std::string>& present) {
  std::vector<QuantSum> sums;
  if (!in.settings.sums_replace_defaults) sums = default_sums();
  for (const QuantSum& u : in.settings.sums) {
    auto same = std::find_if(sums.begin(), sums.end(), [&](const QuantSum& d) { return d.name == u.name; });
    // A sum from the settings takes the place of a default of the same name, so "tCr" can be
    // redefined without appearing twice; other names are appended.
    if (same != sums.end()) *same = u; else sums.push_back(u);
  }
  for (const QuantSum& u : sums) {
    // A sum with no members, or with one that was not fitted, gets no row. Redefining a default
    // with an empty list therefore removes it.
    bool all = !u.members.empty();
    for (const std::string& m : u.members) all = all && std::find(present.begin(), present.end(), m) != present.end();
    if (!all) continue;
    Combination c = combine(in, u.members);
    res.sums.push_back(make_row(in, res, u.name, u.members, c));
  }
}

// Ratios of every row to the reference (a sum or metabolite of that name;
// by default tCr, else Cr).
void add_ratios(const QuantInput& in, QuantResult& res) {
  std::vector<std::string> wanted;
  if (!in.settings.ratio_reference.empty()) wanted = {in.settings.ratio_reference};
  else wanted = {"tCr", "Cr"};
  const QuantRow* ref = nullptr;
  for (const std::string& w : wanted) {
    // Sums are searched before metabolites for each wanted name. If PCr was not fitted there is no
    // tCr row, and the search falls back to Cr.
    for (const auto* rows : {&res.sums, &res.metabolites})
      for (const QuantRow& r : *rows)
        if (!ref && r.name == w) ref = &r;
    if (ref) break;
  }
  std::vector<std::string> ref_members;
  if (ref) {
    res.reference = ref->name;
    ref_members = ref->members.empty() ? std::vector<std::string>{ref->name} : ref->members;
  }
  const Combination rc = combine(in, ref_members);
  const std::vector<double> cov = covariance_or_diagonal(in);
  std::vector<double> areas(in.lines.size());
  for (std::size_t i = 0; i < in.lines.size(); ++i) areas[i] = in.lines[i].area;
  for (auto* rows : {&res.metabolites, &res.sums})
    for (QuantRow& r : *rows) {
      if (!ref) {
        r.ratio_null_reason = "no internal reference (" + wanted.front() + ") among the fitted lines";
        continue;
      }
      const Combination c = combine(in, r.members.empty() ? std::vector<std::string>{r.name} : r.members);
      if (!c.why.empty() || !rc.why.empty()) {
        r.ratio_null_reason = c.why.empty() ? rc.why : c.why;
        continue;
      }
      // Water and tissue do not enter, so ratios are formed even without a water reference. Both
      // weight vectors refer to the same areas and covariance, which covers lines found in both,
      // such as Cr in Cr/tCr.
      const Ratio q = combination_ratio(c.g, rc.g, areas, cov);
      r.ratio = q.value;
      r.ratio_sd = q.sd;
      if (!std::isfinite(q.value)) r.ratio_null_reason = "the reference's area is 0";
    }
}

// pH from the shift of Pi from PCr (Henderson-Hasselbalch).
void add_ph(const QuantInput& in, QuantResult& res) {
  const QuantLine *pi = nullptr, *pcr = nullptr;
  for (const QuantLine& L : in.lines) {
    if (L.name == "Pi" && !pi) pi = &L;
    if (L.name == "PCr" && !pcr) pcr = &L;
  }
  if (!pi || !pcr) return;
  res.has_ph = true;
  if (!in.ppm_known) {
    res.ph_null_reason = "the frequencies are not known in ppm (spectrometer_mhz and ppm_reference)";
    return;
  }
  const QuantSettings& s = in.settings;
  const double d = pi->freq_ppm - pcr->freq_ppm;
  const double a = s.ph_acid_ppm.value, b = s.ph_base_ppm.value;
  // The logarithm needs d strictly between the two limits. Written as a negation, the test also
  // catches a NaN shift.
  if (!(d > a && d < b)) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "the Pi shift from PCr, %.4g ppm, is outside %.4g to %.4g ppm", d, a, b);
    res.ph_null_reason = buf;
    return;
  }
  // Halfway between the limits the quotient is 1 and the pH equals the pKa: with 3.29 and 5.68, d
  // = 4.485 gives 1.195 / 1.195.
  res.ph = s.ph_pka.value + std::log10((d - a) / (b - d));
  // Derivative of the pH with respect to d. The three constants count as exact, so the deviation
  // comes from the two frequencies; their covariance is subtracted because d is a difference.
  const double slope = (1.0 / (d - a) + 1.0 / (b - d)) / std::log(10.0);
  const double var_d = in.pi_var + in.pcr_var - 2.0 * in.pi_pcr_cov;
  res.ph_sd = std::fabs(slope) * std::sqrt(std::max(var_d, 0.0));
}

}  // namespace

const std::vector<QuantSum>& default_sums() {
  // Built on the first call and shared afterwards; add_sums works on a copy, so overrides do not
  // alter it.
  static const std::vector<QuantSum> sums = {
      {"tNAA", {"NAA", "NAAG"}}, {"tCr", {"Cr", "PCr"}}, {"tCho", {"GPC", "PCh"}}, {"Glx", {"Glu", "Gln"}}};
  return sums;
}

QuantResult quantify(const QuantInput& in) {
  QuantResult res;
  // Has to come first, since make_row reads the scale, the tissue terms and the error set here.
  scaling(in, res);
  res.method = in.water_ok ? "water reference" : "internal reference only";
  if (in.water_ok) {
    res.method += in.settings.tissue.set ? ", tissue corrected" : ", tissue assumed";
    res.method += in.settings.echo_time.set || in.settings.repetition_time.set ? ", relaxation corrected"
                                                                                 : ", no relaxation correction";
  }
  std::vector<std::string> present;
  // Keeps the order of first appearance and drops repeats, so lines of one name give one row.
  for (const QuantLine& L : in.lines)
    if (std::find(present.begin(), present.end(), L.name) == present.end()) present.push_back(L.name);
  for (const std::string& name : present) {
    Combination c = combine(in, {name});
    res.metabolites.push_back(make_row(in, res, name, {}, c));
  }
  add_sums(in, res, present);
  add_ratios(in, res);
  add_ph(in, res);
  return res;
}
