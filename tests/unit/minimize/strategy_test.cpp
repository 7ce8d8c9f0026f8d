// The fit strategy step: current-step settings, alignment by correlation,
// choice of minimiser, and a strategy table that fits a synthetic spectrum
// from poor starting values.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "core/fit_state.h"
#include "minimize/strategy.h"
#include "minimize_fixture.h"
#include "model/objective.h"
#include "model/vector_lib.h"

using minfix::captured;
using minfix::count_of;

namespace {

using Row = std::array<int, 10>;

// Step s of the strategy table with one interval lo..hi.
void set_step(FitState& st, int s, int method, int trunc, const Row& row, int lo, int hi) {
  st.min_method[s] = method;
  st.var_ap_trunc[s] = trunc;
  // The first six entries switch the parameter groups on: area, frequency, width, phase, Voigt and
  // line shape. After them come the weighting type, the alignment switch, the iteration limit and
  // the value for complex.
  st.user_fit_strat[s] = row;
  st.n_intervals[s] = 1;
  // Intervals are counted from 1, and both ends belong to the interval. hrange is the plain
  // difference, so 20 to 60 gives 40 although 41 points are covered.
  st.hxmin[s][1] = lo;
  st.hxmax[s][1] = hi;
  st.hrange[s] = hi - lo;
}

// Two Lorentzian lines at 30 and 50 with the measured ones displaced by
// `displacement` points; a frequency unit spans frscl points.
void displaced_pair(FitState& st, double displacement, double frscl = 1.0) {
  minfix::setup_state(st, 128, {{2, 1.0, 30.0, 0.0, 0.0, 3.0}, {2, 0.7, 50.0, 0.0, 0.0, 2.0}});
  st.frscl = frscl;
  // Just this copy is displaced; par stays at 30 and 50, and the alignment has to find the
  // difference. The division turns points into frequency units.
  std::vector<double> truth = st.par;
  truth[par_index(1, off::freq)] += displacement / frscl;
  truth[par_index(2, off::freq)] += displacement / frscl;
  minfix::set_measured(st, truth);
  fnc(st, st.par);  // the model of the starting values
}

}  // namespace

TEST(MinimizeStrategyStep, AlignmentRecoversADisplacementAndMovesOnlyFrequenciesAndTheirRanges) {
  struct Case {
    int displacement;  // in points
    double frscl;
  };
  // with frscl 0.5 a shift of 5 points is 10 frequency units
  for (const Case& c : {Case{5, 1.0}, Case{0, 1.0}, Case{-3, 1.0}, Case{5, 0.5}}) {
    SCOPED_TRACE(testing::Message() << c.displacement << " " << c.frscl);
    // The step reports its shift in frequency units, while displaced_pair takes points: 5 points
    // at 0.5 points per unit make 10 units.
    const double displacement = c.displacement / c.frscl;
    FitState st;
    displaced_pair(st, c.displacement, c.frscl);
    st.fixpar[par_index(2, off::freq)].link = 1;  // tied lines move as well
    set_step(st, 1, 2, 32, Row{0, 0, 0, 0, 0, 0, 1, 1, 10, 2}, 10, 80);
    const std::vector<double> par_before = st.par;
    const std::vector<FixPar> fix_before = st.fixpar;
    const std::vector<double> wre_before = st.wre;
    // The expected spectrum is prepared separately, by truncating the full copies to the step's 32
    // points. The step must leave the measured spectrum in that state besides moving the
    // frequencies.
    std::vector<double> want_re = st.xre_copy, want_im = st.xim_copy;
    Truncate_Spectrum(st.ap, 32, want_re.data(), want_im.data(), st.lookup.data());
    const std::int64_t evals = st.n_evals;

    Fit_Strategy_Step(st, 2, 32, 1, st.user_fit_strat[1]);

    for (int i = 0; i < st.npar; ++i) {
      SCOPED_TRACE(i);
      const bool freq = i % 5 == off::freq;
      // Exact equality is intended: a shift found on whole points is added once, and a
      // displacement of 0 must leave the values untouched.
      EXPECT_EQ(st.par[i], par_before[i] + (freq ? displacement : 0.0));
      // Both bounds move with the frequency, so its place within the range is kept and a later
      // range check still holds.
      EXPECT_EQ(st.fixpar[i].min_value, fix_before[i].min_value + (freq ? displacement : 0.0));
      EXPECT_EQ(st.fixpar[i].max_value, fix_before[i].max_value + (freq ? displacement : 0.0));
      // The stored value stays where it was although the parameter and its bounds have moved.
      EXPECT_EQ(st.fixpar[i].value, fix_before[i].value);
    }
    // no minimiser and no weighting spectrum with all groups off
    EXPECT_EQ(st.n_evals, evals);
    EXPECT_EQ(st.wre, wre_before);
    for (int k = 0; k < st.ap; ++k) {
      EXPECT_NEAR(st.xre[k], want_re[k], 1e-12);
      EXPECT_NEAR(st.xim[k], want_im[k], 1e-12);
    }
    EXPECT_EQ(st.td_ap_trunc, 32);
  }
}

TEST(MinimizeStrategyStep, AlignmentWithNothingToCorrelateAppliesNoShift) {
  for (int verbose : {1, 2}) {
    SCOPED_TRACE(verbose);
    FitState st;
    displaced_pair(st, 5);
    st.verbose = verbose;
    st.n_intervals[1] = 0;  // empty mask
    const std::vector<double> before = st.par;
    // The lines are displaced by 5 points, so with a proper interval a shift would be found. With
    // the empty mask nothing can be compared, and the start must be kept rather than moved by an
    // arbitrary amount.
    const std::string out = captured([&] { Fit_Strategy_Step(st, 2, 128, 1, Row{0, 0, 0, 0, 0, 0, 1, 1, 10, 2}); });
    EXPECT_EQ(st.par, before);
    EXPECT_EQ(out.find("no correlation") != std::string::npos, verbose > 1);
  }
}

TEST(MinimizeStrategyStep, StepWithNothingSwitchedOnOnlySetsTheCurrentStep) {
  FitState st;
  displaced_pair(st, 5);
  st.verbose = 2;
  // Weighting type 7, 33 iterations and complex 4 are distinct numbers, so the checks below show
  // that each entry of the row reaches its own field.
  set_step(st, 1, 2, 64, Row{0, 0, 0, 0, 0, 0, 7, 0, 33, 4}, 10, 80);
  const std::vector<double> par = st.par, xre = st.xre, wre = st.wre;
  const std::string out = captured([&] { Fit_Strategy_Step(st, 2, 64, 1, st.user_fit_strat[1]); });
  // The whole output is compared, so the fit step banner must not appear.
  EXPECT_EQ(out, "weighting_type = 7\n");
  EXPECT_EQ(st.par, par);
  // The truncation length becomes 64 while the spectrum itself stays as it was, unlike in a step
  // with alignment.
  EXPECT_EQ(st.xre, xre);
  EXPECT_EQ(st.wre, wre);
  EXPECT_EQ(st.td_ap_trunc, 64);
  EXPECT_EQ(st.weighting_type, 7);
  EXPECT_EQ(st.itmax, 33);
  EXPECT_EQ(st.complex, 4);
  EXPECT_EQ(st.convolute, 0);
}

TEST(MinimizeStrategyStep, HugeGroupSwitchesCountAsSwitchedOn) {
  // Switches straight from a control file: summed in 32 bits these three
  // would wrap around to 0 and the step would be skipped.
  FitState st;
  displaced_pair(st, 0);
  st.verbose = 2;
  // Twice 2147483647 plus 2 is 4294967296, exactly 2 to the power 32, which leaves 0 in 32 bits.
  set_step(st, 1, 2, 128, Row{2147483647, 2147483647, 2, 0, 0, 0, 1, 0, 1, 2}, 10, 80);
  const std::string out = captured([&] { Fit_Strategy_Step(st, 2, 128, 1, st.user_fit_strat[1]); });
  EXPECT_NE(out.find("\nStarting next fit step ... \n\n"), std::string::npos) << out;
}

TEST(MinimizeStrategyStep, GradientStepsLeaveTheLineShapeCoefficientsAloneWhenTheirGroupIsOff) {
  for (int method : {2, 3}) {
    SCOPED_TRACE(method);
    FitState st;
    minfix::setup_state(st, 64, {{2, 1.0, 20.0, 0.0, 0.0, 3.0}}, 4);
    std::vector<double> truth = st.par;
    truth[par_index(1, off::area)] = 1.4;
    minfix::set_measured(st, truth);
    st.par[st.npar + 1] = 0.05;  // a coefficient that the objective renormalises
    // Evaluated once before the snapshot, so the renormalising has already happened and a
    // difference found later comes from the fit step.
    fnc(st, st.par);
    const std::vector<double> coefs(st.par.begin() + st.npar, st.par.end());
    st.verbose = 2;
    // Just the area group is on, which also leaves the Levenberg-Marquardt step with a single free
    // parameter.
    set_step(st, 1, method, 64, Row{1, 0, 0, 0, 0, 0, 1, 0, 20, 2}, 0, 63);
    const std::string out = captured([&] { Fit_Strategy_Step(st, method, 64, 1, st.user_fit_strat[1]); });
    EXPECT_EQ(std::vector<double>(st.par.begin() + st.npar, st.par.end()), coefs);
    EXPECT_NE(out.find("\nStarting next fit step ... \n\n"
                       "amplitude fit :   yes \nfrequency fit :   no  \nwidth     fit :   no  \n"
                       "phase     fit :   no  \nvoigt     fit :   no  \n\n"),
              std::string::npos);
    // Algorithm 3 is the Levenberg-Marquardt step, which moves only the area.
    if (method == 2)
      EXPECT_NE(out.find("\nfrprmn iteration step 1 of maximum 20 allowed steps \n"), std::string::npos);
    else
      EXPECT_NE(out.find("\nLevenberg-Marquardt step 1 : 1 free parameters"), std::string::npos) << out;
    EXPECT_NE(out.find("\nFit step performed no line shape function \n\n"), std::string::npos);
    // Shows that the minimiser really ran: the area starts at 1.0 and the measured one is 1.4.
    // Without this, unchanged coefficients would prove nothing.
    EXPECT_NE(st.par[0], 1.0);
  }
}

TEST(MinimizeStrategyStep, RandomStepDrawsTrialsByTheNumberOfLinesAndParameters) {
  struct Case {
    int lines, coefs, lsf_group, want_n;
    const char* banner;
  };
  // Integer divisions throughout. Three lines have 15 parameters: 50 / 3 = 16 plus 45 / 2 = 22
  // makes 38 trials. With the line shape group on, the two coefficients count as well and the
  // first term is dropped: 3 * 7 / 2 = 10.
  const Case cases[] = {{3, 0, 0, 50 / 3 + (3 * 15) / 2, "Performing random fit step ... \n"},
                        {1, 2, 1, (3 * (5 + 2)) / 2, "\nStarting next random fit step ... \n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    std::vector<minfix::Line> lines;
    for (int i = 0; i < c.lines; ++i) lines.push_back({2, 1.0, 15.0 + 15.0 * i, 0.0, 0.0, 3.0});
    FitState st;
    minfix::setup_state(st, 64, lines, c.coefs);
    minfix::set_measured(st, st.par);
    // Moves the start off the truth; with a perfect fit the search would end at its first value.
    st.par[0] = 0.8;
    st.verbose = 0;
    set_step(st, 1, 1, 64, Row{1, 0, 0, 0, 0, c.lsf_group, 1, 0, 1, 2}, 0, 63);
    const std::string out = captured([&] { Fit_Strategy_Step(st, 1, 64, 1, st.user_fit_strat[1]); });
    EXPECT_NE(out.find(c.banner), std::string::npos);
    char want[64];
    std::snprintf(want, sizeof want, "InitRandomSearch N         = %d \n", c.want_n);
    EXPECT_NE(out.find(want), std::string::npos) << want;
    EXPECT_EQ(out.find("Fit step performed"), std::string::npos);  // verbose 0
  }
}

TEST(MinimizeStrategyStep, RandomStepWithoutLinesOrPatternsIsSkipped) {
  FitState st;
  minfix::setup_state(st, 64, {});
  st.verbose = 1;
  // The trial count contains a division by the number of lines, which is 0 here, so the step has
  // to be left before that count is formed. The banner is still printed first.
  const std::string out = captured([&] { Fit_Strategy_Step(st, 1, 64, 1, Row{1, 1, 0, 0, 0, 0, 1, 0, 3, 2}); });
  EXPECT_NE(out.find("Performing random fit step ... \n"), std::string::npos);
  EXPECT_NE(out.find("Random fit step skipped"), std::string::npos);
  EXPECT_EQ(out.find("InitRandomSearch"), std::string::npos);
}

TEST(MinimizeStrategyStep, LineShapeGroupOnWithoutCoefficientsRunsNoMinimiser) {
  FitState st;
  displaced_pair(st, 2);
  st.verbose = 2;
  // Area and frequency are on as well, yet the missing coefficients keep the whole step from
  // minimising.
  set_step(st, 1, 2, 128, Row{1, 1, 0, 0, 0, 1, 1, 0, 10, 2}, 20, 60);
  const std::vector<double> par = st.par;
  const std::int64_t evals = st.n_evals;
  const std::string out = captured([&] { Fit_Strategy_Step(st, 2, 128, 1, st.user_fit_strat[1]); });
  EXPECT_EQ(st.par, par);
  // Not one objective evaluation may happen, so unchanged parameters cannot be the result of a fit
  // that found no improvement.
  EXPECT_EQ(st.n_evals, evals);
  // a step that minimises nothing says so, so that starting values are not
  // taken for a fit
  EXPECT_EQ(out,
            "weighting_type = 1\n"
            "warning : fit step 1 performed no minimization : line shape function fit switched on (1) "
            "without line shape coefficients (0) \n");
  // the weighting spectrum of the step is built all the same
  EXPECT_EQ(st.wre[19], 0.0);
  // Both ends of the interval 20 to 60 carry weight 1, and the points just outside carry 0.
  EXPECT_EQ(st.wre[20], 1.0);
  EXPECT_EQ(st.wre[60], 1.0);
  EXPECT_EQ(st.wre[61], 0.0);
}

TEST(MinimizeStrategyStep, StrategyTableFitsASyntheticSpectrumFromPoorStartingValues) {
  // random search over areas and frequencies, then conjugate gradients on a
  // truncated spectrum, then on the full one with the widths free as well
  FitState st;
  minfix::setup_state(st, 128, {{2, 1.0, 40.0, 0.0, 0.0, 3.0}, {3, 0.6, 70.0, 2.0, 0.0, 2.0}});
  const std::vector<double> truth = st.par;
  minfix::set_measured(st, truth);
  // Five values for each line, in the order area, frequency, Gaussian width, phase, Lorentzian
  // width.
  const double start[] = {0.5, 43.0, 0.0, 0.0, 4.5, 1.0, 66.5, 3.0, 0.0, 1.0};
  for (int i = 0; i < 10; ++i) st.par[i] = start[i];
  for (int i = 1; i <= 2; ++i) {
    FixPar& a = st.fixpar[par_index(i, off::area)];
    a.min_value = 0.1;
    a.max_value = 2.0;
    FixPar& f = st.fixpar[par_index(i, off::freq)];
    // value still holds the true frequency, so the ranges are 34 to 46 and 64 to 76, and the
    // starts 43 and 66.5 lie inside, as the random step requires.
    f.min_value = f.value - 6.0;
    f.max_value = f.value + 6.0;
  }
  st.n_fit_strat_steps = 3;
  set_step(st, 1, 1, 128, Row{1, 1, 0, 0, 0, 0, 1, 0, 3, 2}, 20, 100);
  set_step(st, 2, 2, 48, Row{1, 1, 1, 0, 1, 0, 1, 0, 60, 2}, 20, 100);
  set_step(st, 3, 2, 128, Row{1, 1, 1, 1, 1, 0, 1, 0, 200, 2}, 0, 127);
  st.ftol = 1e-12;

  const double f_start = fnc(st, st.par);
  // The loop below truncates for step s + 1 after step s, so after step 3 it reads entry 4.
  // Repeating the last length keeps that read defined and the spectrum at full length.
  st.var_ap_trunc[st.n_fit_strat_steps + 1] = st.var_ap_trunc[st.n_fit_strat_steps];
  // Step 1 needs its truncation before the loop, because the loop prepares just the step that
  // follows.
  Truncate_Spectrum(st.ap, st.var_ap_trunc[1], st.xre.data(), st.xim.data(), st.lookup.data());
  std::string out;
  for (int s = 1; s <= st.n_fit_strat_steps; ++s) {
    st.h_cur_range = st.hrange[s];
    out += captured([&] { Fit_Strategy_Step(st, st.min_method[s], st.var_ap_trunc[s], s, st.user_fit_strat[s]); });
    // Truncation discards data, so the next one has to start from the full copies: a spectrum cut
    // to 48 points could not be brought back to the 128 of step 3.
    st.xre = st.xre_copy;
    st.xim = st.xim_copy;
    Truncate_Spectrum(st.ap, st.var_ap_trunc[s + 1], st.xre.data(), st.xim.data(), st.lookup.data());
  }
  EXPECT_NE(out.find("Performing random fit step ... \n"), std::string::npos);
  EXPECT_EQ(count_of(out, "Fit step performed no line shape function"), 0);  // verbose 0

  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    if (i == par_index(1, off::gwidth)) continue;  // a Lorentzian line has no Gaussian width
    // Relative for large values and absolute below 1: a frequency of 40 may be off by 0.08, an
    // area of 0.6 by 0.002, and a phase of 0 still has a usable tolerance.
    EXPECT_NEAR(st.par[i], truth[i], 2e-3 * std::max(1.0, std::fabs(truth[i])));
  }
  // The two values are comparable because step 3 uses the full length and the interval 0 to 127,
  // which matches the unit weights in force when f_start was taken.
  EXPECT_LT(fnc(st, st.par), 1e-8 * f_start);
}
