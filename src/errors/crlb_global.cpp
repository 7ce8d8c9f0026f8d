#include "errors/crlb_global.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/fit_state.h"
#include "core/warnings.h"
#include "errors/crlb.h"
#include "errors/fisher.h"
#include "minimize/bound_hits.h"
#include "model/least_squares.h"
#include "model/baseline.h"
#include "model/objective.h"
#include "model/phase1.h"

namespace {

// The covariance of every fitted coefficient (sigma^2 times the estimate's
// covariance): line and pattern parameters, then the baseline coefficients
// and phi_1. None when some coefficient is not determined.
void keep_global_covariance(FitState& st, const std::vector<int>& free_idx, const std::vector<double>& cov,
                            int cols, int nb, bool phi1, bool determined) {
  st.cov.clear();
  st.cov_par.clear();
  st.cov_label.clear();
  if (!determined || cov.size() != static_cast<std::size_t>(cols) * cols) return;
  const double s2 = st.sigma * st.sigma;
  for (double v : cov) st.cov.push_back(s2 * v);
  for (int i : free_idx) {
    st.cov_par.push_back(i);
    st.cov_label.emplace_back();
  }
  for (int k = 0; k < nb; ++k) {
    st.cov_par.push_back(-1);
    st.cov_label.push_back("baseline_" + std::to_string(k));
  }
  if (phi1) {
    st.cov_par.push_back(-1);
    st.cov_label.push_back("phi_1");
  }
}

// The zero-order phase at the ppm reference of the first line with a free
// phase, and its bound from the covariance of that phase and phi_1
// (column c_phi1 of the cols x cols matrix cov).
void phase_at_pivot(FitState& st, const std::vector<int>& free_idx, const std::vector<double>& cov, int cols,
                    int c_phi1) {
  st.phi0_pivot_line = 0;
  if (st.phi_1_fitted != 1 || st.has_ppm_reference != 1 || !(st.Hz_pp > 0.0) || st.ap < 1) return;
  int c_p = -1;
  for (std::size_t c = 0; c < free_idx.size() && c_p < 0; ++c)
    if (free_idx[c] % 5 == off::phase) c_p = static_cast<int>(c);
  if (c_p < 0 || c_phi1 >= cols) return;
  const double k = st.ppm_ref_hz / st.Hz_pp / st.ap;  // degrees of phase per degree of phi_1
  const auto at = [&](int r, int c) { return cov[static_cast<std::size_t>(r) * cols + c]; };
  const double var = at(c_p, c_p) + k * k * at(c_phi1, c_phi1) + 2.0 * k * at(c_p, c_phi1);
  st.phi0_pivot_line = free_idx[static_cast<std::size_t>(c_p)] / 5 + 1;
  st.phi0_pivot = st.par[static_cast<std::size_t>(free_idx[static_cast<std::size_t>(c_p)])] + k * st.phi_1;
  st.phi0_pivot_err = 2.0 * st.sigma * std::sqrt(std::max(var, 0.0));
}

}  // namespace

bool has_global_terms(const FitState& st) {
  return (st.base_basis.n_funcs > 0 && !st.base_coef.empty()) || st.phi_1_fitted == 1;
}

namespace {

// The columns the bounds take: the free line and pattern parameters (a
// Gaussian width at 0 aside), the baseline's coefficients and phi_1.
struct GlobalColumns {
  std::vector<int> free_idx;
  int nfree = 0, nb = 0, cols = 0;
  bool base = false, phi1 = false;
};

GlobalColumns global_columns(const FitState& st) {
  GlobalColumns g;
  for (int i = 0; i < st.npar; ++i)
    if (st.fixpar[static_cast<std::size_t>(i)].link == 0 && !gaussian_width_at_zero(st, i)) g.free_idx.push_back(i);
  g.base = st.base_basis.n_funcs > 0 && !st.base_coef.empty();
  g.nb = g.base ? baseline_coefs(st.base_basis, st.base_mode) : 0;
  g.phi1 = st.phi_1_fitted == 1;
  g.nfree = static_cast<int>(g.free_idx.size());
  g.cols = g.nfree + g.nb + (g.phi1 ? 1 : 0);
  return g;
}

// The Jacobian of the weighted points (rows) in every column: analytic
// columns of the free parameters at the fitted vector (par_copy after the
// evaluation, tied values derived), the baseline's functions, phi_1's column.
std::vector<double> global_jacobian(FitState& st, const GlobalColumns& g, int& rows) {
  const int N = st.ap, cols = g.cols;
  const bool use_re = st.complex == 0 || st.complex >= 2;
  const bool use_im = st.complex == 1 || st.complex == 2;
  std::vector<int> admitted;
  for (int k = 0; k < N; ++k)
    if (st.wre[static_cast<std::size_t>(k)] + st.wim[static_cast<std::size_t>(k)] != 0.0) admitted.push_back(k);
  const int per_point = (use_re ? 1 : 0) + (use_im ? 1 : 0);
  rows = per_point * static_cast<int>(admitted.size());
  std::vector<double> J(static_cast<std::size_t>(rows) * std::max(cols, 1), 0.0);
  std::vector<double> dre(static_cast<std::size_t>(N)), dim(static_cast<std::size_t>(N));
  auto put_column = [&](int c) {
    int r = 0;
    for (int k : admitted) {
      if (use_re) J[static_cast<std::size_t>(r++) * cols + c] = dre[static_cast<std::size_t>(k)];
      if (use_im) J[static_cast<std::size_t>(r++) * cols + c] = dim[static_cast<std::size_t>(k)];
    }
  };
  JacobianWork work;
  model_jacobian_at_par(st, g.free_idx, work);
  for (int c = 0; c < g.nfree; ++c) {
    std::copy_n(work.dy_re.begin() + static_cast<std::ptrdiff_t>(c) * N, N, dre.begin());
    std::copy_n(work.dy_im.begin() + static_cast<std::ptrdiff_t>(c) * N, N, dim.begin());
    put_column(c);
  }
  for (int c = 0; c < g.nb; ++c) {
    baseline_column(st.base_basis, st.base_mode, c, N, dre.data(), dim.data());
    put_column(g.nfree + c);
  }
  if (g.phi1) {
    Phi1Scratch scratch;
    phi1_column(st, st.par_copy, dre.data(), dim.data(), scratch);
    put_column(g.nfree + g.nb);
  }
  return J;
}

// The columns the fitted points do not depend on (all zero in J).
std::vector<int> insensitive_columns(const std::vector<double>& J, int rows, int cols) {
  std::vector<int> insensitive;
  for (int c = 0; c < cols; ++c) {
    bool zero = true;
    for (int r = 0; r < rows && zero; ++r) zero = J[static_cast<std::size_t>(r) * cols + c] == 0.0;
    if (zero) insensitive.push_back(c);
  }
  return insensitive;
}

// The extra rows of the estimate: the baseline's smoothness penalty, then
// a unit row for each insensitive column, which has no bound of its own and
// so keeps the others' matrix invertible.
std::vector<double> penalty_matrix(const FitState& st, const GlobalColumns& g, const std::vector<int>& insensitive,
                                   int& prows) {
  const int cols = g.cols;
  const int base_rows = g.base ? penalty_rows(st.base_basis, st.base_mode) : 0;
  prows = base_rows + static_cast<int>(insensitive.size());
  std::vector<double> P(static_cast<std::size_t>(prows) * std::max(cols, 1), 0.0);
  for (std::size_t k = 0; k < insensitive.size(); ++k)
    P[(static_cast<std::size_t>(base_rows) + k) * cols + static_cast<std::size_t>(insensitive[k])] = 1.0;
  if (base_rows > 0) {
    std::vector<double> pj(static_cast<std::size_t>(base_rows) * g.nb);
    penalty_jacobian(st.base_basis, st.base_mode, pj.data());
    // The weight is free of the data's scale: coefficients and residuals
    // scale alike.
    for (int r = 0; r < base_rows; ++r)
      std::copy_n(pj.begin() + static_cast<std::ptrdiff_t>(r) * g.nb, g.nb,
                  P.begin() + static_cast<std::ptrdiff_t>(r) * cols + g.nfree);
  }
  return P;
}

// Names the undetermined line parameters and writes every bound from cov:
// the line parameters (ties following their masters), the baseline's
// coefficients, phi_1 and the phase at the pivot.
void store_global_bounds(FitState& st, const GlobalColumns& g, const std::vector<int>& insensitive,
                         const std::vector<double>& cov) {
  const int cols = g.cols, nfree = g.nfree, nb = g.nb;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto bound = [&](int c) {
    if (std::find(insensitive.begin(), insensitive.end(), c) != insensitive.end()) return nan;
    return 2.0 * st.sigma * std::sqrt(std::max(cov[static_cast<std::size_t>(c) * cols + c], 0.0));
  };
  for (int c : insensitive)
    if (c < nfree)
      report_warning(st, "bounds : %s is not determined (the fitted points do not depend on it) : its bound is left "
                         "out, the other bounds are computed without it",
                     parameter_words(g.free_idx[static_cast<std::size_t>(c)]).c_str());
  st.bound_note.assign(static_cast<std::size_t>(std::max(st.npar, 0)), std::string());
  for (int k : insensitive)
    if (k < nfree)
      st.bound_note[static_cast<std::size_t>(g.free_idx[static_cast<std::size_t>(k)])] =
          "not determined: the fitted points do not depend on it";
  keep_global_covariance(st, g.free_idx, cov, cols, nb, g.phi1, insensitive.empty());
  int c = 0;
  for (int i = 0; i < st.npar; ++i)
    st.errpar[static_cast<std::size_t>(i)] =
        st.fixpar[static_cast<std::size_t>(i)].link != 0 || gaussian_width_at_zero(st, i) ? 0.0 : bound(c++);
  propagate_bounds_to_ties(st);
  st.base_coef_err.assign(static_cast<std::size_t>(nb), 0.0);
  for (int k = 0; k < nb; ++k) st.base_coef_err[static_cast<std::size_t>(k)] = bound(nfree + k);
  st.phi_1_err = g.phi1 ? bound(nfree + nb) : 0.0;
  phase_at_pivot(st, g.free_idx, cov, cols, nfree + nb);
}

}  // namespace

void ncr_mvb_global(FitState& st) {
  print_error_mode_line(st.complex);
  st.single_line = 0;
  const GlobalColumns g = global_columns(st);
  int rows = 0, prows = 0;
  const std::vector<double> J = global_jacobian(st, g, rows);
  const std::vector<int> insensitive = insensitive_columns(J, rows, g.cols);
  const std::vector<double> P = penalty_matrix(st, g, insensitive, prows);
  std::vector<double> cov;
  if (g.cols > 0 && !lsq_covariance(J.data(), rows, prows ? P.data() : nullptr, prows, g.cols, 1.0, cov)) {
    // Some combination of the parameters is not determined: the bounds of
    // the lines alone, which name the parameters that cause it.
    report_warning(st, "bounds : the baseline and the first-order phase cannot be told apart from the lines; "
                       "the bounds are those of the lines alone");
    ncr_mvb(st);
    st.base_coef_err.clear();
    st.phi_1_err = 0.0;
    return;
  }
  store_global_bounds(st, g, insensitive, cov);
  console_printf("number of parameters fitted                 : ");
  console_printf("%5d", g.cols);
  console_printf("\n");
  st.nfitted = g.cols;
}
