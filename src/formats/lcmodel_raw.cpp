/*
 * Reads one time-domain signal: leading namelist groups, then number pairs up to the end of the
 * text. Settings are gathered group by group into the Signal and into three scaling factors, so a
 * later group overrides an earlier one. The pairs are conjugated and the scale computed only after
 * the numbers have passed their checks.
 */
#include "formats/lcmodel_raw.h"

#include <cmath>

#include "formats/namelist.h"

namespace {

// Absence is not an error: it returns true with present false and v untouched, so the caller must
// test present before using a shared v.
bool positive_key(const NamelistGroup& g, const char* key, double& v, bool& present, std::string& error) {
  auto it = g.values.find(key);
  present = it != g.values.end();
  if (!present) return true;
  if (!namelist_number(it->second, v) || !(v > 0)) {
    error = "line " + std::to_string(g.line) + ": " + key + " in $" + g.name + " must be a positive number, not \"" +
            it->second.substr(0, 40) + "\"";
    return false;
  }
  return true;
}

// The settings of one group that the signal takes.
bool take_group(const NamelistGroup& g, Signal& s, double& tramp, double& volume, double& conc, std::string& error) {
  bool present = false;
  double v = 0;
  // When a group has several of these keys, the last in this list wins: BADELT over DELTAT over
  // DWELLTIME.
  for (const char* key : {"DWELLTIME", "DELTAT", "BADELT"}) {
    if (!positive_key(g, key, v, present, error)) return false;
    if (present) s.dwell_s = v;
  }
  if (!positive_key(g, "HZPPPM", v, present, error)) return false;
  if (present) s.spectrometer_mhz = v;
  if (!positive_key(g, "TRAMP", tramp, present, error)) return false;
  if (!positive_key(g, "VOLUME", volume, present, error)) return false;
  if (!positive_key(g, "CONC", conc, present, error)) return false;
  auto id = g.values.find("ID");
  // An ID in a group other than $NMID is ignored.
  if (id != g.values.end() && g.name == "NMID") s.name = id->second;
  return true;
}

}  // namespace

bool read_lcmodel_raw(const std::string& text, const std::string& path, Signal& out, std::string& error) {
  out = Signal{};
  std::size_t pos = 0;
  double tramp = 1, volume = 1, conc = 1;
  bool any = false;
  while (namelist_group_follows(text, pos)) {
    NamelistGroup g;
    // The group is read before its settings are taken; both failures give a reason starting with
    // the line, so they share one prefix.
    if (!read_namelist_group(text, pos, g, error) || !take_group(g, out, tramp, volume, conc, error)) {
      error = path + ", " + error;
      return false;
    }
    any = true;
  }
  if (!any) {
    error = path + ", line 1: no namelist header ($NMID ... $END): not an LCModel .RAW file";
    return false;
  }
  out.data_line = line_after_space(text, pos);
  std::vector<double> v;
  if (!read_free_numbers(text, pos, v, 2 * max_signal_points, error)) {
    error = path + ", " + error;
    return false;
  }
  // A successful read_free_numbers stops early only at a group word, so remaining text means a
  // second header.
  if (pos < text.size()) {
    error = path + ", line " + std::to_string(line_of(text, pos)) + ": a namelist group after the data";
    return false;
  }
  if (v.empty() || v.size() % 2 != 0) {
    error = path + ", line " + std::to_string(out.data_line) + ": " +
            (v.empty() ? std::string("no data after the header") : "an odd count of numbers (" + std::to_string(v.size()) +
                                                                    "): not real, imaginary pairs");
    return false;
  }
  out.fid.resize(v.size() / 2);
  // The pair 1.5, 0.5 becomes 1.5 - 0.5i.
  for (std::size_t k = 0; k < out.fid.size(); ++k) out.fid[k] = {v[2 * k], -v[2 * k + 1]};
  out.scale = tramp / (volume * conc);
  return true;
}
