// Cramer-Rao lower bounds: Fisher matrix of the free parameters from forward
// differences of the model spectrum, Gauss-Jordan inversion, bounds from the
// diagonal of the inverse, and the bounds of fixed and tied parameters.
#include "errors/crlb.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "core/alloc.h"
#include "core/console.h"
#include "core/warnings.h"
#include "minimize/bound_hits.h"
#include "model/least_squares.h"
#include "model/objective.h"

namespace {

bool outside(int n, int r, int c) { return r < 1 || c < 1 || r > n || c > n; }

void report_push(const char* what) {
  console_printf("fatal memory implementation error : \n");
  console_printf("%s", what);
}

}  // namespace

void push_2d_element(std::vector<double>& m, int n, int r, int c, double v) {
  if (outside(n, r, c)) {
    report_push("trying to push 2d matrix element outside allocated memory area \n");
    return;
  }
  m[static_cast<std::size_t>(r - 1) * n + c - 1] = v;
}

double pop_2d_element(const std::vector<double>& m, int n, int r, int c) {
  if (outside(n, r, c)) {
    report_push("trying to pop 2d matrix element outside allocated memory area \n");
    return 0.0;
  }
  return m[static_cast<std::size_t>(r - 1) * n + c - 1];
}

void push_2d_matrix_element(std::vector<double>& m, int n, int r, int c, double v) {
  if (outside(n, r, c)) {
    report_push("trying to push 2d matrix matrix_element outside allocated memory area \n");
    return;
  }
  m[static_cast<std::size_t>(r - 1) * n + c - 1] = v;
}

double pop_2d_matrix_element(const std::vector<double>& m, int n, int r, int c) {
  if (outside(n, r, c)) {
    report_push("trying to pop 2d matrix matrix_element outside allocated memory area \n");
    return 0.0;
  }
  return m[static_cast<std::size_t>(r - 1) * n + c - 1];
}

// Gauss-Jordan elimination with full pivoting; the column interchanges are
// undone at the end so that a holds the inverse in natural order.
void gaussj(std::vector<double>& a, int n) {
  if (n < 1) return;
  if (a.size() < static_cast<std::size_t>(n) * n) a.resize(static_cast<std::size_t>(n) * n, 0.0);
  std::vector<int> indxc, indxr, ipiv;
  alloc_zeroed(indxc, n + 1, " Memory requested to store indxc[] in gaussj not available\n");
  alloc_zeroed(indxr, n + 1, " Memory requested to store indxr[] in gaussj not available\n");
  alloc_zeroed(ipiv, n + 1, " Memory requested to store ipiv[] in gaussj not available\n");
  auto get = [&](int r, int c) { return pop_2d_matrix_element(a, n, r, c); };
  auto set = [&](int r, int c, double v) { push_2d_matrix_element(a, n, r, c, v); };

  int irow = 1, icol = 1;
  for (int i = 1; i <= n; ++i) {
    double big = 0.0;
    for (int j = 1; j <= n; ++j) {
      if (ipiv[j] == 1) continue;
      for (int k = 1; k <= n; ++k) {
        if (ipiv[k] == 0) {
          if (std::fabs(get(j, k)) >= big) {
            big = std::fabs(get(j, k));
            irow = j;
            icol = k;
          }
        } else if (ipiv[k] > 1) {
          console_printf("pause 1 in GAUSSJ - Singular matrix \n");
        }
      }
    }
    ++ipiv[icol];
    if (irow != icol) {
      for (int l = 1; l <= n; ++l) {
        double t = get(irow, l);
        set(irow, l, get(icol, l));
        set(icol, l, t);
      }
    }
    indxr[i] = irow;
    indxc[i] = icol;
    if (get(icol, icol) == 0.0) console_printf("pause 2 in GAUSSJ - Singular matrix \n");
    double pivinv = 1.0 / get(icol, icol);
    set(icol, icol, 1.0);
    for (int l = 1; l <= n; ++l) set(icol, l, get(icol, l) * pivinv);
    for (int ll = 1; ll <= n; ++ll) {
      if (ll == icol) continue;
      double dum = get(ll, icol);
      set(ll, icol, 0.0);
      for (int l = 1; l <= n; ++l) set(ll, l, get(ll, l) - get(icol, l) * dum);
    }
  }
  for (int l = n; l >= 1; --l) {
    if (indxr[l] == indxc[l]) continue;
    for (int k = 1; k <= n; ++k) {
      double t = get(k, indxr[l]);
      set(k, indxr[l], get(k, indxc[l]));
      set(k, indxc[l], t);
    }
  }
}

namespace {

// Below this size a parameter counts as 0 for its derivative step: a
// relative step of a value this small (1e-12 and less) is lost where the
// model adds the parameter to larger numbers (a frequency to the position
// of its points), and the derivative would come out 0.
constexpr double near_zero = 1.0e-5;

// Steps par[i] by a relative 1e-7 (or by 1e-7 from a value near 0),
// evaluates the model and writes the forward difference against the
// unperturbed model (yr, yi) into (dre, dim). par[i] is left stepped; the
// caller restores it.
void derivative_at(FitState& st, int i, const std::vector<double>& yr, const std::vector<double>& yi,
                   std::vector<double>& dre, std::vector<double>& dim) {
  const int n = st.ap;
  double x = st.par[i];
  double h;
  if (std::fabs(x) >= near_zero) {
    h = x / 1.0e7;
    st.par[i] = x + h;
  } else if (x != 0.0) {
    h = 1.0e-7;
    st.par[i] = x + h;
  } else {
    h = 1.0e-7;
    st.par[i] = 1.0e-7;
  }
  fnc(st, st.par);
  for (int k = 0; k < n; ++k) {
    dre[k] = (st.yre[k] - yr[k]) / h;
    dim[k] = (st.yim[k] - yi[k]) / h;
  }
}

}  // namespace

void f_new_complex_select(FitState& st, int i, std::vector<double>& dre, std::vector<double>& dim) {
  const int n = st.ap;
  const std::size_t np = static_cast<std::size_t>(st.npar);
  std::vector<double> saved(st.par.begin(), st.par.begin() + static_cast<std::ptrdiff_t>(np));
  std::vector<double> yr, yi;
  alloc_zeroed(yr, n, " Memory requested to store yr[] in f_new_complex_select() is not available\n");
  alloc_zeroed(yi, n, " Memory requested to store yi[] in f_new_complex_select() is not available\n");
  if (dre.size() < static_cast<std::size_t>(n)) dre.resize(n);
  if (dim.size() < static_cast<std::size_t>(n)) dim.resize(n);

  fnc(st, st.par);
  for (int k = 0; k < n; ++k) {
    yr[k] = st.yre[k];
    yi[k] = st.yim[k];
  }
  derivative_at(st, i, yr, yi, dre, dim);
  for (std::size_t k = 0; k < np; ++k) st.par[k] = saved[k];
}

namespace {

void print_mode_line(int complex) {
  if (complex == 0 || complex > 2)
    console_printf("calculating errors for absorption channal case ...\n");
  else if (complex == 1)
    console_printf("calculating errors for dispersion channal case ...\n");
  else if (complex == 2)
    console_printf("calculating errors for complex case ...\n");
}

// Fisher matrix from one derivative spectrum per free parameter: element
// (r, c) sums the products of the derivatives of parameters r and c over
// the points the weights admit, real channel and/or imaginary channel by
// the spectrum mode.
void fill_fisher_matrix(const FitState& st, int nfree, const std::vector<std::vector<double>>& d_re,
                        const std::vector<std::vector<double>>& d_im, std::vector<double>& covar) {
  const bool use_re = st.complex == 0 || st.complex >= 2;
  const bool use_im = st.complex == 1 || st.complex == 2;
  std::vector<int> admitted;
  for (int k = 0; k < st.ap; ++k)
    if (st.wre[k] + st.wim[k] != 0.0) admitted.push_back(k);
  for (int r = 1; r <= nfree; ++r) {
    for (int c = r; c <= nfree; ++c) {
      double sum = 0.0;
      const auto& ar = d_re[r - 1];
      const auto& br = d_re[c - 1];
      const auto& ai = d_im[r - 1];
      const auto& bi = d_im[c - 1];
      for (int k : admitted) {
        if (use_re) sum += ar[k] * br[k];
        if (use_im) sum += ai[k] * bi[k];
      }
      push_2d_element(covar, nfree, r, c, sum);
      push_2d_element(covar, nfree, c, r, sum);
    }
  }
}

// ---- parameters the data cannot determine ---------------------------------

// Below this fraction of its own information a free parameter counts as a
// combination of the others: one minus its squared multiple correlation
// with the parameters kept (its bound would be 1e4 times the bound it had
// alone). The forward differences carry relative errors of 1e-7 to 1e-5, so
// bounds past this point say nothing; determined fits stay far above it
// (1e-2 and more in the example and test fits).
constexpr double min_own_information = 1.0e-8;

// A free parameter whose bound the Fisher matrix cannot give, and why.
struct Undetermined {
  int row = 0;                // row of the Fisher matrix, from 1
  bool insensitive = false;   // the model does not depend on it (or not finitely)
  std::vector<int> partners;  // rows of the kept parameters it cannot be told from
};

// Finds the rows that make the Fisher matrix f (n by n) singular or too
// ill-conditioned to invert: rows without information of their own, then,
// by a Cholesky factorisation of the correlation matrix that always takes
// the most independent row next, the rows that the rows taken already
// explain. What is left is well-conditioned.
std::vector<Undetermined> find_undetermined(const std::vector<double>& f, int n) {
  std::vector<Undetermined> out;
  const auto at = [&](int r, int c) { return f[static_cast<std::size_t>(r) * n + c]; };
  std::vector<int> sensitive;
  std::vector<double> scale(static_cast<std::size_t>(n), 0.0);
  for (int r = 0; r < n; ++r) {
    bool finite = true;
    for (int c = 0; c < n; ++c) finite = finite && std::isfinite(at(r, c));
    if (finite && at(r, r) > 0.0) {
      sensitive.push_back(r);
      scale[r] = 1.0 / std::sqrt(at(r, r));
    } else {
      Undetermined u;
      u.row = r + 1;
      u.insensitive = true;
      out.push_back(u);
    }
  }
  const int m = static_cast<int>(sensitive.size());
  // Columns of the factor, one per row taken; residual[i] is the part of
  // row sensitive[i]'s information that the rows taken do not explain.
  std::vector<std::vector<double>> factor;
  std::vector<int> taken;
  std::vector<double> residual(static_cast<std::size_t>(m), 1.0);
  std::vector<bool> used(static_cast<std::size_t>(m), false);
  const auto corr = [&](int i, int j) {
    const int r = sensitive[i], c = sensitive[j];
    return at(r, c) * scale[r] * scale[c];
  };
  for (int k = 0; k < m; ++k) {
    int best = -1;
    for (int i = 0; i < m; ++i)
      if (!used[i] && (best < 0 || residual[i] > residual[best])) best = i;
    if (residual[best] < min_own_information) break;
    used[best] = true;
    std::vector<double> col(static_cast<std::size_t>(m), 0.0);
    const double pivot = std::sqrt(residual[best]);
    for (int i = 0; i < m; ++i) {
      if (used[i] && i != best) continue;
      double v = corr(i, best);
      for (const auto& prev : factor) v -= prev[i] * prev[best];
      col[i] = v / pivot;
    }
    for (int i = 0; i < m; ++i)
      if (!used[i]) residual[i] -= col[i] * col[i];
    factor.push_back(std::move(col));
    taken.push_back(best);
  }
  for (int i = 0; i < m; ++i) {
    if (used[i]) continue;
    // Coefficients of row i on the rows taken (forward and back substitution
    // with the factor), to name the rows that explain it.
    const int t = static_cast<int>(taken.size());
    std::vector<double> y(static_cast<std::size_t>(t)), b(static_cast<std::size_t>(t));
    for (int a = 0; a < t; ++a) {
      double v = corr(i, taken[a]);
      for (int c = 0; c < a; ++c) v -= factor[c][taken[a]] * y[c];
      y[a] = v / factor[a][taken[a]];
    }
    double big = 0.0;
    for (int a = t - 1; a >= 0; --a) {
      double v = y[a];
      for (int c = a + 1; c < t; ++c) v -= factor[a][taken[c]] * b[c];
      b[a] = v / factor[a][taken[a]];
      big = std::max(big, std::fabs(b[a]));
    }
    Undetermined u;
    u.row = sensitive[i] + 1;
    for (int a = 0; a < t; ++a)
      if (std::fabs(b[a]) >= 0.1 * big && big > 0.0) u.partners.push_back(sensitive[taken[a]] + 1);
    std::sort(u.partners.begin(), u.partners.end());
    out.push_back(std::move(u));
  }
  std::sort(out.begin(), out.end(), [](const Undetermined& x, const Undetermined& y) { return x.row < y.row; });
  return out;
}

}  // namespace

static const char* parameter_name(int j) {
  switch (j) {
    case off::area: return "area";
    case off::freq: return "frequency";
    case off::gwidth: return "Gaussian width";
    case off::phase: return "phase";
    default: return "Lorentzian width";
  }
}

namespace {

// One warning per undetermined parameter, and its note for the summaries.
void report_undetermined(FitState& st, const std::vector<Undetermined>& und, const std::vector<int>& free_idx) {
  if (st.bound_note.size() < static_cast<std::size_t>(st.npar)) st.bound_note.resize(st.npar);
  for (const Undetermined& u : und) {
    const int i = free_idx[u.row - 1];
    std::string why;
    if (u.insensitive) {
      why = "the fitted points do not depend on it";
    } else {
      why = "it cannot be told apart from ";
      for (std::size_t k = 0; k < u.partners.size(); ++k) {
        if (k > 0) why += k + 1 == u.partners.size() ? " and " : ", ";
        why += parameter_words(free_idx[u.partners[k] - 1]);
      }
    }
    st.bound_note[i] = "not determined: " + why;
    report_warning(st,
                   "bounds : %s is not determined (%s) : its bound is left out, the other bounds are "
                   "computed without it",
                   parameter_words(i).c_str(), why.c_str());
  }
}

// Bounds of the parameters kept: the Fisher matrix f without the rows and
// columns of the undetermined ones, inverted. The inverse's diagonal
// replaces that of `covar`; the undetermined rows get NaN.
void invert_without(const std::vector<double>& f, int n, const std::vector<Undetermined>& und,
                    std::vector<double>& covar) {
  std::vector<bool> dropped(static_cast<std::size_t>(n), false);
  for (const Undetermined& u : und) dropped[u.row - 1] = true;
  std::vector<int> kept;
  for (int r = 0; r < n; ++r)
    if (!dropped[r]) kept.push_back(r);
  const int k = static_cast<int>(kept.size());
  std::vector<double> sub(static_cast<std::size_t>(k) * k);
  for (int a = 0; a < k; ++a)
    for (int b = 0; b < k; ++b)
      sub[static_cast<std::size_t>(a) * k + b] = f[static_cast<std::size_t>(kept[a]) * n + kept[b]];
  gaussj(sub, k);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int r = 0; r < n; ++r) covar[static_cast<std::size_t>(r) * n + r] = nan;
  for (int a = 0; a < k; ++a)
    covar[static_cast<std::size_t>(kept[a]) * n + kept[a]] = sub[static_cast<std::size_t>(a) * k + a];
}

// Fixed parameters 0, tied ones the bound of their master's same parameter,
// tied areas of simple lines scaled by the area ratio.
void propagate_ties(FitState& st) {
  const int nl = st.nLines + st.n_patterns;
  for (int i = 0; i < st.npar; ++i) {
    int link = st.fixpar[i].link;
    if (link == 0) continue;
    if (link < 1 || link > nl) {
      st.errpar[i] = 0.0;
      continue;
    }
    const int master = par_index(link, i % 5);
    st.errpar[i] = st.errpar[master];
    if (master < static_cast<int>(st.bound_note.size()) && !st.bound_note[master].empty())
      st.bound_note[i] =
          "not determined: it follows " + parameter_words(master) + ", whose bound is not determined";
  }
  for (int m = 1; m <= st.nLines; ++m) {
    int ia = par_index(m, off::area);
    int link = st.fixpar[ia].link;
    if (link == m) {
      st.errpar[ia] = 0.0;
    } else if (link >= 1 && link <= nl) {
      double master = st.par[par_index(link, off::area)];
      // A master of area 0 gives no ratio; its dependant gets no bound.
      st.errpar[ia] = master != 0.0 ? st.errpar[par_index(link, off::area)] * st.par[ia] / master : 0.0;
    }
  }
}

// The covariance of the free parameters, sigma^2 times the inverse of the
// Fisher matrix, for the sums and correlations of the summaries; none
// when some parameter is not determined.
void keep_covariance(FitState& st, const std::vector<int>& free_idx, const std::vector<double>* inv) {
  st.cov.clear();
  st.cov_par.clear();
  st.cov_label.clear();
  if (!inv) return;
  const double s2 = st.sigma * st.sigma;
  st.cov.resize(inv->size());
  for (std::size_t k = 0; k < inv->size(); ++k) st.cov[k] = s2 * (*inv)[k];
  st.cov_par = free_idx;
  st.cov_label.assign(free_idx.size(), std::string());
}

// A fit whose last strategy step is a Levenberg-Marquardt step takes its
// derivative spectra from the analytic Jacobian that step used.
bool analytic_bounds(const FitState& st) {
  const int last = st.n_fit_strat_steps;
  return last >= 1 && last < strat_slots && st.min_method[last] == 3;
}

// Analytic derivative spectra of the free parameters at st.par: one model
// evaluation, then the model Jacobian at the evaluated vector.
void analytic_derivatives(FitState& st, const std::vector<int>& free_idx, std::vector<std::vector<double>>& d_re,
                          std::vector<std::vector<double>>& d_im) {
  const std::size_t N = static_cast<std::size_t>(std::max(st.ap, 0));
  JacobianWork work;
  model_jacobian_at_par(st, free_idx, work);
  for (std::size_t r = 0; r < free_idx.size(); ++r) {
    d_re[r].assign(work.dy_re.begin() + static_cast<std::ptrdiff_t>(r * N),
                   work.dy_re.begin() + static_cast<std::ptrdiff_t>((r + 1) * N));
    d_im[r].assign(work.dy_im.begin() + static_cast<std::ptrdiff_t>(r * N),
                   work.dy_im.begin() + static_cast<std::ptrdiff_t>((r + 1) * N));
  }
}

}  // namespace

void ncr_mvb(FitState& st) {
  print_mode_line(st.complex);
  st.single_line = 0;
  std::vector<int> free_idx;
  for (int i = 0; i < st.npar; ++i)
    if (st.fixpar[i].link == 0 && !gaussian_width_at_zero(st, i)) free_idx.push_back(i);
  const int nfree = static_cast<int>(free_idx.size());

  // Each derivative spectrum depends on one parameter only, so it is
  // computed once and serves its row and its column. The unperturbed model
  // (and the tied values the objective derives for it) is the same for
  // every parameter, so it is evaluated once: the bounds cost nfree + 1
  // evaluations.
  std::vector<std::vector<double>> d_re(nfree), d_im(nfree);
  if (nfree > 0 && analytic_bounds(st)) {
    analytic_derivatives(st, free_idx, d_re, d_im);
  } else if (nfree > 0) {
    const std::size_t np = static_cast<std::size_t>(st.npar);
    const std::vector<double> saved(st.par.begin(), st.par.begin() + static_cast<std::ptrdiff_t>(np));
    std::vector<double> yr, yi;
    alloc_zeroed(yr, st.ap, " Memory requested to store yr[] in f_new_complex_select() is not available\n");
    alloc_zeroed(yi, st.ap, " Memory requested to store yi[] in f_new_complex_select() is not available\n");
    fnc(st, st.par);
    std::copy(st.yre.begin(), st.yre.begin() + st.ap, yr.begin());
    std::copy(st.yim.begin(), st.yim.begin() + st.ap, yi.begin());
    const std::vector<double> derived(st.par.begin(), st.par.begin() + static_cast<std::ptrdiff_t>(np));
    for (int r = 0; r < nfree; ++r) {
      alloc_zeroed(d_re[r], static_cast<std::size_t>(st.ap),
                   " Memory requested to store gr_l_re[] in cr_mvb() is not available\n");
      alloc_zeroed(d_im[r], static_cast<std::size_t>(st.ap),
                   " Memory requested to store gr_l_im[] in cr_mvb() is not available\n");
      std::copy(derived.begin(), derived.end(), st.par.begin());
      derivative_at(st, free_idx[r], yr, yi, d_re[r], d_im[r]);
      std::copy(saved.begin(), saved.end(), st.par.begin());
    }
  }
  std::vector<double> covar;
  alloc_zeroed(covar, static_cast<std::size_t>(nfree) * nfree,
               " Memory requested to store covar[][] in cr_mvb() is not available\n");
  fill_fisher_matrix(st, nfree, d_re, d_im, covar);
  // The matrix as filled: the bounds of a singular or ill-conditioned one
  // come from it without the rows of the parameters that cause it.
  const std::vector<double> fisher = covar;
  const std::vector<Undetermined> undetermined = find_undetermined(fisher, nfree);
  gaussj(covar, nfree);
  st.bound_note.assign(static_cast<std::size_t>(std::max(st.npar, 0)), std::string());
  if (!undetermined.empty()) {
    invert_without(fisher, nfree, undetermined, covar);
    report_undetermined(st, undetermined, free_idx);
  }

  keep_covariance(st, free_idx, undetermined.empty() ? &covar : nullptr);
  int r = 0;
  for (int i = 0; i < st.npar; ++i) {
    if (st.fixpar[i].link != 0 || gaussian_width_at_zero(st, i)) {
      st.errpar[i] = 0.0;
    } else {
      ++r;
      st.errpar[i] = 2.0 * st.sigma * std::sqrt(pop_2d_element(covar, nfree, r, r));
    }
  }
  propagate_ties(st);
  console_printf("number of parameters fitted                 : ");
  console_printf("%5d", nfree);
  console_printf("\n");
  st.nfitted = nfree;
}

void propagate_bounds_to_ties(FitState& st) { propagate_ties(st); }

std::string parameter_words(int i) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "the %s of line %d (parameter %d)", parameter_name(i % 5), i / 5 + 1, i);
  return buf;
}

void print_error_mode_line(int complex) { print_mode_line(complex); }
