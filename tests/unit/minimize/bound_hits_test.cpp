#include "minimize/bound_hits.h"

#include <gtest/gtest.h>

#include "support/capture.h"

namespace {

// One Lorentzian line whose frequency may move from 10 to 20 points.
FitState one_line(double freq) {
  FitState st;
  st.nLines = 1;
  st.npar = 5;
  st.par.assign(5, 0.0);
  st.fixpar.assign(5, FixPar{ltype::lorentz, 0, 0, 0, 1});
  st.fixpar[off::freq].min_value = 10;
  st.fixpar[off::freq].max_value = 20;
  st.par[off::freq] = freq;
  return st;
}

StepReport hit(int index, int side) {
  StepReport r;
  r.bound_hits.push_back({index, side});
  return r;
}

}  // namespace

// The side a parameter ended on is that of the last step that left it on a
// bound, when the final value still lies there: a later step that moved it
// off, or a tie, clears it.
TEST(BoundHits, TheFinalValueDecidesWhetherAHitStands) {
  struct Case {
    const char* name;
    double final_freq;
    std::vector<StepReport> steps;
    int link;
    int want;
  } cases[] = {
      {"on the upper bound", 20.0, {hit(off::freq, 1)}, 0, 1},
      {"on the lower bound after an upper one", 10.0, {hit(off::freq, 1), hit(off::freq, -1)}, 0, -1},
      {"moved off by a later step", 15.0, {hit(off::freq, 1), StepReport{}}, 0, 0},
      {"no hit, though at the limit", 20.0, {StepReport{}}, 0, 0},
      {"tied to another line", 20.0, {hit(off::freq, 1)}, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FitState st = one_line(c.final_freq);
    st.step_reports = c.steps;
    st.fixpar[off::freq].link = c.link;
    EXPECT_EQ(final_bound_side(st, off::freq), c.want);
    EXPECT_EQ(final_bound_side(st, off::area), 0);
  }
}

// A vast range (an infinite bound written as 1e30) does not make every
// value lie "on" it.
TEST(BoundHits, AVastRangeNeedsTheValueItself) {
  FitState st = one_line(12.0);
  st.fixpar[off::freq].min_value = 0;
  st.fixpar[off::freq].max_value = 1e30;
  st.step_reports = {hit(off::freq, -1)};
  EXPECT_EQ(final_bound_side(st, off::freq), 0);
  st.par[off::freq] = 0.0;
  EXPECT_EQ(final_bound_side(st, off::freq), -1);
}

TEST(BoundHits, TheWarningNamesLineParameterSideAndValue) {
  FitState st = one_line(20.0);
  st.line_name = {"", "Lip13"};
  st.step_reports = {hit(off::freq, 1)};
  const std::vector<double> o_par = {0, 39.0625, 0, 0, 0};
  const std::string out = testsupport::captured([&] { warn_parameters_on_bounds(st, o_par); });
  ASSERT_EQ(st.warnings.size(), 1u);
  EXPECT_EQ(st.warnings[0].rfind("line 1 (Lip13) : its frequency ended on its upper bound (39.0625 Hz)", 0), 0u)
      << st.warnings[0];
  EXPECT_NE(out.find("warning : line 1 (Lip13)"), std::string::npos);
}

// A Gaussian width enters the model squared, so a lower bound of 0 cannot
// hold it back: a width that ends there keeps its side (the JSON status)
// but raises no warning. A lower bound above 0 does, and so does 0 for a
// Lorentzian width, which the model does not square.
TEST(BoundHits, AGaussianWidthAtZeroIsNoWarning) {
  struct Case {
    const char* name;
    int param;
    double lower;
    bool warned;
  } cases[] = {
      {"Gaussian width at 0", off::gwidth, 0.0, false},
      {"Gaussian width at 2", off::gwidth, 2.0, true},
      {"Lorentzian width at 0", off::lwidth, 0.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FitState st = one_line(15.0);
    st.fixpar.assign(5, FixPar{ltype::voigt, 0, 0, 0, 1});
    st.fixpar[c.param].min_value = c.lower;
    st.fixpar[c.param].max_value = 30;
    st.par[c.param] = c.lower;
    st.step_reports = {hit(c.param, -1)};
    EXPECT_EQ(final_bound_side(st, c.param), -1);
    const std::vector<double> o_par = {1, 15, c.lower, 0, c.lower};
    testsupport::captured([&] { warn_parameters_on_bounds(st, o_par); });
    EXPECT_EQ(st.warnings.size(), c.warned ? 1u : 0u);
  }
}
