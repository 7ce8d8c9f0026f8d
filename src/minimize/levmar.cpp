// The Levenberg-Marquardt step: a thin adapter that hands Ceres Solver a
// cost function calling the program's own residual and Jacobian.
#include "minimize/levmar.h"

#include <ceres/ceres.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>

#include "core/console.h"
#include "core/fit_state.h"
#include "core/warnings.h"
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
// The parameter block holds the free line parameters, then the step's
// global terms (baseline coefficients, phi_1); the residual holds the
// points' rows, then the baseline's penalty rows.
class StepCost final : public ceres::CostFunction {
 public:
  StepCost(FitState& st, const FreeSet& free, const std::vector<double>& base, StepGlobals& g)
      : st_(st), free_(free), base_(base), g_(g), data_rows_(residual_count(st)),
        rows_(data_rows_ + g.n_penalty), cols_(free.size() + g.n_params()) {
    set_num_residuals(rows_);
    mutable_parameter_block_sizes()->push_back(cols_);
    prepare_jacobian(st, free, work_);
    const std::size_t n = static_cast<std::size_t>(std::max(st.ap, 0));
    if (work_.dy_re.size() < static_cast<std::size_t>(cols_) * n) work_.dy_re.resize(static_cast<std::size_t>(cols_) * n);
    if (work_.dy_im.size() < static_cast<std::size_t>(cols_) * n) work_.dy_im.resize(static_cast<std::size_t>(cols_) * n);
    penalty_jac_.assign(static_cast<std::size_t>(g.n_penalty) * std::max(g.n_params(), 1), 0.0);
    if (g.n_penalty > 0) step_globals_penalty_jacobian(st, g, penalty_jac_.data());
    v_.resize(base.size());
    v_raw_.resize(base.size());
  }

  bool Evaluate(double const* const* x, double* r, double** jac) const override {
    const int n = free_.size();
    // The Jacobian of an accepted step is asked for at the point whose
    // residual was just computed: the model in the fit state is still its.
    const bool same = evaluated_ && st_.n_evals == evals_at_ && std::equal(x[0], x[0] + cols_, last_x_.begin());
    if (same) {
      std::copy(last_r_.begin(), last_r_.end(), r);
    } else {
      v_raw_ = base_;
      for (int c = 0; c < n; ++c) v_raw_[free_.index[c]] = x[0][c];
      v_ = v_raw_;
      if (g_.n_params() > 0) step_globals_apply(st_, g_, x[0] + n);
      double chi = fnc(st_, v_);
      evaluated_ = false;
      if (!std::isfinite(chi)) return false;
      fill_residual(st_, r);
      if (g_.n_penalty > 0) {
        step_globals_penalty(st_, g_, x[0] + n, r + data_rows_);
        for (int k = data_rows_; k < rows_; ++k) chi += r[k] * r[k];
      }
      remember(chi);
      last_x_.assign(x[0], x[0] + cols_);
      last_r_.assign(r, r + rows_);
      evals_at_ = st_.n_evals;
      evaluated_ = true;
    }
    if (jac && jac[0]) {
      ++jacobians_;
      model_jacobian(st_, free_, v_, v_raw_, work_);
      evals_at_ = st_.n_evals;  // the differences of the coefficients restore the model
      const std::size_t N = static_cast<std::size_t>(std::max(st_.ap, 0));
      for (int e = 0; e < g_.n_params(); ++e)
        step_globals_column(st_, g_, e, work_.dy_re.data() + (n + e) * N, work_.dy_im.data() + (n + e) * N);
      residual_jacobian(st_, work_, cols_, jac[0]);
      if (g_.n_penalty > 0) {
        double* pj = jac[0] + static_cast<std::size_t>(data_rows_) * cols_;
        const int ne = g_.n_params();
        for (int k = 0; k < g_.n_penalty; ++k) {
          std::fill_n(pj + static_cast<std::size_t>(k) * cols_, n, 0.0);
          std::copy_n(penalty_jac_.data() + static_cast<std::size_t>(k) * ne, ne, pj + static_cast<std::size_t>(k) * cols_ + n);
        }
      }
      gradient_cosine_ = cosine(r, jac[0], cols_);
      for (std::size_t k = 0; k < static_cast<std::size_t>(rows_) * cols_; ++k)
        if (!std::isfinite(jac[0][k])) return false;
    }
    return true;
  }

  // The fit quality of the evaluation whose sum of squares is nearest to
  // chi (the accepted point of an iteration may lie several evaluations back).
  double quality_near(double chi) const {
    double best = seen_.empty() ? 0.0 : seen_.front().quality, dist = std::numeric_limits<double>::infinity();
    for (const Seen& s : seen_)
      if (std::fabs(s.chi - chi) < dist) {
        dist = std::fabs(s.chi - chi);
        best = s.quality;
      }
    return best;
  }
  double gradient_cosine() const { return gradient_cosine_; }
  long long jacobians() const { return jacobians_; }

 private:
  void remember(double chi) const { seen_.push_back({chi, quiet_fit_quality(st_)}); }

  // Largest cosine between the residual and a Jacobian column: 0 at a
  // stationary point, whatever the scale of the parameters.
  double cosine(const double* r, const double* J, int n) const {
    double rr = 0;
    for (int k = 0; k < rows_; ++k) rr += r[k] * r[k];
    double worst = 0;
    for (int c = 0; c < n; ++c) {
      double jr = 0, jj = 0;
      for (int k = 0; k < rows_; ++k) {
        const double j = J[static_cast<std::size_t>(k) * n + c];
        jr += j * r[k];
        jj += j * j;
      }
      if (jj > 0 && rr > 0) worst = std::max(worst, std::fabs(jr) / std::sqrt(jj * rr));
    }
    return worst;
  }

  FitState& st_;
  const FreeSet& free_;
  const std::vector<double>& base_;
  StepGlobals& g_;
  int data_rows_, rows_, cols_;
  std::vector<double> penalty_jac_;
  mutable JacobianWork work_;
  mutable std::vector<double> v_, v_raw_;
  mutable std::vector<Seen> seen_;
  mutable std::vector<double> last_x_, last_r_;
  mutable bool evaluated_ = false;
  mutable std::int64_t evals_at_ = 0;
  mutable double gradient_cosine_ = 1.0;
  mutable long long jacobians_ = 0;
};

// One line per iteration at verbose 1 and above; ends the run by the
// gradient test.
class Progress final : public ceres::IterationCallback {
 public:
  Progress(const FitState& st, const StepCost& cost) : st_(st), cost_(cost) {}
  ceres::CallbackReturnType operator()(const ceres::IterationSummary& s) override {
    // An unsuccessful iteration leaves the point where it was.
    if (s.iteration == 0 || s.step_is_successful) chi_ = 2.0 * s.cost;
    const double chi = chi_;
    if (st_.verbose >= 1) {
      console_printf("Levenberg-Marquardt iteration %3d : scaled chi-sqr %E  fit quality %E\n", s.iteration, chi,
                  cost_.quality_near(chi));
      console_flush();
    }
    if (s.iteration > 0 && s.step_is_successful && cost_.gradient_cosine() <= levmar_tol::gradient) {
      gradient_stop = true;
      return ceres::SOLVER_TERMINATE_SUCCESSFULLY;
    }
    return ceres::SOLVER_CONTINUE;
  }
  bool gradient_stop = false;

 private:
  const FitState& st_;
  const StepCost& cost_;
  double chi_ = 0;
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

// A free Gaussian width of exactly 0 has a zero derivative: no gradient
// method can move it. It starts from a small positive width instead.
void start_gaussian_widths(FitState& st, const FreeSet& free, int step) {
  for (int i : free.index) {
    if (i >= st.npar || i % 5 != off::gwidth || st.par[i] != 0.0) continue;
    double g = levmar_tol::gauss_start;
    if (bounded(st)) g = std::min(g, st.fixpar[i].max_value);
    if (!(g > 0.0)) continue;
    st.par[i] = g;
    console_printf("Levenberg-Marquardt step %d : Gaussian width of line %d is 0, where its derivative "
                "vanishes; it starts from %E Hz\n",
                step, i / 5 + 1, file_units(st, i, g));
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

std::string stop_words(const ceres::Solver::Summary& s, bool gradient_stop, bool& limit) {
  limit = false;
  if (gradient_stop) return "converged: gradient test (residual orthogonal to the Jacobian)";
  const std::string& m = s.message;
  if (m.find("Function tolerance") != std::string::npos)
    return "converged: relative reduction of chi-square below f__tol";
  if (m.find("Parameter tolerance") != std::string::npos) return "converged: step-size test";
  if (m.find("Gradient tolerance") != std::string::npos) return "converged: gradient test";
  if (s.termination_type == ceres::NO_CONVERGENCE) {
    limit = true;
    return "iteration limit niter reached";
  }
  return "stopped: " + m;
}

// Reports the free parameters that ended on one of their bounds.
void report_bounds(FitState& st, const FreeSet& free, int step, LevmarOutcome& out) {
  if (!bounded(st)) return;
  for (int i : free.index) {
    if (i >= st.npar) continue;
    const FixPar& rec = st.fixpar[i];
    const double x = st.par[i];
    // Relative to the range, or to the value where the range is vast (an
    // infinite bound of a table is written as 1e30).
    const double span = std::min(std::fabs(rec.max_value - rec.min_value), 1.0 + std::fabs(x));
    const double tol = 1e-9 * std::max(span, 1e-300);
    const char* side = nullptr;
    double b = 0;
    if (std::fabs(x - rec.min_value) <= tol) side = "lower", b = rec.min_value;
    else if (std::fabs(x - rec.max_value) <= tol) side = "upper", b = rec.max_value;
    if (!side) continue;
    char text[200];
    std::snprintf(text, sizeof text, "step %d: line %d %s on its %s bound %E", step, i / 5 + 1, parameter_name(i % 5),
                  side, file_units(st, i, b));
    console_printf("Levenberg-Marquardt %s\n", text);
    out.on_bound.emplace_back(text);
    out.bound_hits.push_back({i, side[0] == 'l' ? -1 : 1});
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
  start_gaussian_widths(st, free, step);
  if (st.verbose > 1)
    console_printf("\nLevenberg-Marquardt step %d : %d free parameters, %d residuals, at most %d iterations\n", step,
                free.size(), residual_count(st), st.itmax);

  if (st.verbose > 1 && g.n_params() > 0)
    console_printf("Levenberg-Marquardt step %d : %d baseline coefficients, %d penalty rows%s\n", step, g.n_coefs,
                g.n_penalty, g.phi1 ? ", first-order phase" : "");

  std::vector<double> x(static_cast<std::size_t>(free.size() + g.n_params()));
  if (g.n_params() > 0) {
    step_globals_start(st, g, x.data() + free.size());
    step_globals_apply(st, g, x.data() + free.size());
  }
  const std::vector<double> base(st.par.begin(), st.par.begin() + static_cast<std::ptrdiff_t>(len));
  for (int c = 0; c < free.size(); ++c) x[c] = base[free.index[c]];

  StepCost cost(st, free, base, g);
  ceres::Problem::Options po;
  po.cost_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
  ceres::Problem problem(po);
  problem.AddResidualBlock(&cost, nullptr, x.data());
  if (bounded(st)) {
    for (int c = 0; c < free.size(); ++c) {
      const int i = free.index[c];
      if (i >= st.npar) continue;
      problem.SetParameterLowerBound(x.data(), c, st.fixpar[i].min_value);
      problem.SetParameterUpperBound(x.data(), c, st.fixpar[i].max_value);
    }
  }
  Progress progress(st, cost);
  ceres::Solver::Options opt;
  opt.minimizer_type = ceres::TRUST_REGION;
  opt.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
  // With the many columns of a baseline the normal equations are several
  // times cheaper to solve than the QR factorisation, and the damping keeps
  // them well-conditioned.
  opt.linear_solver_type = g.n_params() > 0 ? ceres::DENSE_NORMAL_CHOLESKY : ceres::DENSE_QR;
  opt.max_num_iterations = std::max(st.itmax, 0);
  opt.function_tolerance = st.ftol > 0 ? st.ftol : 0.0;
  opt.parameter_tolerance = levmar_tol::step;
  opt.gradient_tolerance = 0.0;
  opt.num_threads = 1;
  opt.logging_type = ceres::SILENT;
  opt.minimizer_progress_to_stdout = false;
  opt.callbacks.push_back(&progress);
  ceres::Solver::Summary summary;
  ceres::Solve(opt, &problem, &summary);

  for (int c = 0; c < free.size(); ++c) st.par[free.index[c]] = x[c];
  if (g.n_params() > 0) step_globals_apply(st, g, x.data() + free.size());
  st.minimum = fnc(st, st.par);
  out.iterations = std::max(0, static_cast<int>(summary.iterations.size()) - 1);
  out.jacobians = cost.jacobians();
  out.stop_reason = stop_words(summary, progress.gradient_stop, out.limit_reached);
  if (st.itmax <= 0) out.limit_reached = true, out.stop_reason = "iteration limit niter reached";
  // A solver that gave up (for example on a model that is no longer finite)
  // leaves the last accepted point: say so, so it is not taken for a fit.
  if (summary.termination_type == ceres::FAILURE || summary.termination_type == ceres::USER_FAILURE)
    report_warning(st, "Levenberg-Marquardt step %d did not finish : %s ; its parameters are those of its last "
                   "accepted iteration", step, summary.message.c_str());
  st.niter = out.iterations;
  out.gradient_cosine = cost.gradient_cosine();
  if (st.verbose > 0)
    console_printf("Levenberg-Marquardt step %d : %s after %d iterations\n", step, out.stop_reason.c_str(),
                out.iterations);
  if (st.verbose > 1)
    console_printf("Levenberg-Marquardt step %d : largest cosine between the residual and a Jacobian column "
                "%E\n",
                step, out.gradient_cosine);
  report_bounds(st, free, step, out);
  return out;
}
