#include "minimize/bound_hits.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "control/extensions.h"
#include "core/warnings.h"

namespace {

const char* parameter_words(int j) {
  static const char* const names[5] = {"area", "frequency", "Gaussian width", "phase", "Lorentzian width"};
  return names[j];
}

const char* unit_words(int type, int j) {
  if (j == off::phase) return " degrees";
  if (j == off::area) return "";
  if (j == off::freq) return " Hz";
  return type == ltype::pattern ? " points" : " Hz";
}

// Within round-off of the bound, relative to the range, or to the value
// where the range is vast.
bool on_value(double x, double b, double range) {
  const double tol = std::max(1e-7 * std::min(std::fabs(range), 1.0 + std::fabs(x)), 1e-12 * std::fabs(b));
  return std::fabs(x - b) <= std::max(tol, 1e-300);
}

// The model depends on a Gaussian width through its square: at 0 its
// derivative vanishes whatever the data, so neither a lower bound of 0 nor
// the floor of 0 that every step keeps holds the width back, and a width
// that ends there is where the fit stops of itself (a line or pattern with
// no Gaussian broadening to add).
bool rests_at_zero_gauss(const FitState& st, int i, int side) {
  return i % 5 == off::gwidth && side < 0 && (st.fixpar[i].min_value == 0.0 || st.par[i] == 0.0);
}

}  // namespace

int final_bound_side(const FitState& st, int i) {
  if (i < 0 || i >= st.npar || static_cast<std::size_t>(i) >= st.par.size() ||
      static_cast<std::size_t>(i) >= st.fixpar.size() || st.fixpar[i].link != 0)
    return 0;
  int side = 0;
  for (const StepReport& rep : st.step_reports)
    for (const BoundHit& h : rep.bound_hits)
      if (h.index == i) side = h.side;
  if (side == 0) return 0;
  const FixPar& rec = st.fixpar[i];
  // Every step keeps widths at 0 or above, whatever the range says.
  if (side < 0 && (i % 5 == off::gwidth || i % 5 == off::lwidth) && st.par[i] == 0.0) return -1;
  const double b = side < 0 ? rec.min_value : rec.max_value;
  return on_value(st.par[i], b, rec.max_value - rec.min_value) ? side : 0;
}

bool gaussian_width_at_zero(const FitState& st, int i) {
  return i % 5 == off::gwidth && final_bound_side(st, i) < 0 && st.par[i] == 0.0;
}

void warn_parameters_on_bounds(FitState& st, const std::vector<double>& o_par) {
  const int n = std::min(st.npar, static_cast<int>(o_par.size()));
  for (int i = 0; i < n; ++i) {
    const int side = final_bound_side(st, i);
    if (side == 0 || rests_at_zero_gauss(st, i, side)) continue;
    const int line = i / 5 + 1, j = i % 5;
    const std::string name = display_line_name(st, line);
    report_warning(st,
                   "line %d (%s) : its %s ended on its %s bound (%g%s) : the fit may have traded signal with a "
                   "neighbouring line ; widen the range or check the model",
                   line, name.c_str(), parameter_words(j), side < 0 ? "lower" : "upper", o_par[i],
                   unit_words(st.fixpar[i].type, j));
  }
}
