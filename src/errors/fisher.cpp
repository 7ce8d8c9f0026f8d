/*
 * Computes the covariance of a least-squares estimate from a Jacobian and optional penalty rows.
 * The normal matrix is built as an upper triangle, mirrored, factored by Cholesky and inverted
 * from the factor. With a penalty, the inverse is then applied on both sides of the unpenalised
 * J^T J. A failed factorisation is how undetermined columns show up to the caller.
 */
#include "errors/fisher.h"

#include <cmath>
#include <cstddef>

namespace {

// g = A^T A for the rows x cols row-major A, added to g (cols x cols).
void add_gram(const double* a, int rows, int cols, std::vector<double>& g) {
  const std::size_t c = static_cast<std::size_t>(cols);
  for (int r = 0; r < rows; ++r) {
    const double* row = a + static_cast<std::size_t>(r) * c;
    for (std::size_t i = 0; i < c; ++i) {
      const double ri = row[i];
      if (ri == 0.0) continue;
      double* gi = g.data() + i * c;
      // Only j >= i is summed, so the lower triangle is stale until symmetrise runs.
      for (std::size_t j = i; j < c; ++j) gi[j] += ri * row[j];
    }
  }
}

// Copies the upper triangle down; cholesky reads only the diagonal and the lower one.
void symmetrise(std::vector<double>& g, int n) {
  const std::size_t c = static_cast<std::size_t>(n);
  for (std::size_t i = 0; i < c; ++i)
    for (std::size_t j = 0; j < i; ++j) g[i * c + j] = g[j * c + i];
}

}  // namespace

// Factors a into L L^T in place: {4, 2, 2, 5} becomes {2, 0, 1, 2}. On false, a is left partly
// overwritten.
bool cholesky(std::vector<double>& a, int n) {
  const std::size_t c = static_cast<std::size_t>(n);
  for (std::size_t j = 0; j < c; ++j) {
    double d = a[j * c + j];
    for (std::size_t k = 0; k < j; ++k) d -= a[j * c + k] * a[j * c + k];
    // The negated test also rejects NaN.
    if (!(d > 0.0) || !std::isfinite(d)) return false;
    const double ljj = std::sqrt(d);
    a[j * c + j] = ljj;
    for (std::size_t i = j + 1; i < c; ++i) {
      double s = a[i * c + j];
      for (std::size_t k = 0; k < j; ++k) s -= a[i * c + k] * a[j * c + k];
      a[i * c + j] = s / ljj;
    }
    for (std::size_t i = 0; i < j; ++i) a[i * c + j] = 0.0;
  }
  return true;
}

void cholesky_inverse(const std::vector<double>& l, int n, std::vector<double>& inv) {
  const std::size_t c = static_cast<std::size_t>(n);
  inv.assign(c * c, 0.0);
  std::vector<double> col(c);
  for (std::size_t e = 0; e < c; ++e) {
    // L y = e_e, then L^T x = y.
    for (std::size_t i = 0; i < c; ++i) {
      double s = i == e ? 1.0 : 0.0;
      for (std::size_t k = 0; k < i; ++k) s -= l[i * c + k] * col[k];
      col[i] = s / l[i * c + i];
    }
    // Runs upwards in place: entries above ii already hold x, the rest still y.
    for (std::size_t ii = c; ii-- > 0;) {
      double s = col[ii];
      for (std::size_t k = ii + 1; k < c; ++k) s -= l[k * c + ii] * col[k];
      col[ii] = s / l[ii * c + ii];
    }
    for (std::size_t i = 0; i < c; ++i) inv[i * c + e] = col[i];
  }
}

bool lsq_covariance(const double* J, int rows, const double* P, int prows, int cols,
                    double sigma2, std::vector<double>& cov) {
  if (cols < 1 || rows < 0 || prows < 0) return false;
  const std::size_t c = static_cast<std::size_t>(cols);
  std::vector<double> jtj(c * c, 0.0);
  add_gram(J, rows, cols, jtj);
  symmetrise(jtj, cols);
  // A copy, because cholesky overwrites h while the penalised branch still needs jtj.
  std::vector<double> h = jtj;
  if (P && prows > 0) {
    std::vector<double> ptp(c * c, 0.0);
    add_gram(P, prows, cols, ptp);
    symmetrise(ptp, cols);
    for (std::size_t k = 0; k < c * c; ++k) h[k] += ptp[k];
  }
  if (!cholesky(h, cols)) return false;
  std::vector<double> hinv;
  cholesky_inverse(h, cols, hinv);
  // Without a penalty H equals J^T J, so the product below reduces to Hinv. With one column, J^T J
  // = 4 and P^T P = 1, it gives 4/25 instead of 1/5, times sigma2.
  if (!P || prows == 0) {
    cov.resize(c * c);
    for (std::size_t k = 0; k < c * c; ++k) cov[k] = sigma2 * hinv[k];
    return true;
  }
  // sigma2 Hinv (J^T J) Hinv.
  std::vector<double> t(c * c, 0.0);
  for (std::size_t i = 0; i < c; ++i)
    for (std::size_t k = 0; k < c; ++k) {
      const double a = hinv[i * c + k];
      if (a == 0.0) continue;
      for (std::size_t j = 0; j < c; ++j) t[i * c + j] += a * jtj[k * c + j];
    }
  cov.assign(c * c, 0.0);
  for (std::size_t i = 0; i < c; ++i)
    for (std::size_t k = 0; k < c; ++k) {
      const double a = t[i * c + k];
      if (a == 0.0) continue;
      for (std::size_t j = 0; j < c; ++j) cov[i * c + j] += sigma2 * a * hinv[k * c + j];
    }
  return true;
}
