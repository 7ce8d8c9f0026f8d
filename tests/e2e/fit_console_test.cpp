// What a fit run itself prints: the report lines at verbose 1 in their
// order and with values checked against quantities the test computes on
// its own (the scale factor from the data file, the scaled sum of squares,
// the frequency shift, the result table against .mat and .err), and the
// dead-time lines with their caution for a line without decay.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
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

// The number printed right after `label`, and the position after it; npos
// when the label is not found from `from` on.
double number_after(const std::string& out, const std::string& label, std::size_t& from) {
  const auto at = out.find(label, from);
  if (at == std::string::npos) {
    from = std::string::npos;
    return 0.0;
  }
  from = at + label.size();
  return std::strtod(out.c_str() + from, nullptr);
}

std::string e6(double x) {
  char b[32];
  std::snprintf(b, sizeof b, "%1.6E", x);
  return b;
}

// One row of the console result table from a row of .mat or .err.
std::string table_row(const std::vector<double>& r) {
  return e6(r[0]) + "  " + e6(r[1]) + "  " + e6(r[2]) + "  " + e6(r[3]) + "  " + e6(r[4]) + "\n";
}

}  // namespace

TEST(FitConsole, VerboseOneReportsTheRunInOrderWithConsistentValues) {
  TempDir dir;
  const Line truth{2, 1.0, 50.0, 0.0, 0.0, 3.0};
  auto data = fitsynth::samples(fitsynth::spectrum(ap, {truth}), 0.002, 21, 512);
  testsupport::write_floats(dir.path() / "spec.dat", data);
  Control c;
  c.ap = ap;
  c.noistr = ap;
  c.noistp = ap + 512;
  c.verbose = 1;
  c.steps = {"@ 2 128 1 1 0 1 1 0 1 0 200 2 1 0 127"};
  CtrlLine l;
  l.start = {2, 0.8, 50.6, 0.0, 5.0, 3.4};
  l.link[2] = 1;
  c.lines = {l};
  dir.write("fit.ctl", fitsynth::control_text(c));
  auto run = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string& out = run.out;
  auto mat = fitsynth::table(dir.read("spec.dat.mat"));
  auto err = fitsynth::table(dir.read("spec.dat.err"));
  ASSERT_EQ(mat.size(), 1u);
  ASSERT_EQ(err.size(), 1u);

  std::size_t pos = 0;
  auto expect_next = [&](const std::string& text) {
    const auto at = out.find(text, pos);
    ASSERT_NE(at, std::string::npos) << "missing or out of order: [" << text << "]\n" << out;
    pos = at + text.size();
  };
  expect_next("Fitting will be performed on               : ./spec.dat\n");
  expect_next("using start value / fitting condition file : fit.ctl\n");

  // The scale factor: summed magnitude of the ap points read, over twice
  // the number of lines.
  double sum = 0.0;
  for (int k = 0; k < ap; ++k) sum += std::hypot(double(data[2 * k]), double(data[2 * k + 1]));
  const double scale = number_after(out, "Computed scalefactor for better amp gradients : ", pos);
  ASSERT_NE(pos, std::string::npos) << out;
  EXPECT_NEAR(scale, sum / 2.0, 1e-6 * sum);

  // Data and areas divided by the scale factor: the residual shrinks by it,
  // the sum of squares by its square.
  const double chi = number_after(out, "Chi-square before minimization             : ", pos);
  ASSERT_NE(pos, std::string::npos) << out;
  const double scaled = number_after(out, "\nScaled chi-square before minimization      : ", pos);
  ASSERT_NE(pos, std::string::npos) << out;
  EXPECT_GT(chi, 0.0);
  EXPECT_NEAR(scaled, chi / (scale * scale), 1e-9 * chi / (scale * scale));
  expect_next("calculating parameters                   ...\n");
  expect_next("Fit Quality Factor : ");

  // The shift of the followed line, in points (1 Hz per point here; the
  // starting value is read at single precision).
  const double shift = number_after(out, "Frequency shift applied on  spectrum [pnts] : ", pos);
  ASSERT_NE(pos, std::string::npos) << out;
  EXPECT_NEAR(shift, mat[0][1] - double(50.6f), 1e-6);

  expect_next(
      "\n values \n    area        frequency    gausswidth       phase    lorentzwidth  \n"
      "    a.u             Hz           Hz          degrees         Hz  \n" +
      table_row(mat[0]));
  expect_next(
      "\n error values \n    Area        Frequency    Gaussian width    Phase     Lorentzian width  \n"
      "    a.u            Hz              Hz         degrees          Hz  \n" +
      table_row(err[0]));
  expect_next("\nWeighted chi-square after minimization     : ");
  expect_next("\nNon weighted chi-square after minimization : ");
  expect_next("\nFit quality number after fit               : ");
  // Nothing of the kind for phi_1 0, and the evaluation count is verbose 3.
  EXPECT_EQ(out.find("Dead_time"), std::string::npos);
  EXPECT_EQ(out.find("Model evaluations"), std::string::npos);
}

// A Gaussian line has no Lorentzian decay: its dead-time line carries the
// caution, and its value is the area times exp(G^2 tau^2).
TEST(FitConsole, DeadTimeLineOfALineWithoutDecayCarriesTheCaution) {
  TempDir dir;
  const double phi1 = 40.0;
  const Line truth{1, 1.0, 60.0, 4.0, 0.0, 0.0};
  testsupport::write_floats(dir.path() / "spec.dat",
                            fitsynth::samples(fitsynth::spectrum(ap, {truth}, phi1), 0.002, 5, 256));
  Control c;
  c.ap = ap;
  c.noistr = ap;
  c.noistp = ap + 256;
  c.phi1 = phi1;
  c.verbose = 0;
  c.clcerr = 0;
  c.steps = {"@ 2 128 1 1 1 1 0 0 1 0 200 2 1 0 127"};
  CtrlLine l;
  l.start = {1, 0.9, 60.4, 4.4, 3.0, 0.0};
  l.link[4] = 1;
  c.lines = {l};
  dir.write("fit.ctl", fitsynth::control_text(c));
  auto run = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out;
  auto mat = fitsynth::table(dir.read("spec.dat.mat"));
  ASSERT_EQ(mat.size(), 1u);
  const std::string head = "Dead_time corrected area[1] = ";
  const std::string tail = "\n>>> Caution !!! \nDecay constant <= 0.0 !! =>Wrong correction  for this line !!! \n";
  ASSERT_EQ(run.out.rfind(head, 0), 0u) << run.out;
  const auto nl = run.out.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(run.out.substr(nl), tail) << run.out;
  const double tau = phi1 / (ap * 1.0 * 360.0);
  const double G = mat[0][2] / 1.67;  // back from Hz to points
  EXPECT_NEAR(std::stod(run.out.substr(head.size())), mat[0][0] * std::exp(G * G * tau * tau), 1e-5 * mat[0][0]);
}
