// The Levenberg-Marquardt step on three overlapping Voigt lines, over many
// noise realisations of the same spectrum: the fitted values scatter as the
// reported bounds say (a bound is 2 sigma) and carry no bias toward the
// starting values.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "e2e/fit_synthesis.h"
#include "support/run_program.h"

TEST(FitLevmarMonteCarlo, OverlappingVoigtLinesScatterAsTheirBoundsSayWithoutBias) {
  constexpr int realisations = 100;
  constexpr int n = 256;
  constexpr double sigma = 0.0002;
  const std::vector<fitsynth::Line> truth = {
      {3, 1.0, 96.0, 2.5, 10.0, 3.0}, {3, 0.7, 104.0, 3.0, 10.0, 4.0}, {3, 0.5, 113.0, 2.0, 10.0, 3.5}};
  const auto y = fitsynth::spectrum(n, truth);

  fitsynth::Control ctl;
  ctl.ap = n;
  ctl.noistr = n;
  // The noise region is the 2048 points after the spectrum, 256 up to 2304, so this end has to
  // move together with the count passed to `samples` below.
  ctl.noistp = n + 2048;
  ctl.steps = {"@ 3 256 1 1 1 1 1 0 1 0 100 2 1 50 170"};
  for (const auto& t : truth) {
    fitsynth::CtrlLine l;
    l.start = t;
    // Every parameter starts well off its truth, the first line at area 0.8 and 96.7 Hz for
    // instance, so a pull toward the start would show in the means.
    l.start.area *= 0.8;
    l.start.freq += 0.7;
    l.start.gwidth *= 1.3;
    l.start.phase -= 8.0;
    l.start.lwidth *= 0.8;
    ctl.lines.push_back(l);
  }
  const std::string control = fitsynth::control_text(ctl);

  const int nl = static_cast<int>(truth.size());
  std::vector<double> sum(5 * nl), sum2(5 * nl), bound(5 * nl), want(5 * nl);
  // Flat layout shared by all four vectors: slot j of line i sits at 5 * i + j, in the units and
  // column order of .mat.
  for (int i = 0; i < nl; ++i) fitsynth::file_units(truth[i], 1.0, &want[5 * i]);
  for (int r = 0; r < realisations; ++r) {
    testsupport::TempDir dir;
    // Seeding with 5000 + r gives each realisation its own noise while keeping the whole test
    // repeatable.
    testsupport::write_floats(dir.path() / "mc.dat", fitsynth::samples(y, sigma, 5000 + r, 2048));
    dir.write("mc.ctl", control);
    auto run = testsupport::run_program({".", "mc.dat", "mc.ctl"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.out;
    // A run cut off before convergence would distort the scatter, so it ends the test instead of
    // entering the sums.
    ASSERT_EQ(run.out.find("iteration limit"), std::string::npos) << run.out;
    auto mat = fitsynth::table(dir.read("mc.dat.mat"));
    auto err = fitsynth::table(dir.read("mc.dat.err"));
    ASSERT_EQ(mat.size(), truth.size());
    ASSERT_EQ(err.size(), truth.size());
    for (int i = 0; i < nl; ++i)
      for (int j = 0; j < 5; ++j) {
        const double v = mat[i][j];
        sum[5 * i + j] += v;
        sum2[5 * i + j] += v * v;
        bound[5 * i + j] += err[i][j];
      }
  }
  const char* names[5] = {"area", "frequency", "gausswidth", "phase", "lorentzwidth"};
  for (int k = 0; k < 5 * nl; ++k) {
    SCOPED_TRACE("line " + std::to_string(k / 5 + 1) + " " + names[k % 5]);
    const double mean = sum[k] / realisations;
    const double sd = std::sqrt((sum2[k] - realisations * mean * mean) / (realisations - 1));
    const double one_sigma = 0.5 * bound[k] / realisations;
    // The relative standard error of a deviation from 100 samples is about 1 / sqrt(198) = 0.07,
    // so 0.15 allows roughly two of them.
    EXPECT_NEAR(sd / one_sigma, 1.0, 0.15) << "sd " << sd << " bound/2 " << one_sigma;
    // With 100 realisations the mean may miss the truth by 0.3 sd.
    EXPECT_LE(std::fabs(mean - want[k]), 3.0 * sd / std::sqrt(realisations))
        << "mean " << mean << " truth " << want[k] << " sd " << sd;
  }
}
