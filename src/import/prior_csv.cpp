#include "import/prior_csv.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "control/compact.h"
#include "core/bounded_read.h"
#include "control/units.h"
#include "import/control_record.h"
#include "import/noise_choice.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double default_width_hz = 5.0;
constexpr double default_ppm_tolerance = 0.1;

std::string trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  std::string t = s.substr(a, b - a);
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
  return t;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : line) {
    if (c == ',') {
      out.push_back(trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(trim(cur));
  return out;
}

bool valid_name(const std::string& s) {
  if (s.empty() || s.size() > 40) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == '+'))
      return false;
  return true;
}

std::string at_row(int row) { return "line " + std::to_string(row) + ": "; }

// Sets the flags named in a '+'-joined list; false on an unknown word.
bool parse_flags(const std::string& value, const std::vector<std::pair<const char*, bool*>>& flags,
                 std::string& bad) {
  for (auto& f : flags) *f.second = false;
  std::string word;
  std::stringstream ss(value);
  while (std::getline(ss, word, '+')) {
    word = lower(trim(word));
    if (word.empty()) continue;
    bool found = false;
    for (auto& f : flags)
      if (word == f.first) {
        *f.second = true;
        found = true;
      }
    if (!found) {
      bad = word;
      return false;
    }
  }
  return true;
}

const char* const known_columns[] = {"name", "type", "ppm", "lorentz_hz", "gauss_hz", "phase", "area", "link",
                                     "ratio", "offset_hz", "tie", "fix", "ppm_min", "ppm_max",
                                     "lorentz_min_hz", "lorentz_max_hz", "gauss_min_hz", "gauss_max_hz",
                                     "area_min", "area_max", "phase_min", "phase_max", "protons"};

// Largest magnitude of a bound in the control file: an infinite bound of
// the table is written as this, far beyond any value a fit can reach.
constexpr double no_bound = 1e30;

double finite_bound(double x) { return std::clamp(x, -no_bound, no_bound); }

// Whether a column holds a bound, which may be inf or -inf.
bool is_bound_column(const std::string& col) {
  return col.size() > 4 && (col.compare(col.size() - 4, 4, "_min") == 0 || col.compare(col.size() - 4, 4, "_max") == 0 ||
                            col.find("_min_") != std::string::npos || col.find("_max_") != std::string::npos);
}

// Starting values and prior-knowledge records of one line, file units.
struct Line {
  const PriorPeak* peak = nullptr;
  int root = 0;        // line number of the peak at the end of its links (0: it follows none)
  // Line numbers of the peaks whose area, frequency, widths and phase it
  // follows (0: none): along its links while every peak on the way ties
  // that parameter too.
  int target[4] = {0, 0, 0, 0};
  double ratio = 1;    // area ratio to the area's target
  double offset = 0;   // frequency offset from the frequency's target, Hz
  double v[5] = {0, 0, 0, 0, 0};
  int link[5] = {0, 0, 0, 0, 0};
  double lo[5] = {0, 0, 0, 0, 0}, hi[5] = {0, 0, 0, 0, 0};
};

// Magnitude of the centre of a line of area 1 in the data file's scale:
// |(1/N) sum_k w_k E(t_k)|, t_k = (k + d) dwell, over the model's points.
double unit_height(const SpectralAxis& ax, int trunc, double delay, int type, double lorentz_hz,
                   double gauss_hz) {
  const double g = type == 2 ? 0.0 : gauss_hz / 1.67;
  const double l = type == 1 ? 0.0 : lorentz_hz;
  double sum = 0;
  for (int k = 0; k < trunc; ++k) {
    const double t = (k + delay) * ax.dwell_s;
    const double e = std::exp(-(pi * g * t) * (pi * g * t) - pi * l * t);
    sum += k == 0 ? 0.5 * e : e;
    if (e < 1e-12) break;
  }
  return sum / ax.points;
}

}  // namespace

bool parse_number(const std::string& s, double& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  return end && *end == '\0' && std::isfinite(v);
}

namespace {

// The header row: known columns, each once, name and type among them.
bool read_columns(std::vector<std::string> cells, int row, std::vector<std::string>& columns, std::string& error) {
  // A table of another separator is one cell: say which one it is.
  if (cells.size() == 1)
    for (const auto& [sep, words] : {std::pair<char, const char*>{';', "semicolons"}, {'\t', "tabs"}, {'|', "bars"}})
      if (cells[0].find(sep) != std::string::npos) {
        error = at_row(row) + "the header row \"" + cells[0] + "\" separates its columns by " + words +
                "; the table's columns are separated by commas";
        return false;
      }
  for (auto& c : cells) {
    c = lower(c);
    if (std::find_if(std::begin(known_columns), std::end(known_columns), [&](const char* k) { return c == k; }) ==
        std::end(known_columns)) {
      error = at_row(row) + "unknown column \"" + c + "\"";
      return false;
    }
    if (std::count(columns.begin(), columns.end(), c) > 0) {
      error = at_row(row) + "column \"" + c + "\" appears twice";
      return false;
    }
    columns.push_back(c);
  }
  for (const char* need : {"name", "type"})
    if (std::count(columns.begin(), columns.end(), need) == 0) {
      error = at_row(row) + "the header row has no column \"" + need + "\"";
      return false;
    }
  return true;
}

// A numeric cell into its member of the peak.
bool read_number_cell(const std::string& col, const std::string& val, int row, PriorPeak& p, std::string& error) {
  double x = 0;
  const std::string word = lower(val);
  const bool infinite = is_bound_column(col) && (word == "inf" || word == "+inf" || word == "-inf");
  if (infinite) {
    x = word[0] == '-' ? -HUGE_VAL : HUGE_VAL;
  } else if (!parse_number(val, x)) {
    error = at_row(row) + "column " + col + ": \"" + val + "\" is not a number" +
            (is_bound_column(col) ? " (a bound may also be inf or -inf)" : "");
    return false;
  }
  if (col == "protons" && !(x > 0)) {
    error = at_row(row) + "column protons: \"" + val + "\" is not a number above 0";
    return false;
  }
  struct Slot {
    const char* col;
    bool* has;
    double* value;
  };
  const Slot slots[] = {{"ppm", &p.has_ppm, &p.ppm},
                        {"lorentz_hz", &p.has_lorentz, &p.lorentz_hz},
                        {"gauss_hz", &p.has_gauss, &p.gauss_hz},
                        {"phase", nullptr, &p.phase_deg},
                        {"area", &p.has_area, &p.area},
                        {"ratio", &p.has_ratio, &p.ratio},
                        {"offset_hz", &p.has_offset, &p.offset_hz},
                        {"ppm_min", &p.has_ppm_min, &p.ppm_min},
                        {"ppm_max", &p.has_ppm_max, &p.ppm_max},
                        {"lorentz_min_hz", &p.has_lorentz_min, &p.lorentz_min},
                        {"lorentz_max_hz", &p.has_lorentz_max, &p.lorentz_max},
                        {"gauss_min_hz", &p.has_gauss_min, &p.gauss_min},
                        {"gauss_max_hz", &p.has_gauss_max, &p.gauss_max},
                        {"area_min", &p.has_area_min, &p.area_min},
                        {"area_max", &p.has_area_max, &p.area_max},
                        {"phase_min", &p.has_phase_min, &p.phase_min},
                        {"phase_max", &p.has_phase_max, &p.phase_max},
                        {"protons", &p.has_protons, &p.protons}};
  for (const Slot& s : slots)
    if (col == s.col) {
      *s.value = x;
      if (s.has) *s.has = true;
    }
  return true;
}

// One non-empty cell of a peak's row.
bool read_cell(const std::string& col, const std::string& val, int row, PriorPeak& p, std::string& error) {
  if (col == "name") {
    if (!valid_name(val)) {
      error = at_row(row) + "peak name \"" + val + "\" must be one word of letters, digits and _-.+";
      return false;
    }
    p.name = val;
  } else if (col == "type") {
    const std::string v = lower(val);
    if (v == "gauss" || v == "gaussian" || v == "1") p.type = 1;
    else if (v == "lorentz" || v == "lorentzian" || v == "2") p.type = 2;
    else if (v == "voigt" || v == "3") p.type = 3;
    else {
      error = at_row(row) + "line type \"" + val + "\" is not gauss, lorentz or voigt";
      return false;
    }
  } else if (col == "link") {
    p.link = val;
  } else if (col == "tie") {
    std::string bad;
    if (!parse_flags(val, {{"area", &p.tie_area}, {"freq", &p.tie_freq}, {"width", &p.tie_width},
                           {"phase", &p.tie_phase}},
                     bad)) {
      error = at_row(row) + "tie \"" + bad + "\" is not one of area, freq, width, phase";
      return false;
    }
  } else if (col == "fix") {
    std::string bad;
    if (!parse_flags(val, {{"area", &p.fix_area}, {"freq", &p.fix_freq}, {"lorentz", &p.fix_lorentz},
                           {"gauss", &p.fix_gauss}, {"phase", &p.fix_phase}},
                     bad)) {
      error = at_row(row) + "fix \"" + bad + "\" is not one of area, freq, lorentz, gauss, phase";
      return false;
    }
  } else {
    return read_number_cell(col, val, row, p, error);
  }
  return true;
}

// What a whole row must hold, and that its name is new.
bool check_peak(const PriorPeak& p, const std::vector<PriorPeak>& peaks, std::string& error) {
  const int row = p.row;
  if (p.name.empty()) {
    error = at_row(row) + "the peak has no name";
    return false;
  }
  if (p.type == 0) {
    error = at_row(row) + "peak " + p.name + " has no line type";
    return false;
  }
  if ((p.has_lorentz && p.lorentz_hz < 0) || (p.has_gauss && p.gauss_hz < 0)) {
    error = at_row(row) + "peak " + p.name + " has a negative width";
    return false;
  }
  if (p.has_ratio && !(p.ratio > 0)) {
    error = at_row(row) + "peak " + p.name + ": the area ratio must be positive";
    return false;
  }
  for (const PriorPeak& q : peaks)
    if (q.name == p.name) {
      error = at_row(row) + "peak name " + p.name + " appears twice (first on line " + std::to_string(q.row) + ")";
      return false;
    }
  return true;
}

}  // namespace

bool parse_prior_csv(const std::string& text, std::vector<PriorPeak>& peaks, std::string& error) {
  peaks.clear();
  std::stringstream in(text);
  std::string line;
  int row = 0;
  std::vector<std::string> columns;
  while (std::getline(in, line)) {
    ++row;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    const std::vector<std::string> cells = split(line);
    if (columns.empty()) {
      if (!read_columns(cells, row, columns, error)) return false;
      continue;
    }
    if (cells.size() > columns.size()) {
      error = at_row(row) + "more cells than the header row has columns";
      return false;
    }
    PriorPeak p;
    p.row = row;
    for (std::size_t c = 0; c < cells.size(); ++c)
      if (!cells[c].empty() && !read_cell(columns[c], cells[c], row, p, error)) return false;
    if (!check_peak(p, peaks, error)) return false;
    peaks.push_back(p);
  }
  if (columns.empty() || peaks.empty()) {
    error = "the table holds no peaks";
    return false;
  }
  if (peaks.size() > 49) {
    error = "the table holds " + std::to_string(peaks.size()) + " peaks; a model holds at most 49";
    return false;
  }
  return true;
}

bool read_prior_csv(const std::string& path, std::vector<PriorPeak>& peaks, std::string& error) {
  std::string text, why;
  if (!read_bounded_file(path, max_prior_table_bytes, text, why)) {
    error = "cannot read " + path + ": " + why;
    return false;
  }
  if (!parse_prior_csv(text, peaks, error)) {
    error = path + ", " + error;
    return false;
  }
  return true;
}

namespace {

// Whether a peak ties parameter group g (0 area, 1 frequency, 2 widths,
// 3 phase) to the peak it links to.
bool ties(const PriorPeak& p, int g) {
  const bool flags[4] = {p.tie_area, p.tie_freq, p.tie_width, p.tie_phase};
  return !p.link.empty() && flags[g];
}

// The targets of a linked peak's parameter groups: each group follows the
// links while every peak on the way ties it too, so a middle peak that
// leaves a parameter free is where that parameter's chain ends. The area
// ratio and the frequency offset add up along their own chains (the offset
// is NaN, from the two ppm values, where a peak on the way gives none).
// The links exist and hold no circle: order_lines checked them.
void follow_links(const PriorPeak& peak, const std::map<std::string, const PriorPeak*>& by_name,
                  const std::map<std::string, int>& number, Line& L) {
  for (int g = 0; g < 4; ++g) {
    if (!ties(peak, g)) continue;
    double ratio = 1, offset = 0;
    const PriorPeak* p = &peak;
    for (std::size_t hops = 0; hops <= by_name.size() && ties(*p, g); ++hops) {
      ratio *= p->has_ratio ? p->ratio : 1.0;
      offset = p->has_offset ? offset + p->offset_hz : std::nan("");
      p = by_name.at(p->link);
    }
    L.target[g] = number.at(p->name);
    if (g == 0) L.ratio = ratio;
    if (g == 1) L.offset = offset;
  }
}

// The lines of the control file: peaks that follow none first, in table
// order, then the others, each with the peak it follows in the end, the
// area ratio and the frequency offset to it.
bool order_lines(const std::vector<PriorPeak>& peaks, std::vector<Line>& lines, std::string& error) {
  std::map<std::string, const PriorPeak*> by_name;
  for (const PriorPeak& p : peaks) by_name[p.name] = &p;
  std::vector<const PriorPeak*> order;
  for (const PriorPeak& p : peaks)
    if (p.link.empty()) order.push_back(&p);
  if (order.empty()) {
    error = "every peak follows another one: at least one must be free";
    return false;
  }
  for (const PriorPeak& p : peaks)
    if (!p.link.empty()) order.push_back(&p);
  std::map<std::string, int> number;
  for (std::size_t i = 0; i < order.size(); ++i) number[order[i]->name] = static_cast<int>(i + 1);

  lines.assign(order.size(), Line{});
  for (std::size_t i = 0; i < order.size(); ++i) {
    Line& L = lines[i];
    L.peak = order[i];
    const PriorPeak* p = order[i];
    int guard = 0;
    while (!p->link.empty()) {
      auto it = by_name.find(p->link);
      if (it == by_name.end()) {
        error = at_row(p->row) + "peak " + p->name + " follows " + p->link + ", which is not in the table";
        return false;
      }
      if (++guard > static_cast<int>(peaks.size())) {
        error = at_row(order[i]->row) + "the links of peak " + order[i]->name + " go round in a circle";
        return false;
      }
      p = it->second;
    }
    if (p != order[i]) {
      L.root = number[p->name];
      follow_links(*order[i], by_name, number, L);
    } else if (!order[i]->has_ppm) {
      error = at_row(order[i]->row) + "peak " + order[i]->name + " has no ppm";
      return false;
    }
  }
  return true;
}

// From the data: the largest magnitude near the peak over the height of a
// line of area 1 with the peak's widths.
double estimated_area(const SpectralAxis& ax, const std::vector<std::complex<double>>& spectrum,
                      const ControlSettings& cs, const Line& L) {
  const int n = ax.points;
  const int trunc = cs.truncation > 0 ? std::min(cs.truncation, n) : n;
  const double lw = L.v[4], gw = L.v[2];
  const double centre = L.v[1] / ax.hz_per_point();
  const double half =
      std::max({2.0 * (lw + gw), 0.05 * ax.spectrometer_mhz, 2 * ax.hz_per_point()}) / ax.hz_per_point();
  double hmax = 0;
  // Clamped as doubles: a table's absurd width must not overflow an int.
  const int first = static_cast<int>(std::clamp(centre - half, 0.0, static_cast<double>(n)));
  const int last = static_cast<int>(std::clamp(centre + half, -1.0, n - 1.0));
  for (int j = first; j <= last; ++j) hmax = std::max(hmax, std::abs(spectrum[j]));
  const double h1 = unit_height(ax, trunc, cs.phi_1_deg / 360.0, L.peak->type, lw, gw);
  return h1 > 0 ? hmax / h1 : 0.0;
}

// Starting values of line i in file units: Hz and degrees.
bool start_line(const SpectralAxis& ax, const std::vector<std::complex<double>>& spectrum, const ControlSettings& cs,
                std::vector<Line>& lines, std::size_t i, std::vector<std::string>& notes, std::string& error) {
  Line& L = lines[i];
  const PriorPeak& p = *L.peak;
  const int n = ax.points;
  auto target = [&](int g) { return L.target[g] ? &lines[static_cast<std::size_t>(L.target[g] - 1)] : nullptr; };
  const Line* Ra = target(0);
  const Line* Rf = target(1);
  const Line* Rw = target(2);
  const bool follows_width = Rw != nullptr;
  if (Rw && Rw->peak->type != p.type) {
    error = at_row(p.row) + "peak " + p.name + " follows the widths of " + Rw->peak->name +
            ", which has another line type";
    return false;
  }
  double freq = 0;
  if (Rf && !std::isnan(L.offset)) {
    freq = Rf->v[1] + L.offset;
  } else if (p.has_ppm) {
    // A peak that follows none may sit offset_hz from its ppm (a multiplet
    // line given by the multiplet's centre and its J coupling).
    freq = ax.hz_of_ppm(p.ppm) + (!L.root && p.has_offset ? p.offset_hz : 0.0);
  } else {
    error = at_row(p.row) + "peak " + p.name + " has neither a ppm nor an offset_hz";
    return false;
  }
  if (!(freq >= 0 && freq < n * ax.hz_per_point())) {
    error = at_row(p.row) + "peak " + p.name + " lies outside the spectrum (" +
            std::to_string(ax.ppm_of_hz(0)) + " to " + std::to_string(ax.ppm_of_hz((n - 1) * ax.hz_per_point())) +
            " ppm)";
    return false;
  }
  auto width = [&](bool has, double own, int slot) {
    if (has) return own;
    if (follows_width) return Rw->v[slot];
    return default_width_hz;
  };
  L.v[1] = freq;
  L.v[2] = p.type == 2 ? 0.0 : width(p.has_gauss, p.gauss_hz, 2);
  L.v[3] = p.phase_deg;
  L.v[4] = p.type == 1 ? 0.0 : width(p.has_lorentz, p.lorentz_hz, 4);
  if (p.has_area) {
    L.v[0] = p.area;
  } else if (Ra) {
    L.v[0] = Ra->v[0] * L.ratio;
  } else {
    L.v[0] = estimated_area(ax, spectrum, cs, L);
    notes.push_back("peak " + p.name + ": starting area estimated from the data");
  }
  return true;
}

// Starting values of every line, each after the lines whose values it
// takes (a middle peak of a chain may follow in the table's order).
bool start_lines(const SpectralAxis& ax, const std::vector<std::complex<double>>& spectrum, const ControlSettings& cs,
                 std::vector<Line>& lines, std::vector<std::string>& notes, std::string& error) {
  std::vector<bool> started(lines.size(), false);
  for (std::size_t done = 0; done < lines.size();) {
    const std::size_t before = done;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (started[i]) continue;
      bool ready = true;
      for (int t : lines[i].target)
        if (t && !started[static_cast<std::size_t>(t - 1)]) ready = false;
      if (!ready) continue;
      if (!start_line(ax, spectrum, cs, lines, i, notes, error)) return false;
      started[i] = true;
      ++done;
    }
    if (done == before) {
      error = "the links of the table go round in a circle";
      return false;
    }
  }
  return true;
}

// No area starts below a thousandth of the largest; tied areas keep the
// ratio of the starting values.
void settle_areas(std::vector<Line>& lines) {
  double largest = 0;
  for (const Line& L : lines) largest = std::max(largest, std::fabs(L.v[0]));
  for (Line& L : lines)
    if (!(std::fabs(L.v[0]) > 1e-3 * largest)) L.v[0] = largest > 0 ? 1e-3 * largest : 1.0;
  for (Line& L : lines)
    if (L.target[0] && !L.peak->has_area) L.v[0] = lines[static_cast<std::size_t>(L.target[0] - 1)].v[0] * L.ratio;
}

// Links of line i (from 0): tied to the target of each parameter, fixed or
// free.
bool link_line(const ControlSettings& cs, std::vector<Line>& lines, std::size_t i, std::string& error) {
  Line& L = lines[i];
  const PriorPeak& p = *L.peak;
  const int own = static_cast<int>(i + 1);
  const int r = L.target[2];
  L.link[0] = L.target[0] ? L.target[0] : (p.fix_area ? own : 0);
  L.link[1] = L.target[1] ? L.target[1] : (p.fix_freq ? own : 0);
  L.link[2] = p.type == 2 ? own : (r ? r : (p.fix_gauss ? own : 0));
  L.link[4] = p.type == 1 ? own : (r ? r : (p.fix_lorentz ? own : 0));
  if (p.fix_phase) L.link[3] = own;
  else if (!cs.free_phases) L.link[3] = own == 1 ? 0 : 1;
  else L.link[3] = L.target[3];
  if (L.link[2] == r && r && L.v[2] < lines[r - 1].v[2]) {
    error = at_row(p.row) + "peak " + p.name + " follows the Gaussian width of " + lines[r - 1].peak->name +
            " but starts narrower; give it at least the same gauss_hz";
    return false;
  }
  return true;
}

// Bounds of line i (from 0): the table's, or defaults around the start.
bool bound_line(const SpectralAxis& ax, std::vector<Line>& lines, std::size_t i, std::string& error) {
  Line& L = lines[i];
  const PriorPeak& p = *L.peak;
  const int own = static_cast<int>(i + 1);
  L.lo[0] = p.has_area_min ? finite_bound(p.area_min) : 0.0;
  L.hi[0] = p.has_area_max ? finite_bound(p.area_max) : 10.0 * std::fabs(L.v[0]) + 1e-8;
  const double tol_hz = default_ppm_tolerance * ax.spectrometer_mhz;
  // Bounds of the ppm column's value: they move with a line's own offset.
  const double own_offset = !L.root && p.has_offset ? p.offset_hz : 0.0;
  L.lo[1] = p.has_ppm_min ? finite_bound(ax.hz_of_ppm(p.ppm_min) + own_offset) : L.v[1] - tol_hz;
  L.hi[1] = p.has_ppm_max ? finite_bound(ax.hz_of_ppm(p.ppm_max) + own_offset) : L.v[1] + tol_hz;
  L.lo[2] = p.has_gauss_min ? finite_bound(p.gauss_min) : 0.0;
  L.hi[2] = p.has_gauss_max ? finite_bound(p.gauss_max) : 3.0 * L.v[2] + 10.0;
  L.lo[3] = p.has_phase_min ? finite_bound(p.phase_min) : L.v[3] - 180.0;
  L.hi[3] = p.has_phase_max ? finite_bound(p.phase_max) : L.v[3] + 180.0;
  L.lo[4] = p.has_lorentz_min ? finite_bound(p.lorentz_min) : 0.0;
  L.hi[4] = p.has_lorentz_max ? finite_bound(p.lorentz_max) : 3.0 * L.v[4] + 10.0;
  for (int j = 0; j < 5; ++j) {
    // A fixed parameter gets a small range around its value; a tied one
    // keeps the defaults, which its master's range keeps it within.
    if (L.link[j] == own) {
      L.lo[j] = L.v[j] - 0.5 * std::fabs(L.v[j]) - 1e-8;
      L.hi[j] = L.v[j] + 0.5 * std::fabs(L.v[j]) + 1e-8;
    }
    // A start on a bound is allowed (the fit may leave it); a range
    // without room is not.
    static const char* const what[5] = {"area", "frequency", "Gaussian width", "phase", "Lorentzian width"};
    if (L.link[j] == 0 && !(L.lo[j] < L.hi[j])) {
      error = at_row(p.row) + "peak " + p.name + ": the bounds of the " + what[j] + " leave no room (the lower is " +
              "not below the upper)";
      return false;
    }
    if (!(L.lo[j] <= L.v[j] && L.v[j] <= L.hi[j]) && L.link[j] == 0) {
      error = at_row(p.row) + "peak " + p.name + ": the starting " + what[j] + " lies outside its bounds";
      return false;
    }
  }
  return true;
}

// Fitted points: the peaks' span with a margin, or the range asked for.
bool fitted_points(const SpectralAxis& ax, const ControlSettings& cs, const std::vector<ControlLine>& lines, int& fit_lo,
                   int& fit_hi, std::string& error) {
  double lo_ppm = 1e300, hi_ppm = -1e300;
  for (const ControlLine& L : lines) {
    // An unbounded frequency (an infinite bound of the table) widens
    // nothing: its line's widths do.
    if (std::fabs(L.lo[1]) < no_bound) lo_ppm = std::min(lo_ppm, ax.ppm_of_hz(L.lo[1]));
    if (std::fabs(L.hi[1]) < no_bound) hi_ppm = std::max(hi_ppm, ax.ppm_of_hz(L.hi[1]));
    const double spread = (L.v[2] + L.v[4]) * 3.0 / ax.spectrometer_mhz;
    lo_ppm = std::min(lo_ppm, ax.ppm_of_hz(L.v[1]) - spread);
    hi_ppm = std::max(hi_ppm, ax.ppm_of_hz(L.v[1]) + spread);
  }
  lo_ppm -= 0.2;
  hi_ppm += 0.2;
  if (cs.has_fit_range) {
    lo_ppm = std::min(cs.fit_lo_ppm, cs.fit_hi_ppm);
    hi_ppm = std::max(cs.fit_lo_ppm, cs.fit_hi_ppm);
  }
  fit_lo = point_of(ax, lo_ppm);
  fit_hi = point_of(ax, hi_ppm);
  if (fit_hi - fit_lo < 4) {
    error = "the fitted range holds fewer than 5 points";
    return false;
  }
  return true;
}

// The control file's record of the lines: header, three steps, starting
// values and prior knowledge in internal units, names and the ppm axis.
void fill_fit_state(const SpectralAxis& ax, const ControlSettings& cs, const std::vector<ControlLine>& lines,
                    const FitWindow& w, FitState& st) {
  const int n = static_cast<int>(lines.size());
  bool gauss_free = false, lorentz_free = false;
  for (const ControlLine& L : lines) {
    if (L.link[2] == 0 && L.type != 2) gauss_free = true;
    if (L.link[4] == 0 && L.type != 1) lorentz_free = true;
  }
  set_control_header(ax, cs, w, n, 0, st);
  // Areas and the phase first, then the frequencies, then everything.
  set_strategy_step(st, 1, cs.algorithm, w, {1, 0, 0, 1, 0, 0, 1, 0, 200, 2});
  set_strategy_step(st, 2, cs.algorithm, w, {1, 1, 0, 1, 0, 0, 1, 0, 300, 2});
  set_strategy_step(st, 3, cs.algorithm, w, {1, 1, gauss_free ? 1 : 0, 1, lorentz_free ? 1 : 0, 0, 1, 0, 500, 2});
  allocate_parameter_arrays(st);
  set_line_records(lines, st);
  internal_freq_units(st);
}

}  // namespace

bool prior_lines(const std::vector<PriorPeak>& peaks, const SpectralAxis& ax,
                 const std::vector<std::complex<double>>& spectrum, const ControlSettings& cs,
                 std::vector<ControlLine>& out, std::vector<std::string>& notes, std::string& error) {
  if (!(ax.spectrometer_mhz > 0)) {
    error = "the spectrometer frequency is unknown (give --mhz): ppm cannot be placed on the spectrum";
    return false;
  }
  std::vector<Line> lines;
  if (!order_lines(peaks, lines, error)) return false;
  if (!start_lines(ax, spectrum, cs, lines, notes, error)) return false;
  settle_areas(lines);
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (!link_line(cs, lines, i, error) || !bound_line(ax, lines, i, error)) return false;
  out.clear();
  for (const Line& L : lines) {
    ControlLine c;
    c.name = L.peak->name;
    c.type = L.peak->type;
    if (L.peak->has_protons) c.protons = L.peak->protons;
    for (int j = 0; j < 5; ++j) {
      c.v[j] = L.v[j];
      c.link[j] = L.link[j];
      c.lo[j] = L.lo[j];
      c.hi[j] = L.hi[j];
    }
    out.push_back(c);
  }
  return true;
}

bool prior_fit_state(const std::vector<PriorPeak>& peaks, const SpectralAxis& ax,
                     const std::vector<std::complex<double>>& spectrum, const ControlSettings& cs, FitState& st,
                     std::vector<std::string>& notes, std::string& error) {
  std::vector<ControlLine> lines;
  if (!prior_lines(peaks, ax, spectrum, cs, lines, notes, error)) return false;
  FitWindow w;
  w.truncation = cs.truncation > 0 ? std::min(cs.truncation, ax.points) : ax.points;
  if (!fitted_points(ax, cs, lines, w.fit_lo, w.fit_hi, error)) return false;
  std::vector<PredictedLine> sketch;
  for (const ControlLine& L : lines)
    sketch.push_back({L.v[0], L.v[1], L.type == 1 ? 0.0 : L.v[4], L.type == 2 ? 0.0 : L.v[2]});
  if (!noise_points(ax, cs, w, notes, error, predicted_magnitude(sketch, ax.points, ax.hz_per_point()))) return false;
  fill_fit_state(ax, cs, lines, w, st);
  return true;
}

bool prior_control_text(const std::vector<PriorPeak>& peaks, const SpectralAxis& ax,
                        const std::vector<std::complex<double>>& spectrum, const ControlSettings& cs,
                        std::string& text, std::vector<std::string>& notes, std::string& error) {
  FitState st;
  if (!prior_fit_state(peaks, ax, spectrum, cs, st, notes, error)) return false;
  if (!compact_control_text(st, text)) {
    error = "not enough memory for the control file";
    return false;
  }
  return true;
}
