// Bounded Levenberg-Marquardt: active set from the gradient, damped normal
// equations with a QR fallback, projected steps.
#include "minimize/bounded_lm.h"

#include <Eigen/Cholesky>
#include <Eigen/Dense>
#include <Eigen/QR>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using Mat = Eigen::MatrixXd;
using Vec = Eigen::VectorXd;
using RowMat = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Damping at which no step can lower the sum of squares any more.
constexpr double lambda_max = 1.0e32;
// Cholesky factors whose smallest pivot is this small against the largest
// (squared: the condition of the damped matrix) are not trusted.
constexpr double min_pivot_ratio = 1.0e-7;

// Everything known at the point the minimiser holds.
struct Point {
  Vec x, r;
  RowMat J;
  Mat A;  // J^T J
  Vec g;  // J^T r
  double chi = 0;
  // Scratch of linearise: the columns not zero in a block of rows, the
  // block gathered to them and its Gram matrix.
  std::vector<int> nz;
  std::vector<char> used;
  Mat block, gram;
};

// Rows of J summed at a time into J^T J.
constexpr int gram_rows = 64;

// J^T J and J^T r. J^T J is summed over blocks of rows, each over the
// columns not zero in it: the columns of a baseline's functions and its
// penalty rows are zero far from their own points.
void linearise(Point& p) {
  const int rows = static_cast<int>(p.J.rows()), cols = static_cast<int>(p.J.cols());
  p.A.setZero(cols, cols);
  p.used.assign(static_cast<std::size_t>(cols), 0);
  // A Jacobian without zeros (lines alone) in one product.
  if ((p.J.array() != 0.0).all()) {
    p.A.selfadjointView<Eigen::Lower>().rankUpdate(p.J.transpose());
    p.A = p.A.selfadjointView<Eigen::Lower>();
    p.g.noalias() = p.J.transpose() * p.r;
    return;
  }
  for (int r0 = 0; r0 < rows; r0 += gram_rows) {
    const int nb = std::min(gram_rows, rows - r0);
    std::fill(p.used.begin(), p.used.end(), 0);
    for (int r = r0; r < r0 + nb; ++r) {
      const double* row = p.J.data() + static_cast<std::size_t>(r) * cols;
      for (int c = 0; c < cols; ++c) p.used[c] |= row[c] != 0.0;
    }
    p.nz.clear();
    for (int c = 0; c < cols; ++c)
      if (p.used[c]) p.nz.push_back(c);
    const int k = static_cast<int>(p.nz.size());
    if (k == 0) continue;
    if (k == cols) {
      p.A.selfadjointView<Eigen::Lower>().rankUpdate(p.J.middleRows(r0, nb).transpose());
      continue;
    }
    p.block.resize(nb, k);
    for (int a = 0; a < k; ++a) p.block.col(a) = p.J.block(r0, p.nz[a], nb, 1);
    p.gram.setZero(k, k);
    p.gram.selfadjointView<Eigen::Lower>().rankUpdate(p.block.transpose());
    for (int a = 0; a < k; ++a)
      for (int b = 0; b <= a; ++b) p.A(p.nz[a], p.nz[b]) += p.gram(a, b);
  }
  p.A = p.A.selfadjointView<Eigen::Lower>();
  p.g.noalias() = p.J.transpose() * p.r;
}

// Side of the box parameter i is held on at this point: on a bound with
// the descent direction pointing out of the box.
int held_side(const Point& p, const double* lo, const double* hi, int i) {
  if (p.x[i] <= lo[i] && p.g[i] > 0.0) return -1;
  if (p.x[i] >= hi[i] && p.g[i] < 0.0) return 1;
  return 0;
}

// Damped Gauss-Newton step of the free columns f into step (zero in the
// held ones). Returns false when neither factorisation gives a finite step.
bool damped_step(const Point& p, const std::vector<int>& f, double lambda, Vec& step, long long& fallbacks) {
  const int nf = static_cast<int>(f.size());
  step.setZero(p.x.size());
  if (nf == 0) return true;
  double dmax = 0.0;
  for (int a = 0; a < nf; ++a) dmax = std::max(dmax, p.A(f[a], f[a]));
  const double dmin = std::max(dmax * 1.0e-12, std::numeric_limits<double>::min());
  Mat M(nf, nf);
  Vec b(nf);
  Vec d(nf);
  for (int a = 0; a < nf; ++a) {
    for (int c = 0; c < nf; ++c) M(a, c) = p.A(f[a], f[c]);
    d[a] = std::max(p.A(f[a], f[a]), dmin);
    M(a, a) += lambda * d[a];
    b[a] = -p.g[f[a]];
  }
  Eigen::LLT<Mat> llt(M);
  Vec sf;
  bool ok = llt.info() == Eigen::Success;
  if (ok) {
    const auto diag = llt.matrixLLT().diagonal();
    ok = diag.minCoeff() > min_pivot_ratio * diag.maxCoeff();
  }
  if (ok) {
    sf = llt.solve(b);
    ok = sf.allFinite();
  }
  if (!ok) {
    // QR of the damped Jacobian [J_f; sqrt(lambda d)] against [-r; 0]:
    // the same step without squaring the condition number.
    ++fallbacks;
    const Eigen::Index rows = p.J.rows();
    Mat K = Mat::Zero(rows + nf, nf);
    for (int a = 0; a < nf; ++a) {
      K.col(a).head(rows) = p.J.col(f[a]);
      K(rows + a, a) = std::sqrt(lambda * d[a]);
    }
    Vec rhs = Vec::Zero(rows + nf);
    rhs.head(rows) = -p.r;
    sf = K.colPivHouseholderQr().solve(rhs);
    if (!sf.allFinite()) return false;
  }
  for (int a = 0; a < nf; ++a) step[f[a]] = sf[a];
  return true;
}

double noise_variance(const LmSettings& s, const Point& p) {
  if (s.noise_variance > 0.0) return s.noise_variance;
  const double dof = static_cast<double>(p.r.size() - p.x.size());
  return p.chi > 0.0 ? p.chi / std::max(dof, 1.0) : 1.0;
}

// Largest cosine between the residual and a column that may move, and
// whether moving any such column alone lowers the sum of squares by less
// than chi_tol noise units.
void optimality(const Point& p, const double* lo, const double* hi, const LmSettings& s, LmResult& out) {
  const double nv = noise_variance(s, p);
  double worst = 0.0;
  bool optimal = true;
  for (int i = 0; i < p.x.size(); ++i) {
    if (held_side(p, lo, hi, i) != 0) continue;
    const double aii = p.A(i, i);
    if (!(aii > 0.0)) continue;
    if (p.chi > 0.0) worst = std::max(worst, std::fabs(p.g[i]) / std::sqrt(aii * p.chi));
    // Moving x_i alone: the Gauss-Newton reduction g_i^2 / A_ii, unless a
    // bound stops it first (a shorter move along the same parabola).
    double t = -p.g[i] / aii;
    t = std::clamp(p.x[i] + t, lo[i], hi[i]) - p.x[i];
    const double gain = -(2.0 * p.g[i] * t + aii * t * t);
    if (gain > s.chi_tol * nv) optimal = false;
  }
  out.gradient_cosine = worst;
  out.optimal = optimal || worst <= s.gtol;
}

// The minimiser's state between iterations: the problem, the box, the
// point it holds and the damping.
struct Run {
  LmProblem& prob;
  const double* lo;
  const double* hi;
  const LmSettings& s;
  LmResult& out;
  Point p;
  Vec trial_x, trial_r, step, s_proj;
  std::vector<int> f;
  double lambda = 0, nu = 2.0;
};

// How an iteration ended: go on, stopped by a test (out.stop set), or
// failed (out.stop is failure).
enum class Turn { go_on, stopped, failed };

// The box as given, with a missing (NaN) bound open and an upper bound
// below the lower one raised to it.
void close_box(int cols, const double* lo, const double* hi, std::vector<double>& box_lo,
               std::vector<double>& box_hi) {
  box_lo.assign(lo, lo + std::max(cols, 0));
  box_hi.assign(hi, hi + std::max(cols, 0));
  for (int i = 0; i < cols; ++i) {
    if (std::isnan(box_lo[i])) box_lo[i] = -std::numeric_limits<double>::infinity();
    if (std::isnan(box_hi[i])) box_hi[i] = std::numeric_limits<double>::infinity();
    box_hi[i] = std::max(box_hi[i], box_lo[i]);
  }
}

// Residual, Jacobian and normal equations at x0 projected into the box.
// False (out.stop failure) when the residual or the Jacobian is not finite.
bool start(Run& w, int rows, int cols, const double* x0) {
  Point& p = w.p;
  p.x = Eigen::Map<const Vec>(x0, cols);
  for (int i = 0; i < cols; ++i) p.x[i] = std::clamp(p.x[i], w.lo[i], w.hi[i]);
  p.r.resize(rows);
  p.J.resize(rows, cols);
  if (!w.prob.residual(p.x.data(), p.r.data())) {
    w.out.stop = LmStop::failure;
    return false;
  }
  p.chi = p.r.squaredNorm();
  if (!w.prob.jacobian(p.x.data(), p.J.data())) {
    w.out.stop = LmStop::failure;
    w.out.chi = p.chi;
    return false;
  }
  ++w.out.jacobians;
  linearise(p);
  w.prob.iteration(0, p.chi);
  return true;
}

// The step of the parameters not held, into w.step. A parameter on a bound
// whose step points out of the box is held as well, and the step of the
// others solved again: projecting such a step would bend it away from the
// one the linear model chose. False when no finite step is found.
bool free_step(Run& w) {
  const Point& p = w.p;
  const int cols = static_cast<int>(p.x.size());
  w.f.clear();
  for (int i = 0; i < cols; ++i)
    if (held_side(p, w.lo, w.hi, i) == 0) w.f.push_back(i);
  while (true) {
    if (!damped_step(p, w.f, w.lambda, w.step, w.out.cholesky_fallbacks)) return false;
    const std::size_t before = w.f.size();
    w.f.erase(std::remove_if(w.f.begin(), w.f.end(),
                             [&](int i) {
                               return (p.x[i] <= w.lo[i] && w.step[i] < 0.0) ||
                                      (p.x[i] >= w.hi[i] && w.step[i] > 0.0);
                             }),
              w.f.end());
    if (w.f.size() == before) return true;
  }
}

// What the linear model says of the projected step, and the noise
// variance of the point it starts from.
struct Prediction {
  double pred;     // predicted reduction of the sum of squares
  double nv;       // noise variance
  double max_rel;  // largest move of a parameter in standard deviations
};

// Projects w.step into the box (w.trial_x, w.s_proj) and predicts its gain.
Prediction project_step(Run& w) {
  const Point& p = w.p;
  const int cols = static_cast<int>(p.x.size());
  for (int i = 0; i < cols; ++i) w.trial_x[i] = std::clamp(p.x[i] + w.step[i], w.lo[i], w.hi[i]);
  w.s_proj = w.trial_x - p.x;
  // Predicted reduction of the projected step by the linear model.
  const double pred = -(2.0 * p.g.dot(w.s_proj) + w.s_proj.dot(p.A * w.s_proj));
  const double nv = noise_variance(w.s, p);
  double max_rel = 0.0;
  for (int i = 0; i < cols; ++i)
    if (p.A(i, i) > 0.0) max_rel = std::max(max_rel, std::fabs(w.s_proj[i]) * std::sqrt(p.A(i, i) / nv));
  return {pred, nv, max_rel};
}

// Moves to the accepted trial point (sum of squares chi_new, gain ratio
// rho), lowers the damping and applies the stop tests of an accepted step.
Turn accept(Run& w, const Prediction& pr, double chi_new, double rho) {
  Point& p = w.p;
  LmResult& out = w.out;
  const LmSettings& s = w.s;
  const double actual = p.chi - chi_new;
  const double chi_old = p.chi;
  p.x = w.trial_x;
  p.r = w.trial_r;
  p.chi = chi_new;
  if (!w.prob.jacobian(p.x.data(), p.J.data())) {
    out.stop = LmStop::failure;
    return Turn::failed;
  }
  ++out.jacobians;
  linearise(p);
  w.lambda *= std::max(1.0 / 3.0, 1.0 - std::pow(2.0 * rho - 1.0, 3));
  w.nu = 2.0;
  optimality(p, w.lo, w.hi, s, out);
  if (out.gradient_cosine <= s.gtol) out.stop = LmStop::gradient;
  else if (actual <= s.chi_tol * pr.nv && pr.pred <= s.chi_tol * pr.nv) out.stop = LmStop::statistical;
  else if (actual <= s.ftol * chi_old) out.stop = LmStop::ftol;
  else return Turn::go_on;
  return Turn::stopped;
}

// One iteration: solve, project, try the step, accept it or raise the
// damping, and apply the stop tests.
Turn iterate(Run& w) {
  if (!free_step(w)) {
    w.out.stop = LmStop::failure;
    return Turn::failed;
  }
  const Prediction pr = project_step(w);
  bool accepted = false;
  bool stopped = false;
  if (pr.pred > 0.0 && w.prob.residual(w.trial_x.data(), w.trial_r.data())) {
    const double chi_new = w.trial_r.squaredNorm();
    const double rho = (w.p.chi - chi_new) / pr.pred;
    if (std::isfinite(chi_new) && rho > 1.0e-3) {
      accepted = true;
      const Turn t = accept(w, pr, chi_new, rho);
      if (t == Turn::failed) return t;
      stopped = t == Turn::stopped;
    }
  }
  if (!accepted) {
    // A rejected step raises the damping by 8, 16, 32, ... in turn: where
    // the linear model fails (a valley of nearly identical patterns) the
    // damping that works lies orders of magnitude above, and doubling
    // towards it wastes iterations.
    w.lambda *= 4.0 * w.nu;
    w.nu *= 2.0;
    if (w.lambda > lambda_max) w.out.stop = LmStop::step, stopped = true;
  }
  if (!stopped && pr.max_rel <= w.s.xtol) w.out.stop = LmStop::step, stopped = true;
  w.prob.iteration(w.out.iterations, w.p.chi);
  return stopped ? Turn::stopped : Turn::go_on;
}

// The end point's optimality, sides of the box and sum of squares; x0
// receives the point.
void finish(Run& w, double* x0) {
  const Point& p = w.p;
  const int cols = static_cast<int>(p.x.size());
  optimality(p, w.lo, w.hi, w.s, w.out);
  for (int i = 0; i < cols; ++i) {
    if (p.x[i] <= w.lo[i]) w.out.side[i] = -1;
    else if (p.x[i] >= w.hi[i]) w.out.side[i] = 1;
  }
  w.out.chi = p.chi;
  Eigen::Map<Vec>(x0, cols) = p.x;
}

}  // namespace

LmResult bounded_lm(LmProblem& prob, int rows, int cols, double* x0, const double* lo, const double* hi,
                    const LmSettings& s) {
  LmResult out;
  out.side.assign(static_cast<std::size_t>(std::max(cols, 0)), 0);
  std::vector<double> box_lo, box_hi;
  close_box(cols, lo, hi, box_lo, box_hi);
  Run w{prob, box_lo.data(), box_hi.data(), s, out, {}, {}, {}, {}, {}, {}, s.lambda_start, 2.0};
  if (!start(w, rows, cols, x0)) return out;

  w.trial_x.resize(cols);
  w.trial_r.resize(rows);
  w.step.resize(cols);
  w.s_proj.resize(cols);
  w.f.reserve(static_cast<std::size_t>(cols));
  bool stopped = false;
  // Stop tests at the start: a point that is stationary already.
  optimality(w.p, w.lo, w.hi, s, out);
  if (out.gradient_cosine <= s.gtol) out.stop = LmStop::gradient, stopped = true;

  while (!stopped && out.iterations < s.max_iterations) {
    ++out.iterations;
    const Turn t = iterate(w);
    if (t == Turn::failed) break;
    stopped = t == Turn::stopped;
  }
  if (!stopped && out.stop != LmStop::failure) out.stop = LmStop::limit;
  finish(w, x0);
  return out;
}
