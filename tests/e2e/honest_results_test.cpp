// Results that say what they cannot say, through the built program: bounds
// of a fit with a parameter the data cannot determine, and the warnings of
// lines the fit cannot move or that end where no line can be.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "e2e/fit_synthesis.h"
#include "support/run_program.h"

using fitsynth::Control;
using fitsynth::CtrlLine;
using fitsynth::Line;
using testsupport::TempDir;

namespace {

constexpr int ap = 128;
const Line voigt_truth{3, 1.0, 40.0, 1.0, 0.0, 2.0};
const Line lorentz_truth{2, 0.7, 80.0, 0.0, 0.0, 3.0};

Control two_line_control() {
  Control c;
  c.ap = ap;
  c.noistr = ap;
  c.noistp = ap + 256;
  c.steps = {"@ 2 128 1 1 1 1 1 0 1 0 200 2 1 0 127"};
  CtrlLine v, l;
  v.start = {3, 0.9, 40.8, 1.2, 4.0, 2.3};
  l.start = {2, 0.8, 79.5, 0.0, -3.0, 2.7};
  c.lines = {v, l};
  return c;
}

struct Fit {
  testsupport::RunResult run;
  std::string err, fitres;
};

Fit fit(const Control& c) {
  TempDir dir;
  auto y = fitsynth::spectrum(ap, {voigt_truth, lorentz_truth});
  testsupport::write_floats(dir.path() / "spec.dat", fitsynth::samples(y, 0.002, 11, 256));
  dir.write("fit.ctl", fitsynth::control_text(c));
  Fit f;
  f.run = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
  f.err = dir.read("spec.dat.err");
  f.fitres = dir.read("spec.dat.fitres");
  return f;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

// A free Gaussian width on a Lorentzian line: the model never reads it, so
// the fit cannot move it and the Fisher matrix is singular. Its bound is not
// determined (NaN), every other bound is that of the fit with the width
// fixed, and the warning is printed at verbos 0 and listed in .fitres.
TEST(HonestBounds, AnUndeterminedWidthLeavesEveryOtherBoundAsWithTheWidthFixed) {
  Control free_width = two_line_control();
  Control fixed_width = two_line_control();
  fixed_width.lines[1].link[2] = 2;
  const Fit a = fit(free_width), b = fit(fixed_width);
  ASSERT_EQ(a.run.status, 0) << a.run.out;
  ASSERT_EQ(b.run.status, 0) << b.run.out;

  const auto err_a = fitsynth::lines_of(a.err), err_b = fitsynth::lines_of(b.err);
  ASSERT_EQ(err_a.size(), 2u);
  ASSERT_EQ(err_b.size(), 2u);
  EXPECT_EQ(err_a[0], err_b[0]);
  auto cols_a = fitsynth::split_tabs(err_a[1]), cols_b = fitsynth::split_tabs(err_b[1]);
  ASSERT_EQ(cols_a.size(), 5u);
  EXPECT_EQ(cols_a[2], "NAN");
  EXPECT_EQ(cols_b[2], "0.00000000E+00");
  for (int j : {0, 1, 3, 4}) {
    EXPECT_EQ(cols_a[j], cols_b[j]) << j;
    EXPECT_GT(std::stod(cols_a[j]), 0.0) << j;
  }

  const std::string warning =
      "bounds : the Gaussian width of line 2 (parameter 7) is not determined (the fitted points do not depend on "
      "it) : its bound is left out, the other bounds are computed without it";
  EXPECT_TRUE(has(a.run.out, "warning : " + warning + "\n")) << a.run.out;
  EXPECT_TRUE(has(a.fitres, "\nWarnings of the run         :     1\nwarning : " + warning + "\n"));
  EXPECT_FALSE(has(b.run.out, "warning : "));
  EXPECT_TRUE(has(b.fitres, "\nWarnings of the run         :     0\n"));
}

namespace {

// A fit of the two lines and, when given, a third line in the data and in
// the control file; returns the warnings printed and those in .fitres.
struct Warned {
  int status = -1;
  std::vector<std::string> printed, listed;
  std::string out;
};

Warned warnings_of(const Control& c, const std::vector<Line>& extra_truth) {
  TempDir dir;
  std::vector<Line> truth{voigt_truth, lorentz_truth};
  truth.insert(truth.end(), extra_truth.begin(), extra_truth.end());
  testsupport::write_floats(dir.path() / "spec.dat",
                            fitsynth::samples(fitsynth::spectrum(ap, truth), 0.002, 11, 256));
  dir.write("fit.ctl", fitsynth::control_text(c));
  const auto run = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
  Warned w;
  w.status = run.status;
  w.out = run.out;
  for (const auto& line : fitsynth::lines_of(run.out))
    if (line.rfind("warning : ", 0) == 0) w.printed.push_back(line);
  const std::string fitres = dir.read("spec.dat.fitres");
  const std::size_t at = fitres.find("\nWarnings of the run");
  if (at != std::string::npos)
    for (const auto& line : fitsynth::lines_of(fitres.substr(at + 1)))
      if (line.rfind("warning : ", 0) == 0) w.listed.push_back(line);
  return w;
}

// Line `own` of the control file: a Lorentzian line whose unused Gaussian
// slot and, when given, one more parameter are fixed.
CtrlLine ctrl_line(const Line& start, int own, int fixed_slot = -1) {
  CtrlLine l;
  l.start = start;
  l.link[2] = own;
  if (fixed_slot >= 0) l.link[fixed_slot] = own;
  return l;
}

constexpr int off_phase = 3;

}  // namespace

// Every warning names its line, is printed at verbos 0 and is listed with
// the same words at the end of .fitres.
TEST(HonestWarnings, LinesTheFitCannotMoveAndImpossibleResultsAreNamed) {
  struct Case {
    const char* name;
    std::function<void(Control&)> change;
    std::vector<Line> extra_truth;
    std::vector<std::string> warnings;
  } cases[] = {
      {"a line above the spectrum",
       [](Control& c) { c.lines.push_back(ctrl_line({2, 0.3, 150.0, 0.0, 0.0, 2.0}, 3)); },
       {},
       {"line 3 : its frequency 150 Hz lies outside the spectrum (0 to 128 Hz) : the line is not fitted and "
        "keeps its starting values"}},
      // Step 2 fits phases only, and line 2's phase is fixed: only step 1
      // would move line 2, and its interval ends before it.
      {"a line outside the interval of the only step that moves it",
       [](Control& c) {
         c.steps = {"@ 2 128 1 1 1 1 1 0 1 0 200 2 1 0 60", "@ 2 128 0 0 0 1 0 0 1 0 50 2 1 0 127"};
         c.lines[1].link[3] = 2;
       },
       {},
       {"line 2 : its frequency 79.5 Hz lies outside every fitted interval of the steps that would move it "
        "(step 1) : the fitted points do not determine it"}},
      {"a line inside the interval of a later step that moves it",
       [](Control& c) {
         c.steps = {"@ 2 128 1 1 1 1 1 0 1 0 200 2 1 0 60", "@ 2 128 1 0 0 1 0 0 1 0 50 2 1 0 127"};
       },
       {},
       {}},
      // Conjugate gradients do not keep to the ranges: with ranges 1 and an
      // area range from 0 the negative area contradicts the prior knowledge.
      {"an inverted line whose area is bounded at 0",
       [](Control& c) {
         c.ranges = 1;
         CtrlLine l = ctrl_line({2, -0.2, 100.0, 0.0, 0.0, 2.0}, 3, off_phase);
         l.range[0][1] = 10.0;
         c.lines.push_back(l);
       },
       {{2, -0.4, 100.0, 0.0, 0.0, 2.0}},
       {"line 3 (Lorentzian) : the fitted area -0."}},
      // Unbounded (ranges 0), a negative area is the user's choice.
      {"an inverted line of an unbounded fit",
       [](Control& c) { c.lines.push_back(ctrl_line({2, -0.2, 100.0, 0.0, 0.0, 2.0}, 3, off_phase)); },
       {{2, -0.4, 100.0, 0.0, 0.0, 2.0}},
       {}},
      {"a growing line",
       [](Control& c) { c.lines.push_back(ctrl_line({2, 0.4, 100.0, 0.0, 0.0, 0.5}, 3, off_phase)); },
       {{2, 0.4, 100.0, 0.0, 0.0, -0.8}},
       {"line 3 (Lorentzian) : the fitted Lorentzian width -0."}},
      // Past the end the spectrum repeats: the line at 2 Hz draws the line
      // that starts at 127.8 Hz up to 130 Hz.
      {"a line fitted past the end of the spectrum",
       [](Control& c) { c.lines.push_back(ctrl_line({2, 0.5, 127.8, 0.0, 0.0, 2.0}, 3, off_phase)); },
       {{2, 0.5, 2.0, 0.0, 0.0, 2.0}},
       {"line 3 : the fitted frequency 13"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Control ctl = two_line_control();
    ctl.lines[1].link[2] = 2;  // the unused Gaussian slot: no bound warning
    c.change(ctl);
    const Warned w = warnings_of(ctl, c.extra_truth);
    EXPECT_EQ(w.status, 0) << w.out;
    if (w.printed.size() != c.warnings.size()) {
      ADD_FAILURE() << w.out;
      continue;
    }
    EXPECT_EQ(w.listed, w.printed);
    for (std::size_t k = 0; k < c.warnings.size(); ++k)
      EXPECT_EQ(w.printed[k].rfind("warning : " + c.warnings[k], 0), 0u) << w.printed[k];
  }
}

namespace {

// Fits of a Voigt line whose true Gaussian width is 0 beside a Lorentzian,
// by one Levenberg-Marquardt step, with the width free or fixed at 0, and
// optionally a straight baseline fitted in the step.
struct ZeroWidthFit {
  testsupport::RunResult run;
  std::string err, json;
};

ZeroWidthFit fit_zero_width(bool width_free, bool baseline, unsigned seed) {
  Control c = two_line_control();
  c.steps = {"@ 3 128 1 1 1 1 1 0 1 0 200 2 1 0 127"};
  c.lines[0].start = {3, 0.9, 40.8, width_free ? 1.2 : 0.0, 4.0, 2.3};
  if (!width_free) c.lines[0].link[2] = 1;
  c.lines[1].link[2] = 2;
  TempDir dir;
  const Line voigt_no_gauss{3, 1.0, 40.0, 0.0, 0.0, 2.0};
  auto y = fitsynth::spectrum(ap, {voigt_no_gauss, lorentz_truth});
  testsupport::write_floats(dir.path() / "spec.dat", fitsynth::samples(y, 0.002, seed, 256));
  std::string text = fitsynth::control_text(c);
  if (baseline) text += "begin_extensions\nbaseline 1 poly 1\nend_extensions\n";
  dir.write("fit.ctl", text);
  ZeroWidthFit f;
  f.run = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
  f.err = dir.read("spec.dat.err");
  f.json = dir.read("spec.dat.json");
  return f;
}

}  // namespace

// A free Gaussian width that ends at 0 (the data's line is Lorentzian and
// the noise pulls the width's square below 0) is a parameter on its lower
// bound: no Cramer-Rao bound (0 in .err, null in the summary) and no "not
// determined" warning, and every other bound is that of the fit with the
// width fixed at 0; with and without a baseline in the step.
TEST(HonestBounds, AGaussianWidthEndingAtZeroIsOnItsLowerBoundWithTheOtherBoundsAsIfFixed) {
  for (bool baseline : {false, true}) {
    SCOPED_TRACE(baseline ? "with a baseline" : "without a baseline");
    // Noise of seed 2 pulls the width's square below 0 (the fit ends on the bound).
    const ZeroWidthFit a = fit_zero_width(true, baseline, 2), b = fit_zero_width(false, baseline, 2);
    ASSERT_EQ(a.run.status, 0) << a.run.out;
    ASSERT_EQ(b.run.status, 0) << b.run.out;
    const auto err_a = fitsynth::lines_of(a.err), err_b = fitsynth::lines_of(b.err);
    ASSERT_EQ(err_a.size(), 2u);
    ASSERT_EQ(err_b.size(), 2u);
    for (int row : {0, 1}) {
      const auto ca = fitsynth::split_tabs(err_a[row]), cb = fitsynth::split_tabs(err_b[row]);
      ASSERT_EQ(ca.size(), 5u);
      ASSERT_EQ(cb.size(), 5u);
      for (int j = 0; j < 5; ++j) {
        SCOPED_TRACE("line " + std::to_string(row + 1) + " column " + std::to_string(j));
        const double x = std::stod(ca[j]), want = std::stod(cb[j]);
        EXPECT_TRUE(std::isfinite(x));
        EXPECT_NEAR(x, want, 1e-3 * std::fabs(want));
      }
    }
    EXPECT_FALSE(has(a.run.out, "not determined")) << a.run.out;
    // Reported on its bound by the step; no warning of traded signal, since
    // a width at 0, where the model's derivative vanishes, holds nothing back.
    EXPECT_TRUE(has(a.run.out, "line 1 Gaussian width on its lower bound")) << a.run.out;
    EXPECT_FALSE(has(a.run.out, "its Gaussian width ended on its lower bound")) << a.run.out;
    EXPECT_TRUE(has(a.json, "\"status\":\"on_lower_bound\"") || has(a.json, "\"status\": \"on_lower_bound\"")) << a.json;
    EXPECT_TRUE(has(a.json, "on its lower bound 0, where the model does not depend on it")) << a.json;
  }
}
