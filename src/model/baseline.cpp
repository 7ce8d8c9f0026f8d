/*
 * Models a smooth baseline as a weighted sum of basis functions, either cubic B-splines or
 * Legendre polynomials, sampled once over a span of spectrum points. A builder fills a
 * BaselineBasis, whose values hold one function after another, and the evaluation functions then
 * combine that table with the caller's coefficients. The mode selects the channel: 0 real, 1
 * imaginary, 2 both, with the real coefficients first. For splines, optional penalty rows on
 * second differences of neighbouring coefficients supply extra residuals and their Jacobian.
 */
#include "model/baseline.h"

#include <algorithm>
#include <cmath>
#include <new>

// Weights of the four splines that overlap one knot interval, at fraction r from 0 to 1 within it.
// They sum to 1: r = 0 gives 1/6, 4/6, 1/6, 0 and r = 1 gives 0, 1/6, 4/6, 1/6.
void cubic_bspline_weights(double r, double b[4]) {
  const double s = 1.0 - r;
  const double r2 = r * r, r3 = r2 * r;
  b[0] = s * s * s / 6.0;
  b[1] = (3.0 * r3 - 6.0 * r2 + 4.0) / 6.0;
  b[2] = (-3.0 * r3 + 3.0 * r2 + 3.0 * r + 1.0) / 6.0;
  b[3] = r3 / 6.0;
}

namespace {

bool allocate(BaselineBasis& out, int points, int funcs) {
  try {
    // The product is formed in size_t because points times funcs may not fit an int.
    out.values.assign(static_cast<std::size_t>(points) * static_cast<std::size_t>(funcs), 0.0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  out.points = points;
  out.n_funcs = funcs;
  return true;
}

// Without a mask every point counts as fitted; k is an index into the whole spectrum, not the
// span.
bool marked(const double* mask, int k) { return !mask || mask[k] != 0.0; }

}  // namespace

bool build_spline_basis(int first, int last, double spacing_points, double penalty,
                        const double* mask, BaselineBasis& out) {
  // Reset first so that a failed build leaves an empty basis, not the previous one.
  out = BaselineBasis{};
  // The negated comparisons also reject values that are not numbers.
  if (last < first || first < 0 || !(spacing_points > 0.0) || !std::isfinite(spacing_points) ||
      !(penalty >= 0.0) || !std::isfinite(penalty))
    return false;
  const int points = last - first + 1;
  const double span = std::max(1.0, static_cast<double>(points - 1));
  // Rounding up keeps the knots no further apart than asked: span 100 and spacing 30 give 4
  // intervals of 25 points. The clamp below works on the double, before the cast, so a tiny
  // spacing cannot overflow the int.
  const double want = std::ceil(span / spacing_points);
  // More knot intervals than points cannot be determined.
  const int intervals = static_cast<int>(std::clamp(want, 1.0, span));
  const double h = span / intervals;
  // Four splines overlap each interval and neighbouring intervals share three, so 4 intervals need
  // 7 functions.
  const int all = intervals + 3;
  std::vector<double> full;
  std::vector<char> reached;
  try {
    full.assign(static_cast<std::size_t>(points) * static_cast<std::size_t>(all), 0.0);
    reached.assign(static_cast<std::size_t>(all), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int k = 0; k < points; ++k) {
    const double u = k / h;
    // The last point falls on the final knot and would open an interval too many. In the example
    // above k = 100 gives u = 4, which becomes i = 3 with r = 1 and uses functions 3 to 6.
    const int i = std::min(static_cast<int>(u), intervals - 1);
    double b[4];
    cubic_bspline_weights(u - i, b);
    const bool fitted = marked(mask, first + k);
    for (int q = 0; q < 4; ++q) {
      // Unfitted points get values too, so the baseline is defined across gaps; only fitted points
      // decide which functions are kept.
      full[static_cast<std::size_t>(i + q) * points + k] = b[q];
      if (fitted && b[q] != 0.0) reached[static_cast<std::size_t>(i + q)] = 1;
    }
  }
  // A function that is zero at every fitted point would leave its coefficient undetermined, so it
  // is dropped.
  std::vector<int> kept;
  for (int j = 0; j < all; ++j)
    if (reached[static_cast<std::size_t>(j)]) kept.push_back(j);
  if (kept.empty() || !allocate(out, points, static_cast<int>(kept.size()))) return false;
  out.first = first;
  for (std::size_t n = 0; n < kept.size(); ++n)
    std::copy_n(full.begin() + static_cast<std::ptrdiff_t>(kept[n]) * points, points,
                out.values.begin() + static_cast<std::ptrdiff_t>(n) * points);
  // Second differences only over functions that are neighbours on the knot
  // grid: a gap in the fitted points breaks the chain.
  if (penalty > 0.0) {
    // The root is taken because residuals are squared in the fit: penalty 4 gives weight 2.
    out.penalty_weight = std::sqrt(penalty);
    // Rows hold positions among the kept functions, not grid numbers: kept 0, 1, 2, 5, 6, 7 gives
    // rows 1 and 4.
    for (std::size_t n = 1; n + 1 < kept.size(); ++n)
      if (kept[n - 1] + 1 == kept[n] && kept[n] + 1 == kept[n + 1])
        out.penalty_rows.push_back(static_cast<int>(n));
  }
  return true;
}

bool build_poly_basis(int first, int last, int order, BaselineBasis& out) {
  out = BaselineBasis{};
  if (last < first || first < 0 || order < 0) return false;
  const int points = last - first + 1;
  // More functions than points could not be told apart.
  if (order + 1 > points || !allocate(out, points, order + 1)) return false;
  out.first = first;
  const double half = 0.5 * (points - 1);
  for (int k = 0; k < points; ++k) {
    // Maps the span onto -1 to 1: five points give -1, -0.5, 0, 0.5, 1. A single point sits at 0.
    const double x = half > 0.0 ? (k - half) / half : 0.0;
    double pm = 1.0, p = x;  // P_0, P_1
    out.values[static_cast<std::size_t>(k)] = 1.0;
    if (order >= 1) out.values[static_cast<std::size_t>(points) + k] = x;
    for (int n = 2; n <= order; ++n) {
      // Legendre recurrence from the two previous orders; at x = 0.5 order 2 gives (1.5 * 0.5 - 1)
      // / 2 = -0.125.
      const double pn = ((2.0 * n - 1.0) * x * p - (n - 1.0) * pm) / n;
      pm = p;
      p = pn;
      out.values[static_cast<std::size_t>(n) * points + k] = pn;
    }
  }
  return true;
}

// Returns 0 for any unusable input, which callers must treat as an error. For example, 0.5 ppm at
// 400 MHz is 200 Hz, or 100 points at 2 Hz per point.
double knot_spacing_points(const BaselineSetting& s, double hz_per_point, double spectrometer_mhz) {
  if (!(s.knot_spacing > 0.0) || !(hz_per_point > 0.0)) return 0.0;
  double hz = s.knot_spacing;
  if (s.spacing_in_ppm) {
    if (!(spectrometer_mhz > 0.0)) return 0.0;
    hz *= spectrometer_mhz;
  }
  const double pts = hz / hz_per_point;
  return std::isfinite(pts) ? pts : 0.0;
}

bool build_baseline_basis(const BaselineSetting& s, int first, int last, double hz_per_point,
                          double spectrometer_mhz, const double* mask, BaselineBasis& out,
                          std::string& why) {
  out = BaselineBasis{};
  if (last < first) {
    why = "the step fits no points";
    return false;
  }
  if (s.kind == BaselineSetting::spline) {
    // Tested ahead of the conversion, which would return 0 and lead to the less exact message
    // below.
    if (s.spacing_in_ppm && !(spectrometer_mhz > 0.0)) {
      why = "a knot spacing in ppm needs the spectrometer frequency";
      return false;
    }
    const double pts = knot_spacing_points(s, hz_per_point, spectrometer_mhz);
    if (!(pts > 0.0)) {
      why = "the knot spacing must be positive";
      return false;
    }
    // With `auto` the rows are built at weight 1; the step sets the weight.
    if (!build_spline_basis(first, last, pts, s.penalty_auto ? 1.0 : s.penalty, mask, out)) {
      why = "no spline function reaches a fitted point";
      return false;
    }
    return true;
  }
  if (s.kind == BaselineSetting::poly) {
    if (!build_poly_basis(first, last, s.order, out)) {
      why = "the polynomial order exceeds the fitted points";
      return false;
    }
    return true;
  }
  why = "no baseline is set";
  return false;
}

bool baseline_mode_allowed(int mode) { return mode == 0 || mode == 1 || mode == 2; }

int baseline_coefs(const BaselineBasis& b, int mode) {
  return mode == 2 ? 2 * b.n_funcs : b.n_funcs;
}

namespace {

// The real baseline of one channel's coefficients, added to out (the
// span's points).
void add_channel(const BaselineBasis& b, const double* c, double* out) {
  for (int j = 0; j < b.n_funcs; ++j) {
    const double cj = c[j];
    if (cj == 0.0) continue;
    const double* v = b.values.data() + static_cast<std::size_t>(j) * b.points;
    for (int k = 0; k < b.points; ++k) out[k] += cj * v[k];
  }
}

}  // namespace

// Adds to re and im without clearing them. Both must reach b.first + b.points elements, which is
// not checked here.
void add_baseline(const BaselineBasis& b, int mode, const double* coefs, double* re, double* im) {
  if (b.n_funcs == 0) return;
  if (mode == 0) add_channel(b, coefs, re + b.first);
  if (mode == 1) add_channel(b, coefs, im + b.first);
  if (mode == 2) {
    add_channel(b, coefs, re + b.first);
    add_channel(b, coefs + b.n_funcs, im + b.first);
  }
}

void baseline_spectrum(const BaselineBasis& b, int mode, const double* coefs, int n, double* re,
                       double* im) {
  std::fill_n(re, n, 0.0);
  std::fill_n(im, n, 0.0);
  // A span that does not fit in n points leaves both channels zero.
  if (b.first + b.points > n) return;
  add_baseline(b, mode, coefs, re, im);
}

// The baseline is linear in its coefficients, so its derivative by coefficient c is the basis
// function itself and needs no coefficient values.
void baseline_column(const BaselineBasis& b, int mode, int c, int n, double* re, double* im) {
  std::fill_n(re, n, 0.0);
  std::fill_n(im, n, 0.0);
  if (b.n_funcs == 0 || c < 0 || c >= baseline_coefs(b, mode) || b.first + b.points > n) return;
  // With 7 functions in mode 2, c = 9 is function 2 of the imaginary channel.
  const int j = c % b.n_funcs;
  const bool imag = mode == 1 || (mode == 2 && c >= b.n_funcs);
  double* out = (imag ? im : re) + b.first;
  std::copy_n(b.values.data() + static_cast<std::size_t>(j) * b.points, b.points, out);
}

int penalty_rows(const BaselineBasis& b, int mode) {
  const int rows = static_cast<int>(b.penalty_rows.size());
  return mode == 2 ? 2 * rows : rows;
}

void penalty_residuals(const BaselineBasis& b, int mode, const double* coefs, double* out) {
  const int channels = mode == 2 ? 2 : 1;
  const double w = b.penalty_weight;
  int r = 0;
  for (int ch = 0; ch < channels; ++ch) {
    const double* c = coefs + ch * b.n_funcs;
    // Coefficients on a straight line cost nothing: 1, 2, 3 gives 0, while 1, 2, 4 gives w.
    for (int j : b.penalty_rows) out[r++] = w * (c[j - 1] - 2.0 * c[j] + c[j + 1]);
  }
}

// Fills a row-major matrix of penalty_rows by baseline_coefs, with rows in the same order as
// penalty_residuals writes them.
void penalty_jacobian(const BaselineBasis& b, int mode, double* jac) {
  const int channels = mode == 2 ? 2 : 1;
  const int nc = baseline_coefs(b, mode);
  const double w = b.penalty_weight;
  std::fill_n(jac, static_cast<std::size_t>(penalty_rows(b, mode)) * nc, 0.0);
  int r = 0;
  for (int ch = 0; ch < channels; ++ch) {
    const int o = ch * b.n_funcs;
    for (int j : b.penalty_rows) {
      double* row = jac + static_cast<std::size_t>(r++) * nc;
      row[o + j - 1] = w;
      row[o + j] = -2.0 * w;
      row[o + j + 1] = w;
    }
  }
}
