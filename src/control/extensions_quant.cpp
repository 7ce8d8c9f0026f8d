/*
 * Parses the quantification lines of the extension block into st.quant and writes them back.
 * read_quant_setting matches the keyword and, for most settings, passes the words to a helper that
 * checks their number and values, stores them and returns an error text, empty on success.
 * Constants carry a source label, which from_file compares, so that a constant with another source
 * is neither reported as a setting nor written to the file.
 */
#include "control/extensions_quant.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "control/extensions.h"

namespace {

// Stamped on each constant read here and tested by from_file.
const char* const from_control = "control file";

bool real_of(const std::string& w, double& v) { return parse_extension_real(w, v); }

bool printable(const std::string& w) {
  if (w.empty() || w.size() > 64) return false;
  for (unsigned char c : w)
    if (c < 0x21 || c == 0x7f) return false;
  return true;
}

// KEY V: one number above 0 (or 0 and above when zero_ok).
std::string one_value(const std::vector<std::string>& w, QuantConstant& c, bool zero_ok = false) {
  double v = 0;
  if (w.size() != 2 || !real_of(w[1], v) || !(zero_ok ? v >= 0.0 : v > 0.0))
    return "expected " + w[0] + " V, with V a number above 0";
  // Assigned only after the checks, so a refused value leaves the earlier constant in place; the
  // other helpers keep the same order.
  c = {v, true, from_control};
  return "";
}

// KEY GM WM CSF: three numbers above 0.
std::string three_values(const std::vector<std::string>& w, TissueConstant& c) {
  double v[3];
  if (w.size() != 4 || !real_of(w[1], v[0]) || !real_of(w[2], v[1]) || !real_of(w[3], v[2]) ||
      !(v[0] > 0 && v[1] > 0 && v[2] > 0))
    return "expected " + w[0] + " GM WM CSF, three numbers above 0";
  c.value = {v[0], v[1], v[2]};
  c.set = true;
  c.source = from_control;
  return "";
}

std::string tissue_values(const std::vector<std::string>& w, TissueConstant& c) {
  double v[3];
  if (w.size() != 4 || !real_of(w[1], v[0]) || !real_of(w[2], v[1]) || !real_of(w[3], v[2]))
    return "expected tissue GM WM CSF, three volume fractions";
  char buf[200];
  // 0.6 0.3 0.1 passes; 0.6 0.3 0.2 sums to 1.1 and fails. The tolerance lets rounded fractions
  // such as three times 0.3333 through. 0 0 1 has the right sum but is refused by the last test.
  if (v[0] < 0 || v[1] < 0 || v[2] < 0 || std::fabs(v[0] + v[1] + v[2] - 1.0) > 1e-3 || !(v[2] < 1.0)) {
    std::snprintf(buf, sizeof buf,
                  "tissue fractions GM %g, WM %g, CSF %g: each must be 0 or more, below 1 for CSF, and they must "
                  "sum to 1 within 1e-3",
                  v[0], v[1], v[2]);
    return buf;
  }
  c.value = {v[0], v[1], v[2]};
  c.set = true;
  c.source = from_control;
  return "";
}

std::string metabolite_time(const std::vector<std::string>& w, std::vector<std::pair<std::string, double>>& v) {
  double s = 0;
  if (w.size() != 3 || !printable(w[1]) || !real_of(w[2], s) || !(s > 0.0))
    return "expected " + w[0] + " NAME|* S, with S a time in seconds above 0";
  // A repeated name gets the new time in its old place, so the list holds one entry per name. The
  // * is stored like a name.
  for (auto& [n, t] : v)
    if (n == w[1]) {
      t = s;
      return "";
    }
  v.emplace_back(w[1], s);
  return "";
}

std::string protons(FitState& st, const std::vector<std::string>& w) {
  const int n = extension_line_count(st);
  char* end = nullptr;
  // strtol runs only with three words; otherwise end stays null, and the count test below returns
  // before it is compared. An overflowing number becomes LONG_MAX or LONG_MIN and fails the range
  // test.
  const long k = w.size() == 3 ? std::strtol(w[1].c_str(), &end, 10) : 0;
  double p = 0;
  if (w.size() != 3 || end != w[1].c_str() + w[1].size() || !real_of(w[2], p) || !(p > 0.0))
    return "expected protons K N, with K a line or pattern number and N above 0";
  if (k < 1 || k > n) {
    char buf[120];
    std::snprintf(buf, sizeof buf, "protons of line %ld, but the model has lines and patterns 1 to %d", k, n);
    return buf;
  }
  // New slots hold 0, which marks a line without a proton count; the writer skips those. Slot 0 is
  // unused.
  if (st.quant.protons.size() < static_cast<std::size_t>(n) + 1) st.quant.protons.resize(static_cast<std::size_t>(n) + 1, 0.0);
  st.quant.protons[static_cast<std::size_t>(k)] = p;
  return "";
}

std::string sum(QuantSettings& q, const std::vector<std::string>& w) {
  if (w.size() != 3 || !printable(w[1]) || !printable(w[2]))
    return "expected sum NAME MEMBER+MEMBER..., the members' names joined by +";
  QuantSum u{w[1], {}};
  std::size_t start = 0;
  const std::string& m = w[2];
  // The bound includes m.size() so that a trailing plus is caught: for NAA+ start becomes 4, the
  // part is empty and the line is refused. NAA+NAAG gives two members.
  while (start <= m.size()) {
    const std::size_t plus = m.find('+', start);
    const std::string part = m.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (part.empty()) return "sum " + w[1] + ": a member name is empty";
    u.members.push_back(part);
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  // Repeating a sum's name replaces its members instead of adding a second sum.
  for (QuantSum& s : q.sums)
    if (s.name == u.name) {
      s = u;
      return "";
    }
  q.sums.push_back(u);
  return "";
}

std::string ph_constants(QuantSettings& q, const std::vector<std::string>& w) {
  double v[3];
  // The strict test keeps the two limits apart, so their difference is above 0. All three
  // constants are set together, which lets the code below test ph_pka alone.
  if (w.size() != 4 || !real_of(w[1], v[0]) || !real_of(w[2], v[1]) || !real_of(w[3], v[2]) || !(v[1] < v[2]))
    return "expected ph_constants PKA ACID_PPM BASE_PPM, with ACID_PPM below BASE_PPM";
  q.ph_pka = {v[0], true, from_control};
  q.ph_acid_ppm = {v[1], true, from_control};
  q.ph_base_ppm = {v[2], true, from_control};
  return "";
}

std::string water_reference(QuantSettings& q, const std::vector<std::string>& w) {
  if (w.size() < 2 || w.size() > 3 || !printable(w[1]) || (w.size() == 3 && !printable(w[2])))
    return "expected water_reference FILE [CONTROL]";
  q.water_file = w[1];
  // A line without CONTROL clears one set by an earlier line.
  q.water_control = w.size() == 3 ? w[2] : "";
  return "";
}

bool from_file(const QuantConstant& c) { return c.set && c.source == from_control; }
bool from_file(const TissueConstant& c) { return c.set && c.source == from_control; }

void put(std::FILE* f, const char* key, const QuantConstant& c) {
  if (from_file(c)) std::fprintf(f, "%s %.10g\n", key, c.value);
}
void put(std::FILE* f, const char* key, const TissueConstant& c) {
  if (from_file(c)) std::fprintf(f, "%s %.10g %.10g %.10g\n", key, c.value[0], c.value[1], c.value[2]);
}

}  // namespace

bool read_quant_setting(FitState& st, const std::vector<std::string>& w, std::string& error) {
  QuantSettings& q = st.quant;
  const std::string& k = w[0];
  // Cleared so that text left by the caller is not taken for an error.
  error.clear();
  // A known keyword with a bad value still ends in return true, with error filled. t1_asked and
  // t2_asked are set by the keyword itself, even when the values are refused. In the
  // ratio_reference branch the comma expression stores the name and yields an empty error.
  if (k == "water_reference") error = water_reference(q, w);
  else if (k == "protons") error = protons(st, w);
  else if (k == "water_concentration") error = one_value(w, q.water_concentration);
  else if (k == "water_content") error = three_values(w, q.water_content);
  else if (k == "water_t1") { error = three_values(w, q.water_t1); q.t1_asked = true; }
  else if (k == "water_t2") { error = three_values(w, q.water_t2); q.t2_asked = true; }
  else if (k == "metabolite_t1") { error = metabolite_time(w, q.metabolite_t1); q.t1_asked = true; }
  else if (k == "metabolite_t2") { error = metabolite_time(w, q.metabolite_t2); q.t2_asked = true; }
  else if (k == "echo_time") error = one_value(w, q.echo_time, true);
  else if (k == "repetition_time") error = one_value(w, q.repetition_time);
  else if (k == "tissue") error = tissue_values(w, q.tissue);
  else if (k == "ratio_reference") error = w.size() == 2 && printable(w[1]) ? (q.ratio_reference = w[1], "") : "expected ratio_reference NAME";
  else if (k == "sum") error = sum(q, w);
  else if (k == "sums_default") {
    if (w.size() != 2 || (w[1] != "on" && w[1] != "off")) error = "expected sums_default on|off";
    else q.sums_replace_defaults = w[1] == "off";
  } else if (k == "ph_constants") error = ph_constants(q, w);
  else return false;
  return true;
}

bool has_quant_settings(const FitState& st) {
  const QuantSettings& q = st.quant;
  for (double p : q.protons)
    if (p > 0.0) return true;
  // sums_default on is the default and does not count as a setting, as the writer has no line for
  // it.
  return !q.water_file.empty() || from_file(q.water_concentration) || from_file(q.water_content) ||
         from_file(q.water_t1) || from_file(q.water_t2) || !q.metabolite_t1.empty() || !q.metabolite_t2.empty() ||
         from_file(q.echo_time) || from_file(q.repetition_time) || from_file(q.tissue) ||
         !q.ratio_reference.empty() || !q.sums.empty() || q.sums_replace_defaults || from_file(q.ph_pka);
}

void write_quant_settings(std::FILE* f, const FitState& st) {
  const QuantSettings& q = st.quant;
  if (!q.water_file.empty())
    std::fprintf(f, "water_reference %s%s%s\n", q.water_file.c_str(), q.water_control.empty() ? "" : " ",
                 q.water_control.c_str());
  for (std::size_t k = 1; k < q.protons.size(); ++k)
    if (q.protons[k] > 0.0) std::fprintf(f, "protons %zu %.10g\n", k, q.protons[k]);
  // put writes nothing for a constant whose source is not the control file, so these calls need no
  // test.
  put(f, "water_concentration", q.water_concentration);
  put(f, "water_content", q.water_content);
  put(f, "water_t1", q.water_t1);
  put(f, "water_t2", q.water_t2);
  for (const auto& [n, t] : q.metabolite_t1) std::fprintf(f, "metabolite_t1 %s %.10g\n", n.c_str(), t);
  for (const auto& [n, t] : q.metabolite_t2) std::fprintf(f, "metabolite_t2 %s %.10g\n", n.c_str(), t);
  put(f, "echo_time", q.echo_time);
  put(f, "repetition_time", q.repetition_time);
  put(f, "tissue", q.tissue);
  if (!q.ratio_reference.empty()) std::fprintf(f, "ratio_reference %s\n", q.ratio_reference.c_str());
  if (q.sums_replace_defaults) std::fprintf(f, "sums_default off\n");
  for (const QuantSum& u : q.sums) {
    std::string m;
    // Joins the members with + again, the reverse of the split in sum.
    for (const std::string& s : u.members) m += (m.empty() ? "" : "+") + s;
    std::fprintf(f, "sum %s %s\n", u.name.c_str(), m.c_str());
  }
  if (from_file(q.ph_pka))
    std::fprintf(f, "ph_constants %.10g %.10g %.10g\n", q.ph_pka.value, q.ph_acid_ppm.value, q.ph_base_ppm.value);
}
