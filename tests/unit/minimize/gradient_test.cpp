// The forward-difference gradient against closed-form derivatives, its
// zero components, its restore of the state, its report, and the fit
// quality number.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/fit_state.h"
#include "minimize/gradient.h"
#include "minimize_fixture.h"
#include "model/lineshape.h"
#include "model/objective.h"

using minfix::captured;
using minfix::count_of;
using minfix::Line;

namespace {

// The gradient tests build a state with the fixture, evaluate fnc at p, and hand that value with
// the same p to dfnc, which fills grad by probing one parameter at a time. The order matters: fnc
// leaves the model of p in st.yre and st.yim, and the closed form reads it from there. The growth
// of st.n_evals across dfnc counts the probes, since dfnc takes the base value from its caller.
// Lines own five consecutive parameters (area, frequency, Gaussian width, phase, Lorentzian
// width), and line-shape coefficients follow from npar on. The last test calls the quality
// function directly on arrays filled by hand.
constexpr double pi = 3.14159265358979323846;

// Closed-form derivatives of the complex-mode sum of squares of a model
// made of one line y(A, p0) = A u exp(i pi p0 / 180): with r = x - y,
// dS/dA = -2 sum Re(conj(r) y / A) and dS/dp0 = -2 sum Re(conj(r) i y) pi/180.
struct Closed {
  double dA = 0, dphase = 0, scale_A = 0, scale_phase = 0;
};

// Needs the model at area A already in st.yre and st.yim, so call it after fnc and before anything
// changes the model. A must not be 0, and the weights are not read, so the result holds for unit
// weights.
Closed closed_form(const FitState& st, double A) {
  Closed c;
  for (int k = 0; k < st.ap; ++k) {
    const double rr = st.xre[k] - st.yre[k], ri = st.xim[k] - st.yim[k];
    // y is proportional to A, so y / A is its derivative by the area.
    const double ur = st.yre[k] / A, ui = st.yim[k] / A;
    // Multiplying by i turns (re, im) into (-im, re); the factor pi / 180 is there because the
    // phase is in degrees.
    const double dyr = -st.yim[k] * pi / 180.0, dyi = st.yre[k] * pi / 180.0;
    c.dA += -2.0 * (rr * ur + ri * ui);
    c.dphase += -2.0 * (rr * dyr + ri * dyi);
    // The sum of squared derivatives is half the second derivative of S by the area, so a forward
    // step h is off by this sum times h. The caller builds its tolerance from it.
    c.scale_A += ur * ur + ui * ui;
    c.scale_phase += dyr * dyr + dyi * dyi;
  }
  return c;
}

}  // namespace

TEST(MinimizeGradient, AreaAndPhaseComponentsMatchTheClosedFormDerivatives) {
  struct Case {
    double A, p0;
  };
  // a zero phase is probed at 1e-7; a negative area in the negative direction
  const Case cases[] = {{0.7, 0.0}, {0.7, 25.0}, {-0.5, -20.0}, {1.3, 5.0e-8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.A << " " << c.p0);
    FitState st;
    minfix::setup_state(st, 128, {{2, 1.0, 30.0, 0.0, 0.0, 3.0}});
    // The measured data are made before the area and phase move to the case's values; otherwise
    // the residual and both derivatives would be 0.
    minfix::set_measured(st, st.par);
    st.par[0] = c.A;
    st.par[3] = c.p0;
    st.amp_fit = st.phase_fit = 1;
    std::vector<double> p = st.par;
    const double fp = fnc(st, p);
    const Closed want = closed_form(st, c.A);
    // The start value 99 shows that dfnc writes the zero components itself and doesn't just leave
    // them alone.
    std::vector<double> grad(p.size(), 99.0);
    const std::int64_t evals = st.n_evals;
    dfnc(st, fp, p, grad);
    EXPECT_EQ(st.n_evals - evals, 2);
    // forward differences are off by half the second derivative times the step
    EXPECT_NEAR(grad[0], want.dA, 1e-5 * std::fabs(want.dA) + 2.0 * want.scale_A * 1e-6);
    // The absolute term is needed: for A = 0.7 and phase 0 the residual is 0.3 u, at right angles
    // to i y, so the true derivative is 0 and a relative tolerance alone would vanish.
    EXPECT_NEAR(grad[3], want.dphase, 1e-5 * std::fabs(want.dphase) + 2.0 * want.scale_phase * 1e-5);
    EXPECT_EQ(grad[1], 0.0);
    EXPECT_EQ(grad[2], 0.0);
    EXPECT_EQ(grad[4], 0.0);
  }
}

TEST(MinimizeGradient, FrequencyComponentMatchesACentralDifferenceForPositiveAndNegativeFrequencies) {
  for (double f : {37.0, -10.0}) {
    SCOPED_TRACE(f);
    FitState st;
    minfix::setup_state(st, 128, {{3, 1.0, f, 2.0, 0.0, 2.0}});
    minfix::set_measured(st, st.par);
    // The offset of 0.8 keeps the derivative away from 0, which the purely relative tolerance
    // below depends on.
    st.par[1] = f + 0.8;
    // the interval test reads the reference value, which must lie in the spectrum
    st.fixpar[1].value = 64.0;
    st.freq_fit = 1;
    std::vector<double> p = st.par;
    const double fp = fnc(st, p);
    // A central difference has an error of order h squared, so it can serve as the reference for a
    // forward difference.
    const double h = 1e-4;
    std::vector<double> q = p;
    q[1] = p[1] + h;
    const double fplus = fnc(st, q);
    q[1] = p[1] - h;
    const double fminus = fnc(st, q);
    const double want = (fplus - fminus) / (2 * h);
    // The two probes left the model at p - h; evaluating at p again restores the state that
    // belongs to fp.
    fnc(st, p);
    std::vector<double> grad(p.size());
    dfnc(st, fp, p, grad);
    EXPECT_NEAR(grad[1], want, 1e-3 * std::fabs(want));
  }
}

TEST(MinimizeGradient, FixedTiedSwitchedOffAndOutsideLinesGetExactZerosAndCostNothing) {
  FitState st;
  minfix::setup_state(st, 128,
                      {{2, 1.0, 20.0, 0.0, 0.0, 3.0},    // 1 Lorentzian, free
                       {1, 0.8, 50.0, 3.0, 10.0, 0.0},   // 2 Gaussian: area fixed, frequency tied to 1
                       {3, 0.6, 80.0, 2.0, 0.0, 2.0},    // 3 Voigt, free
                       {2, 0.5, 60.0, 0.0, 0.0, 2.5},    // 4 reference frequency on a half weight
                       {2, 0.5, 40.0, 0.0, 0.0, 2.5}});  // 5 reference frequency below the spectrum
  // The measured data differ from the start in all areas and in one frequency, so that a free
  // parameter has a gradient clearly different from 0.
  std::vector<double> truth = st.par;
  for (int i = 1; i <= 5; ++i) truth[par_index(i, off::area)] *= 1.2;
  truth[par_index(3, off::freq)] += 0.5;
  minfix::set_measured(st, truth);
  // A link equal to the line's own number fixes the parameter, another line's number ties it to
  // that line, and 0 leaves it free.
  st.fixpar[par_index(2, off::area)].link = 2;
  st.fixpar[par_index(2, off::freq)].link = 1;
  st.fixpar[par_index(4, off::freq)].value = 100.0;  // the reference value decides, not par
  st.wre[100] = 0.5;
  st.fixpar[par_index(5, off::freq)].value = -3.0;
  st.amp_fit = st.freq_fit = st.width_fit = st.phase_fit = st.voigt_fit = 1;

  std::vector<double> p = st.par;
  const double fp = fnc(st, p);
  // Copied after fnc, so these hold the model of p. The comparisons at the end are exact, so dfnc
  // must put back the same bits, not recompute them roughly.
  const std::vector<double> p_before = p, yre_before = st.yre, yim_before = st.yim;
  std::vector<double> grad(p.size(), 7.0);
  const std::int64_t evals = st.n_evals;
  dfnc(st, fp, p, grad);

  // probes: areas of 1,3,4,5; frequencies of 1,3,4,5; five Gaussian widths;
  // five phases; Lorentzian widths of 1,3,4,5 (not of the Gaussian line 2)
  EXPECT_EQ(st.n_evals - evals, 4 + 4 + 5 + 5 + 4);
  EXPECT_EQ(grad[par_index(2, off::area)], 0.0);
  EXPECT_EQ(grad[par_index(2, off::freq)], 0.0);
  EXPECT_EQ(grad[par_index(2, off::lwidth)], 0.0);
  for (int line : {4, 5})
    for (int j = 0; j < 5; ++j) EXPECT_EQ(grad[par_index(line, j)], 0.0) << line << " " << j;
  for (int j : {off::area, off::freq, off::phase, off::lwidth})
    EXPECT_NE(grad[par_index(1, j)], 0.0) << j;  // a Lorentzian line's width is probed
  for (int j = 0; j < 5; ++j) EXPECT_NE(grad[par_index(3, j)], 0.0) << j;
  EXPECT_NE(grad[par_index(2, off::gwidth)], 0.0);

  EXPECT_EQ(p, p_before);
  EXPECT_EQ(st.yre, yre_before);
  EXPECT_EQ(st.yim, yim_before);
  EXPECT_EQ(st.par_copy, p_before);
  EXPECT_EQ(st.single_line, 0);
}

TEST(MinimizeGradient, GroupSwitchOtherThanOneProbesNothing) {
  FitState st;
  minfix::setup_state(st, 64, {{2, 1.0, 20.0, 0.0, 0.0, 3.0}});
  minfix::set_measured(st, st.par);
  st.par[0] = 0.5;
  // The values 2 and -1 would pass a test for non-zero; only 1 turns a group on.
  st.amp_fit = 2;
  st.freq_fit = -1;
  std::vector<double> p = st.par;
  const double fp = fnc(st, p);
  std::vector<double> grad(p.size(), 1.0);
  const std::int64_t evals = st.n_evals;
  dfnc(st, fp, p, grad);
  EXPECT_EQ(st.n_evals, evals);
  for (double g : grad) EXPECT_EQ(g, 0.0);
}

TEST(MinimizeGradient, WithoutSpecTheGradientIsZeroAndTheReportIsStillPrinted) {
  FitState st;
  minfix::setup_state(st, 64, {{2, 1.0, 20.0, 0.0, 0.0, 3.0}});
  minfix::set_measured(st, st.par);
  st.par[0] = 0.5;
  fnc(st, st.par);
  // Cleared after fnc. The area is off by 0.5, so the zeros don't come from a perfect fit.
  st.spec = 0;
  st.amp_fit = 1;
  st.verbose = 1;
  std::vector<double> p = st.par;
  std::vector<double> grad(p.size(), 1.0);
  // The 0.25 is not the real sum; finding it in the report shows that the printed value is the
  // argument.
  const std::string out = captured([&] { dfnc(st, 0.25, p, grad); });
  for (double g : grad) EXPECT_EQ(g, 0.0);
  EXPECT_EQ(out, "sum ( absorption + dispersion ) mode fit\nscaled chi-sqr                              : 2.500000E-01\n");
}

TEST(MinimizeGradient, LineShapeCoefficientsAreProbedOnlyWhenTheirGroupIsOn) {
  for (int enable : {0, 1}) {
    SCOPED_TRACE(enable);
    FitState st;
    minfix::setup_state(st, 64, {{2, 1.0, 20.0, 0.0, 0.0, 3.0}}, 2);
    // the measured line carries a line shape with a share at index -1
    std::vector<double> truth = st.par;
    truth[st.npar] = 0.3;
    // The coefficients must be turned into the line-shape arrays before the measured data are
    // made, or the share of 0.3 would not reach them.
    ParArrayToLineShapeFunction(st.lsf_coefs, st.ap, st.npar, truth.data(), st.r_lsf.data(), st.i_lsf.data(),
                                st.lookup.data());
    minfix::set_measured(st, truth);
    st.lsf_fit_enable = enable;
    std::vector<double> p = st.par;
    const double fp = fnc(st, p);
    const std::vector<double> before = p;
    std::vector<double> grad(p.size(), 5.0);
    const std::int64_t evals = st.n_evals;
    dfnc(st, fp, p, grad);
    // The order of 2 adds four coefficients after npar, and each costs one evaluation.
    EXPECT_EQ(st.n_evals - evals, enable ? 4 : 0);
    if (enable) {
      EXPECT_LT(grad[st.npar], 0.0);  // more of the index -1 share lowers the sum
    } else {
      for (int i = st.npar; i < st.npar + 4; ++i) EXPECT_EQ(grad[i], 0.0);
    }
    EXPECT_EQ(p, before);
    EXPECT_EQ(st.single_line, 0);
  }
}

TEST(MinimizeGradient, ReportShowsTheChosenLineInItsUnitsAtVerboseTwo) {
  FitState st;
  minfix::setup_state(st, 64, {{2, 1.0, 20.0, 0.0, 0.0, 3.0}, {3, 0.7, 30.0, 1.5, 12.0, 2.0}});
  // Data equal to the model make the sum exactly 0, so the whole report can be compared as text.
  minfix::set_measured(st, st.par);
  st.Hz_pp = 2.0;
  st.verbose = 2;
  st.show_line = 2;
  std::vector<double> p = st.par;
  const double fp = fnc(st, p);
  std::vector<double> grad(p.size());
  const std::string out = captured([&] { dfnc(st, fp, p, grad); });
  const std::string want =
      "sum ( absorption + dispersion ) mode fit\n"
      "fit quality number                          : 0.000000E+00\n"
      "scaled chi-sqr                              : 0.000000E+00\n"
      "Gradient # 5 : 0.000E+00  \t| Amplitude        : 7.00000E-01  a.u.\n"
      "Gradient # 6 : 0.000E+00   \t| Frequency        : 6.00000E+01  Hz\n"
      "Gradient # 7 : 0.000E+00   \t| Gaussian width   : 1.50000E+00  i.u.\n"
      "Gradient # 8 : 0.000E+00   \t| Phase            : 1.20000E+01  degrees\n"
      "Gradient # 9 : 0.000E+00   \t| Lorentzian width : 2.00000E+00  i.u.\n";
  EXPECT_EQ(out, want);

  st.show_line = 0;
  const std::string bare = captured([&] { dfnc(st, fp, p, grad); });
  EXPECT_EQ(bare,
            "sum ( absorption + dispersion ) mode fit\n"
            "fit quality number                          : 0.000000E+00\n"
            "scaled chi-sqr                              : 0.000000E+00\n");
}

TEST(MinimizeGradient, VerboseThreeListsEveryLineParameterGradient) {
  FitState st;
  minfix::setup_state(st, 64, {{2, 1.0, 20.0, 0.0, 0.0, 3.0}}, 2);
  st.verbose = 3;
  st.show_line = 1;
  std::vector<double> p = st.par;
  const double fp = fnc(st, p);
  std::vector<double> grad(p.size());
  const std::string out = captured([&] { dfnc(st, fp, p, grad); });
  EXPECT_NE(out.find("\n\nFunction value             : "), std::string::npos);
  // The two lists differ in format: the shown line prints a space after the # sign, the full list
  // does not, which lets the searches below tell them apart.
  EXPECT_EQ(count_of(out, "Gradient #"), 5 + 5);  // five of the shown line, then npar
  EXPECT_NE(out.find("Gradient #4 : 0.000000000000E+00\n"), std::string::npos);
  EXPECT_EQ(out.find("Gradient #5 :"), std::string::npos);  // coefficients are not listed
  EXPECT_NE(out.find("fit quality number absorption              : "), std::string::npos);
}

TEST(MinimizeFitQuality, IsTheScaledRmsResidualInNoiseUnitsForEveryMode) {
  FitState st;
  st.ap = 8;
  st.xre.assign(8, 0.0);
  st.xim.assign(8, 0.0);
  st.yre.assign(8, 0.0);
  st.yim.assign(8, 0.0);
  st.wre.assign(8, 0.0);
  st.wim.assign(8, 0.0);
  for (int k = 0; k < 4; ++k) {
    st.xre[k] = 1.0;  // residual 1 on four real points
    st.xim[k] = 2.0;  // residual 2 on four imaginary points
    st.wre[k] = st.wim[k] = 1.0;
  }
  // If it were counted, this point would add 2500 to a sum of 20.
  st.xre[6] = 50.0;  // weight 0: not counted
  struct Case {
    int complex;
    const char* line;
  };
  const Case cases[] = {{0, "absorption mode fit\n"},
                        {1, "dispersion mode fit\n"},
                        {2, "sum ( absorption + dispersion ) mode fit\n"},
                        {3, "magnitude spectrum  fit \n"},
                        {4, "power spectrum fit \n"},
                        {7, "illegal complex parameter value\n"},
                        {-1, "illegal complex parameter value\n"}};
  // The real part gives 4 * 1 = 4 and the imaginary part 4 * 4 = 16, divided by 2 * 8 values
  // because both parts count: 3 * sqrt(20 / 16) / 2 = 1.677. The divisor uses the 8 points passed
  // in, including those of weight 0.
  const double want = 3.0 * std::sqrt((4.0 + 16.0) / (2.0 * 8.0)) / 2.0;
  // The mode changes only the printed line; the number is the same even for an illegal mode.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.complex);
    st.verbose = 1;
    double q = 0;
    const std::string out = captured([&] { q = print_fit_quality(st, c.complex, 8, 2.0, 3.0); });
    EXPECT_EQ(out, c.line);
    EXPECT_DOUBLE_EQ(q, want);
  }
  // Level 3 adds the number for each part alone, divided by 8 instead of 16: about 1.061 for
  // absorption and 2.121 for dispersion.
  st.verbose = 3;
  const std::string out = captured([&] { print_fit_quality(st, 2, 8, 2.0, 3.0); });
  char expect[400];
  std::snprintf(expect, sizeof expect,
                "sum ( absorption + dispersion ) mode fit\n"
                "fit quality number                          : %E\n"
                "fit quality number absorption              : %E\n"
                "fit quality number dispersion              : %E\n",
                want, 3.0 * std::sqrt(4.0 / 8.0) / 2.0, 3.0 * std::sqrt(16.0 / 8.0) / 2.0);
  EXPECT_EQ(out, expect);
  st.verbose = 0;
  // With 0 points the division gives infinity, which is returned, and verbose 0 prints nothing.
  EXPECT_EQ(captured([&] { EXPECT_TRUE(std::isinf(print_fit_quality(st, 2, 0, 2.0, 3.0))); }), "");
}
