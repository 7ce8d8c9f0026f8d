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

}  // namespace

LmResult bounded_lm(LmProblem& prob, int rows, int cols, double* x0, const double* lo, const double* hi,
                    const LmSettings& s) {
  LmResult out;
  out.side.assign(static_cast<std::size_t>(std::max(cols, 0)), 0);
  // The box as given, with a missing (NaN) bound open and an upper bound
  // below the lower one raised to it.
  std::vector<double> box_lo(lo, lo + std::max(cols, 0)), box_hi(hi, hi + std::max(cols, 0));
  for (int i = 0; i < cols; ++i) {
    if (std::isnan(box_lo[i])) box_lo[i] = -std::numeric_limits<double>::infinity();
    if (std::isnan(box_hi[i])) box_hi[i] = std::numeric_limits<double>::infinity();
    box_hi[i] = std::max(box_hi[i], box_lo[i]);
  }
  lo = box_lo.data();
  hi = box_hi.data();
  Point p;
  p.x = Eigen::Map<const Vec>(x0, cols);
  for (int i = 0; i < cols; ++i) p.x[i] = std::clamp(p.x[i], lo[i], hi[i]);
  p.r.resize(rows);
  p.J.resize(rows, cols);
  if (!prob.residual(p.x.data(), p.r.data())) {
    out.stop = LmStop::failure;
    return out;
  }
  p.chi = p.r.squaredNorm();
  if (!prob.jacobian(p.x.data(), p.J.data())) {
    out.stop = LmStop::failure;
    out.chi = p.chi;
    return out;
  }
  ++out.jacobians;
  linearise(p);
  prob.iteration(0, p.chi);

  Vec trial_x(cols), trial_r(rows), step(cols), s_proj(cols);
  std::vector<int> f;
  f.reserve(static_cast<std::size_t>(cols));
  double lambda = s.lambda_start, nu = 2.0;
  bool stopped = false;
  // Stop tests at the start: a point that is stationary already.
  optimality(p, lo, hi, s, out);
  if (out.gradient_cosine <= s.gtol) out.stop = LmStop::gradient, stopped = true;

  while (!stopped && out.iterations < s.max_iterations) {
    ++out.iterations;
    f.clear();
    for (int i = 0; i < cols; ++i)
      if (held_side(p, lo, hi, i) == 0) f.push_back(i);
    // A parameter on a bound whose step points out of the box is held as
    // well, and the step of the others solved again: projecting such a
    // step would bend it away from the one the linear model chose.
    bool solved = false;
    while (true) {
      if (!damped_step(p, f, lambda, step, out.cholesky_fallbacks)) break;
      const std::size_t before = f.size();
      f.erase(std::remove_if(f.begin(), f.end(),
                             [&](int i) {
                               return (p.x[i] <= lo[i] && step[i] < 0.0) || (p.x[i] >= hi[i] && step[i] > 0.0);
                             }),
              f.end());
      if (f.size() == before) {
        solved = true;
        break;
      }
    }
    if (!solved) {
      out.stop = LmStop::failure;
      break;
    }
    for (int i = 0; i < cols; ++i) trial_x[i] = std::clamp(p.x[i] + step[i], lo[i], hi[i]);
    s_proj = trial_x - p.x;
    // Predicted reduction of the projected step by the linear model.
    const double pred = -(2.0 * p.g.dot(s_proj) + s_proj.dot(p.A * s_proj));
    const double nv = noise_variance(s, p);
    double max_rel = 0.0;
    for (int i = 0; i < cols; ++i)
      if (p.A(i, i) > 0.0) max_rel = std::max(max_rel, std::fabs(s_proj[i]) * std::sqrt(p.A(i, i) / nv));
    bool accepted = false;
    double actual = 0.0;
    if (pred > 0.0 && prob.residual(trial_x.data(), trial_r.data())) {
      const double chi_new = trial_r.squaredNorm();
      actual = p.chi - chi_new;
      const double rho = actual / pred;
      if (std::isfinite(chi_new) && rho > 1.0e-3) {
        accepted = true;
        const double chi_old = p.chi;
        p.x = trial_x;
        p.r = trial_r;
        p.chi = chi_new;
        if (!prob.jacobian(p.x.data(), p.J.data())) {
          out.stop = LmStop::failure;
          break;
        }
        ++out.jacobians;
        linearise(p);
        lambda *= std::max(1.0 / 3.0, 1.0 - std::pow(2.0 * rho - 1.0, 3));
        nu = 2.0;
        optimality(p, lo, hi, s, out);
        if (out.gradient_cosine <= s.gtol) out.stop = LmStop::gradient, stopped = true;
        else if (actual <= s.chi_tol * nv && pred <= s.chi_tol * nv) out.stop = LmStop::statistical, stopped = true;
        else if (actual <= s.ftol * chi_old) out.stop = LmStop::ftol, stopped = true;
      }
    }
    if (!accepted) {
      // A rejected step raises the damping by 8, 16, 32, ... in turn: where
      // the linear model fails (a valley of nearly identical patterns) the
      // damping that works lies orders of magnitude above, and doubling
      // towards it wastes iterations.
      lambda *= 4.0 * nu;
      nu *= 2.0;
      if (lambda > lambda_max) out.stop = LmStop::step, stopped = true;
    }
    if (!stopped && max_rel <= s.xtol) out.stop = LmStop::step, stopped = true;
    prob.iteration(out.iterations, p.chi);
  }
  if (!stopped && out.stop != LmStop::failure) out.stop = LmStop::limit;
  optimality(p, lo, hi, s, out);
  for (int i = 0; i < cols; ++i) {
    if (p.x[i] <= lo[i]) out.side[i] = -1;
    else if (p.x[i] >= hi[i]) out.side[i] = 1;
  }
  out.chi = p.chi;
  Eigen::Map<Vec>(x0, cols) = p.x;
  return out;
}
