// Cramer-Rao bounds: the Gauss-Jordan inversion on its own, and ncr_mvb on
// small model spectra whose derivatives are known from the closed-form line
// formula.
#include "errors/crlb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "e2e/fit_synthesis.h"
#include "model/fft.h"

namespace {

constexpr double tol_inverse = 1e-10;
constexpr double tol_bound = 1e-5;  // forward differences with step 1e-7 relative

std::vector<double> matmul(const std::vector<double>& a, const std::vector<double>& b, int n) {
  std::vector<double> c(n * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j) c[i * n + j] += a[i * n + k] * b[k * n + j];
  return c;
}

// A fit state of one or more lines on n points, model switched on, all
// points admitted, every parameter fixed until a test frees it.
FitState make_state(int n, const std::vector<fitsynth::Line>& lines, double sigma) {
  FitState st;
  st.ap = n;
  st.nLines = static_cast<int>(lines.size());
  st.npar = 5 * st.nLines;
  allocate_parameter_arrays(st);
  allocate_memory(st);
  create_lookup(st.lookup.data(), n, 1);
  st.td_ap_trunc = n;
  st.spec = 1;
  st.complex = 2;
  st.sigma = sigma;
  for (int i = 1; i <= st.nLines; ++i) {
    const auto& l = lines[i - 1];
    const double v[5] = {l.area, l.freq, l.gwidth, l.phase, l.lwidth};
    for (int j = 0; j < 5; ++j) {
      st.par[par_index(i, j)] = v[j];
      st.fixpar[par_index(i, j)] = FixPar{l.type, i, v[j], 0, 0};
    }
  }
  std::fill(st.wre.begin(), st.wre.end(), 1.0);
  std::fill(st.wim.begin(), st.wim.end(), 1.0);
  return st;
}

// The Fisher matrix elements of the area and the frequency of one line in
// complex mode (unit noise), from the closed form; the frequency derivative
// by a central difference of step h. det is the matrix's determinant.
struct AreaFreqFisher {
  double faa, fff, det;
};
AreaFreqFisher area_freq_fisher(int n, const fitsynth::Line& line, double h) {
  auto y = fitsynth::spectrum(n, {line});
  fitsynth::Line up = line, down = line;
  up.freq += h;
  down.freq -= h;
  auto yu = fitsynth::spectrum(n, {up}), yd = fitsynth::spectrum(n, {down});
  double faa = 0, fff = 0, faf = 0;
  for (int k = 0; k < n; ++k) {
    std::complex<double> da = y[k] / line.area, df = (yu[k] - yd[k]) / (2 * h);
    faa += std::norm(da);
    fff += std::norm(df);
    faf += da.real() * df.real() + da.imag() * df.imag();
  }
  return {faa, fff, faa * fff - faf * faf};
}

// ncr_mvb with its console text swallowed; the model evaluations it made.
auto quiet_ncr_mvb(FitState& st) {
  testing::internal::CaptureStdout();
  const auto evals_before = st.n_evals;
  ncr_mvb(st);
  const auto evals = st.n_evals - evals_before;
  testing::internal::GetCapturedStdout();
  return evals;
}

}  // namespace

TEST(Gaussj, InvertsWellConditionedMatricesOfEverySize) {
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int n = 1; n <= 12; ++n) {
    SCOPED_TRACE(n);
    std::vector<double> a(n * n);
    for (auto& x : a) x = u(gen);
    for (int i = 0; i < n; ++i) a[i * n + i] += n;  // diagonally dominant
    std::vector<double> inv = a;
    gaussj(inv, n);
    auto id = matmul(a, inv, n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) EXPECT_NEAR(id[i * n + j], i == j ? 1.0 : 0.0, tol_inverse);
  }
}

TEST(Gaussj, PivotsPastAZeroDiagonalAndUndoesTheColumnSwaps) {
  // Inverse of [[0, 2], [4, 1]] is [[-1/8, 1/4], [1/2, 0]].
  std::vector<double> a{0, 2, 4, 1};
  gaussj(a, 2);
  EXPECT_NEAR(a[0], -0.125, tol_inverse);
  EXPECT_NEAR(a[1], 0.25, tol_inverse);
  EXPECT_NEAR(a[2], 0.5, tol_inverse);
  EXPECT_NEAR(a[3], 0.0, tol_inverse);
}

TEST(Gaussj, ReportsASingularMatrixAndCarriesOn) {
  std::vector<double> a{1, 2, 2, 4};
  testing::internal::CaptureStdout();
  gaussj(a, 2);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("pause 2 in GAUSSJ - Singular matrix \n"), std::string::npos);
}

TEST(MatrixAccess, OutOfRangeIsReportedSkippedAndReadsZero) {
  std::vector<double> m(4, 7.0);
  testing::internal::CaptureStdout();
  push_2d_element(m, 2, 3, 1, 1.0);
  double v = pop_2d_element(m, 2, 1, 3);
  push_2d_matrix_element(m, 2, 0, 1, 1.0);
  double w = pop_2d_matrix_element(m, 2, 2, 5);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(v, 0.0);
  EXPECT_EQ(w, 0.0);
  EXPECT_EQ(m, std::vector<double>(4, 7.0));
  EXPECT_EQ(out,
            "fatal memory implementation error : \n"
            "trying to push 2d matrix element outside allocated memory area \n"
            "fatal memory implementation error : \n"
            "trying to pop 2d matrix element outside allocated memory area \n"
            "fatal memory implementation error : \n"
            "trying to push 2d matrix matrix_element outside allocated memory area \n"
            "fatal memory implementation error : \n"
            "trying to pop 2d matrix matrix_element outside allocated memory area \n");
  push_2d_element(m, 2, 2, 1, 5.0);
  EXPECT_EQ(m[2], 5.0);
  EXPECT_EQ(pop_2d_element(m, 2, 2, 1), 5.0);
}

// One free area of a Lorentzian line in absorption mode: the derivative
// spectrum is the line divided by its area, so F = sum Re(Y/A)^2 over the
// admitted points and the bound is 2 sigma / sqrt(F).
TEST(NcrMvb, SingleFreeAreaMatchesTheClosedFormBound) {
  const int n = 128;
  const fitsynth::Line line{2, 2.0, 40.0, 0.0, 0.0, 3.0};
  FitState st = make_state(n, {line}, 0.01);
  st.fixpar[0].link = 0;
  st.complex = 0;
  std::fill(st.wre.begin(), st.wre.end(), 0.0);
  std::fill(st.wim.begin(), st.wim.end(), 0.0);
  for (int k = 20; k <= 70; ++k) st.wre[k] = st.wim[k] = 1.0;
  auto y = fitsynth::spectrum(n, {line});
  double F = 0;
  for (int k = 20; k <= 70; ++k) F += std::pow(y[k].real() / line.area, 2);

  testing::internal::CaptureStdout();
  ncr_mvb(st);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NEAR(st.errpar[0], 2 * 0.01 / std::sqrt(F), tol_bound * st.errpar[0]);
  for (int j = 1; j < 5; ++j) EXPECT_EQ(st.errpar[j], 0.0);
  EXPECT_EQ(st.nfitted, 1);
  EXPECT_EQ(out,
            "calculating errors for absorption channal case ...\n"
            "number of parameters fitted                 :     1\n");
}

// Area and frequency free in complex mode: the 2 x 2 Fisher matrix from
// closed-form derivatives (frequency by a central difference of the closed
// form), inverted by hand.
TEST(NcrMvb, TwoCorrelatedParametersMatchTheHandInvertedFisherMatrix) {
  const int n = 128;
  const fitsynth::Line line{3, 1.5, 50.3, 1.2, 30.0, 2.0};
  FitState st = make_state(n, {line}, 0.02);
  st.fixpar[0].link = 0;
  st.fixpar[1].link = 0;
  const auto [faa, fff, det] = area_freq_fisher(n, line, 1e-4);
  const auto evals = quiet_ncr_mvb(st);
  EXPECT_NEAR(st.errpar[0], 2 * 0.02 * std::sqrt(fff / det), 1e-4 * st.errpar[0]);
  EXPECT_NEAR(st.errpar[1], 2 * 0.02 * std::sqrt(faa / det), 1e-4 * st.errpar[1]);
  // Each derivative spectrum is made once, against one unperturbed model:
  // one evaluation per free parameter and one more, not four per element.
  EXPECT_EQ(evals, 2 + 1);
}

TEST(NcrMvb, CostGrowsLinearlyWithTheFreeParameters) {
  const int n = 64;
  FitState st = make_state(n, {{3, 1.0, 20.0, 1.0, 10.0, 2.0}, {3, 0.5, 40.0, 1.5, 0.0, 3.0}}, 0.01);
  for (int i = 0; i < 10; ++i) st.fixpar[i].link = 0;
  testing::internal::CaptureStdout();
  const auto before = st.n_evals;
  ncr_mvb(st);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(st.n_evals - before, 10 + 1);
  EXPECT_EQ(st.nfitted, 10);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(std::isfinite(st.errpar[i]) && st.errpar[i] > 0) << i;
}

// Magnitude and power mode use the real channel alone, like absorption.
TEST(NcrMvb, MagnitudeAndPowerModeGiveTheAbsorptionBounds) {
  std::vector<double> bounds[5];
  for (int mode : {0, 1, 3, 4}) {
    FitState st = make_state(64, {{3, 1.0, 20.0, 1.0, 25.0, 2.0}}, 0.01);
    for (int i = 0; i < 5; ++i) st.fixpar[i].link = 0;
    st.complex = mode;
    testing::internal::CaptureStdout();
    ncr_mvb(st);
    testing::internal::GetCapturedStdout();
    bounds[mode] = st.errpar;
  }
  EXPECT_EQ(bounds[3], bounds[0]);
  EXPECT_EQ(bounds[4], bounds[0]);
  EXPECT_NE(bounds[1], bounds[0]);
}

// Line 2 follows line 1 in every parameter with twice its area: twice the
// area bound, the same other bounds; fixed parameters get 0.
TEST(NcrMvb, TiedLineInheritsItsMastersBoundsAndAreaRatio) {
  FitState st = make_state(64, {{2, 1.0, 20.0, 0.0, 0.0, 2.0}, {2, 2.0, 30.0, 0.0, 0.0, 2.0}}, 0.01);
  st.fixpar[0].link = 0;
  st.fixpar[1].link = 0;
  for (int j = 0; j < 5; ++j) st.fixpar[par_index(2, j)].link = 1;
  testing::internal::CaptureStdout();
  ncr_mvb(st);
  testing::internal::GetCapturedStdout();
  EXPECT_GT(st.errpar[0], 0.0);
  EXPECT_DOUBLE_EQ(st.errpar[5], 2.0 * st.errpar[0]);
  EXPECT_EQ(st.errpar[6], st.errpar[1]);
  for (int j : {2, 3, 4}) {
    EXPECT_EQ(st.errpar[j], 0.0);
    EXPECT_EQ(st.errpar[5 + j], 0.0);
  }
  EXPECT_EQ(st.nfitted, 2);
}

// A master of area 0 gives its dependant no ratio: bound 0, not a NaN.
TEST(NcrMvb, TiedAreaOfAMasterWithAreaZeroGetsBoundZero) {
  FitState st = make_state(64, {{2, 0.0, 20.0, 0.0, 0.0, 2.0}, {2, 0.0, 30.0, 0.0, 0.0, 2.0}}, 0.01);
  st.fixpar[0].link = 0;
  st.fixpar[5].link = 1;
  testing::internal::CaptureStdout();
  ncr_mvb(st);
  testing::internal::GetCapturedStdout();
  EXPECT_GT(st.errpar[0], 0.0);
  EXPECT_EQ(st.errpar[5], 0.0);
}

TEST(NcrMvb, NoFreeParameterGivesZeroBoundsAndCountZero) {
  FitState st = make_state(64, {{2, 1.0, 20.0, 0.0, 0.0, 2.0}}, 0.01);
  st.complex = -1;
  testing::internal::CaptureStdout();
  ncr_mvb(st);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "number of parameters fitted                 :     0\n");
  for (int j = 0; j < 5; ++j) EXPECT_EQ(st.errpar[j], 0.0);
  EXPECT_EQ(st.nfitted, 0);
}

// Two identical lines with free areas have identical rows: the inversion
// says so and the run goes on; par is untouched.
TEST(NcrMvb, IdenticalLinesReportASingularMatrixAndLeaveParAlone) {
  FitState st = make_state(64, {{2, 1.0, 20.0, 0.0, 0.0, 2.0}, {2, 1.0, 20.0, 0.0, 0.0, 2.0}}, 0.01);
  st.fixpar[0].link = 0;
  st.fixpar[5].link = 0;
  const auto par = st.par;
  testing::internal::CaptureStdout();
  ncr_mvb(st);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Singular matrix"), std::string::npos);
  EXPECT_EQ(st.par, par);
}

TEST(FNewComplexSelect, ZeroParameterIsSteppedToOneTenMillionthAndParIsRestored) {
  const int n = 64;
  const fitsynth::Line line{2, 1.0, 20.0, 0.0, 0.0, 2.0};
  FitState st = make_state(n, {line}, 0.01);
  const auto par = st.par;
  std::vector<double> dre, dim;
  f_new_complex_select(st, 3, dre, dim);  // phase 0 degrees
  EXPECT_EQ(st.par, par);
  // d/dp0 of the spectrum is i pi / 180 times the spectrum.
  auto y = fitsynth::spectrum(n, {line});
  for (int k = 0; k < n; ++k) {
    std::complex<double> want = std::complex<double>(0, fitsynth::pi / 180.0) * y[k];
    EXPECT_NEAR(dre[k], want.real(), 1e-6 + 1e-5 * std::abs(want));
    EXPECT_NEAR(dim[k], want.imag(), 1e-6 + 1e-5 * std::abs(want));
  }
}

namespace {

// Bounds of ncr_mvb on st, with its printed output.
std::string bounds_of(FitState& st) {
  testing::internal::CaptureStdout();
  ncr_mvb(st);
  return testing::internal::GetCapturedStdout();
}

}  // namespace

// The Gaussian width of a Lorentzian line does not enter the model: its row
// of the Fisher matrix is zero. Its bound is not determined, and every other
// bound is that of the same fit with the width fixed, bit for bit; a
// parameter tied to it inherits "not determined".
TEST(NcrMvb, InsensitiveParameterIsNamedAndTheOthersAreTheBoundsWithItFixed) {
  const std::vector<fitsynth::Line> lines{{2, 1.0, 20.0, 0.0, 10.0, 2.0}, {2, 0.6, 41.0, 0.0, 0.0, 2.5}};
  const int g = par_index(1, off::gwidth), g2 = par_index(2, off::gwidth);
  auto state = [&](bool width_free) {
    FitState st = make_state(64, lines, 0.01);
    for (int i = 0; i < 10; ++i) st.fixpar[i].link = 0;
    st.fixpar[g].link = width_free ? 0 : 1;
    st.fixpar[g2].link = 1;  // follows line 1's width
    return st;
  };
  FitState with_width = state(true), fixed_width = state(false);
  const std::string out = bounds_of(with_width);
  bounds_of(fixed_width);
  EXPECT_TRUE(std::isnan(with_width.errpar[g]));
  EXPECT_TRUE(std::isnan(with_width.errpar[g2]));
  for (int i = 0; i < 10; ++i) {
    if (i == g || i == g2) continue;
    EXPECT_EQ(with_width.errpar[i], fixed_width.errpar[i]) << i;
    EXPECT_TRUE(std::isfinite(with_width.errpar[i]) && with_width.errpar[i] > 0) << i;
  }
  const std::string warning =
      "bounds : the Gaussian width of line 1 (parameter 2) is not determined (the fitted points do not depend "
      "on it) : its bound is left out, the other bounds are computed without it";
  EXPECT_NE(out.find("warning : " + warning + "\n"), std::string::npos) << out;
  EXPECT_EQ(with_width.warnings, std::vector<std::string>{warning});
  EXPECT_EQ(with_width.bound_note[g], "not determined: the fitted points do not depend on it");
  EXPECT_EQ(with_width.bound_note[g2],
            "not determined: it follows the Gaussian width of line 1 (parameter 2), whose bound is not determined");
  for (int i = 0; i < 10; ++i) {
    if (i == g || i == g2) continue;
    EXPECT_EQ(with_width.bound_note[i], "") << i;
  }
  EXPECT_TRUE(fixed_width.warnings.empty());
  EXPECT_EQ(with_width.nfitted, 9);  // still every free parameter of the prior knowledge
}

// Two lines of one shape whose areas are both free: the matrix is singular
// (two equal rows) or, 1e-6 points apart, too ill-conditioned for its
// inverse to mean anything. The second area is named with the first as
// its partner; the first gets the bound it has with the second fixed.
TEST(NcrMvb, IndistinguishableParametersNameTheirPartnerAndKeepTheOtherBounds) {
  for (double apart : {0.0, 1e-6}) {
    SCOPED_TRACE(apart);
    const std::vector<fitsynth::Line> lines{{2, 1.0, 20.0, 0.0, 0.0, 2.0}, {2, 1.0, 20.0 + apart, 0.0, 0.0, 2.0}};
    FitState both = make_state(64, lines, 0.01);
    both.fixpar[0].link = 0;
    both.fixpar[1].link = 0;
    both.fixpar[5].link = 0;
    FitState one = make_state(64, lines, 0.01);
    one.fixpar[0].link = 0;
    one.fixpar[1].link = 0;
    bounds_of(both);
    bounds_of(one);
    EXPECT_TRUE(std::isnan(both.errpar[5]));
    EXPECT_EQ(both.errpar[0], one.errpar[0]);
    EXPECT_EQ(both.errpar[1], one.errpar[1]);
    ASSERT_EQ(both.warnings.size(), 1u);
    EXPECT_EQ(both.warnings[0],
              "bounds : the area of line 2 (parameter 5) is not determined (it cannot be told apart from the area "
              "of line 1 (parameter 0)) : its bound is left out, the other bounds are computed without it");
  }
}

// A frequency near 0 (the line at the spectrum's first point) is stepped by
// 1e-7 like a frequency at 0: a step relative to its value would be lost
// in the model and give a zero derivative. The derivative matches a
// central difference of the closed-form spectrum.
TEST(FNewComplexSelect, FrequencyNearZeroGetsTheDerivativeOfTheClosedForm) {
  const int n = 64;
  for (double f : {1e-7, 3e-6, -2e-6}) {
    SCOPED_TRACE(f);
    const fitsynth::Line line{2, 1.0, f, 0.0, 0.0, 2.0};
    FitState st = make_state(n, {line}, 0.01);
    const auto par = st.par;
    std::vector<double> dre, dim;
    f_new_complex_select(st, 1, dre, dim);
    EXPECT_EQ(st.par, par);
    fitsynth::Line up = line, down = line;
    up.freq += 1e-4;
    down.freq -= 1e-4;
    const auto yu = fitsynth::spectrum(n, {up});
    const auto yd = fitsynth::spectrum(n, {down});
    double norm = 0;
    for (int k = 0; k < n; ++k) norm = std::max(norm, std::abs((yu[k] - yd[k]) / 2e-4));
    ASSERT_GT(norm, 0.0);
    for (int k = 0; k < n; ++k) {
      const std::complex<double> want = (yu[k] - yd[k]) / 2e-4;
      EXPECT_NEAR(dre[k], want.real(), 1e-4 * norm) << k;
      EXPECT_NEAR(dim[k], want.imag(), 1e-4 * norm) << k;
    }
  }
}

// After a Levenberg-Marquardt last step the derivative spectra are the
// analytic Jacobian's: the bounds match the closed form to rounding, for
// one model evaluation whatever the number of free parameters.
TEST(NcrMvb, AfterALevenbergMarquardtStepTheAnalyticBoundsMatchTheClosedForm) {
  const int n = 128;
  const fitsynth::Line line{3, 1.5, 50.3, 1.2, 30.0, 2.0};
  FitState st = make_state(n, {line}, 0.02);
  st.n_fit_strat_steps = 1;
  st.min_method[1] = 3;
  st.fixpar[0].link = 0;
  st.fixpar[1].link = 0;
  const auto [faa, fff, det] = area_freq_fisher(n, line, 1e-5);
  const auto evals = quiet_ncr_mvb(st);
  EXPECT_NEAR(st.errpar[0], 2 * 0.02 * std::sqrt(fff / det), 1e-8 * st.errpar[0]);
  EXPECT_NEAR(st.errpar[1], 2 * 0.02 * std::sqrt(faa / det), 1e-8 * st.errpar[1]);
  EXPECT_EQ(evals, 1);
}
