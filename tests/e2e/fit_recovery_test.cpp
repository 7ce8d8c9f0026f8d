// End-to-end fits of synthetic spectra: each case writes a spectrum made
// from the closed-form line formula plus noise, and a compact control file
// with perturbed starting values, runs the program and checks that every
// free parameter comes back within a few of its own reported bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "e2e/fit_synthesis.h"
#include "support/run_program.h"

using fitsynth::Control;
using fitsynth::CtrlLine;
using fitsynth::Line;
using testsupport::RunResult;
using testsupport::TempDir;

namespace {

// A fitted value may lie this many of its reported bounds (2 sigma each)
// from the truth.
constexpr double bounds_allowed = 2.5;

struct Case {
  const char* name;
  std::vector<Line> truth;        // internal units
  std::vector<CtrlLine> start;    // starting values and links
  std::vector<std::string> steps;
  double phi1 = 0;
  int ignore = 0;
  double hz_pp = 1.0;
  int ap = 256;
};

CtrlLine start_of(Line l, int own, std::initializer_list<int> fixed_slots = {}) {
  CtrlLine c;
  c.start = l;
  for (int j : fixed_slots) c.link[j] = own;
  return c;
}

struct FitOutcome {
  RunResult run;
  std::vector<std::vector<double>> mat, err;
};

// Writes the spectrum of `truth` (noise 0.05 of the strongest line's height
// order, plus 1024 noise points beyond the spectrum for the noise statistics)
// and the control file, then runs the program in `dir`.
FitOutcome run_case(const TempDir& dir, const Case& c, unsigned seed = 7, double sigma = 0.002) {
  auto y = fitsynth::spectrum(c.ap, c.truth, c.phi1);
  testsupport::write_floats(dir.path() / "spec.dat", fitsynth::samples(y, sigma, seed, 1024));
  Control ctl;
  ctl.ap = c.ap;
  ctl.noistr = c.ap;
  ctl.noistp = c.ap + 1024;
  ctl.phi1 = c.phi1;
  ctl.ignore = c.ignore;
  ctl.hz_pp = c.hz_pp;
  ctl.steps = c.steps;
  ctl.lines = c.start;
  dir.write("fit.ctl", fitsynth::control_text(ctl));
  FitOutcome o;
  o.run = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
  o.mat = fitsynth::table(dir.read("spec.dat.mat"));
  o.err = fitsynth::table(dir.read("spec.dat.err"));
  return o;
}

// Truth of a line in the file units of .mat (Hz, degrees).
std::vector<double> truth_row(const Line& l, double hz_pp) {
  double v[5];
  fitsynth::file_units(l, hz_pp, v);
  return {v[0], v[1], v[2], v[3], v[4]};
}

void expect_recovered(const Case& c, const FitOutcome& o, const std::vector<std::vector<int>>& free_slots) {
  ASSERT_EQ(o.run.status, 0) << o.run.out;
  ASSERT_EQ(o.mat.size(), c.truth.size()) << o.run.out;
  ASSERT_EQ(o.err.size(), c.truth.size());
  const char* names[5] = {"area", "frequency", "gausswidth", "phase", "lorentzwidth"};
  for (std::size_t i = 0; i < c.truth.size(); ++i) {
    auto want = truth_row(c.truth[i], c.hz_pp);
    for (int j : free_slots[i]) {
      SCOPED_TRACE(std::string(c.name) + " line " + std::to_string(i + 1) + " " + names[j]);
      const double bound = o.err[i][j];
      EXPECT_GT(bound, 0.0);
      EXPECT_TRUE(std::isfinite(bound));
      EXPECT_NEAR(o.mat[i][j], want[j], bounds_allowed * bound);
    }
  }
}

const std::string full_step = "@ 2 256 1 1 1 1 1 0 1 0 200 2 1 0 255";

}  // namespace

TEST(FitRecovery, SingleLorentzianLineComesBackWithinItsBounds) {
  Case c{"lorentzian", {{2, 1.0, 100.0, 0.0, 10.0, 3.0}}, {}, {full_step}};
  c.start = {start_of({2, 0.8, 101.5, 0.0, 0.0, 3.6}, 1, {2})};
  TempDir dir;
  auto o = run_case(dir, c);
  expect_recovered(c, o, {{0, 1, 3, 4}});
  EXPECT_NE(o.run.out.find("number of parameters fitted                 :     4\n"), std::string::npos);
}

// Each row: a model feature the fit must get right end to end.
TEST(FitRecovery, EveryCaseOfTheTableComesBackWithinItsBounds) {
  std::vector<Case> cases;
  {
    Case c{"overlapping voigt lines",
           {{3, 1.0, 90.0, 2.0, 0.0, 2.0}, {3, 0.6, 97.0, 1.5, 0.0, 2.5}}, {}, {full_step}};
    c.start = {start_of({3, 0.9, 89.0, 1.8, 5.0, 2.4}, 1), start_of({3, 0.7, 98.0, 1.7, -5.0, 2.2}, 2)};
    cases.push_back(c);
  }
  {
    Case c{"first-order phase", {{3, 1.0, 140.0, 1.5, 20.0, 2.0}}, {}, {full_step}, 60.0};
    c.start = {start_of({3, 1.2, 139.0, 1.7, 0.0, 2.5}, 1)};
    cases.push_back(c);
  }
  {
    Case c{"ignored points", {{2, 1.0, 60.0, 0.0, -15.0, 4.0}}, {}, {full_step}};
    c.ignore = 3;
    c.start = {start_of({2, 1.1, 61.0, 0.0, -10.0, 3.5}, 1, {2})};
    cases.push_back(c);
  }
  {
    Case c{"truncated first step",
           {{3, 1.0, 128.0, 1.0, 0.0, 1.5}},
           {},
           {"@ 2  64 1 1 0 1 0 0 1 0 100 2 1 0 255", full_step}};
    c.start = {start_of({3, 0.7, 126.0, 1.2, 8.0, 2.0}, 1)};
    cases.push_back(c);
  }
  {
    Case c{"two hertz per point", {{3, 1.0, 75.0, 1.2, 5.0, 1.8}}, {}, {full_step}};
    c.hz_pp = 2.0;
    c.start = {start_of({3, 0.85, 76.0, 1.4, 0.0, 2.1}, 1)};
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto o = run_case(dir, c);
    std::vector<std::vector<int>> free_slots;
    for (const auto& l : c.start) {
      std::vector<int> f;
      for (int j = 0; j < 5; ++j)
        if (l.link[j] == 0) f.push_back(j);
      free_slots.push_back(f);
    }
    expect_recovered(c, o, free_slots);
    // The dead-time corrected areas are printed whenever phi_1 is not 0.
    EXPECT_EQ(o.run.out.find("Dead_time corrected area[1] = ") != std::string::npos, c.phi1 != 0.0);
  }
}

// Line 2 follows line 1: its area keeps the starting ratio, its frequency
// the starting difference, and its bounds are derived from line 1's.
TEST(FitRecovery, TiedAreaAndFrequencyKeepRatioDifferenceAndInheritBounds) {
  Case c{"tied lines", {{2, 1.0, 80.0, 0.0, 0.0, 3.0}, {2, 0.5, 120.0, 0.0, 0.0, 3.0}}, {}, {full_step}};
  CtrlLine l1 = start_of({2, 0.8, 81.0, 0.0, 0.0, 3.4}, 1, {2});
  CtrlLine l2 = start_of({2, 0.4, 121.0, 0.0, 0.0, 3.4}, 2, {2});
  l2.link[0] = 1;
  l2.link[1] = 1;
  c.start = {l1, l2};
  TempDir dir;
  auto o = run_case(dir, c);
  expect_recovered(c, o, {{0, 1, 3, 4}, {3, 4}});
  ASSERT_EQ(o.mat.size(), 2u);
  // Ratio and difference of the starting values (0.4 / 0.8 and 40 Hz).
  EXPECT_NEAR(o.mat[1][0] / o.mat[0][0], 0.5, 1e-6);
  EXPECT_NEAR(o.mat[1][1] - o.mat[0][1], 40.0, 1e-4);
  EXPECT_NEAR(o.mat[1][0], 0.5, bounds_allowed * o.err[1][0]);
  EXPECT_NEAR(o.err[1][0], o.err[0][0] * o.mat[1][0] / o.mat[0][0], 1e-6 * o.err[0][0]);
  EXPECT_DOUBLE_EQ(o.err[1][1], o.err[0][1]);
  EXPECT_EQ(o.err[0][2], 0.0);  // fixed
  EXPECT_EQ(o.err[1][2], 0.0);
  EXPECT_NE(o.run.out.find("number of parameters fitted                 :     6\n"), std::string::npos);
}
