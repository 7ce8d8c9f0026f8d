/*
 * Turns the fitted line areas into concentrations, ratios and a pH, working on the shared
 * FitState. apply_quant_sidecar fills the settings that are still open and must run before
 * quantify_run for them to count. quantify_run then scales the covariance rows, gathers the lines,
 * fits the water reference and stores the outcome in quant_result. The scaling has to come before
 * the gathering, which reads cov_scale for the covariance of the two pH lines.
 * print_quantification stays silent unless quantified is 1.
 */
#include "driver/quant_run.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "control/extensions.h"
#include "core/console.h"
#include "core/warnings.h"
#include "io/sample_file.h"
#include "io/sidecar.h"
#include "quant/concentrations.h"
#include "quant/defaults.h"
#include "quant/water_area.h"

namespace {

const char* const from_sidecar = "sidecar";

// Simple lines and patterns share one numbering from 1, the simple lines first.
int lines_of(const FitState& st) { return st.nLines + st.n_patterns; }

double norm_of(const FitState& st, int line) {
  const int p = line - st.nLines;
  if (p < 1 || static_cast<std::size_t>(p) >= st.pattern_norm.size() || st.pattern_norm[p] == 0.0) return 1.0;
  return st.pattern_norm[p];
}

// A file named in a control file or sidecar: as given when absolute, else
// in the folder of the data file, after following a link to it (a batch
// fits a link to the data in a folder of its own).
std::string in_data_dir(const FitState& st, const std::string& name) {
  if (name.empty() || name[0] == '/') return name;
  std::error_code ec;
  const std::filesystem::path data = std::filesystem::path(st.path + st.fnm);
  if (std::filesystem::is_symlink(data, ec)) {
    // When the link cannot be resolved, ec is set and the name falls back to the folder st.path.
    const std::filesystem::path real = std::filesystem::canonical(data, ec);
    if (!ec) return (real.parent_path() / name).string();
  }
  return st.path + name;
}

// The few keywords of a compact control file that describe the water
// reference's spectrum.
struct WaterControl {
  int points = 0;
  double hz_pp = 0, phi1 = 0;
  int noise_start = 0, noise_stop = 0;
};

// Overwrites only the fields whose keywords occur, so the caller must pass wc already filled with
// its defaults. On failure why holds the reason.
bool read_water_control(const std::string& name, WaterControl& wc, std::string& why) {
  std::ifstream in(name);
  if (!in) {
    why = "its control file " + name + " cannot be read";
    return false;
  }
  std::string word;
  if (!(in >> word) || word != "version_3") {
    why = "its control file " + name + " is not of the compact layout";
    return false;
  }
  std::string value;
  // The text is consumed in pairs, so a keyword must be followed by exactly one value. A pair
  // whose value does not begin with a number is skipped.
  while (in >> word >> value) {
    char* end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
    if (end == value.c_str()) continue;
    if (word == "n_pnts") wc.points = static_cast<int>(v);
    else if (word == "Hz_p_p") wc.hz_pp = v;
    else if (word == "phi__1") wc.phi1 = v;
    else if (word == "noistr") wc.noise_start = static_cast<int>(v);
    else if (word == "noistp") wc.noise_stop = static_cast<int>(v);
  }
  return true;
}

// Standard deviation of the real parts of points [a, b) of re, or 0 when
// the region is empty or outside.
double noise_sigma(const std::vector<double>& re, int a, int b) {
  // At least two points are needed because the sum is divided by b - a - 1. b is exclusive and may
  // equal the size. Two points with values 1 and 3 have mean 2 and squares summing to 2, which
  // gives sqrt(2 / 1) = 1.41.
  if (a < 0 || b <= a + 1 || static_cast<std::size_t>(b) > re.size()) return 0.0;
  double m = 0, q = 0;
  for (int k = a; k < b; ++k) m += re[k];
  m /= (b - a);
  for (int k = a; k < b; ++k) q += (re[k] - m) * (re[k] - m);
  return std::sqrt(q / (b - a - 1));
}

// Reads and fits the water reference. False with the reason when it
// cannot be used.
bool fit_water(FitState& st, std::string& why) {
  const QuantSettings& q = st.quant;
  if (q.water_file.empty()) {
    why = "no water reference (setting water_reference)";
    return false;
  }
  const std::string file = in_data_dir(st, q.water_file);
  st.water_file_used = file;
  // Without a control file of its own the reference is taken to share the spectrum's points,
  // spacing and phase. The noise region 0 to 0 is empty, so noise_sigma then returns 0.
  WaterControl wc{st.ap, st.Hz_pp, st.phi_1, 0, 0};
  if (!q.water_control.empty() && !read_water_control(in_data_dir(st, q.water_control), wc, why)) {
    why = "the water reference " + file + ": " + why;
    return false;
  }
  char buf[300];
  // The spacing is compared relative to the spectrum's: at 0.5 Hz per point a difference of up to
  // 5e-7 Hz passes.
  if (wc.points != st.ap || std::fabs(wc.hz_pp - st.Hz_pp) > 1e-6 * std::fabs(st.Hz_pp)) {
    std::snprintf(buf, sizeof buf, "the water reference %s has %d points of %g Hz, the spectrum %d points of %g Hz",
                  file.c_str(), wc.points, wc.hz_pp, st.ap, st.Hz_pp);
    why = buf;
    return false;
  }
  bool present = false;
  SidecarAxis ax;
  std::string err;
  // A missing or unreadable sidecar does not rule the reference out; the frequencies are compared
  // only when both are known.
  if (read_sidecar(file + ".sidecar.json", present, ax, err) && present && ax.spectrometer_mhz > 0 &&
      st.spectrometer_mhz > 0 && std::fabs(ax.spectrometer_mhz - st.spectrometer_mhz) > 1e-6 * st.spectrometer_mhz) {
    std::snprintf(buf, sizeof buf, "the water reference %s was acquired at %.9g MHz, the spectrum at %.9g MHz",
                  file.c_str(), ax.spectrometer_mhz, st.spectrometer_mhz);
    why = buf;
    return false;
  }
  const long long bytes = sample_file_bytes(file);
  if (bytes < 0 || !std::ifstream(file, std::ios::binary)) {
    why = "the water reference " + file + " is missing or cannot be read";
    return false;
  }
  // Each point is a pair of 4-byte floats, so 2048 points need 16384 bytes. The long long factor
  // keeps the product from overflowing int, and a longer file is accepted.
  if (bytes < 8LL * st.ap) {
    std::snprintf(buf, sizeof buf, "the water reference %s holds %lld bytes, fewer than the %lld of %d points",
                  file.c_str(), bytes, 8LL * st.ap, st.ap);
    why = buf;
    return false;
  }
  std::vector<float> raw;
  if (readge_(file, raw, 2 * st.ap) != 0 || first_non_finite(raw, 2 * static_cast<std::size_t>(st.ap)) >= 0) {
    why = "the water reference " + file + " cannot be read or holds numbers that are not finite";
    return false;
  }
  std::vector<double> re(static_cast<std::size_t>(st.ap)), im(static_cast<std::size_t>(st.ap));
  floats_to_split(st.ap, raw, re.data(), im.data());
  const double sigma = noise_sigma(re, wc.noise_start, wc.noise_stop);
  const WaterArea w = water_area(re, im, st.ap, wc.phi1, sigma);
  if (!w.ok) {
    why = "the water reference " + file + " cannot be fitted: " + w.why;
    return false;
  }
  // The area is stored only on success. After a false return these fields keep their earlier
  // values, so the caller must go by the result.
  st.water_area = w.area;
  st.water_area_sd = w.area_sd;
  return true;
}

// A control file that sets a T1 (T2) asks for relaxation correction: the
// repetition (echo) time must then be known.
std::string missing_time(const QuantSettings& q) {
  // The echo time is tested first, so when both times are missing only that one is named.
  if (q.t2_asked && !q.echo_time.set) return "relaxation correction is asked for, but the echo time is not known (echo_time)";
  if (q.t1_asked && !q.repetition_time.set)
    return "relaxation correction is asked for, but the repetition time is not known (repetition_time)";
  return "";
}

// Builds the input of quantify from the reported parameters. Lines count from 1 but in.lines and
// in.area_sd from 0, so line i sits at i - 1. Bounds in o_errpar are two sigma, hence the factor
// 0.5 wherever a standard deviation is taken.
QuantInput gather_input(const FitState& st, const std::vector<double>& o_par, const std::vector<double>& o_errpar) {
  QuantInput in;
  const int n = lines_of(st);
  const bool ppm = st.spectrometer_mhz > 0 && st.has_ppm_reference == 1;
  in.ppm_known = ppm;
  const bool bounds = st.error_calc == 1 && st.ap_noise != 0;
  for (int i = 1; i <= n; ++i) {
    QuantLine L;
    L.name = display_line_name(st, i);
    L.area = o_par[par_index(i, off::area)];
    // protons is indexed by line number, and a line beyond its end counts as having none given.
    L.protons = static_cast<std::size_t>(i) < st.quant.protons.size() ? st.quant.protons[i] : 0.0;
    const double hz = o_par[par_index(i, off::freq)];
    // With a reference of 4.7 ppm at 10 Hz and 100 MHz, a line at 210 Hz lands at 4.7 + 200 / 100
    // = 6.7 ppm.
    if (ppm) L.freq_ppm = st.ppm_ref_ppm + (hz - st.ppm_ref_hz) / st.spectrometer_mhz;
    in.lines.push_back(L);
    // Without bounds the concentrations have no standard deviation (NaN,
    // null in the summary) rather than one of 0.
    in.area_sd.push_back(bounds ? 0.5 * o_errpar[par_index(i, off::area)] : std::numeric_limits<double>::quiet_NaN());
  }
  in.area_cov = area_covariance(st);
  // Frequencies of Pi and PCr, for the bound of the pH.
  int pi = 0, pcr = 0;
  for (int i = 1; i <= n; ++i) {
    // When several lines carry the same name, the first one is used.
    if (in.lines[i - 1].name == "Pi" && !pi) pi = i;
    if (in.lines[i - 1].name == "PCr" && !pcr) pcr = i;
  }
  if (pi && pcr && ppm) {
    const double to_ppm = 1.0 / st.spectrometer_mhz;
    // A bound of 4 Hz at 200 MHz gives 0.5 * 4 / 200 = 0.01 ppm, so a variance of 1e-4.
    auto sd = [&](int i) { return 0.5 * o_errpar[par_index(i, off::freq)] * to_ppm; };
    in.pi_var = sd(pi) * sd(pi);
    in.pcr_var = sd(pcr) * sd(pcr);
    // cov_par tells which parameter a covariance row belongs to. If either frequency was not
    // fitted no pair matches and pi_pcr_cov keeps its initial value; an absent covariance has m =
    // 0, since keep_covariance clears both vectors together.
    const std::size_t m = st.cov_par.size();
    for (std::size_t a = 0; a < m; ++a)
      for (std::size_t b = 0; b < m; ++b)
        if (st.cov_par[a] == par_index(pi, off::freq) && st.cov_par[b] == par_index(pcr, off::freq))
          in.pi_pcr_cov = st.cov[a * m + b] * st.cov_scale[a] * st.cov_scale[b] * to_ppm * to_ppm;
  }
  return in;
}

// The reported unit of each covariance row: reported parameters are the
// fitted ones times a factor (Hz per point, widths per acquisition time,
// pattern areas over their normalisation).
void covariance_units(FitState& st, const std::vector<double>& o_par, const std::vector<double>& o_errpar) {
  st.cov_scale.assign(st.cov_par.size(), 1.0);
  for (std::size_t r = 0; r < st.cov_par.size(); ++r) {
    const int k = st.cov_par[r];
    if (k < 0 || static_cast<std::size_t>(k) >= o_par.size()) continue;
    // The ratio of the bounds is preferred because it also works for a parameter whose value is 0;
    // a bound of 0.02 reported as 0.01 gives 0.5. Without usable bounds the ratio of the values
    // serves, and failing that the factor stays 1.
    if (st.errpar[k] != 0.0 && std::isfinite(st.errpar[k]) && std::isfinite(o_errpar[k]))
      st.cov_scale[r] = o_errpar[k] / st.errpar[k];
    else if (st.par[k] != 0.0)
      st.cov_scale[r] = o_par[k] / st.par[k];
  }
}

// The concentration table on the console.
void print_concentrations(const QuantResult& q) {
  console_printf("\nconcentrations (%s; ratios to %s)\n", q.method.c_str(),
              q.reference.empty() ? "no reference" : q.reference.c_str());
  console_printf("  name              mM        SD     %%SD      ratio\n");
  for (const auto* rows : {&q.metabolites, &q.sums})
    for (const QuantRow& r : *rows) {
      // A row falls into one of three cases: value with deviation, value alone when the deviation
      // is not finite, or dashes when there is a null reason. None of them ends the line; the
      // ratio below does.
      if (r.conc_null_reason.empty() && std::isfinite(r.conc_sd))
        console_printf("  %-12s %9.4g %9.3g %7.2f", r.name.c_str(), r.conc, r.conc_sd,
                    r.conc != 0 ? 100.0 * r.conc_sd / std::fabs(r.conc) : 0.0);
      else if (r.conc_null_reason.empty())
        console_printf("  %-12s %9.4g %9s %7s", r.name.c_str(), r.conc, "-", "-");
      else
        console_printf("  %-12s %9s %9s %7s", r.name.c_str(), "-", "-", "-");
      if (r.ratio_null_reason.empty())
        console_printf(" %10.4g\n", r.ratio);
      else
        console_printf(" %10s\n", "-");
    }
  if (q.has_ph && q.ph_null_reason.empty()) console_printf("  pH %.4f +- %.4f\n", q.ph, q.ph_sd);
}

}  // namespace

// Computes T * cov * T transposed, where row i of T expresses the reported area of a line through
// the fitted parameters. It works in the fitted units of st.cov and divides by the pattern norms
// itself, so cov_scale must not be applied on top.
std::vector<double> area_covariance(const FitState& st) {
  const int n = lines_of(st);
  const std::size_t m = st.cov_par.size();
  if (st.cov.empty() || st.cov.size() != m * m || n < 1) return {};
  // Row of each line's area as a combination of covariance rows.
  std::vector<std::vector<double>> t(static_cast<std::size_t>(n), std::vector<double>(m, 0.0));
  for (int i = 1; i <= n; ++i) {
    const int a = par_index(i, off::area);
    const int link = st.fixpar[a].link;
    int master = i;
    double ratio = 1.0;
    // A row of T left at zero gives the line zero variance and zero covariance with the others.
    // The same happens for a link out of range and for a master of area 0, which has no ratio.
    if (link == i) continue;  // fixed
    if (link != 0) {
      if (link < 1 || link > n) continue;
      master = link;
      const double pm = st.par[par_index(master, off::area)];
      if (pm == 0.0) continue;
      ratio = st.par[a] / pm;
    }
    // A tied area of 6 with a master of 3 has ratio 2; with a norm of 4 its entry is 0.5, so its
    // variance is a quarter of the master's. A master that was not fitted has no row here and
    // leaves zeros.
    for (std::size_t r = 0; r < m; ++r)
      if (st.cov_par[r] == par_index(master, off::area)) t[i - 1][r] = ratio / norm_of(st, i);
  }
  std::vector<double> c(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0;
      for (std::size_t a = 0; a < m; ++a) {
        if (t[i][a] == 0.0) continue;
        for (std::size_t b = 0; b < m; ++b) s += t[i][a] * st.cov[a * m + b] * t[j][b];
      }
      c[static_cast<std::size_t>(i) * n + j] = s;
    }
  return c;
}

// Must run after the control file's settings are in place, because only values not yet set are
// taken from the sidecar.
void apply_quant_sidecar(FitState& st) {
  const std::string name = st.path + st.fnm + ".sidecar.json";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(name, ec)) return;
  std::ifstream in(name, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With exceptions switched off, malformed text yields a discarded value instead of throwing.
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return;  // the axis reader has warned
  QuantSettings& q = st.quant;
  auto time = [&](const char* key, QuantConstant& c) {
    if (c.set || !j.contains(key) || !j[key].is_number()) return;
    const double v = j[key].get<double>();
    if (std::isfinite(v) && v >= 0) c = {v, true, from_sidecar};
  };
  time("echo_time_s", q.echo_time);
  time("repetition_time_s", q.repetition_time);
  // The three fractions are taken together or not at all: one entry that is not a number leaves
  // the setting open.
  if (!q.tissue.set && j.contains("tissue") && j["tissue"].is_array() && j["tissue"].size() == 3) {
    std::array<double, 3> f{};
    bool ok = true;
    for (int t = 0; t < 3; ++t) {
      ok = ok && j["tissue"][t].is_number();
      if (ok) f[t] = j["tissue"][t].get<double>();
    }
    if (ok) {
      q.tissue.value = f;
      q.tissue.set = true;
      q.tissue.source = from_sidecar;
    }
  }
  // The block is skipped once a water file is named, so the sidecar's control file is not paired
  // with a data file from elsewhere.
  if (q.water_file.empty() && j.contains("water_reference") && j["water_reference"].is_object()) {
    const nlohmann::json& w = j["water_reference"];
    if (w.contains("data_file") && w["data_file"].is_string()) q.water_file = w["data_file"].get<std::string>();
    if (w.contains("control_file") && w["control_file"].is_string())
      q.water_control = w["control_file"].get<std::string>();
  }
}

bool quantification_asked(const FitState& st) {
  if (!st.quant.water_file.empty()) return true;
  for (double p : st.quant.protons)
    if (p > 0.0) return true;
  // Lines named Pi and PCr: a 31P spectrum, whose pH is reported.
  bool pi = false, pcr = false;
  for (int i = 1; i <= lines_of(st); ++i) {
    const std::string name = display_line_name(st, i);
    // The flags accumulate over the lines, so the two names may come in either order, but one
    // alone is not enough.
    pi = pi || name == "Pi";
    pcr = pcr || name == "PCr";
  }
  return pi && pcr;
}

void quantify_run(FitState& st, const std::vector<double>& o_par, const std::vector<double>& o_errpar) {
  // Comes before the early return, so cov_scale matches cov_par even in a run without
  // quantification.
  covariance_units(st, o_par, o_errpar);
  // Cleared first so that an early return does not leave an older result marked as current.
  st.quantified = 0;
  if (!quantification_asked(st)) return;
  QuantInput in = gather_input(st, o_par, o_errpar);
  in.settings = st.quant;
  // Defaults go into the copy only. st.quant keeps what was really given, and missing_time looks
  // there, so a default time does not pass for a known one.
  fill_quant_defaults(in.settings);
  std::string why;
  in.water_ok = fit_water(st, why);
  if (in.water_ok) {
    in.water_area = st.water_area;
    in.water_area_sd = st.water_area_sd;
    why = missing_time(st.quant);
    in.water_ok = why.empty();
  }
  if (!in.water_ok) {
    in.water_null_reason = why;
    // A run that names no water file and asks for no relaxation correction simply has no
    // concentrations; the reason is kept in the result without a warning.
    if (!st.quant.water_file.empty() || !missing_time(st.quant).empty())
      report_warning(st, "quantification : %s : the concentrations are not given", why.c_str());
  }
  // Runs without usable water too, since ratios and pH do not depend on it.
  st.quant_result = quantify(in);
  if (!st.quant_result.error.empty())
    report_warning(st, "quantification : %s : the concentrations are not given", st.quant_result.error.c_str());
  st.quantified = 1;
}

void print_quantification(const FitState& st) {
  if (st.quantified == 1 && st.verbose > 0) print_concentrations(st.quant_result);
}
