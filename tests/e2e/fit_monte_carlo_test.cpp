// The reported bounds against the scatter of fitted values over many noise
// realisations of the same spectrum. A bound is 2 sigma sqrt(V), so half of
// it must match the standard deviation of the fitted values.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "e2e/fit_synthesis.h"
#include "support/run_program.h"

TEST(FitMonteCarlo, HalfTheReportedBoundMatchesTheScatterOfFittedValues) {
  constexpr int realisations = 40;
  // With 40 samples the standard deviation is known to about 11 percent;
  // the band leaves three times that. A bound off by the factor 2 falls
  // far outside it.
  constexpr double lo = 0.65, hi = 1.45;
  const fitsynth::Line truth{2, 1.0, 100.0, 0.0, 10.0, 3.0};
  const auto y = fitsynth::spectrum(256, {truth});

  fitsynth::Control ctl;
  ctl.ap = 256;
  ctl.noistr = 256;
  ctl.noistp = 256 + 2048;
  ctl.steps = {"@ 2 256 1 1 0 1 1 0 1 0 200 2 1 0 255"};
  fitsynth::CtrlLine l;
  l.start = {2, 0.9, 100.8, 0.0, 4.0, 3.3};
  l.link[2] = 1;
  ctl.lines = {l};
  const std::string control = fitsynth::control_text(ctl);

  const int slots[4] = {0, 1, 3, 4};
  const char* names[4] = {"area", "frequency", "phase", "lorentzwidth"};
  std::vector<double> sum(4), sum2(4), bound(4);
  for (int r = 0; r < realisations; ++r) {
    testsupport::TempDir dir;
    testsupport::write_floats(dir.path() / "mc.dat", fitsynth::samples(y, 0.004, 1000 + r, 2048));
    dir.write("mc.ctl", control);
    auto run = testsupport::run_program({".", "mc.dat", "mc.ctl"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.out;
    auto mat = fitsynth::table(dir.read("mc.dat.mat"));
    auto err = fitsynth::table(dir.read("mc.dat.err"));
    ASSERT_EQ(mat.size(), 1u);
    ASSERT_EQ(err.size(), 1u);
    for (int q = 0; q < 4; ++q) {
      sum[q] += mat[0][slots[q]];
      sum2[q] += mat[0][slots[q]] * mat[0][slots[q]];
      bound[q] += err[0][slots[q]];
    }
  }
  for (int q = 0; q < 4; ++q) {
    SCOPED_TRACE(names[q]);
    const double mean = sum[q] / realisations;
    const double sd = std::sqrt((sum2[q] - realisations * mean * mean) / (realisations - 1));
    const double one_sigma = 0.5 * bound[q] / realisations;
    EXPECT_GT(sd / one_sigma, lo) << "sd " << sd << " bound/2 " << one_sigma;
    EXPECT_LT(sd / one_sigma, hi) << "sd " << sd << " bound/2 " << one_sigma;
  }
}
