/*
 * Adds to a fit step the terms shared by all its intervals: a baseline that is linear in its
 * coefficients, and a first-order phase. Their parameters form one vector, baseline coefficients
 * first and the phase last. prepare_step_globals must run first, because it stores the basis and
 * mode in the fit state and the counts in StepGlobals, which the other functions rely on.
 * step_globals_start then gives starting values, step_globals_apply writes a trial vector into the
 * state, and the remaining functions supply derivative columns and penalty rows.
 */
#include "minimize/global_terms.h"

#include <algorithm>
#include <cmath>

#include "core/fit_state.h"
#include "errors/fisher.h"
#include "model/baseline.h"
#include "model/baseline_penalty.h"
#include "model/objective.h"

namespace {

// Span of the step's intervals within the spectrum, and the mask of the
// points inside any of them.
bool step_span(const FitState& st, int s, int& first, int& last, std::vector<double>& mask) {
  // Starts as an empty span, so a step whose intervals all miss the spectrum returns false.
  first = st.ap;
  last = -1;
  mask.assign(static_cast<std::size_t>(std::max(st.ap, 0)), 0.0);
  const int ni = std::clamp(st.n_intervals[s], 0, max_intervals);
  for (int j = 1; j <= ni; ++j) {
    // Clips the interval to the spectrum: with 100 points, 90 to 120 becomes 90 to 99, while 110
    // to 120 ends up with a > b and is skipped.
    const int a = std::max(st.hxmin[s][j], 0), b = std::min(st.hxmax[s][j], st.ap - 1);
    if (a > b) continue;
    first = std::min(first, a);
    last = std::max(last, b);
    for (int k = a; k <= b; ++k) mask[static_cast<std::size_t>(k)] = 1.0;
  }
  return first <= last;
}

// The penalty weight of the rows: the setting's weight in units of the
// noise (chi-square in noise units gains penalty x the squared second
// differences of the coefficients), or with `auto` the weight whose
// baseline has auto_dimension_per_ppm effective dimensions per ppm of the
// span. Without a known noise the weight is taken as it is.
void set_penalty(const FitState& st, const BaselineSetting& bs, const double* mask, BaselineBasis& basis,
                 StepGlobals& g) {
  if (bs.kind != BaselineSetting::spline || basis.penalty_rows.empty()) return;
  const double nv = objective_noise_variance(st) > 0.0 ? objective_noise_variance(st) : 1.0;
  double raw = bs.penalty * nv;
  if (bs.penalty_auto) {
    const double span_hz = basis.points * st.Hz_pp;
    double target = st.spectrometer_mhz > 0.0 ? auto_dimension_per_ppm * span_hz / st.spectrometer_mhz
                                              : span_hz / auto_hz_per_dimension;
    // A narrow span could ask for less than two dimensions, so the target is held at two or more.
    target = std::max(target, 2.0);
    raw = penalty_for_dimension(basis, mask, target);
  }
  // The rows are squared when summed, so they carry the root of the weight. The reported penalty
  // is divided by the noise again, which without auto returns the setting's own number.
  basis.penalty_weight = std::sqrt(raw);
  g.penalty = raw / nv;
  g.effective_dimension = baseline_effective_dimension(basis, mask, raw);
}

}  // namespace

// Noise variance in the units of the scaled data: sigma 6 with scalefactor 3 gives 4. A result of
// 0 means not known, and the negated tests also send NaN there.
double objective_noise_variance(const FitState& st) {
  if (st.weighting_type == 3 || st.weighting_type == 7) return 0.0;
  if (!(st.sigma > 0.0) || !(st.scalefactor > 0.0)) return 0.0;
  const double s = st.sigma / st.scalefactor;
  return s * s;
}

bool step_has_globals(const FitState& st, int s) {
  if (s < 1 || s >= strat_slots) return false;
  return st.baseline_setting[s].kind != BaselineSetting::none || st.fit_phi1[s] != 0;
}

bool prepare_step_globals(FitState& st, int s, StepGlobals& g, std::string& why) {
  // Clearing everything first means an early return leaves no counts or flags from a previous
  // step.
  g = StepGlobals{};
  g.step = s;
  if (s < 1 || s >= strat_slots) return true;
  g.phi1 = st.fit_phi1[s] != 0;
  if (g.phi1 && (st.complex < 0 || st.complex > 2)) {
    why = "the first-order phase can be fitted in the absorption, dispersion and complex modes only";
    return false;
  }
  const BaselineSetting& bs = st.baseline_setting[s];
  if (bs.kind == BaselineSetting::none) return true;
  if (!baseline_mode_allowed(st.complex)) {
    why = "a baseline can be fitted in the absorption, dispersion and complex modes only";
    return false;
  }
  int first = 0, last = -1;
  std::vector<double> mask;
  if (!step_span(st, s, first, last, mask)) {
    why = "the step fits no points";
    return false;
  }
  BaselineBasis basis;
  if (!build_baseline_basis(bs, first, last, st.Hz_pp, st.spectrometer_mhz, mask.data(), basis, why))
    return false;
  set_penalty(st, bs, mask.data(), basis, g);
  // Stored only after every check has passed, so a refused step leaves the previous basis in the
  // state.
  st.base_basis = std::move(basis);
  st.base_mode = st.complex;
  g.baseline = true;
  g.n_coefs = baseline_coefs(st.base_basis, st.base_mode);
  g.n_penalty = penalty_rows(st.base_basis, st.base_mode);
  return true;
}

// The baseline is linear, so its start comes directly from the normal equations of the residual
// left by the lines. x must hold the coefficients plus one more value when the phase is fitted.
void step_globals_start(FitState& st, StepGlobals& g, double* x) {
  if (g.baseline) {
    const BaselineBasis& b = st.base_basis;
    const int nc = g.n_coefs, nf = b.n_funcs, mode = st.base_mode;
    std::fill_n(x, nc, 0.0);
    // The model of the lines alone, and the residual it leaves.
    st.base_re.clear();
    st.base_im.clear();
    fnc(st, st.par);
    std::vector<double> h(static_cast<std::size_t>(nc) * nc, 0.0), rhs(static_cast<std::size_t>(nc), 0.0);
    const int step = g.step;
    const int ni = std::clamp(st.n_intervals[step], 0, max_intervals);
    // Flags rather than direct loops over the intervals, so a point in two overlapping intervals
    // enters the sums once.
    std::vector<char> inside(static_cast<std::size_t>(b.points), 0);
    for (int j = 1; j <= ni; ++j)
      for (int k = std::max(st.hxmin[step][j], b.first); k <= std::min(st.hxmax[step][j], b.first + b.points - 1); ++k)
        inside[static_cast<std::size_t>(k - b.first)] = 1;
    const int channels = mode == 2 ? 2 : 1;
    for (int ch = 0; ch < channels; ++ch) {
      const bool imag = mode == 1 || ch == 1;
      const std::vector<double>& data = imag ? st.xim : st.xre;
      const std::vector<double>& model = imag ? st.yim : st.yre;
      // In mode 2 each channel has its own block of coefficients: with 4 functions, the real
      // channel fills 0 to 3 and the imaginary one 4 to 7. The blocks share no data terms.
      const int o = ch * nf;
      for (int k = 0; k < b.points; ++k) {
        if (!inside[static_cast<std::size_t>(k)]) continue;
        const std::size_t m = static_cast<std::size_t>(b.first + k);
        const double r = data[m] - model[m];
        for (int i = 0; i < nf; ++i) {
          const double bi = b.values[static_cast<std::size_t>(i) * b.points + k];
          if (bi == 0.0) continue;
          rhs[static_cast<std::size_t>(o + i)] += bi * r;
          for (int j = 0; j < nf; ++j)
            h[static_cast<std::size_t>(o + i) * nc + o + j] += bi * b.values[static_cast<std::size_t>(j) * b.points + k];
        }
      }
    }
    // Adding the product of the penalty rows with themselves makes the start minimise the
    // penalised sum, not just the data misfit.
    if (g.n_penalty > 0) {
      std::vector<double> pj(static_cast<std::size_t>(g.n_penalty) * nc);
      penalty_jacobian(b, mode, pj.data());
      for (int r = 0; r < g.n_penalty; ++r)
        for (int i = 0; i < nc; ++i)
          for (int j = 0; j < nc; ++j)
            h[static_cast<std::size_t>(i) * nc + j] += pj[static_cast<std::size_t>(r) * nc + i] * pj[static_cast<std::size_t>(r) * nc + j];
    }
    // If the factorisation fails, the coefficients keep the zeros set above and the fit starts
    // from no baseline.
    if (cholesky(h, nc)) {
      std::vector<double> inv;
      cholesky_inverse(h, nc, inv);
      for (int i = 0; i < nc; ++i) {
        double s = 0.0;
        for (int j = 0; j < nc; ++j) s += inv[static_cast<std::size_t>(i) * nc + j] * rhs[static_cast<std::size_t>(j)];
        x[i] = s;
      }
    }
  }
  if (g.phi1) x[g.n_coefs] = st.phi_1;
}

void step_globals_apply(FitState& st, StepGlobals& g, const double* x) {
  if (g.baseline) {
    const std::size_t n = static_cast<std::size_t>(std::max(st.ap, 0));
    st.base_coef.assign(x, x + g.n_coefs);
    // The sizes can differ here because step_globals_start empties both arrays.
    if (st.base_re.size() != n) st.base_re.assign(n, 0.0);
    if (st.base_im.size() != n) st.base_im.assign(n, 0.0);
    baseline_spectrum(st.base_basis, st.base_mode, st.base_coef.data(), st.ap, st.base_re.data(), st.base_im.data());
  }
  if (g.phi1) {
    const double p1 = x[g.n_coefs];
    // Must precede the overwrite of phi_1. The differences add up to the net shift: going from 10
    // to 12 and then 11 adds 2 and -1, leaving 1.
    st.phi_1_moved += p1 - st.phi_1;
    st.phi_1 = p1;
    st.phi_1_fitted = 1;
  }
}

void step_globals_column(FitState& st, StepGlobals& g, int j, double* re, double* im) {
  if (j < g.n_coefs) {
    baseline_column(st.base_basis, st.base_mode, j, st.ap, re, im);
    return;
  }
  // Zeroed first, so an index past the coefficients gives a zero column when no phase is fitted.
  std::fill_n(re, st.ap, 0.0);
  std::fill_n(im, st.ap, 0.0);
  if (g.phi1 && j == g.n_coefs) phi1_column(st, st.par_copy, re, im, g.phi1_scratch);
}

void step_globals_penalty(const FitState& st, const StepGlobals& g, const double* x, double* r) {
  if (g.n_penalty > 0) penalty_residuals(st.base_basis, st.base_mode, x, r);
}

void step_globals_penalty_jacobian(const FitState& st, const StepGlobals& g, double* jac) {
  const int np = g.n_params();
  // The penalty does not depend on the phase, so its column stays zero. Rows are therefore copied
  // between different strides: with 4 coefficients and 5 parameters, row 1 fills elements 5 to 8
  // and element 9 remains 0.
  std::fill_n(jac, static_cast<std::size_t>(g.n_penalty) * np, 0.0);
  if (g.n_penalty == 0) return;
  std::vector<double> pj(static_cast<std::size_t>(g.n_penalty) * g.n_coefs);
  penalty_jacobian(st.base_basis, st.base_mode, pj.data());
  for (int r = 0; r < g.n_penalty; ++r)
    std::copy_n(pj.begin() + static_cast<std::ptrdiff_t>(r) * g.n_coefs, g.n_coefs,
                jac + static_cast<std::ptrdiff_t>(r) * np);
}
