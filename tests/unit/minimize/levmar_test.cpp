// The Levenberg-Marquardt strategy step: recovery of known parameters with
// fixed and tied ones left alone, bounds with ranges 1 and 3, widths at and
// toward 0, the progress lines, the step reports and the
// iteration-limit warning of every minimiser.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "core/exit_request.h"
#include "core/fit_state.h"
#include "minimize/levmar.h"
#include "minimize/strategy.h"
#include "minimize_fixture.h"
#include "model/objective.h"

using minfix::captured;
using minfix::count_of;

namespace {

using Row = std::array<int, 10>;

void set_step(FitState& st, int s, int method, const Row& row, int lo, int hi) {
  st.min_method[s] = method;
  st.var_ap_trunc[s] = st.ap;
  st.user_fit_strat[s] = row;
  st.n_intervals[s] = 1;
  st.hxmin[s][1] = lo;
  st.hxmax[s][1] = hi;
  st.hrange[s] = hi - lo;
}

// Two overlapping lines, a Voigt and a Lorentzian, with the measured
// spectrum made from `truth` and the start from the fixture's values.
void overlapping_pair(FitState& st, std::vector<double>& truth) {
  minfix::setup_state(st, 128, {{3, 1.0, 40.0, 2.0, 5.0, 2.0}, {2, 0.6, 46.0, 0.0, 5.0, 3.0}});
  truth = st.par;
  truth[par_index(1, off::area)] = 1.2;
  truth[par_index(1, off::freq)] = 40.6;
  truth[par_index(1, off::gwidth)] = 2.6;
  truth[par_index(1, off::phase)] = 12.0;
  truth[par_index(1, off::lwidth)] = 1.6;
  truth[par_index(2, off::area)] = 0.5;
  truth[par_index(2, off::freq)] = 45.5;
  truth[par_index(2, off::phase)] = 12.0;
  truth[par_index(2, off::lwidth)] = 3.5;
  minfix::set_measured(st, truth);
  // Noise-free data: a noise far below the signal, so that no step is
  // statistically meaningless before the minimum.
  st.sigma = 1e-9;
}

const Row all_groups{1, 1, 1, 1, 1, 0, 1, 0, 50, 2};

}  // namespace

TEST(Levmar, RecoversEveryFreeParameterAndLeavesFixedAndTiedOnesBitIdentical) {
  FitState st;
  std::vector<double> truth;
  overlapping_pair(st, truth);
  // line 2's phase follows line 1's; its Gaussian width is fixed at 0
  st.fixpar[par_index(2, off::phase)].link = 1;
  st.fixpar[par_index(2, off::gwidth)].link = 2;
  const double fixed = st.par[par_index(2, off::gwidth)];
  set_step(st, 1, 3, all_groups, 0, 127);
  const std::string out = captured([&] { Fit_Strategy_Step(st, 3, st.ap, 1, st.user_fit_strat[1]); });
  for (int i : {0, 1, 2, 3, 4, 5, 6, 9}) EXPECT_NEAR(st.par[i], truth[i], 1e-6 * std::max(1.0, std::fabs(truth[i])));
  EXPECT_EQ(st.par[par_index(2, off::gwidth)], fixed);
  EXPECT_DOUBLE_EQ(st.par[par_index(2, off::phase)], st.par[par_index(1, off::phase)]);
  ASSERT_EQ(st.step_reports.size(), 1u);
  const StepReport& r = st.step_reports[0];
  EXPECT_EQ(r.step, 1);
  EXPECT_EQ(r.algorithm, 3);
  EXPECT_FALSE(r.limit_reached);
  EXPECT_EQ(r.stop_reason.rfind("converged", 0), 0u) << r.stop_reason;
  EXPECT_GT(r.iterations, 0);
  EXPECT_LT(r.iterations, 30);
  EXPECT_GT(r.evaluations, r.iterations);
  EXPECT_TRUE(st.warnings.empty());
  EXPECT_EQ(out, "");  // verbose 0
}

TEST(Levmar, VerboseOnePrintsOneLineForEveryIterationAndTheStopReason) {
  FitState st;
  std::vector<double> truth;
  overlapping_pair(st, truth);
  st.verbose = 1;
  set_step(st, 1, 3, all_groups, 0, 127);
  const std::string out = captured([&] { Fit_Strategy_Step(st, 3, st.ap, 1, st.user_fit_strat[1]); });
  const StepReport& r = st.step_reports.at(0);
  // one line per iteration and one for the start (iteration 0)
  EXPECT_EQ(count_of(out, "Levenberg-Marquardt iteration "), r.iterations + 1) << out;
  EXPECT_NE(out.find("Levenberg-Marquardt iteration   0 : scaled chi-sqr "), std::string::npos);
  EXPECT_NE(out.find("  fit quality "), std::string::npos);
  EXPECT_NE(out.find("Levenberg-Marquardt step 1 : " + r.stop_reason), std::string::npos) << out;
}

TEST(Levmar, EveryMinimiserWarnsAtItsIterationLimitAtEveryVerboseLevel) {
  for (int method : {2, 3}) {
    SCOPED_TRACE(method);
    FitState st;
    std::vector<double> truth;
    overlapping_pair(st, truth);
    Row row = all_groups;
    row[8] = 1;  // niter 1
    set_step(st, 1, method, row, 0, 127);
    const std::string out = captured([&] { Fit_Strategy_Step(st, method, st.ap, 1, st.user_fit_strat[1]); });
    const std::string name = method == 2 ? "conjugate gradients" : "Levenberg-Marquardt";
    const std::string text = "fit step 1 (" + name + ") stopped at its iteration limit (niter 1) before converging";
    EXPECT_EQ(out, "warning : " + text + "\n");
    ASSERT_EQ(st.warnings.size(), 1u);
    EXPECT_EQ(st.warnings[0], text);
    ASSERT_EQ(st.step_reports.size(), 1u);
    EXPECT_TRUE(st.step_reports[0].limit_reached);
    EXPECT_EQ(st.step_reports[0].iterations, 1);
    EXPECT_EQ(st.step_reports[0].stop_reason, "iteration limit niter reached");
  }
}

TEST(Levmar, ConjugateGradientsReportWhyTheyStopped) {
  FitState st;
  std::vector<double> truth;
  overlapping_pair(st, truth);
  const Row row{1, 0, 0, 1, 0, 0, 1, 0, 500, 2};  // areas and phases: an easy problem
  set_step(st, 1, 2, row, 0, 127);
  captured([&] { Fit_Strategy_Step(st, 2, st.ap, 1, st.user_fit_strat[1]); });
  ASSERT_EQ(st.step_reports.size(), 1u);
  EXPECT_EQ(st.step_reports[0].algorithm, 2);
  EXPECT_EQ(st.step_reports[0].stop_reason, "converged: relative change of chi-square below f__tol");
  EXPECT_EQ(st.step_reports[0].iterations, st.niter);
}

TEST(Levmar, WithRangesOneAParameterStaysInsideItsRangeAndIsReportedOnItsBound) {
  for (int ranges : {1, 3, 0}) {
    SCOPED_TRACE(ranges);
    FitState st;
    std::vector<double> truth;
    overlapping_pair(st, truth);
    st.par_ranges = ranges;
    st.ftol = 0.0;  // no relative-reduction stop
    if (ranges != 0) {
      // The bound leaves a misfit: a noise of its size, so that chi-square
      // in noise units is of the order of the number of points.
      minfix::add_noise(st, 1e-2);
      st.sigma = 1e-2 / std::sqrt(12.0);
    }
    // the true frequency of line 1 (40.6) lies above its range
    st.fixpar[par_index(1, off::freq)].min_value = 39.0;
    st.fixpar[par_index(1, off::freq)].max_value = 40.3;
    st.verbose = 1;
    set_step(st, 1, 3, all_groups, 0, 127);
    const std::string out = captured([&] { Fit_Strategy_Step(st, 3, st.ap, 1, st.user_fit_strat[1]); });
    const StepReport& r = st.step_reports.at(0);
    if (ranges == 0) {  // unbounded
      EXPECT_NEAR(st.par[par_index(1, off::freq)], 40.6, 1e-6);
      EXPECT_TRUE(r.on_bound.empty());
      continue;
    }
    EXPECT_NE(out.find("All initial parameters are O.K. \n"), std::string::npos);
    EXPECT_EQ(st.par[par_index(1, off::freq)], 40.3);
    for (int i = 0; i < st.npar; ++i) {
      if (st.fixpar[i].link != 0) continue;
      EXPECT_GE(st.par[i], st.fixpar[i].min_value) << i;
      EXPECT_LE(st.par[i], st.fixpar[i].max_value) << i;
    }
    ASSERT_EQ(r.on_bound.size(), 1u);
    EXPECT_EQ(r.on_bound[0], "step 1: line 1 frequency on its upper bound 4.030000E+01");
    ASSERT_EQ(r.bound_hits.size(), 1u);
    EXPECT_EQ(r.bound_hits[0].index, par_index(1, off::freq));
    EXPECT_EQ(r.bound_hits[0].side, 1);
    EXPECT_EQ(r.optimal, 1) << r.stop_reason << " " << r.iterations;
    EXPECT_NE(out.find("Levenberg-Marquardt step 1: line 1 frequency on its upper bound 4.030000E+01\n"),
              std::string::npos)
        << out;
  }
}

TEST(Levmar, AStartValueOutsideItsRangeEndsTheRunWithTheRandomSearchsMessage) {
  FitState st;
  std::vector<double> truth;
  overlapping_pair(st, truth);
  st.par_ranges = 1;
  st.fixpar[par_index(2, off::area)].min_value = 0.7;  // start 0.6
  set_step(st, 1, 3, all_groups, 0, 127);
  int status = 0;
  const std::string out = captured([&] {
    try {
      Fit_Strategy_Step(st, 3, st.ap, 1, st.user_fit_strat[1]);
    } catch (const ExitRequest& e) {
      status = e.status;
    }
  });
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("i n d e p e n d e n t  parameter 5  not ok startvalue = 6.000000e-01"), std::string::npos)
      << out;
  EXPECT_NE(out.find(" *** Corrupt initial parameter array : \n"), std::string::npos);
}

// Widths never go below 0, and one whose best value is 0 gets there in a
// few iterations: a Gaussian width (which enters the model squared) from
// 0 and toward 0, and both widths held at 0 when the data would have them
// below it (the line is narrower than the fixed other width allows, or
// the true Lorentzian width is negative).
TEST(Levmar, WidthsStayAtZeroOrAboveAndReachZeroInFewIterations) {
  struct Case {
    const char* what;
    double true_g, true_l, start_g, start_l;
    bool fix_l;        // the Lorentzian width fixed at its start
    int free_width;    // the width that must end at its true value or at 0
    bool on_bound;     // ... held on its lower bound 0
  };
  const Case cases[] = {
      {"Gaussian width from 0", 3.0, 2.0, 0.0, 2.5, false, off::gwidth, false},
      {"Gaussian width toward 0", 0.0, 3.0, 2.0, 2.5, false, off::gwidth, false},
      {"Gaussian width held at 0", 0.0, 3.0, 2.0, 3.5, true, off::gwidth, true},
      {"Lorentzian width held at 0", 2.0, -0.5, 2.5, 1.0, false, off::lwidth, true},
  };
  for (const Case& c : cases)
    for (int ranges : {0, 1}) {
      SCOPED_TRACE(std::string(c.what) + ", ranges " + std::to_string(ranges));
      FitState st;
      minfix::setup_state(st, 128, {{3, 1.0, 50.0, c.start_g, 0.0, c.start_l}});
      std::vector<double> truth = st.par;
      truth[par_index(1, off::gwidth)] = c.true_g;
      truth[par_index(1, off::lwidth)] = c.true_l;
      minfix::set_measured(st, truth);
      // Noise-free where the model can reach the data; where it cannot, a
      // noise of the size of the misfit, so that chi-square in noise units
      // is of the order of the number of points.
      st.sigma = 1e-9;
      if (c.on_bound) {
        minfix::add_noise(st, 1e-2);
        st.sigma = 1e-2 / std::sqrt(12.0);
      }
      st.ftol = 0.0;  // no relative-reduction stop
      st.par_ranges = ranges;
      if (c.fix_l) st.fixpar[par_index(1, off::lwidth)].link = 1;
      set_step(st, 1, 3, all_groups, 0, 127);
      captured([&] { Fit_Strategy_Step(st, 3, st.ap, 1, st.user_fit_strat[1]); });
      const StepReport& r = st.step_reports.at(0);
      const int w = par_index(1, c.free_width);
      EXPECT_GE(st.par[par_index(1, off::gwidth)], 0.0);
      EXPECT_GE(st.par[par_index(1, off::lwidth)], 0.0);
      EXPECT_FALSE(r.limit_reached);
      EXPECT_LE(r.iterations, 20) << r.stop_reason;
      EXPECT_EQ(r.optimal, 1) << r.stop_reason << " " << r.iterations;
      if (c.on_bound) {
        EXPECT_EQ(st.par[w], 0.0);
        ASSERT_EQ(r.bound_hits.size(), 1u);
        EXPECT_EQ(r.bound_hits[0].index, w);
        EXPECT_EQ(r.bound_hits[0].side, -1);
        ASSERT_EQ(r.on_bound.size(), 1u);
        EXPECT_NE(r.on_bound[0].find("on its lower bound 0.000000E+00"), std::string::npos) << r.on_bound[0];
      } else {
        EXPECT_NEAR(st.par[w], truth[w], 1e-4);
        if (truth[w] != 0.0) {
          EXPECT_TRUE(r.bound_hits.empty());
        }
      }
    }
}

TEST(Levmar, AStepWithoutFreeParametersLeavesParUnchanged) {
  FitState st;
  std::vector<double> truth;
  overlapping_pair(st, truth);
  for (int i = 0; i < st.npar; ++i) st.fixpar[i].link = i / 5 + 1;  // everything fixed
  const std::vector<double> before = st.par;
  set_step(st, 1, 3, all_groups, 0, 127);
  captured([&] { Fit_Strategy_Step(st, 3, st.ap, 1, st.user_fit_strat[1]); });
  EXPECT_EQ(st.par, before);
  EXPECT_EQ(st.step_reports.at(0).stop_reason, "no free parameter: nothing to minimise");
}

TEST(Levmar, AStepWithoutFittedPointsLeavesParUnchanged) {
  FitState st;
  std::vector<double> truth;
  overlapping_pair(st, truth);
  const std::vector<double> before = st.par;
  Row row = all_groups;
  row[9] = 7;  // a spectrum mode without residuals
  set_step(st, 1, 3, row, 0, 127);
  captured([&] { Fit_Strategy_Step(st, 3, st.ap, 1, st.user_fit_strat[1]); });
  EXPECT_EQ(st.par, before);
  EXPECT_EQ(st.step_reports.at(0).stop_reason, "no fitted point: nothing to minimise");
}

// a solver that gives up is not reported as a fit
TEST(Levmar, ASolverThatGivesUpWarnsAtEveryVerboseLevel) {
  FitState st;
  std::vector<double> truth;
  overlapping_pair(st, truth);
  st.xre[10] = std::nan("");  // the residual cannot be evaluated
  set_step(st, 1, 3, all_groups, 0, 127);
  const std::string out = captured([&] { Fit_Strategy_Step(st, 3, st.ap, 1, st.user_fit_strat[1]); });
  ASSERT_EQ(st.warnings.size(), 1u) << out;
  EXPECT_EQ(st.warnings[0].rfind("Levenberg-Marquardt step 1 did not finish : ", 0), 0u) << st.warnings[0];
  EXPECT_NE(out.find("warning : Levenberg-Marquardt step 1 did not finish"), std::string::npos) << out;
  EXPECT_EQ(st.step_reports.at(0).stop_reason.rfind("stopped: ", 0), 0u);
}
