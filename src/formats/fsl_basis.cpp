/*
 * Turns the JSON text of one basis file into a single Signal. The reader parses the text, checks
 * that the object "basis" is there, and lets two helpers validate numbers and arrays before
 * anything is converted. Each helper writes its own message to error, so the reader just returns
 * false when one fails. The FID is filled last, conjugated, once both arrays are known to agree.
 */
#include "formats/fsl_basis.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "formats/lcmodel_raw.h"

using nlohmann::json;

namespace {

// An absent optional key returns true and leaves v as the caller set it.
bool positive_number(const json& b, const char* key, double& v, bool required, const std::string& path,
                     std::string& error) {
  if (!b.contains(key)) {
    if (required) error = path + ": \"basis\" has no \"" + key + "\"";
    return !required;
  }
  // The type test must come first: get<double>() throws on a non-number, and this runs outside the
  // reader's try block.
  if (!b[key].is_number() || !(b[key].get<double>() > 0) || !std::isfinite(b[key].get<double>())) {
    error = path + ": \"basis\"." + key + " must be a positive number";
    return false;
  }
  v = b[key].get<double>();
  return true;
}

bool number_array(const json& b, const char* key, std::vector<double>& v, const std::string& path, std::string& error) {
  if (!b.contains(key) || !b[key].is_array()) {
    error = path + ": \"basis\" has no array \"" + key + "\"";
    return false;
  }
  const json& a = b[key];
  // The size is checked before reserve, so an oversized array is refused before its copy is
  // allocated.
  if (a.size() > max_signal_points) {
    error = path + ": \"basis\"." + key + " holds more than " + std::to_string(max_signal_points) + " points";
    return false;
  }
  v.reserve(a.size());
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (!a[k].is_number() || !std::isfinite(a[k].get<double>())) {
      error = path + ": \"basis\"." + key + "[" + std::to_string(k) + "] is not a finite number";
      return false;
    }
    v.push_back(a[k].get<double>());
  }
  return true;
}

}  // namespace

bool read_fsl_basis(const std::string& text, const std::string& path, Signal& out, std::string& error) {
  out = Signal{};
  json j;
  try {
    j = json::parse(text);
  } catch (const json::parse_error& e) {
    // The parser counts bytes from 1 while line_of takes an offset from 0; the guard keeps a byte
    // of 0 from wrapping round.
    error = path + ", line " + std::to_string(line_of(text, e.byte > 0 ? e.byte - 1 : 0)) + ": not JSON";
    return false;
  } catch (const json::exception&) {
    // A number too large for a double, and the like.
    error = path + ": not JSON that can be read (a number out of range)";
    return false;
  }
  if (!j.is_object() || !j.contains("basis") || !j["basis"].is_object()) {
    error = path + ": no object \"basis\": not an FSL-MRS basis file";
    return false;
  }
  const json& b = j["basis"];
  std::vector<double> re, im;
  if (!number_array(b, "basis_re", re, path, error) || !number_array(b, "basis_im", im, path, error)) return false;
  if (re.size() != im.size() || re.empty()) {
    error = path + ": \"basis\".basis_re holds " + std::to_string(re.size()) + " points and basis_im " +
            std::to_string(im.size()) + (re.empty() ? "" : "; they must agree");
    return false;
  }
  // A basis_centre of 123200000 exceeds 1e4 and is scaled to 123.2 MHz.
  if (!positive_number(b, "basis_dwell", out.dwell_s, true, path, error) ||
      !positive_number(b, "basis_centre", out.spectrometer_mhz, false, path, error))
    return false;
  // Written in Hz by some tools: no spectrometer runs at 10 GHz.
  if (out.spectrometer_mhz > 1e4) out.spectrometer_mhz *= 1e-6;
  if (b.contains("basis_name") && b["basis_name"].is_string()) out.name = b["basis_name"].get<std::string>();
  out.fid.resize(re.size());
  // A stored pair (1, 2) becomes 1 - 2i.
  for (std::size_t k = 0; k < re.size(); ++k) out.fid[k] = {re[k], -im[k]};
  return true;
}
