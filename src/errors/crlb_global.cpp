#include "errors/crlb_global.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/fit_state.h"
#include "core/warnings.h"
#include "errors/crlb.h"
#include "errors/fisher.h"
#include "model/baseline.h"
#include "model/objective.h"
#include "model/phase1.h"

bool has_global_terms(const FitState& st) {
  return (st.base_basis.n_funcs > 0 && !st.base_coef.empty()) || st.phi_1_fitted == 1;
}

void ncr_mvb_global(FitState& st) {
  print_error_mode_line(st.complex);
  st.single_line = 0;
  const int N = st.ap;
  std::vector<int> free_idx;
  for (int i = 0; i < st.npar; ++i)
    if (st.fixpar[static_cast<std::size_t>(i)].link == 0) free_idx.push_back(i);
  const bool base = st.base_basis.n_funcs > 0 && !st.base_coef.empty();
  const int nb = base ? baseline_coefs(st.base_basis, st.base_mode) : 0;
  const bool phi1 = st.phi_1_fitted == 1;
  const int nfree = static_cast<int>(free_idx.size());
  const int cols = nfree + nb + (phi1 ? 1 : 0);
  const bool use_re = st.complex == 0 || st.complex >= 2;
  const bool use_im = st.complex == 1 || st.complex == 2;
  std::vector<int> admitted;
  for (int k = 0; k < N; ++k)
    if (st.wre[static_cast<std::size_t>(k)] + st.wim[static_cast<std::size_t>(k)] != 0.0) admitted.push_back(k);
  const int per_point = (use_re ? 1 : 0) + (use_im ? 1 : 0);
  const int rows = per_point * static_cast<int>(admitted.size());
  std::vector<double> J(static_cast<std::size_t>(rows) * std::max(cols, 1), 0.0);
  std::vector<double> dre(static_cast<std::size_t>(N)), dim(static_cast<std::size_t>(N));
  auto put_column = [&](int c) {
    int r = 0;
    for (int k : admitted) {
      if (use_re) J[static_cast<std::size_t>(r++) * cols + c] = dre[static_cast<std::size_t>(k)];
      if (use_im) J[static_cast<std::size_t>(r++) * cols + c] = dim[static_cast<std::size_t>(k)];
    }
  };
  for (int c = 0; c < nfree; ++c) {
    f_new_complex_select(st, free_idx[static_cast<std::size_t>(c)], dre, dim);
    put_column(c);
  }
  fnc(st, st.par);  // par_copy: the fitted vector, for the phi_1 column
  for (int c = 0; c < nb; ++c) {
    baseline_column(st.base_basis, st.base_mode, c, N, dre.data(), dim.data());
    put_column(nfree + c);
  }
  if (phi1) {
    Phi1Scratch scratch;
    phi1_column(st, st.par_copy, dre.data(), dim.data(), scratch);
    put_column(nfree + nb);
  }
  const int prows = base ? penalty_rows(st.base_basis, st.base_mode) : 0;
  std::vector<double> P(static_cast<std::size_t>(prows) * std::max(cols, 1), 0.0);
  if (prows > 0) {
    std::vector<double> pj(static_cast<std::size_t>(prows) * nb);
    penalty_jacobian(st.base_basis, st.base_mode, pj.data());
    // The weight is free of the data's scale: coefficients and residuals
    // scale alike.
    for (int r = 0; r < prows; ++r)
      std::copy_n(pj.begin() + static_cast<std::ptrdiff_t>(r) * nb, nb,
                  P.begin() + static_cast<std::ptrdiff_t>(r) * cols + nfree);
  }
  std::vector<double> cov;
  if (cols > 0 && !lsq_covariance(J.data(), rows, prows ? P.data() : nullptr, prows, cols, 1.0, cov)) {
    // Some combination of the parameters is not determined: the bounds of
    // the lines alone, which name the parameters that cause it.
    report_warning(st, "bounds : the baseline and the first-order phase cannot be told apart from the lines; "
                       "the bounds are those of the lines alone");
    ncr_mvb(st);
    st.base_coef_err.clear();
    st.phi_1_err = 0.0;
    return;
  }
  auto bound = [&](int c) { return 2.0 * st.sigma * std::sqrt(std::max(cov[static_cast<std::size_t>(c) * cols + c], 0.0)); };
  int c = 0;
  for (int i = 0; i < st.npar; ++i)
    st.errpar[static_cast<std::size_t>(i)] = st.fixpar[static_cast<std::size_t>(i)].link != 0 ? 0.0 : bound(c++);
  propagate_bounds_to_ties(st);
  st.base_coef_err.assign(static_cast<std::size_t>(nb), 0.0);
  for (int k = 0; k < nb; ++k) st.base_coef_err[static_cast<std::size_t>(k)] = bound(nfree + k);
  st.phi_1_err = phi1 ? bound(nfree + nb) : 0.0;
  std::printf("number of parameters fitted                 : ");
  std::printf("%5d", cols);
  std::printf("\n");
  st.nfitted = cols;
}
