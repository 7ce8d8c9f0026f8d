/*
 * Checks the baseline model from its basis functions up to its effect on fitted areas. The first
 * tests compare the spline and polynomial bases, the penalty rows, the per-mode spectra and the
 * setting conversions with values worked out independently here. The recovery test then builds a
 * noise-free spectrum once, adds fresh noise for each draw, and solves the same linear
 * least-squares problem with and without a baseline. The last test sets a baseline directly in the
 * fit state and checks that the full model contains it. Coefficients of the two-channel mode come
 * as one block for the real channel followed by one for the imaginary channel.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "core/fit_state.h"
#include "errors/fisher.h"
#include "model/baseline.h"
#include "model/fft.h"
#include "model/lineshape.h"
#include "model/objective.h"

namespace {

// Cox-de Boor recursion for the cubic B-spline j on the knots t.
double cox_de_boor(const std::vector<double>& t, int j, int d, double x) {
  // The half-open test puts a point that lies on a knot into the interval to its right, so exactly
  // one degree-0 function is 1 at any x inside the knots.
  if (d == 0) return t[static_cast<std::size_t>(j)] <= x && x < t[static_cast<std::size_t>(j) + 1] ? 1.0 : 0.0;
  const double a = t[static_cast<std::size_t>(j + d)] - t[static_cast<std::size_t>(j)];
  const double b = t[static_cast<std::size_t>(j + d + 1)] - t[static_cast<std::size_t>(j + 1)];
  double v = 0.0;
  // A zero-width knot span drops its term instead of dividing by zero, the usual 0/0 = 0
  // convention of the recursion.
  if (a > 0) v += (x - t[static_cast<std::size_t>(j)]) / a * cox_de_boor(t, j, d - 1, x);
  if (b > 0) v += (t[static_cast<std::size_t>(j + d + 1)] - x) / b * cox_de_boor(t, j + 1, d - 1, x);
  return v;
}

// Values are stored function by function, b.points numbers each. k counts from the start of the
// span, so with b.first = 20, k = 0 is spectrum point 20.
double value(const BaselineBasis& b, int j, int k) {
  return b.values[static_cast<std::size_t>(j) * b.points + static_cast<std::size_t>(k)];
}

}  // namespace

TEST(Baseline, SplineBasisIsTheUniformCubicBSplineOnTheSpan) {
  // 101 points from 20 on, spacing 30 points: 4 intervals of 25 points.
  BaselineBasis b;
  ASSERT_TRUE(build_spline_basis(20, 120, 30.0, 0.0, nullptr, b));
  EXPECT_EQ(b.first, 20);
  EXPECT_EQ(b.points, 101);
  // A cubic spline on 4 intervals has 4 + 3 = 7 functions. The interval count is rounded up, 100 /
  // 30 = 3.3 to 4, so the knots end up no further apart than asked.
  ASSERT_EQ(b.n_funcs, 7);
  const double h = 25.0;
  std::vector<double> knots;
  // Seven cubic functions need 7 + 4 = 11 knots. They run from -75 to 175, three intervals past
  // the span at either end, so function j covers (j - 3) * 25 to (j + 1) * 25.
  for (int i = 0; i <= 10; ++i) knots.push_back((i - 3) * h);
  for (int k = 0; k < b.points; ++k) {
    // The last point closes the last interval.
    const double x = k == b.points - 1 ? k - 1e-9 : k;
    double sum = 0.0;
    for (int j = 0; j < b.n_funcs; ++j) {
      EXPECT_NEAR(value(b, j, k), cox_de_boor(knots, j, 3, x), 1e-9) << j << " " << k;
      sum += value(b, j, k);
    }
    // The functions add up to 1 at every point, so equal coefficients give an exactly constant
    // baseline.
    EXPECT_NEAR(sum, 1.0, 1e-12);
  }
  // Weight 0 yields no penalty rows at all, rather than rows of zeros.
  EXPECT_TRUE(b.penalty_rows.empty());
  // Refused in turn: a span whose end lies before its start, a zero knot spacing and a negative
  // penalty weight.
  EXPECT_FALSE(build_spline_basis(20, 19, 30.0, 0.0, nullptr, b));
  EXPECT_FALSE(build_spline_basis(0, 10, 0.0, 0.0, nullptr, b));
  EXPECT_FALSE(build_spline_basis(0, 10, 5.0, -1.0, nullptr, b));
}

TEST(Baseline, PenaltyRowsAreWeightedSecondDifferencesBrokenByGaps) {
  BaselineBasis b;
  ASSERT_TRUE(build_spline_basis(0, 99, 10.0, 4.0, nullptr, b));
  // 99 / 10 rounds up to 10 intervals, hence 13 functions. A second difference needs a neighbour
  // on both sides, which leaves 13 - 2 = 11 rows.
  ASSERT_EQ(b.n_funcs, 13);
  ASSERT_EQ(static_cast<int>(b.penalty_rows.size()), 11);
  // Straight coefficients cost nothing; quadratic ones 2 w per row.
  std::vector<double> c(13), r(11);
  for (int j = 0; j < 13; ++j) c[static_cast<std::size_t>(j)] = 3.0 - 0.5 * j;
  penalty_residuals(b, 0, c.data(), r.data());
  for (double x : r) EXPECT_NEAR(x, 0.0, 1e-12);
  for (int j = 0; j < 13; ++j) c[static_cast<std::size_t>(j)] = j * j;
  penalty_residuals(b, 0, c.data(), r.data());
  // The second difference of j * j is (j+1)^2 - 2j^2 + (j-1)^2 = 2. The residual of 4 shows that
  // rows carry the square root of the weight, 2 * sqrt(4), so that their squares sum to weight
  // times squared difference.
  for (double x : r) EXPECT_NEAR(x, 4.0, 1e-12);
  // The Jacobian rows reproduce the residuals, in both channels of the sum mode.
  std::vector<double> c2(26);
  for (int j = 0; j < 26; ++j) c2[static_cast<std::size_t>(j)] = std::sin(0.7 * j);
  std::vector<double> r2(22), jac(22 * 26);
  penalty_residuals(b, 2, c2.data(), r2.data());
  penalty_jacobian(b, 2, jac.data());
  ASSERT_EQ(penalty_rows(b, 2), 22);
  // The penalty is linear in the coefficients, so the row-major 22 x 26 Jacobian times c2 must
  // equal the residuals. The sine coefficients differ between the two blocks of 13, so a row
  // reading the wrong channel would show.
  for (int row = 0; row < 22; ++row) {
    double s = 0.0;
    for (int j = 0; j < 26; ++j) s += jac[static_cast<std::size_t>(row * 26 + j)] * c2[static_cast<std::size_t>(j)];
    EXPECT_NEAR(s, r2[static_cast<std::size_t>(row)], 1e-12);
  }
  // Fitted points 0 .. 29 and 80 .. 99 (knots 9.9 points apart): functions
  // 6 and 7 reach no fitted point and are left out, and no row spans the gap.
  std::vector<double> mask(100, 1.0);
  // Function j reaches from (j - 3) * 9.9 to (j + 1) * 9.9. Function 6 therefore covers points 30
  // to 69 and function 7 points 40 to 79, all of them masked, while function 5 still reaches 20 to
  // 29 and function 8 reaches 80 to 89.
  for (int k = 30; k < 80; ++k) mask[static_cast<std::size_t>(k)] = 0.0;
  BaselineBasis g;
  ASSERT_TRUE(build_spline_basis(0, 99, 10.0, 4.0, mask.data(), g));
  EXPECT_EQ(g.n_funcs, 11);
  // Spline values are not negative, so a positive sum means that at least one fitted point sees
  // the function. A function seen by none would give a zero column that the data cannot determine.
  for (int j = 0; j < g.n_funcs; ++j) {
    double at_fitted = 0.0;
    for (int k = 0; k < g.points; ++k) if (mask[static_cast<std::size_t>(k)] != 0.0) at_fitted += value(g, j, k);
    EXPECT_GT(at_fitted, 0.0) << j;
  }
  // Functions 0 to 5 give 4 second differences and 8 to 12 give 3. Kept functions are renumbered
  // without holes, so 5 and 8 become neighbours in index, yet no row may join them.
  EXPECT_EQ(static_cast<int>(g.penalty_rows.size()), 7);
}

TEST(Baseline, PolynomialBasisIsLegendreAcrossTheSpan) {
  BaselineBasis b;
  ASSERT_TRUE(build_poly_basis(100, 140, 3, b));
  ASSERT_EQ(b.n_funcs, 4);
  for (int k = 0; k < b.points; ++k) {
    // The 41 points map onto -1 to 1 with point 120 (k = 20) at zero. For k = 30, x = 0.5 and the
    // quadratic term is 0.5 * (0.75 - 1) = -0.125.
    const double x = (k - 20.0) / 20.0;
    EXPECT_DOUBLE_EQ(value(b, 0, k), 1.0);
    EXPECT_NEAR(value(b, 1, k), x, 1e-15);
    EXPECT_NEAR(value(b, 2, k), 0.5 * (3 * x * x - 1), 1e-14);
    EXPECT_NEAR(value(b, 3, k), 0.5 * (5 * x * x * x - 3 * x), 1e-14);
  }
  // One point supports a constant but not a slope, and a negative order is refused.
  EXPECT_TRUE(build_poly_basis(5, 5, 0, b));
  EXPECT_FALSE(build_poly_basis(5, 5, 1, b));
  EXPECT_FALSE(build_poly_basis(0, 9, -1, b));
}

TEST(Baseline, EachModeAddsTheBaselineToItsChannels) {
  BaselineBasis b;
  ASSERT_TRUE(build_poly_basis(2, 5, 1, b));
  const int n = 8;
  // Expected outcome per mode: whether a baseline is allowed, how many coefficients it takes, and
  // both channels over all 8 points. Refused modes leave the spectra empty because the loop skips
  // them before reading these.
  struct Mode { int mode; bool allowed; int coefs; std::vector<double> re, im; };
  // coefficients 1, 2 (and 10, 20 for the imaginary channel): at the span's
  // points x = -1, -1/3, 1/3, 1 the real baseline is 1 + 2x.
  const std::vector<double> real = {0, 0, -1, 1.0 / 3, 5.0 / 3, 3, 0, 0};
  const std::vector<double> imag = {0, 0, -10, 10.0 / 3, 50.0 / 3, 30, 0, 0};
  const std::vector<double> zero(n, 0.0);
  const std::vector<Mode> modes = {
      {0, true, 2, real, zero}, {1, true, 2, zero, real}, {2, true, 4, real, imag},
      {3, false, 2, {}, {}},    {4, false, 2, {}, {}}};
  const std::vector<double> c = {1, 2, 10, 20};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.mode);
    EXPECT_EQ(baseline_mode_allowed(m.mode), m.allowed);
    if (!m.allowed) continue;
    // The single-channel modes use only the first two entries of c; mode 2 uses all four.
    EXPECT_EQ(baseline_coefs(b, m.mode), m.coefs);
    std::vector<double> re(n, 0.0), im(n, 0.0);
    baseline_spectrum(b, m.mode, c.data(), n, re.data(), im.data());
    for (int k = 0; k < n; ++k) {
      EXPECT_NEAR(re[static_cast<std::size_t>(k)], m.re[static_cast<std::size_t>(k)], 1e-12);
      EXPECT_NEAR(im[static_cast<std::size_t>(k)], m.im[static_cast<std::size_t>(k)], 1e-12);
    }
    // The sum of coefficient times column is the baseline.
    std::vector<double> sre(n, 0.0), sim(n, 0.0), cre(n), cim(n);
    for (int j = 0; j < m.coefs; ++j) {
      // cre and cim are reused from column to column, so baseline_column has to clear the channel
      // it does not fill. In mode 2 the real slope of column 1 would otherwise be counted again
      // with column 2.
      baseline_column(b, m.mode, j, n, cre.data(), cim.data());
      for (int k = 0; k < n; ++k) {
        sre[static_cast<std::size_t>(k)] += c[static_cast<std::size_t>(j)] * cre[static_cast<std::size_t>(k)];
        sim[static_cast<std::size_t>(k)] += c[static_cast<std::size_t>(j)] * cim[static_cast<std::size_t>(k)];
      }
    }
    // Compared exactly, without a tolerance, so both ways of forming the baseline must round
    // alike.
    EXPECT_EQ(sre, re);
    EXPECT_EQ(sim, im);
  }
}

TEST(Baseline, SettingsConvertTheirSpacingAndExplainWhatCannotBeUsed) {
  BaselineSetting hz{BaselineSetting::spline, 40.0, 0, 1.0, 0};
  BaselineSetting ppm{BaselineSetting::spline, 0.25, 1, 1.0, 0};
  // At 2 Hz per point, 40 Hz are 20 points. For ppm the spectrometer frequency comes in first:
  // 0.25 * 128 = 32 Hz, or 16 points.
  EXPECT_DOUBLE_EQ(knot_spacing_points(hz, 2.0, 0.0), 20.0);
  EXPECT_DOUBLE_EQ(knot_spacing_points(ppm, 2.0, 128.0), 16.0);
  // Without a frequency the ppm spacing comes out as 0, a spacing that build_spline_basis refuses.
  EXPECT_EQ(knot_spacing_points(ppm, 2.0, 0.0), 0.0);
  BaselineBasis b;
  std::string why;
  EXPECT_TRUE(build_baseline_basis(hz, 0, 199, 2.0, 0.0, nullptr, b, why));
  EXPECT_EQ(b.n_funcs, 13);
  EXPECT_FALSE(build_baseline_basis(ppm, 0, 199, 2.0, 0.0, nullptr, b, why));
  EXPECT_EQ(why, "a knot spacing in ppm needs the spectrometer frequency");
  BaselineSetting poly{BaselineSetting::poly, 0, 0, 0, 300};
  // Order 300 would need 301 functions, but the span has only 200 points.
  EXPECT_FALSE(build_baseline_basis(poly, 0, 199, 2.0, 0.0, nullptr, b, why));
  EXPECT_EQ(why, "the polynomial order exceeds the fitted points");
}

// A synthetic spectrum of known patterns on a broad hump and an offset:
// with attributes at their true values the areas and the baseline are
// linear, so their least-squares estimate and covariance are exact. With
// the spline baseline every area comes back within 3 sigma and the scatter
// over 100 noise draws matches the bounds; without it the areas are biased.
namespace {

struct Synthetic {
  int n = 512;
  FitState st;
  std::vector<std::vector<std::complex<double>>> cols;  // one spectrum per pattern
  std::vector<std::complex<double>> clean;              // patterns + hump + offset
  std::vector<double> truth;
  // Fitted span, both ends included: 391 of the 512 points.
  int first = 60, last = 450;
};

Synthetic make_synthetic() {
  Synthetic s;
  const int n = s.n;
  FitState& st = s.st;
  // The allocation calls receive nothing but the state, so its sizes have to be set before them.
  st.ap = n;
  st.n_patterns = 4;
  st.npar = 20;
  st.td_ap_trunc = n;
  allocate_parameter_arrays(st);
  allocate_memory(st);
  create_lookup(st.lookup.data(), n, 1);
  // Line positions in cycles per record, three for each pattern. Some lie close together, such as
  // 150 and 152 or 330 and 335, so the patterns overlap.
  const double lines[4][3] = {{100, 180, 260}, {150, 152, 300}, {210, 330, 335}, {120, 380, 400}};
  for (int p = 1; p <= 4; ++p)
    for (int k = 0; k < n; ++k) {
      const double t = static_cast<double>(k) / n;
      std::complex<double> v = 0.0;
      for (double f : lines[p - 1]) v += std::exp(std::complex<double>(-12.0 * t, 2.0 * M_PI * f * t));
      // Alternating the sign from point to point shifts a discrete spectrum by half its length,
      // here 256 points.
      v *= (k % 2 ? -1.0 : 1.0);
      st.pat[static_cast<std::size_t>(p)][static_cast<std::size_t>(k)] = v.real();
      // The imaginary half starts at pattern_points, not at n, and patterns are numbered from 1.
      st.pat[static_cast<std::size_t>(p)][static_cast<std::size_t>(pattern_points + k)] = v.imag();
    }
  const LineContext c = line_context(st);
  std::vector<double> re(static_cast<std::size_t>(n)), im(static_cast<std::size_t>(n));
  s.truth = {3.0, 2.0, 1.5, 2.5};
  s.clean.assign(static_cast<std::size_t>(n), 0.0);
  for (int p = 1; p <= 4; ++p) {
    Calculate_FD_Pattern(p, 0, c, 1.0, 0.0, 0.0, 0.0, 0.0, re.data(), im.data());
    std::vector<std::complex<double>> col(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) col[static_cast<std::size_t>(k)] = {re[static_cast<std::size_t>(k)], im[static_cast<std::size_t>(k)]};
    // The clean spectrum is the sum of area times column, with the very columns that solve() fits,
    // so the model is exactly linear in the areas.
    for (int k = 0; k < n; ++k) s.clean[static_cast<std::size_t>(k)] += s.truth[static_cast<std::size_t>(p - 1)] * col[static_cast<std::size_t>(k)];
    s.cols.push_back(col);
  }
  // A broad complex hump under the patterns and an offset.
  for (int k = 0; k < n; ++k) {
    // The hump falls to 1/e at 90 points from its centre, broad against the 24-point knot spacing
    // used in solve(), so the spline can follow it.
    const double x = (k - 260.0) / 90.0;
    s.clean[static_cast<std::size_t>(k)] += std::complex<double>(0.004 * std::exp(-x * x), 0.002 * x * std::exp(-x * x)) +
                                            std::complex<double>(0.0015, -0.001);
  }
  return s;
}

// Least squares over the span in the sum mode: pattern areas, then the
// baseline's coefficients when `with` is set. Returns the estimate and
// its covariance for noise sigma.
void solve(const Synthetic& s, bool with, const std::vector<std::complex<double>>& data, double sigma,
           std::vector<double>& est, std::vector<double>& cov) {
  BaselineBasis b;
  if (with) build_spline_basis(s.first, s.last, 24.0, 1.0, nullptr, b);
  // The span of 390 steps gives 17 intervals and 20 functions per channel, so the fit has 4 + 40 =
  // 44 columns with the baseline and 4 without.
  const int np = 4, nb = with ? baseline_coefs(b, 2) : 0, cols = np + nb;
  const int pts = s.last - s.first + 1, rows = 2 * pts;
  std::vector<double> J(static_cast<std::size_t>(rows) * cols, 0.0), y(static_cast<std::size_t>(rows));
  std::vector<double> cre(static_cast<std::size_t>(s.n)), cim(static_cast<std::size_t>(s.n));
  // Real and imaginary parts take alternate rows, 2k and 2k + 1. Data and columns are indexed by
  // spectrum point, hence the offset by s.first.
  for (int k = 0; k < pts; ++k) {
    const auto m = static_cast<std::size_t>(s.first + k);
    y[static_cast<std::size_t>(2 * k)] = data[m].real();
    y[static_cast<std::size_t>(2 * k + 1)] = data[m].imag();
    for (int p = 0; p < np; ++p) {
      J[static_cast<std::size_t>(2 * k * cols + p)] = s.cols[static_cast<std::size_t>(p)][m].real();
      J[static_cast<std::size_t>((2 * k + 1) * cols + p)] = s.cols[static_cast<std::size_t>(p)][m].imag();
    }
  }
  for (int j = 0; j < nb; ++j) {
    baseline_column(b, 2, j, s.n, cre.data(), cim.data());
    for (int k = 0; k < pts; ++k) {
      const auto m = static_cast<std::size_t>(s.first + k);
      J[static_cast<std::size_t>(2 * k * cols + np + j)] = cre[m];
      J[static_cast<std::size_t>((2 * k + 1) * cols + np + j)] = cim[m];
    }
  }
  const int prows = with ? penalty_rows(b, 2) : 0;
  // The minimum sizes keep both arrays non-empty without a baseline; prows is then 0 and the
  // penalty loops do not run.
  std::vector<double> P(static_cast<std::size_t>(std::max(prows, 1)) * cols, 0.0), pj(static_cast<std::size_t>(std::max(prows, 1)) * nb + 1);
  if (prows) {
    penalty_jacobian(b, 2, pj.data());
    // Only the baseline columns are filled. The first four stay zero, so the areas themselves are
    // not penalised.
    for (int r = 0; r < prows; ++r)
      for (int j = 0; j < nb; ++j) P[static_cast<std::size_t>(r * cols + np + j)] = pj[static_cast<std::size_t>(r * nb + j)];
  }
  // Normal equations with the penalty: (J^T J + P^T P) c = J^T y.
  std::vector<double> H(static_cast<std::size_t>(cols) * cols, 0.0), rhs(static_cast<std::size_t>(cols), 0.0);
  for (int r = 0; r < rows; ++r)
    for (int i = 0; i < cols; ++i) {
      const double a = J[static_cast<std::size_t>(r * cols + i)];
      rhs[static_cast<std::size_t>(i)] += a * y[static_cast<std::size_t>(r)];
      for (int j = 0; j < cols; ++j) H[static_cast<std::size_t>(i * cols + j)] += a * J[static_cast<std::size_t>(r * cols + j)];
    }
  // The penalty pulls towards zero, so it adds to the matrix but nothing to the right-hand side.
  for (int r = 0; r < prows; ++r)
    for (int i = 0; i < cols; ++i)
      for (int j = 0; j < cols; ++j)
        H[static_cast<std::size_t>(i * cols + j)] += P[static_cast<std::size_t>(r * cols + i)] * P[static_cast<std::size_t>(r * cols + j)];
  // The factorisation must come first, since cholesky_inverse works on its result. ASSERT_TRUE
  // also requires a function returning void, so est and cov have to be output arguments.
  ASSERT_TRUE(cholesky(H, cols));
  std::vector<double> Hinv;
  cholesky_inverse(H, cols, Hinv);
  est.assign(static_cast<std::size_t>(cols), 0.0);
  for (int i = 0; i < cols; ++i)
    for (int j = 0; j < cols; ++j) est[static_cast<std::size_t>(i)] += Hinv[static_cast<std::size_t>(i * cols + j)] * rhs[static_cast<std::size_t>(j)];
  ASSERT_TRUE(lsq_covariance(J.data(), rows, prows ? P.data() : nullptr, prows, cols, sigma * sigma, cov));
}

}  // namespace

TEST(BaselineRecovery, SplineBaselineRecoversAreasWhereNoneIsBiased) {
  const Synthetic s = make_synthetic();
  const double sigma = 1e-3;
  std::mt19937 gen(17);
  std::normal_distribution<double> g(0.0, sigma);
  const int draws = 100;
  std::vector<double> sum(4, 0.0), sq(4, 0.0), bound(4, 0.0);
  int worst_without = 0;
  for (int d = 0; d < draws; ++d) {
    std::vector<std::complex<double>> data = s.clean;
    // Independent noise of the same sigma goes into both channels, matching the single sigma that
    // solve() assumes for its rows.
    for (auto& v : data) v += std::complex<double>(g(gen), g(gen));
    std::vector<double> est, cov, est0, cov0;
    solve(s, true, data, sigma, est, cov);
    solve(s, false, data, sigma, est0, cov0);
    int off_without = 0;
    for (int p = 0; p < 4; ++p) {
      const auto u = static_cast<std::size_t>(p);
      // The covariance is square with one row per fitted column, so the stride is est.size(), 44
      // here but 4 for the fit without a baseline.
      const double sd = std::sqrt(cov[u * est.size() + u]);
      bound[u] = sd;
      // Only the first draw is held to 3 sigma. Over 400 estimates about one would be expected to
      // exceed it by chance.
      if (d == 0) {
        EXPECT_LT(std::abs(est[u] - s.truth[u]), 3.0 * sd) << "pattern " << p + 1;
      }
      sum[u] += est[u];
      // Deviations are taken from the true area, not from the sample mean, so a bias would also
      // raise the scatter.
      sq[u] += (est[u] - s.truth[u]) * (est[u] - s.truth[u]);
      const double sd0 = std::sqrt(cov0[u * est0.size() + u]);
      if (std::abs(est0[u] - s.truth[u]) > 3.0 * sd0) ++off_without;
    }
    worst_without = std::max(worst_without, off_without);
    if (d == 0) {
      EXPECT_EQ(off_without, 4) << "without a baseline the hump biases every area";
    }
  }
  for (int p = 0; p < 4; ++p) {
    const auto u = static_cast<std::size_t>(p);
    const double scatter = std::sqrt(sq[u] / draws);
    // A standard deviation from 100 draws is itself uncertain by about 1 / sqrt(200) = 7 %, so 0.2
    // allows nearly three times that. The mean below is uncertain by a tenth of the bound, so its
    // limit is 0.3 of it.
    EXPECT_NEAR(scatter / bound[u], 1.0, 0.2) << "pattern " << p + 1;
    // No bias beyond 3 standard errors of the mean.
    EXPECT_LT(std::abs(sum[u] / draws - s.truth[u]), 3.0 * bound[u] / std::sqrt(draws)) << p + 1;
  }
  EXPECT_EQ(worst_without, 4);
}

TEST(BaselineModel, AFittedBaselineIsPartOfEveryFullModel) {
  const int n = 64;
  FitState st;
  st.ap = n;
  st.nLines = 1;
  st.npar = 5;
  st.td_ap_trunc = n;
  allocate_parameter_arrays(st);
  allocate_memory(st);
  create_lookup(st.lookup.data(), n, 1);
  for (int j = 0; j < 5; ++j) st.fixpar[static_cast<std::size_t>(j)].type = ltype::lorentz;
  st.spec = 1;
  std::vector<double> v = {1.0, 20.0, 0.0, 10.0, 2.0};
  spec_fnc(st, v);
  // Copies, because the second spec_fnc call writes its result into the same arrays.
  const std::vector<double> re0 = st.yre, im0 = st.yim;
  st.base_re.assign(n, 0.0);
  st.base_im.assign(n, 0.0);
  for (int k = 0; k < n; ++k) {
    // The ramps differ by point and by channel, so a shifted, swapped or sign-changed baseline
    // would fail the comparison.
    st.base_re[static_cast<std::size_t>(k)] = 0.01 * k;
    st.base_im[static_cast<std::size_t>(k)] = -0.02 * k;
  }
  spec_fnc(st, v);
  for (int k = 0; k < n; ++k) {
    EXPECT_DOUBLE_EQ(st.yre[static_cast<std::size_t>(k)], re0[static_cast<std::size_t>(k)] + 0.01 * k);
    EXPECT_DOUBLE_EQ(st.yim[static_cast<std::size_t>(k)], im0[static_cast<std::size_t>(k)] - 0.02 * k);
  }
}
