// Results that say what they cannot say, through the built program: bounds
// of a fit with a parameter the data cannot determine, and the warnings of
// lines the fit cannot move or that end where no line can be.
#include <gtest/gtest.h>

#include <cmath>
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
