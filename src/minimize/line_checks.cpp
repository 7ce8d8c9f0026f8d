#include "minimize/line_checks.h"

#include <algorithm>
#include <string>

#include "core/warnings.h"

namespace {

const char* type_name(int t) {
  switch (t) {
    case ltype::gauss: return "Gaussian";
    case ltype::lorentz: return "Lorentzian";
    case ltype::voigt: return "Voigt";
    case ltype::pattern: return "pattern";
    default: return "unknown type";
  }
}

bool fixed(const std::vector<FixPar>& f, int i) {
  return i < 0 || static_cast<std::size_t>(i) >= f.size() || f[i].link == i / 5 + 1;
}

// Simple lines whose records and parameters the arrays hold.
int simple_lines(const FitState& st, std::size_t par_size, std::size_t fix_size) {
  const std::size_t held = std::min(par_size, fix_size) / 5;
  return static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(st.nLines, 0)), held));
}

// Whether strategy step s minimises anything (as Fit_Strategy_Step decides).
bool step_minimises(const FitState& st, int s) {
  const auto& sw = st.user_fit_strat[s];
  const long long groups = 0LL + sw[0] + sw[1] + sw[2] + sw[3] + sw[4] + sw[5];
  if (groups == 0) return false;
  return sw[5] == 0 || (sw[5] == 1 && st.lsf_coefs >= 1);
}

// Whether step s moves parameter j of simple line k: free, with its group
// switched on (for the gradient, the Lorentzian-width group only on lines
// that have that width).
bool step_moves(const FitState& st, int s, int k, int j) {
  const FixPar& r = st.fixpar[par_index(k, j)];
  if (r.link != 0) return false;
  const int on = st.user_fit_strat[s][j];
  if (st.min_method[s] == 1) return on != 0;
  if (on != 1) return false;
  return j != off::lwidth || r.type == ltype::lorentz || r.type == ltype::voigt;
}

// The gradient's test: the line's reference frequency lies on a point of
// the step's intervals (bounds clamped to the spectrum).
bool in_step_intervals(const FitState& st, int s, int k) {
  const double v = st.fixpar[par_index(k, off::freq)].value;
  if (!(v > -1.0 && v < static_cast<double>(st.ap))) return false;
  const int m = static_cast<int>(v);
  const int count = std::min(st.n_intervals[s], max_intervals);
  for (int j = 1; j <= count; ++j) {
    const int lo = std::max(st.hxmin[s][j], 0);
    const int hi = std::min(st.hxmax[s][j], st.ap - 1);
    if (lo <= m && m <= hi) return true;
  }
  return false;
}

double spectral_width(const FitState& st) { return st.ap * st.Hz_pp; }

bool area_bounded_at_zero(const FitState& st, const FixPar& rec) {
  return (st.par_ranges == 1 || st.par_ranges == 3) && rec.min_value >= 0.0 && rec.min_value < rec.max_value;
}

bool outside_spectrum(const FitState& st, double hz) { return !(hz >= 0.0 && hz <= spectral_width(st)); }

}  // namespace

void warn_lines_out_of_reach(FitState& st) {
  const int n = simple_lines(st, st.par.size(), st.fixpar.size());
  const int steps = std::min(st.n_fit_strat_steps, max_strat_steps);
  for (int k = 1; k <= n; ++k) {
    const double hz = st.par[par_index(k, off::freq)] * st.frscl * st.Hz_pp;
    if (outside_spectrum(st, hz)) {
      // Only a random search moves a line whose frequency is on no fitted
      // point.
      bool searched = false;
      for (int s = 1; s <= steps; ++s)
        for (int j = 0; j < 5; ++j)
          searched = searched || (step_minimises(st, s) && st.min_method[s] == 1 && step_moves(st, s, k, j));
      report_warning(st, "line %d : its frequency %g Hz lies outside the spectrum (0 to %g Hz) : %s", k, hz,
                     spectral_width(st),
                     searched ? "only the random-search steps move it; no other step fits it"
                              : "the line is not fitted and keeps its starting values");
      continue;
    }
    std::string moving;
    bool seen = false;
    for (int s = 1; s <= steps; ++s) {
      if (!step_minimises(st, s)) continue;
      bool moves = false;
      for (int j = 0; j < 5; ++j) moves = moves || step_moves(st, s, k, j);
      if (!moves) continue;
      if (in_step_intervals(st, s, k)) {
        seen = true;
        break;
      }
      moving += " " + std::to_string(s);
    }
    if (seen || moving.empty()) continue;
    report_warning(st,
                   "line %d : its frequency %g Hz lies outside every fitted interval of the steps that would "
                   "move it (step%s%s) : the fitted points do not determine it",
                   k, hz, moving.find(' ', 1) == std::string::npos ? "" : "s", moving.c_str());
  }
}

void warn_implausible_results(FitState& st, const std::vector<double>& o_par, const std::vector<FixPar>& o_fixpar) {
  const int total = static_cast<int>(std::min<std::size_t>(
      static_cast<std::size_t>(std::max(st.nLines + st.n_patterns, 0)), std::min(o_par.size(), o_fixpar.size()) / 5));
  for (int k = 1; k <= total; ++k) {
    const int b = par_index(k, 0);
    const int type = o_fixpar[b].type;
    const bool simple = k <= st.nLines;
    // A negative area contradicts the prior knowledge only where the
    // ranges say areas are 0 or more; an unbounded fit may well give one.
    if (!fixed(o_fixpar, b + off::area) && area_bounded_at_zero(st, o_fixpar[b + off::area]) &&
        o_par[b + off::area] < 0.0)
      report_warning(st, "line %d (%s) : the fitted area %g is below 0, the lower end of its range", k,
                     type_name(type), o_par[b + off::area]);
    if (simple && (type == ltype::lorentz || type == ltype::voigt) && !fixed(o_fixpar, b + off::lwidth) &&
        o_par[b + off::lwidth] < 0.0)
      report_warning(st, "line %d (%s) : the fitted Lorentzian width %g Hz is below 0, where it must be positive",
                     k, type_name(type), o_par[b + off::lwidth]);
    if (!simple || fixed(o_fixpar, b + off::freq)) continue;
    const double hz = o_par[b + off::freq] * st.frscl;
    // A line that started outside was named before the fit.
    if (outside_spectrum(st, hz) && !outside_spectrum(st, o_fixpar[b + off::freq].value * st.frscl))
      report_warning(st, "line %d : the fitted frequency %g Hz lies outside the spectrum (0 to %g Hz)", k, hz,
                     spectral_width(st));
  }
}
