/*
 * Builds the JSON text that describes an imported spectrum, and reads such text back before a fit.
 * The writer derives the spectral width, the point spacing and the ppm axis from the dwell time,
 * the point count and the reference. The reader takes back only the few axis values a fit needs,
 * leaving defaults where keys are missing or unusable. The last function merges these into the fit
 * state, where values already set win, then compares the two axes and may end the run.
 */
#include "io/sidecar.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include <nlohmann/json.hpp>

#include "core/exit_request.h"
#include "core/bounded_read.h"
#include "core/console.h"
#include "core/memory_files.h"
#include "core/warnings.h"

namespace {

using json = nlohmann::json;

// JSON has no NaN or infinity, so an unknown or undefined quantity is stored as null.
json finite_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// What a fit's quantification takes from the sidecar: TE, TR, tissue
// fractions and the water reference.
void add_quant_keys(json& j, const Sidecar& sc) {
  j["echo_time_s"] = finite_or_null(sc.echo_time_s);
  j["repetition_time_s"] = finite_or_null(sc.repetition_time_s);
  j["tissue"] = sc.has_tissue ? json{sc.tissue[0], sc.tissue[1], sc.tissue[2]} : json(nullptr);
  if (sc.water_data_file.empty())
    j["water_reference"] = nullptr;
  else
    j["water_reference"] = {{"data_file", sc.water_data_file}, {"control_file", sc.water_control_file}};
}

}  // namespace

std::string sidecar_json_text(const Sidecar& sc) {
  json j;
  j["sidecar_version"] = 1;
  j["data_file"] = sc.data_file;
  json src;
  src["file"] = sc.source_file;
  src["format"] = sc.source_format;
  if (sc.nifti_version > 0) src["nifti_version"] = sc.nifti_version;
  // Starting from an object makes an empty list come out as {} rather than null.
  json idx = json::object();
  for (const auto& [name, i] : sc.index) idx[name] = i;
  src["index"] = idx;
  src["averaged"] = sc.averaged;
  json sel = json::object();
  for (const auto& [name, i] : sc.selected) sel[name] = i;
  src["selected"] = sel;
  j["source"] = src;
  j["nucleus"] = sc.nucleus.empty() ? json(nullptr) : json(sc.nucleus);
  const bool known = sc.spectrometer_mhz > 0;
  j["spectrometer_mhz"] = known ? json(sc.spectrometer_mhz) : json(nullptr);
  // A dwell time of 0.00025 s over 2048 points gives a width of 4000 Hz and 1.953125 Hz per point;
  // a zero dwell time gives infinity, written as null.
  const double sw = 1.0 / sc.dwell_s;
  const double hzpp = sw / sc.points;
  j["dwell_time_s"] = sc.dwell_s;
  j["spectral_width_hz"] = finite_or_null(sw);
  j["points"] = sc.points;
  j["acquired_points"] = sc.acquired_points;
  j["zero_filled"] = sc.points > sc.acquired_points;
  j["hz_per_point"] = finite_or_null(hzpp);
  j["acquisition_start_s"] = sc.acquisition_start_s;
  j["phi_1_deg"] = sc.phi_1_deg;
  j["conjugated"] = sc.conjugated;
  add_quant_keys(j, sc);
  j["axis"] =
      "point j lies at j * hz_per_point Hz; the spectrometer frequency at ppm_reference.hz = "
      "spectral_width_hz / 2; ppm = ppm_reference.ppm + (Hz - ppm_reference.hz) / spectrometer_mhz, "
      "increasing with j";
  if (known) {
    j["ppm_reference"] = {{"hz", sc.reference_hz}, {"ppm", sc.reference_ppm}};
    std::vector<double> ppm(static_cast<std::size_t>(sc.points));
    for (int p = 0; p < sc.points; ++p) {
      // With the reference at 2000 Hz and 4.65 ppm on a 100 MHz spectrometer, point 0 gets 4.65 -
      // 2000 / 100 = -15.35 ppm.
      const double v = sc.reference_ppm + (p * hzpp - sc.reference_hz) / sc.spectrometer_mhz;
      ppm[p] = std::round(v * 1e6) / 1e6;
    }
    // The ppm of every point on one line, after the other keys.
    std::string text = j.dump(1);
    // The indented dump would put each array element on its own line, so the array is dumped
    // compactly and spliced in. The object already has keys, which makes the leading comma valid.
    text.pop_back();  // the closing brace
    text += ",\n \"ppm\": " + json(ppm).dump() + "\n}\n";
    return text;
  }
  j["ppm_reference"] = nullptr;
  j["ppm"] = nullptr;
  return j.dump(1) + "\n";
}

// An absent sidecar is not an error: the result is true with present false and out at its
// defaults.
bool read_sidecar(const std::string& path, bool& present, SidecarAxis& out, std::string& error) {
  out = SidecarAxis{};
  std::error_code ec;
  std::string text;
  // A file held in memory under this path takes precedence over one on disk.
  if (const MemoryFiles* m = thread_memory_files(); m != nullptr && m->find(path) != nullptr) {
    present = true;
    text = *m->find(path);
  } else {
    present = std::filesystem::is_regular_file(path, ec);
    if (!present) return true;
    std::string why;
    if (!read_bounded_file(path, max_sidecar_bytes, text, why)) {
      error = "cannot be read (" + why + ")";
      return false;
    }
  }
  json j;
  try {
    // With exceptions off, bad syntax yields a discarded value, tested below; running out of
    // memory can still throw.
    j = json::parse(text, nullptr, false);
  } catch (const std::bad_alloc&) {
    error = "is too large to read";
    return false;
  }
  if (j.is_discarded() || !j.is_object()) {
    error = "is not valid JSON";
    return false;
  }
  // v may be overwritten even when the result is false, so callers use it only after true.
  auto number = [&](const char* key, double& v) {
    if (!j.contains(key) || !j[key].is_number()) return false;
    v = j[key].get<double>();
    return std::isfinite(v);
  };
  double mhz = 0;
  if (number("spectrometer_mhz", mhz) && mhz > 0) out.spectrometer_mhz = mhz;
  if (j.contains("ppm_reference") && j["ppm_reference"].is_object()) {
    const json& r = j["ppm_reference"];
    if (r.contains("hz") && r["hz"].is_number() && r.contains("ppm") && r["ppm"].is_number()) {
      out.ppm_ref_hz = r["hz"].get<double>();
      out.ppm_ref_ppm = r["ppm"].get<double>();
      out.has_ppm_reference = std::isfinite(out.ppm_ref_hz) && std::isfinite(out.ppm_ref_ppm);
    }
  }
  double v = 0;
  if (number("hz_per_point", v)) out.hz_per_point = v;
  // The range test comes before the cast because converting a double that int cannot hold is
  // undefined; a fraction is cut off.
  if (number("points", v) && v >= 0 && v < 1e9) out.points = static_cast<int>(v);
  return true;
}

void apply_data_sidecar(FitState& st) {
  const std::string name = st.path + st.fnm + ".sidecar.json";
  bool present = false;
  SidecarAxis ax;
  std::string error;
  if (!read_sidecar(name, present, ax, error)) {
    report_warning(st, "sidecar %s %s; its settings are not used", name.c_str(), error.c_str());
    return;
  }
  if (!present) return;
  // Kept even if nothing else is taken: the file length report compares it with the data file's
  // size.
  st.sidecar_points = ax.points;
  bool used = false;
  if (st.spectrometer_mhz <= 0 && ax.spectrometer_mhz > 0) {
    st.spectrometer_mhz = ax.spectrometer_mhz;
    used = true;
  }
  // Hz and ppm are taken together, since either alone fixes no axis.
  if (st.has_ppm_reference == 0 && ax.has_ppm_reference) {
    st.has_ppm_reference = 1;
    st.ppm_ref_hz = ax.ppm_ref_hz;
    st.ppm_ref_ppm = ax.ppm_ref_ppm;
    used = true;
  }
  if (used && st.verbose > 0)
    console_printf("spectrometer frequency / ppm reference from: %s\n", name.c_str());
  std::vector<std::string> mismatch;
  char buf[600];
  if (ax.points > 0 && ax.points != st.ap) {
    std::snprintf(buf, sizeof buf, "sidecar %s describes %d points, the control file n_pnts %d", name.c_str(),
                  ax.points, st.ap);
    mismatch.emplace_back(buf);
  }
  // The tolerance is relative: against 1.953125 Hz the limit is about 0.000195, so 1.9531 passes
  // and 1.95 is a mismatch.
  if (ax.hz_per_point > 0 && std::fabs(ax.hz_per_point - st.Hz_pp) > 1e-4 * ax.hz_per_point) {
    std::snprintf(buf, sizeof buf, "sidecar %s gives %g Hz per point, the control file Hz_p_p %g", name.c_str(),
                  ax.hz_per_point, st.Hz_pp);
    mismatch.emplace_back(buf);
  }
  if (mismatch.empty()) return;
  if (st.ignore_sidecar != 0) {
    for (const std::string& m : mismatch) report_warning(st, "%s (ignore_sidecar 1)", m.c_str());
    return;
  }
  // The control file was made for another acquisition: fitting it would
  // put every line in the wrong place.
  console_printf("data check -> fatal error :\n");
  for (const std::string& m : mismatch) console_printf("\t%s\n", m.c_str());
  console_printf("\tthe control file does not fit this data file (set ignore_sidecar 1 in its extension block to fit "
              "it all the same)\n");
  console_printf("\tthe spectrum is not fitted and no result file is written\n");
  end_run(1);
}
