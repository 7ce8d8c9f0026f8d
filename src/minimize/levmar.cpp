// The Levenberg-Marquardt step: the running step's residual and analytic
// Jacobian as a problem of the bounded minimiser, the bounds of the free
// parameters, and what the step reports.
#include "minimize/levmar.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>

#include "core/console.h"
#include "core/fit_state.h"
#include "core/warnings.h"
#include "minimize/bounded_lm.h"
#include "minimize/global_terms.h"
#include "minimize/gradient.h"
#include "model/least_squares.h"
#include "minimize/random_search.h"
#include "model/objective.h"

namespace {

// The fit quality number of the model as it stands, without printing.
double quiet_fit_quality(FitState& st) {
  const int saved = st.verbose;
  st.verbose = 0;
  const double q = print_fit_quality(st, st.complex, st.h_cur_range, st.sigma, st.scalefactor);
  st.verbose = saved;
  return q;
}

// One evaluation the callback may report: its sum of squares and quality.
struct Seen {
  double chi = 0, quality = 0;
};

// Residual and analytic Jacobian of the running step's free parameters.
// The parameter vector holds the free line parameters, then the step's
// global terms (baseline coefficients, phi_1); the residual holds the
// points' rows, then the baseline's penalty rows.
class StepProblem final : public LmProblem {
 public:
  StepProblem(FitState& st, const FreeSet& free, const std::vector<double>& base, StepGlobals& g)
      : st_(st), free_(free), base_(base), g_(g), data_rows_(residual_count(st)),
        rows_(data_rows_ + g.n_penalty), cols_(free.size() + g.n_params()) {
    prepare_jacobian(st, free, work_);
    const std::size_t n = static_cast<std::size_t>(std::max(st.ap, 0));
    if (work_.dy_re.size() < static_cast<std::size_t>(cols_) * n) work_.dy_re.resize(static_cast<std::size_t>(cols_) * n);
    if (work_.dy_im.size() < static_cast<std::size_t>(cols_) * n) work_.dy_im.resize(static_cast<std::size_t>(cols_) * n);
    penalty_jac_.assign(static_cast<std::size_t>(g.n_penalty) * std::max(g.n_params(), 1), 0.0);
    if (g.n_penalty > 0) step_globals_penalty_jacobian(st, g, penalty_jac_.data());
    v_.resize(base.size());
    v_raw_.resize(base.size());
    squared_.assign(static_cast<std::size_t>(cols_), 0);
    for (int c = 0; c < free.size(); ++c)
      squared_[c] = free.index[c] < st.npar && free.index[c] % 5 == off::gwidth;
  }
  int rows() const { return rows_; }
  // Whether column c holds the square of a Gaussian width.
  bool squared(int c) const { return squared_[c] != 0; }
  int cols() const { return cols_; }

  bool residual(const double* x, double* r) override {
    const int n = free_.size();
    v_raw_ = base_;
    for (int c = 0; c < n; ++c) v_raw_[free_.index[c]] = squared_[c] ? std::sqrt(std::max(x[c], 0.0)) : x[c];
    v_ = v_raw_;
    if (g_.n_params() > 0) step_globals_apply(st_, g_, x + n);
    double chi = fnc(st_, v_);
    if (!std::isfinite(chi)) return false;
    fill_residual(st_, r);
    if (g_.n_penalty > 0) {
      step_globals_penalty(st_, g_, x + n, r + data_rows_);
      for (int k = data_rows_; k < rows_; ++k) chi += r[k] * r[k];
    }
    if (!std::isfinite(chi)) return false;
    if (st_.verbose >= 1) seen_.push_back({chi, quiet_fit_quality(st_)});
    return true;
  }

  bool jacobian(const double* /*x: the point of the last residual*/, double* jac) override {
    const int n = free_.size();
    const std::size_t N = static_cast<std::size_t>(std::max(st_.ap, 0));
    squared_jacobian(n, N);
    // The baseline's columns are its basis functions, the same at every
    // point: written once, where the model Jacobian leaves them alone.
    for (int e = baseline_written_ ? g_.n_coefs : 0; e < g_.n_params(); ++e)
      step_globals_column(st_, g_, e, work_.dy_re.data() + (n + e) * N, work_.dy_im.data() + (n + e) * N);
    baseline_written_ = true;
    residual_jacobian(st_, work_, cols_, jac);
    if (g_.n_penalty > 0) {
      double* pj = jac + static_cast<std::size_t>(data_rows_) * cols_;
      const int ne = g_.n_params();
      for (int k = 0; k < g_.n_penalty; ++k) {
        std::fill_n(pj + static_cast<std::size_t>(k) * cols_, n, 0.0);
        std::copy_n(penalty_jac_.data() + static_cast<std::size_t>(k) * ne, ne, pj + static_cast<std::size_t>(k) * cols_ + n);
      }
    }
    for (std::size_t k = 0; k < static_cast<std::size_t>(rows_) * cols_; ++k)
      if (!std::isfinite(jac[k])) return false;
    return true;
  }


  // One line per iteration at verbose 1 and above.
  void iteration(int it, double chi) override {
    if (st_.verbose < 1) return;
    console_printf("Levenberg-Marquardt iteration %3d : scaled chi-sqr %E  fit quality %E\n", it, chi, quality_near(chi));
    console_flush();
  }

 private:
  // The model Jacobian, with the columns of squared Gaussian widths s = G^2
  // as dy/ds = (dy/dG) / (2 G). The model depends on G through G^2 alone,
  // so dy/dG / (2 G) does not depend on G near 0: at a width below
  // min_width the derivatives are taken at min_width, which changes them
  // by a relative (pi min_width t)^2, far below rounding.
  void squared_jacobian(int n, std::size_t N) {
    bool moved = false;
    jv_ = v_;
    jv_raw_ = v_raw_;
    for (int i = off::gwidth; i < std::min<int>(st_.npar, static_cast<int>(jv_.size())); i += 5)
      if (std::fabs(jv_[i]) < min_width) jv_[i] = jv_raw_[i] = min_width, moved = true;
    model_jacobian(st_, free_, moved ? jv_ : v_, moved ? jv_raw_ : v_raw_, work_);
    for (int c = 0; c < n; ++c) {
      if (!squared_[c]) continue;
      const double G = std::max(std::fabs((moved ? jv_ : v_)[free_.index[c]]), min_width);
      const double f = 1.0 / (2.0 * G);
      double* cr = work_.dy_re.data() + c * N;
      double* ci = work_.dy_im.data() + c * N;
      for (std::size_t k = 0; k < N; ++k) cr[k] *= f, ci[k] *= f;
    }
  }
  static constexpr double min_width = 1.0e-6;

  // The fit quality of the evaluation whose sum of squares is nearest to
  // chi (the point an iteration holds may lie several evaluations back).
  double quality_near(double chi) const {
    double best = seen_.empty() ? 0.0 : seen_.front().quality, dist = std::numeric_limits<double>::infinity();
    for (const Seen& s : seen_)
      if (std::fabs(s.chi - chi) < dist) {
        dist = std::fabs(s.chi - chi);
        best = s.quality;
      }
    return best;
  }

  FitState& st_;
  const FreeSet& free_;
  const std::vector<double>& base_;
  StepGlobals& g_;
  int data_rows_, rows_, cols_;
  std::vector<double> penalty_jac_;
  JacobianWork work_;
  std::vector<double> v_, v_raw_, jv_, jv_raw_;
  std::vector<char> squared_;
  std::vector<Seen> seen_;
  bool baseline_written_ = false;
};

const char* parameter_name(int j) {
  static const char* const names[5] = {"area", "frequency", "Gaussian width", "phase", "Lorentzian width"};
  return names[j];
}

// A line or pattern parameter in the units of the result files: Hz for
// frequencies and line widths, areas without the run's scaling.
double file_units(const FitState& st, int i, double v) {
  const int line = i / 5 + 1, j = i % 5;
  const int type = st.fixpar[i].type;
  switch (j) {
    case off::area: {
      double a = v * st.scalefactor;
      const int p = line - st.nLines;
      if (p >= 1 && p < static_cast<int>(st.pattern_norm.size()) && st.pattern_norm[p] != 0.0)
        a /= st.pattern_norm[p];
      return a;
    }
    case off::freq: return v * st.frscl * st.Hz_pp;
    case off::gwidth:
      if (type == ltype::gauss || type == ltype::voigt) return v * 1.67 / st.T_acq;
      return type == ltype::lorentz ? v / st.T_acq : v;
    case off::lwidth: return type == ltype::voigt || type == ltype::lorentz ? v / st.T_acq : v;
    default: return v;
  }
}

bool bounded(const FitState& st) { return st.par_ranges == 1 || st.par_ranges == 3; }

bool is_width(int i) { return i % 5 == off::gwidth || i % 5 == off::lwidth; }

// Widths enter the model as they are (Lorentzian) or squared (Gaussian):
// below 0 a Lorentzian width makes the decay grow, and a Gaussian width
// mirrors the positive one, so every step keeps both at 0 or above. The
// step moves the square of a Gaussian width, whose derivative does not
// vanish at 0 as the width's own does, so a width converging to 0 gets
// there as fast as any other parameter. A Gaussian width below 0 starts
// from its mirror image, a Lorentzian one from 0.
void start_widths(FitState& st, const FreeSet& free) {
  for (int i : free.index) {
    if (i >= st.npar || !is_width(i) || st.par[i] >= 0.0) continue;
    st.par[i] = i % 5 == off::gwidth ? -st.par[i] : 0.0;
  }
}

// With ranges 1 or 3: the random search's check of the free start values,
// which ends the run when one lies outside its range; a free parameter whose
// range has no interior keeps its value.
void check_bounds(FitState& st, FreeSet& free) {
  const int len = st.npar + 2 * std::max(st.lsf_coefs, 0);
  const double inf = std::numeric_limits<double>::infinity();
  ParRanges range(static_cast<std::size_t>(std::max(len, 0)), {-inf, inf});
  for (int i : free.index)
    if (i < st.npar) range[i] = {st.fixpar[i].min_value, st.fixpar[i].max_value};
  CheckPar(st, range);
  std::vector<int> keep;
  for (int i : free.index) {
    if (i < st.npar && !(st.fixpar[i].min_value < st.fixpar[i].max_value)) {
      console_printf("parameter %d has no interior range (min-value = %e max-value = %e) and is not varied\n", i,
                  st.fixpar[i].min_value, st.fixpar[i].max_value);
      continue;
    }
    keep.push_back(i);
  }
  free.index = keep;
}

std::string stop_words(LmStop stop, bool& limit) {
  limit = stop == LmStop::limit;
  switch (stop) {
    case LmStop::gradient: return "converged: gradient test (residual orthogonal to the Jacobian)";
    case LmStop::statistical: {
      char text[160];
      std::snprintf(text, sizeof text,
                    "converged: predicted and actual reduction of chi-square below %g in units of the noise",
                    levmar_tol::chi);
      return text;
    }
    case LmStop::ftol: return "converged: relative reduction of chi-square below f__tol";
    case LmStop::step: return "converged: step-size test (no step moves a parameter by a measurable amount)";
    case LmStop::limit: return "iteration limit niter reached";
    case LmStop::failure: break;
  }
  return "stopped: the model or its Jacobian is not finite at the point reached";
}

// Reports the free parameters that ended on one of their bounds, widths
// at 0 included.
void report_bounds(FitState& st, const FreeSet& free, const std::vector<double>& lo, const LmResult& res, int step,
                   LevmarOutcome& out) {
  for (int c = 0; c < free.size(); ++c) {
    const int i = free.index[c];
    if (i >= st.npar || res.side[c] == 0) continue;
    const char* side = res.side[c] < 0 ? "lower" : "upper";
    const double b = res.side[c] > 0 ? st.fixpar[i].max_value : i % 5 == off::gwidth ? std::sqrt(lo[c]) : lo[c];
    char text[200];
    std::snprintf(text, sizeof text, "step %d: line %d %s on its %s bound %E", step, i / 5 + 1, parameter_name(i % 5),
                  side, file_units(st, i, b));
    console_printf("Levenberg-Marquardt %s\n", text);
    out.on_bound.emplace_back(text);
    out.bound_hits.push_back({i, res.side[c]});
  }
}

}  // namespace

LevmarOutcome levmar_minimize(FitState& st, int step) {
  LevmarOutcome out;
  st.single_line = 0;
  const std::size_t len = static_cast<std::size_t>(st.npar) + 2 * static_cast<std::size_t>(std::max(st.lsf_coefs, 0));
  if (st.par.size() < len) st.par.resize(len, 0.0);
  // The first evaluation sets the model weights of weighting type 3, which
  // the interval test reads, as the first gradient of conjugate gradients does.
  st.minimum = fnc(st, st.par);
  FreeSet free = free_parameters(st);
  if (bounded(st) && free.size() > 0) check_bounds(st, free);
  // The step's baseline and first-order phase join the free parameters.
  StepGlobals g;
  std::string why;
  if (!prepare_step_globals(st, step, g, why)) {
    report_warning(st, "Levenberg-Marquardt step %d fits no baseline and no first-order phase: %s", step,
                   why.c_str());
    g = StepGlobals{};
  }
  if (free.size() == 0 && g.n_params() == 0) {
    out.stop_reason = "no free parameter: nothing to minimise";
    st.niter = 0;
    if (st.verbose > 0) console_printf("Levenberg-Marquardt step %d : no free parameter\n", step);
    return out;
  }
  // No point admitted (or a spectrum mode without residuals): the sum of
  // squares cannot change.
  if (residual_count(st) == 0) {
    out.stop_reason = "no fitted point: nothing to minimise";
    st.niter = 0;
    if (st.verbose > 0) console_printf("Levenberg-Marquardt step %d : no fitted point\n", step);
    return out;
  }
  start_widths(st, free);
  if (st.verbose > 1)
    console_printf("\nLevenberg-Marquardt step %d : %d free parameters, %d residuals, at most %d iterations\n", step,
                free.size(), residual_count(st), st.itmax);

  if (st.verbose > 1 && g.n_params() > 0)
    console_printf("Levenberg-Marquardt step %d : %d baseline coefficients, %d penalty rows%s\n", step, g.n_coefs,
                g.n_penalty, g.phi1 ? ", first-order phase" : "");
  if (st.verbose > 0 && g.n_penalty > 0)
    console_printf("Levenberg-Marquardt step %d : baseline penalty %E in units of the noise%s, effective dimension "
                "%.3f\n",
                step, g.penalty, st.baseline_setting[step].penalty_auto ? " (auto)" : "", g.effective_dimension);

  const int cols = free.size() + g.n_params();
  std::vector<double> x(static_cast<std::size_t>(cols));
  if (g.n_params() > 0) {
    step_globals_start(st, g, x.data() + free.size());
    step_globals_apply(st, g, x.data() + free.size());
  }
  const std::vector<double> base(st.par.begin(), st.par.begin() + static_cast<std::ptrdiff_t>(len));
  StepProblem prob(st, free, base, g);
  // Bounds: the ranges with ranges 1 or 3; widths never below 0. The
  // columns of Gaussian widths hold their squares.
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> lo(static_cast<std::size_t>(cols), -inf), hi(static_cast<std::size_t>(cols), inf);
  for (int c = 0; c < free.size(); ++c) {
    const int i = free.index[c];
    x[c] = base[i];
    if (i >= st.npar) continue;
    if (bounded(st)) lo[c] = st.fixpar[i].min_value, hi[c] = st.fixpar[i].max_value;
    if (is_width(i)) lo[c] = std::max(lo[c], 0.0);
    if (prob.squared(c)) {
      x[c] *= x[c];
      lo[c] *= lo[c];
      hi[c] = hi[c] > 0.0 ? hi[c] * hi[c] : 0.0;
    }
  }

  LmSettings set;
  set.max_iterations = std::max(st.itmax, 0);
  set.ftol = st.ftol > 0 ? st.ftol : 0.0;
  set.noise_variance = objective_noise_variance(st);
  set.chi_tol = levmar_tol::chi;
  set.gtol = levmar_tol::gradient;
  set.xtol = levmar_tol::step;
  const LmResult res = bounded_lm(prob, prob.rows(), cols, x.data(), lo.data(), hi.data(), set);

  for (int c = 0; c < free.size(); ++c) st.par[free.index[c]] = prob.squared(c) ? std::sqrt(x[c]) : x[c];
  if (g.n_params() > 0) step_globals_apply(st, g, x.data() + free.size());
  st.minimum = fnc(st, st.par);
  out.iterations = res.iterations;
  out.jacobians = res.jacobians;
  out.optimal = res.optimal;
  out.stop_reason = stop_words(res.stop, out.limit_reached);
  if (st.itmax <= 0) out.limit_reached = true, out.stop_reason = "iteration limit niter reached";
  // A minimiser that gave up (on a model that is no longer finite) leaves
  // the last accepted point: say so, so it is not taken for a fit.
  if (res.stop == LmStop::failure)
    report_warning(st, "Levenberg-Marquardt step %d did not finish : %s ; its parameters are those of its last "
                   "accepted iteration", step, out.stop_reason.c_str());
  st.niter = out.iterations;
  out.gradient_cosine = res.gradient_cosine;
  if (st.verbose > 0)
    console_printf("Levenberg-Marquardt step %d : %s after %d iterations\n", step, out.stop_reason.c_str(),
                out.iterations);
  if (st.verbose > 1) {
    console_printf("Levenberg-Marquardt step %d : largest cosine between the residual and a Jacobian column "
                "%E\n",
                step, out.gradient_cosine);
    console_printf("Levenberg-Marquardt step %d : the end point %s the optimality conditions of the bounded "
                "problem\n",
                step, res.optimal ? "satisfies" : "does not satisfy");
  }
  report_bounds(st, free, lo, res, step, out);
  return out;
}
