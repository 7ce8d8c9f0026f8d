/*
 * Tests the check of the baseline and phi_1 settings against the fit strategy of a control file.
 * Each case takes the same two-step state, changes it through a small function and runs
 * check_global_settings with its output captured. An accepted setting must return true and print
 * nothing; a refused one must return false and print the fatal header with its reason.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "control/validate_globals.h"
#include "core/fit_state.h"
#include "support/capture.h"

namespace {

// Two steps over points 100 .. 399, the second algor 3 in the complex mode.
FitState two_steps() {
  FitState st;
  st.ap = 1024;
  st.n_fit_strat_steps = 2;
  for (int s = 1; s <= 2; ++s) {
    st.min_method[s] = s == 1 ? 2 : 3;
    st.user_fit_strat[s][9] = 2;
    st.n_intervals[s] = 2;
    // Steps and intervals count from 1. The gap 200 .. 299 belongs to the span, which is 399 - 100
    // + 1 = 300 points although the intervals cover 200.
    st.hxmin[s][1] = 100;
    st.hxmax[s][1] = 199;
    st.hxmin[s][2] = 300;
    st.hxmax[s][2] = 399;
  }
  return st;
}

BaselineSetting spline(int ppm) { return {BaselineSetting::spline, 0.2, ppm, 1.0, 0}; }
// Order n means n + 1 coefficients, so 299 just fills the 300 points and 300 is one too many.
BaselineSetting poly(int order) { return {BaselineSetting::poly, 0, 0, 0, order}; }

}  // namespace

TEST(ValidateGlobals, SettingsThatCannotBeUsedAreFatalWithTheirReason) {
  struct Case {
    std::string name;
    std::function<void(FitState&)> set;
    bool ok;
    std::string words;  // part of the message
  };
  const std::vector<Case> cases = {
      {"no settings", [](FitState&) {}, true, ""},
      {"spline in Hz and phi_1 on the algor 3 step", [](FitState& st) { st.baseline_setting[2] = {BaselineSetting::spline, 25, 0, 1, 0}; st.fit_phi1[2] = 1; }, true, ""},
      {"ppm with the spectrometer frequency", [](FitState& st) { st.baseline_setting[2] = spline(1); st.spectrometer_mhz = 123.2; }, true, ""},
      {"polynomial filling the span", [](FitState& st) { st.baseline_setting[2] = poly(299); }, true, ""},
      {"baseline on a conjugate-gradient step", [](FitState& st) { st.baseline_setting[1] = poly(2); }, false,
       "need algorithm 3"},
      {"phi_1 on a conjugate-gradient step", [](FitState& st) { st.fit_phi1[1] = 1; }, false, "set algor 3 in step 1"},
      {"step beyond the table", [](FitState& st) { st.fit_phi1[3] = 1; }, false, "for step 3, but the file has 2 steps"},
      {"magnitude mode", [](FitState& st) { st.baseline_setting[2] = poly(1); st.user_fit_strat[2][9] = 3; }, false,
       "not cmplx 3"},
      {"ppm without the spectrometer frequency", [](FitState& st) { st.baseline_setting[2] = spline(1); }, false,
       "spectrometer frequency is unknown"},
      {"knots 3 points apart", [](FitState& st) { st.baseline_setting[2] = {BaselineSetting::spline, 3, 0, 1, 0}; }, false,
       "knot spacing of the baseline is 3 points; it must be at least 4 points"},
      {"polynomial longer than the span", [](FitState& st) { st.baseline_setting[2] = poly(300); }, false,
       "order 300 has more coefficients than the step fits points (300)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new state for each case keeps one case's settings out of the next.
    FitState st = two_steps();
    c.set(st);
    bool ok = true;
    const std::string out = testsupport::captured([&] { ok = check_global_settings(st); });
    EXPECT_EQ(ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(out, "");
    } else {
      EXPECT_NE(out.find("fit_check_message -> fatal error :\n"), std::string::npos) << out;
      EXPECT_NE(out.find(c.words), std::string::npos) << out;
    }
  }
}
