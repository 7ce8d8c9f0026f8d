// Free parameters, residual rows and Jacobian of the running strategy step.
#include "model/least_squares.h"

#include <algorithm>
#include <cmath>

#include "core/fit_state.h"
#include "model/lineshape.h"
#include "model/objective.h"

namespace {

// Relative step of the central differences of the line-shape coefficients.
constexpr double lsf_step = 1.0e-6;

// Lines plus patterns, cut to the whole groups of five that npar, fixpar and par can hold, so
// loops over the result stay inside those arrays. With npar 23, for instance, at most 4 groups
// count.
int lines_and_patterns(const FitState& st) {
  const int n = std::min({st.nLines + st.n_patterns, st.npar / 5, static_cast<int>(st.fixpar.size()) / 5,
                          static_cast<int>(st.par.size()) / 5});
  return std::max(n, 0);
}

int model_type(const FitState& st, int line) { return st.fixpar[par_index(line, off::area)].type; }

// Whether the model reads element j of a line of this type.
bool model_reads(int type, int j) {
  if (type < ltype::gauss || type > ltype::pattern) return false;
  if (j == off::gwidth) return type != ltype::lorentz;
  if (j == off::lwidth) return type != ltype::gauss;
  return true;
}

// The smallest of ap and the six array lengths, so a loop up to it may index each of these arrays.
// The Jacobian columns are still spaced by ap, not by this count.
int point_count(const FitState& st) {
  std::size_t n = st.ap > 0 ? static_cast<std::size_t>(st.ap) : 0;
  for (const auto* v : {&st.xre, &st.xim, &st.yre, &st.yim, &st.wre, &st.wim}) n = std::min(n, v->size());
  return static_cast<int>(n);
}

// Has to agree with linear_channels on the number of rows. An unknown spectrum mode gives 0, which
// leaves the residual vector empty unless weighting type 7 applies.
int rows_per_point(const FitState& st) {
  if (st.weighting_type == 7) return st.complex == 2 ? 2 : 1;
  switch (st.complex) {
    case 0: case 1: case 3: case 4: return 1;
    case 2: return 2;
    default: return 0;
  }
}

// Points that own rows: with weighting type 3 every point (its weights are
// the model and change with it), otherwise those the mask admits.
bool owns_rows(const FitState& st, int k) {
  // residual_count, fill_residual and residual_jacobian share this test, which keeps row numbers
  // aligned between the residual and its Jacobian. They must therefore see the same weights.
  return st.weighting_type == 3 || st.wre[k] + st.wim[k] != 0.0;
}

// A weight that is zero, negative or NaN gives 0, so no NaN from a square root reaches the sum of
// squares.
double root(double w) { return w > 0.0 ? std::sqrt(w) : 0.0; }

// Channels (0 real, 1 imaginary) of the rows of one point in a linear
// (weighted) mode; returns their number.
int linear_channels(const FitState& st, int out[2]) {
  // With weighting type 7 the real channel alone is used unless the mode is 2, even in mode 1.
  // Both entries are filled, but only as many as the returned count are meant to be read.
  if (st.weighting_type == 7 || st.complex == 2) {
    out[0] = 0;
    out[1] = 1;
    return st.weighting_type == 7 ? (st.complex == 2 ? 2 : 1) : 2;
  }
  out[0] = st.complex == 1 ? 1 : 0;
  return 1;
}

// Weighting type 7 forces the linear form whatever the mode. Otherwise mode 3 compares magnitudes
// and mode 4 squared magnitudes.
bool linear_mode(const FitState& st) { return st.weighting_type == 7 || st.complex <= 2; }

}  // namespace

FreeSet free_parameters(const FitState& st) {
  FreeSet fs;
  const int n_lp = lines_and_patterns(st);
  const int groups[5] = {st.amp_fit, st.freq_fit, st.width_fit, st.phase_fit, st.voigt_fit};
  for (int k = 1; k <= n_lp; ++k) {
    // Only lines are tested against the intervals; patterns, numbered after nLines, go through
    // whatever their frequency.
    if (k <= st.nLines && !line_in_intervals(st, k)) continue;
    const int type = model_type(st, k);
    for (int j = 0; j < 5; ++j) {
      const int i = par_index(k, j);
      const FixPar& rec = st.fixpar[i];
      // A link of 0 marks a parameter that is neither fixed nor tied. Any other value keeps it out
      // of the set, and prepare_jacobian follows the link where it names another line.
      if (groups[j] != 1 || rec.link != 0) continue;
      if (j == off::lwidth && !lwidth_probed(rec.type)) continue;
      if (!model_reads(type, j)) continue;
      fs.index.push_back(i);
    }
  }
  // Sorting before the coefficients are appended is enough: line elements lie below npar and
  // coefficients start there, so the whole list ascends. model_jacobian relies on that for its
  // binary search.
  std::sort(fs.index.begin(), fs.index.end());
  const int lsf = std::max(st.lsf_coefs, 0);
  if (lsf > 0 && st.lsf_fit_enable == 1) {
    // Each coefficient takes two elements, real then imaginary: with npar 20 and 3 coefficients
    // the indices are 20 to 25, fewer if par is shorter.
    const int end = std::min<int>(st.npar + 2 * lsf, static_cast<int>(st.par.size()));
    for (int i = st.npar; i < end; ++i) fs.index.push_back(i);
  }
  return fs;
}

int residual_count(const FitState& st) {
  const int n = point_count(st);
  const int per = rows_per_point(st);
  int rows = 0;
  for (int k = 0; k < n; ++k)
    if (owns_rows(st, k)) rows += per;
  return rows;
}

// The caller provides room for residual_count(st) values in r. Rows follow point order, with the
// rows of one point next to each other.
double fill_residual(const FitState& st, double* r) {
  const int n = point_count(st);
  const int per = rows_per_point(st);
  if (per == 0) return 0.0;
  const double* xre = st.xre.data();
  const double* xim = st.xim.data();
  const double* yre = st.yre.data();
  const double* yim = st.yim.data();
  const double* wre = st.wre.data();
  const double* wim = st.wim.data();
  double sum = 0.0;
  int row = 0;
  for (int k = 0; k < n; ++k) {
    if (!owns_rows(st, k)) continue;
    // With weighting type 3 a point the model leaves at zero takes no part.
    const bool admitted = wre[k] + wim[k] != 0.0;
    double v[2] = {0.0, 0.0};
    if (admitted) {
      if (linear_mode(st)) {
        // Built from the measured spectrum alone, so it stays constant while the parameters move
        // and residual_jacobian need not differentiate it. For x = 3 + 4i it is 26.
        const double d = st.weighting_type == 7 ? 1.0 + xre[k] * xre[k] + xim[k] * xim[k] : 1.0;
        int ch[2];
        const int m = linear_channels(st, ch);
        for (int q = 0; q < m; ++q)
          v[q] = ch[q] == 0 ? root(wre[k] / d) * (xre[k] - yre[k]) : root(wim[k] / d) * (xim[k] - yim[k]);
      } else if (st.complex == 3) {
        // The weights only admit the point here and do not scale the difference. With x = 3 + 4i
        // and y = 4i this row is 5 - 4 = 1, where mode 4 would give 25 - 16 = 9.
        v[0] = std::sqrt(xre[k] * xre[k] + xim[k] * xim[k]) - std::sqrt(yre[k] * yre[k] + yim[k] * yim[k]);
      } else {
        v[0] = (xre[k] * xre[k] + xim[k] * xim[k]) - (yre[k] * yre[k] + yim[k] * yim[k]);
      }
    }
    for (int q = 0; q < per; ++q) {
      r[row++] = v[q];
      sum += v[q] * v[q];
    }
  }
  return sum;
}

void prepare_jacobian(const FitState& st, const FreeSet& free, JacobianWork& w) {
  const int n_lp = lines_and_patterns(st);
  const std::size_t n_el = 5 * static_cast<std::size_t>(n_lp);
  w.deps.assign(n_el, {});
  // Each free line element starts out following its own column with factor 1. Line-shape
  // coefficients lie beyond n_el and get no entry; model_jacobian handles their columns
  // separately.
  for (int c = 0; c < free.size(); ++c)
    if (free.index[c] < static_cast<int>(n_el)) w.deps[free.index[c]].push_back({c, 1.0});
  // Tied parameters, in the objective's order: lines with a link in
  // increasing number, each derived from its reference as it stands then
  // (a reference of higher number that is itself tied is still at its
  // previous value, which no free parameter moves).
  for (int i = 1; i <= n_lp; ++i) {
    for (int j = 0; j < 5; ++j) {
      const FixPar& own = st.fixpar[par_index(i, j)];
      const int r = own.link;
      // A link to the line itself, or to a number outside 1 to n_lp, is no tie, so the entry stays
      // as it was.
      if (r == 0 || r == i || r < 1 || r > n_lp) continue;
      const FixPar& ref = st.fixpar[par_index(r, j)];
      double factor = 1.0;
      if (j == off::area) {
        if (ref.value == 0.0) continue;  // no ratio: the area stays as it is
        // Tied areas keep the ratio of their reference values, other tied elements simply equal
        // their reference. An area of 2 tied to one of 4 gets 0.5, and a third area at 3 times the
        // second then follows the first with 1.5.
        factor = own.value / ref.value;
      }
      auto& out = w.deps[par_index(i, j)];
      out.clear();
      for (const auto& [col, f] : w.deps[par_index(r, j)]) out.push_back({col, factor * f});
    }
  }
  const std::size_t n = st.ap > 0 ? static_cast<std::size_t>(st.ap) : 0;
  const std::size_t cols = static_cast<std::size_t>(std::max(free.size(), 1));
  // The buffers only grow, so they may hold spectra of an earlier step; the written flags in
  // model_jacobian keep those from leaking into the result.
  if (w.dy_re.size() < cols * n) w.dy_re.assign(cols * n, 0.0);
  if (w.dy_im.size() < cols * n) w.dy_im.assign(cols * n, 0.0);
  if (w.d5_re.size() < 5 * n) w.d5_re.assign(5 * n, 0.0);
  if (w.d5_im.size() < 5 * n) w.d5_im.assign(5 * n, 0.0);
  w.line.ensure(st.ap);
}

// Needs prepare_jacobian run first with the same free set and ap, since it takes the ties and
// buffer sizes from w.
void model_jacobian(FitState& st, const FreeSet& free, const std::vector<double>& v,
                    const std::vector<double>& v_raw, JacobianWork& w) {
  const int N = st.ap;
  if (N < 1) return;
  const std::size_t n = static_cast<std::size_t>(N);
  // A column's first contribution is written, later ones added: the
  // columns are cleared only where nothing writes them.
  w.written.assign(static_cast<std::size_t>(free.size()), 0);
  const LineContext c = line_context(st);
  const int n_lp = std::min<int>(lines_and_patterns(st), static_cast<int>(w.deps.size()) / 5);
  for (int i = 1; i <= n_lp; ++i) {
    bool want[5];
    bool any = false;
    for (int j = 0; j < 5; ++j) {
      want[j] = !w.deps[par_index(i, j)].empty();
      any = any || want[j];
    }
    if (!any) continue;
    double* d_re[5];
    double* d_im[5];
    for (int j = 0; j < 5; ++j) {
      d_re[j] = w.d5_re.data() + j * n;
      d_im[j] = w.d5_im.data() + j * n;
    }
    const int type = model_type(st, i);
    // The fourth argument is the pattern number: 1 for the first entry after the lines, zero or
    // below for a line. Only the derivative spectra flagged in want are read afterwards.
    line_derivatives(c, i, type, i - st.nLines, v.data() + par_index(i, 0), want, d_re, d_im, w.line);
    for (int j = 0; j < 5; ++j) {
      if (!want[j]) continue;
      // Chain rule: a free column collects the derivative of each element that follows it, times
      // its factor. A frequency shared by two lines thus sums both lines' frequency derivatives.
      for (const auto& [col, f] : w.deps[par_index(i, j)]) {
        double* cr = w.dy_re.data() + col * n;
        double* ci = w.dy_im.data() + col * n;
        if (!w.written[col]) {
          for (std::size_t k = 0; k < n; ++k) {
            cr[k] = f * d_re[j][k];
            ci[k] = f * d_im[j][k];
          }
          w.written[col] = 1;
          continue;
        }
        for (std::size_t k = 0; k < n; ++k) {
          cr[k] += f * d_re[j][k];
          ci[k] += f * d_im[j][k];
        }
      }
    }
  }
  // Line-shape columns always end up here, as no line element refers to them. The differences
  // below add into them and depend on this clearing.
  for (int col = 0; col < free.size(); ++col) {
    if (w.written[col]) continue;
    std::fill_n(w.dy_re.begin() + col * n, n, 0.0);
    std::fill_n(w.dy_im.begin() + col * n, n, 0.0);
  }

  // Line-shape coefficients: central differences of the whole model, on
  // the coefficients as handed in (the model does not change when they are
  // all scaled by one complex factor, so their renormalised values would
  // give other derivatives).
  const int first_lsf = static_cast<int>(std::lower_bound(free.index.begin(), free.index.end(), st.npar) -
                                         free.index.begin());
  if (first_lsf >= free.size()) return;
  w.save_yre.assign(st.yre.begin(), st.yre.end());
  w.save_yim.assign(st.yim.begin(), st.yim.end());
  w.save_copy.assign(st.par_copy.begin(), st.par_copy.end());
  w.save_rlsf.assign(st.r_lsf.begin(), st.r_lsf.end());
  w.save_ilsf.assign(st.i_lsf.begin(), st.i_lsf.end());
  const int saved_single = st.single_line;
  st.single_line = 0;
  for (int col = first_lsf; col < free.size(); ++col) {
    const int e = free.index[col];
    // The step is relative for large coefficients and has a floor for small ones: 250 gives
    // 2.5e-4, while 0.01 or 0 gives 1e-6, so the division by 2h is never by zero.
    const double h = lsf_step * std::max(1.0, std::fabs(v_raw[e]));
    double* cr = w.dy_re.data() + col * n;
    double* ci = w.dy_im.data() + col * n;
    for (int side = 0; side < 2; ++side) {
      // Refilled for both sides; otherwise the second side would subtract h from an already raised
      // value and land on the centre.
      w.probe.assign(v_raw.begin(), v_raw.end());
      // Every line and pattern parameter at its evaluated value.
      std::copy_n(v.begin(), std::min<std::size_t>(v.size(), static_cast<std::size_t>(st.npar)), w.probe.begin());
      w.probe[e] += side == 0 ? h : -h;
      ++st.n_evals;
      spec_fnc(st, w.probe);
      const double sgn = side == 0 ? 1.0 : -1.0;
      // The first side adds y/(2h) and the second subtracts it, so the column itself holds the
      // partial result and no further spectrum has to be stored.
      for (std::size_t k = 0; k < n; ++k) {
        cr[k] += sgn * st.yre[k] / (2.0 * h);
        ci[k] += sgn * st.yim[k] / (2.0 * h);
      }
    }
  }
  // From here the state saved before the probes is put back, so that residual_jacobian sees the
  // model at the centre point. The increments of n_evals remain.
  st.single_line = saved_single;
  std::copy(w.save_yre.begin(), w.save_yre.end(), st.yre.begin());
  std::copy(w.save_yim.begin(), w.save_yim.end(), st.yim.begin());
  std::copy(w.save_copy.begin(), w.save_copy.end(), st.par_copy.begin());
  std::copy(w.save_rlsf.begin(), w.save_rlsf.end(), st.r_lsf.begin());
  std::copy(w.save_ilsf.begin(), w.save_ilsf.end(), st.i_lsf.begin());
}

// free_idx must be ascending, like the output of free_parameters, because the coefficients are
// found by binary search.
void model_jacobian_at_par(FitState& st, const std::vector<int>& free_idx, JacobianWork& w) {
  fnc(st, st.par);
  FreeSet free;
  free.index = free_idx;
  prepare_jacobian(st, free, w);
  // A separate copy is needed: the probes disturb par_copy, while each of them reads the evaluated
  // line values again.
  const std::vector<double> evaluated(st.par_copy.begin(), st.par_copy.end());
  model_jacobian(st, free, evaluated, st.par, w);
}

// Turns columns of stride ap into rows of ncols entries, so jac needs residual_count(st) times
// ncols values.
void residual_jacobian(const FitState& st, const JacobianWork& w, int ncols, double* jac) {
  const int n = point_count(st);
  const int per = rows_per_point(st);
  if (per == 0) return;
  const std::size_t N = static_cast<std::size_t>(std::max(st.ap, 0));
  const double* xre = st.xre.data();
  const double* xim = st.xim.data();
  const double* yre = st.yre.data();
  const double* yim = st.yim.data();
  const double* wre = st.wre.data();
  const double* wim = st.wim.data();
  const bool model_weights = st.weighting_type == 3;
  int row = 0;
  for (int k = 0; k < n; ++k) {
    if (!owns_rows(st, k)) continue;
    double* J = jac + static_cast<std::size_t>(row) * ncols;
    // Cleared before the skips below, so a point without weight, or with a zero model magnitude in
    // mode 3, keeps rows of zeros.
    std::fill_n(J, static_cast<std::size_t>(per) * ncols, 0.0);
    row += per;
    if (wre[k] + wim[k] == 0.0) continue;
    if (linear_mode(st)) {
      const double d = st.weighting_type == 7 ? 1.0 + xre[k] * xre[k] + xim[k] * xim[k] : 1.0;
      int ch[2];
      const int m = linear_channels(st, ch);
      for (int q = 0; q < m; ++q) {
        const bool re = ch[q] == 0;
        const double wk = re ? wre[k] : wim[k];
        const double resid = re ? xre[k] - yre[k] : xim[k] - yim[k];
        // r = sqrt(w / d) (x - y); with weighting type 3 the weight is the
        // model itself, w = y, and moves with it.
        double g = -root(wk / d);
        // Product rule on sqrt(y)(x - y): with x = 5 and y = 4 it gives 1/4 - 2 = -1.75. Where the
        // model is not positive the residual is held at 0, and so is its slope.
        if (model_weights) g = wk > 0.0 ? resid / (2.0 * std::sqrt(wk)) - std::sqrt(wk) : 0.0;
        const double* dy = re ? w.dy_re.data() : w.dy_im.data();
        double* Jq = J + static_cast<std::size_t>(q) * ncols;
        for (int c = 0; c < ncols; ++c) Jq[c] = g * dy[c * N + k];
      }
    } else if (st.complex == 3) {
      const double m = std::sqrt(yre[k] * yre[k] + yim[k] * yim[k]);
      if (m == 0.0) continue;  // |y| has no derivative at 0; its directional ones cancel
      for (int c = 0; c < ncols; ++c)
        J[c] = -(yre[k] * w.dy_re[c * N + k] + yim[k] * w.dy_im[c * N + k]) / m;
    } else {
      // Derivative of -|y|^2: for y = 3 + 4i and a purely real dy of 1 it is -6, where mode 3
      // gives -3/5.
      for (int c = 0; c < ncols; ++c)
        J[c] = -2.0 * (yre[k] * w.dy_re[c * N + k] + yim[k] * w.dy_im[c * N + k]);
    }
  }
}

bool lwidth_probed(int type) {
  return type == ltype::lorentz || type == ltype::voigt || type == ltype::pattern;
}

bool line_in_intervals(const FitState& st, int k) {
  // Uses the stored reference value rather than the current entry of par, so the choice does not
  // follow the line as it moves.
  const double v = st.fixpar[par_index(k, off::freq)].value;
  const int n = std::min<int>(st.ap, static_cast<int>(st.wre.size()));
  // Written as a negated test so that a NaN frequency is also rejected. A value between -1 and 0
  // passes and reads point 0, just as 7.9 reads point 7.
  if (!(v > -1.0 && v < static_cast<double>(n))) return false;
  const int m = static_cast<int>(v);  // toward zero
  // Only a weight of exactly 1 counts; a point weighted 0.5 leaves its line out of the free set.
  return st.wre[m] == 1.0;
}
