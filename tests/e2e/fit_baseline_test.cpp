// Fits with a smooth baseline and a fitted first-order phase (algor 3
// steps): recovery of pattern areas on the brain-like example with and
// without the baseline, the calibration of the bounds over noise
// realisations, the settings in every control-file layout, and the
// baseline's result file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <complex>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/fit_synthesis.h"
#include "support/run_program.h"

using testsupport::TempDir;

namespace {

namespace fs = std::filesystem;

// Area column of brain_truth.txt (rows after the '#' comments).
std::vector<double> truth_areas(const std::string& text) {
  std::vector<double> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    int number;
    std::string file;
    double area;
    if (row >> number >> file >> area) out.push_back(area);
  }
  return out;
}

void copy_example(const TempDir& dir) {
  for (const auto& e : fs::directory_iterator(fs::path(MOLVANE_EXAMPLES) / "brain"))
    if (e.path().extension() != ".cpp" && e.path().extension() != ".md")
      fs::copy_file(e.path(), dir.path() / e.path().filename());
}

// Deviations (fit - truth) / sigma of every pattern area of a fit of the
// example, sigma being half the written bound.
std::vector<double> deviations(const TempDir& dir, const std::string& control, std::string& out) {
  auto run = testsupport::run_program({".", "brain.dat", control}, dir.path());
  out = run.out;
  EXPECT_EQ(run.status, 0) << run.out;
  const auto mat = fitsynth::table(dir.read("brain.dat.mat"));
  const auto err = fitsynth::table(dir.read("brain.dat.err"));
  const auto truth = truth_areas(dir.read("brain_truth.txt"));
  std::vector<double> dev;
  EXPECT_EQ(mat.size(), truth.size());
  EXPECT_EQ(err.size(), truth.size());
  for (std::size_t i = 0; i < truth.size() && i < mat.size() && i < err.size(); ++i)
    dev.push_back((mat[i][0] - truth[i]) / (0.5 * err[i][0]));
  return dev;
}

}  // namespace

TEST(FitBaseline, WithTheBaselineEveryAreaIsRecoveredWithoutItTheyAreBiased) {
  TempDir dir;
  copy_example(dir);
  std::string out;
  const std::vector<double> without = deviations(dir, "brain.par", out);
  ASSERT_EQ(without.size(), 5u);
  for (std::size_t i = 0; i < without.size(); ++i) EXPECT_GT(std::fabs(without[i]), 3.0) << "pattern " << i + 1;
  EXPECT_FALSE(fs::exists(dir.path() / "brain.dat.baseline"));
  const std::string plain_json = dir.read("brain.dat.json");
  EXPECT_NE(plain_json.find("\"baseline\": null"), std::string::npos);
  EXPECT_NE(plain_json.find("\"phi_1_fitted\": false"), std::string::npos);

  const std::vector<double> with = deviations(dir, "brain_baseline.par", out);
  ASSERT_EQ(with.size(), 5u);
  for (std::size_t i = 0; i < with.size(); ++i) EXPECT_LT(std::fabs(with[i]), 3.0) << "pattern " << i + 1;
  EXPECT_NE(out.find("first-order phase phi__1 fitted"), std::string::npos) << out;
  const std::string json = dir.read("brain.dat.json");
  EXPECT_NE(json.find("\"phi_1_fitted\": true"), std::string::npos);
  EXPECT_NE(json.find("\"kind\": \"spline\""), std::string::npos);
  EXPECT_NE(json.find("\"first_point\": 470"), std::string::npos);
  EXPECT_NE(json.find("\"last_point\": 962"), std::string::npos);
  // The baseline's file: the span's points hold the hump, the rest zeros.
  const auto base = testsupport::read_floats(dir.path() / "brain.dat.baseline");
  ASSERT_EQ(base.size(), 2u * 2048);
  double inside = 0, outside = 0;
  for (int k = 0; k < 2048; ++k) {
    const double m = std::hypot(base[2 * k], base[2 * k + 1]);
    (k >= 470 && k <= 962 ? inside : outside) += m;
  }
  EXPECT_GT(inside, 0.0);
  EXPECT_EQ(outside, 0.0);
  // The rewritten files keep the settings, and a fit restarted from the
  // verbose one ends where this one did.
  const std::string verbose = dir.read("brain_baseline_verbose.par");
  EXPECT_NE(verbose.find("baseline 1 spline 0.15 ppm 1\n"), std::string::npos) << verbose;
  EXPECT_NE(verbose.find("fit_phi1 1\n"), std::string::npos);
  EXPECT_NE(dir.read("compact.par").find("baseline 1 spline 0.15 ppm 1\n"), std::string::npos);
  const auto first = fitsynth::table(dir.read("brain.dat.mat"));
  const auto first_err = fitsynth::table(dir.read("brain.dat.err"));
  auto again = testsupport::run_program({".", "brain.dat", "brain_baseline_verbose.par"}, dir.path());
  ASSERT_EQ(again.status, 0) << again.out;
  const auto second = fitsynth::table(dir.read("brain.dat.mat"));
  ASSERT_EQ(second.size(), first.size());
  for (std::size_t i = 0; i < first.size(); ++i)
    EXPECT_NEAR(second[i][0], first[i][0], 0.05 * first_err[i][0]) << "pattern " << i + 1;
}

// With `auto` the step picks the penalty from the effective dimension of
// the baseline, and the baseline leaves the metabolites their signal:
// every area within one bound of its truth, as with the fixed penalty.
TEST(FitBaseline, AnAutomaticPenaltyLeavesEveryAreaWithinItsBound) {
  TempDir dir;
  copy_example(dir);
  std::string control = dir.read("brain_baseline.par");
  const std::string fixed = "baseline 1 spline 0.15 ppm 1.0";
  ASSERT_NE(control.find(fixed), std::string::npos);
  control.replace(control.find(fixed), fixed.size(), "baseline 1 spline 0.15 ppm auto");
  dir.write("brain_auto.par", control);
  std::string out;
  const std::vector<double> dev = deviations(dir, "brain_auto.par", out);
  ASSERT_EQ(dev.size(), 5u);
  for (std::size_t i = 0; i < dev.size(); ++i) EXPECT_LT(std::fabs(dev[i]), 2.0) << "pattern " << i + 1;
  EXPECT_NE(out.find("(auto), effective dimension 16.0"), std::string::npos) << out;
  const std::string json = dir.read("brain.dat.json");
  EXPECT_NE(json.find("\"penalty_auto\": true"), std::string::npos);
  // The step ended where the optimality conditions hold, and says so.
  EXPECT_NE(json.find("\"optimal\": true"), std::string::npos);
  EXPECT_NE(dir.read("brain.dat.fitres").find("step 1: the end point satisfies the optimality conditions of the "
                                              "bounded problem\n"),
            std::string::npos);
  // The control file is written back with auto.
  EXPECT_NE(dir.read("brain_auto.par").find("baseline 1 spline 0.15 ppm auto"), std::string::npos);
}

// With a fitted phi__1 the zero-order phase is also reported at the ppm
// reference (1024 Hz), where the truth is the example's phase 15 degrees
// plus phi__1 20 degrees x 1024 / 2048 points; about that pivot in the
// middle of the data it is determined several times better than at the
// first point.
TEST(FitBaseline, TheZeroOrderPhaseAtThePpmReferenceIsRecoveredAndBetterDetermined) {
  TempDir dir;
  copy_example(dir);
  auto run = testsupport::run_program({".", "brain.dat", "brain_baseline.par"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string json = dir.read("brain.dat.json");
  const auto number_after = [&](const std::string& key) {
    const std::size_t at = json.find("\"" + key + "\": ");
    EXPECT_NE(at, std::string::npos) << key;
    return at == std::string::npos ? 0.0 : std::strtod(json.c_str() + at + key.size() + 4, nullptr);
  };
  const double phi0 = number_after("phi_0_at_ppm_reference_deg");
  const double bound = number_after("phi_0_at_ppm_reference_bound_2sigma");
  EXPECT_GT(bound, 0.0);
  EXPECT_LT(std::fabs(phi0 - (15.0 + 20.0 * 1024.0 / 2048.0)), bound);
  const auto err = fitsynth::table(dir.read("brain.dat.err"));
  ASSERT_FALSE(err.empty());
  EXPECT_LT(bound, 0.5 * err[0][3]);  // the bound of the phase at the first point
  EXPECT_NE(run.out.find("zero-order phase at the ppm reference       : "), std::string::npos) << run.out;
}

TEST(FitBaseline, ScatterOfPatternAreasMatchesTheirBoundsWithTheBaselineInTheModel) {
  // 512 points at 1 Hz per point: three patterns on a broad hump and an
  // offset, noise of the same deviation beyond the spectrum as the noise
  // region. One algor 3 step fits areas, shifts and one phase with a
  // cubic-spline baseline every 15 Hz.
  constexpr int N = 512, realisations = 100;
  const double sigma = 0.01;
  const std::vector<std::vector<double>> pats = {{150, 160}, {250}, {300, 340, 345}};
  const double areas[3] = {2.0, 1.5, 1.0};
  std::vector<fitsynth::Line> truth;
  for (int p = 0; p < 3; ++p)
    for (double f : pats[p]) truth.push_back({2, areas[p], f, 0.0, 20.0, 4.0});
  truth.push_back({1, 3.0, 230.0, 50.0 / 1.67, 20.0, 0.0});  // the hump
  truth.push_back({1, 2.0, 330.0, 70.0 / 1.67, 20.0, 0.0});
  auto y = fitsynth::spectrum(N, truth);
  for (auto& v : y) v += std::complex<double>(0.004, -0.003);

  std::string ctl =
      "version_3\nn_pnts 512\nnoistr 512\nnoistp 1536\nnLines 0\nlsfcfs 0\nphi__1 0\nHz_p_p 1\nf__tol 1e-10\n"
      "fit_mo 1\nverbos 0\nshowli 1\nclcerr 1\nsg_idl none\nranges 0\nignore 0\npattrn 3\np1.pat\np2.pat\np3.pat\n"
      "   algor trunc  ampli  frequ  width  phase  voigt  lsfft  wtype  convo  niter  cmplx   n_int   min   max\n"
      "@ 3 512 1 1 0 1 0 0 1 0 50 2 1 100 420\n"
      "number       area          frequency      gausswidth        phase        lorentzwidth \n";
  for (int p = 1; p <= 3; ++p) ctl += std::to_string(p) + " " + fitsynth::num(0.9 * areas[p - 1]) + " 0 0 0 2\n";
  for (int p = 1; p <= 3; ++p) {
    const int ph = p == 1 ? 0 : 1;
    ctl += "#" + std::to_string(p) + "\nlsffit 0\n4 0 " + fitsynth::num(0.9 * areas[p - 1]) + " 0 0\n4 0 0 0 0\n4 " +
           std::to_string(p) + " 0 0 0\n4 " + std::to_string(ph) + " 0 0 0\n4 " + std::to_string(p) + " 2 0 0\n";
  }
  ctl += "lsf_coefs\nend_of_lsf\nbegin_extensions\nbaseline 1 spline 15 hz 1\nend_extensions\n";
  auto pattern = [](const std::vector<double>& f) {
    std::string s = "start_pattern\nnumber_of_lines " + std::to_string(f.size()) +
                    "\nparameters\nname line_type area frequency gauss_width zero_phase lorentz_width\n";
    for (std::size_t j = 0; j < f.size(); ++j) s += "l" + std::to_string(j) + " lorentz 1 " + fitsynth::num(f[j]) + " 0 2\n";
    return s + "end_of_pattern\n";
  };

  std::vector<double> sum(3), sq(3), bound(3);
  for (int r = 0; r < realisations; ++r) {
    TempDir dir;
    testsupport::write_floats(dir.path() / "mc.dat", fitsynth::samples(y, sigma, 500 + r, 1024));
    dir.write("mc.ctl", ctl);
    for (int p = 0; p < 3; ++p) dir.write("p" + std::to_string(p + 1) + ".pat", pattern(pats[p]));
    auto run = testsupport::run_program({".", "mc.dat", "mc.ctl"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.out;
    const auto mat = fitsynth::table(dir.read("mc.dat.mat"));
    const auto err = fitsynth::table(dir.read("mc.dat.err"));
    ASSERT_EQ(mat.size(), 3u) << run.out;
    for (int p = 0; p < 3; ++p) {
      sum[p] += mat[p][0];
      sq[p] += mat[p][0] * mat[p][0];
      bound[p] += err[p][0];
    }
  }
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE("pattern " + std::to_string(p + 1));
    const double mean = sum[p] / realisations;
    const double sd = std::sqrt((sq[p] - realisations * mean * mean) / (realisations - 1));
    const double one_sigma = 0.5 * bound[p] / realisations;
    EXPECT_NEAR(sd / one_sigma, 1.0, 0.2) << "sd " << sd << " bound/2 " << one_sigma;
    EXPECT_LT(std::fabs(mean - areas[p]), 3.0 * sd / std::sqrt(realisations)) << "mean " << mean;
  }
}

TEST(FitBaseline, LegacyFileFitsLinesOnAPolynomialBaselineAndKeepsItsSettings) {
  // Two Lorentzian lines on an offset and a slope, absorption mode, with a
  // first-order phase to find from 0.
  constexpr int N = 256;
  const std::vector<fitsynth::Line> truth = {{2, 1.0, 90.0, 0.0, 0.0, 3.0}, {2, 0.6, 150.0, 0.0, 0.0, 4.0}};
  auto y = fitsynth::spectrum(N, truth, 30.0);
  for (int k = 0; k < N; ++k) y[k] += std::complex<double>(0.003 + 0.00002 * (k - 120), 0.001);
  std::string ctl =
      "n_pnts 256\nnoistr 256\nnoistp 1280\nnLines 2\nlsfcfs 0\nphi__1 0.0\nHz_p_p 1.0\nfit_mo 1\nverbos 1\nshowli 1\n"
      "clcerr 1\nsg_idl none\nranges 0\nignore 0\n"
      "   algor trunc  ampli  frequ  width  phase  voigt  lsfft  wtype  convo  niter  cmplx   n_int   min   max\n"
      "@  3  256  1  1  0  1  1  0  1  0  50  2  1  40 200\n"
      "number       area          frequency        width1           phase        width2\n"
      "1  0.9  91.0  0.0  0.0  3.5\n2  0.5  149.0  0.0  0.0  3.5\n";
  for (int i = 1; i <= 2; ++i) {
    const auto& l = truth[static_cast<std::size_t>(i - 1)];
    ctl += "#" + std::to_string(i) + "\nlsffit 0\n2 0 " + fitsynth::num(l.area) + " 0 0\n2 0 " + fitsynth::num(l.freq) +
           " 0 0\n2 " + std::to_string(i) + " 0 0 0\n2 " + (i == 1 ? "0" : "1") + " 0 0 0\n2 0 3.5 0 0\n";
  }
  ctl += "lsf_coefs\nend_of_lsf\nbegin_extensions\nbaseline 1 poly 1\nfit_phi1 1\nend_extensions\n";
  TempDir dir;
  testsupport::write_floats(dir.path() / "leg.dat", fitsynth::samples(y, 0.002, 77, 1024));
  dir.write("leg.ctl", ctl);
  auto run = testsupport::run_program({".", "leg.dat", "leg.ctl"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out;
  const auto mat = fitsynth::table(dir.read("leg.dat.mat"));
  const auto err = fitsynth::table(dir.read("leg.dat.err"));
  ASSERT_EQ(mat.size(), 2u) << run.out;
  for (int i = 0; i < 2; ++i)
    EXPECT_LT(std::fabs(mat[i][0] - truth[i].area), 1.5 * err[i][0]) << "line " << i + 1 << "\n" << run.out;
  EXPECT_NE(run.out.find("first-order phase phi__1 fitted"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir.path() / "leg.dat.baseline"));
  const std::string rewritten = dir.read("compact.par");
  EXPECT_NE(rewritten.find("baseline 1 poly 1\nfit_phi1 1\n"), std::string::npos) << rewritten;
}

TEST(FitBaseline, AbsorptionAndDispersionModesFitARealBaseline) {
  // Two Lorentzian lines on a sloping offset that lies in the channel the
  // mode fits; a polynomial baseline of order 2 and phi_1 from 0 (truth 30).
  constexpr int N = 256;
  const std::vector<fitsynth::Line> truth = {{2, 1.0, 90.0, 0.0, 0.0, 3.0}, {2, 0.6, 150.0, 0.0, 0.0, 4.0}};
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode == 0 ? "absorption" : "dispersion");
    auto y = fitsynth::spectrum(N, truth, 30.0);
    for (int k = 0; k < N; ++k) {
      const double b = 0.004 + 0.00003 * (k - 120);
      y[k] += mode == 0 ? std::complex<double>(b, 0.0) : std::complex<double>(0.0, b);
    }
    fitsynth::Control c;
    c.ap = N;
    c.noistr = N;
    c.noistp = N + 1024;
    c.verbose = 1;
    c.steps = {"@ 3 256 1 1 0 1 1 0 1 0 50 " + std::to_string(mode) + " 1 40 200"};
    for (int i = 0; i < 2; ++i) {
      fitsynth::CtrlLine l;
      l.start = truth[static_cast<std::size_t>(i)];
      l.start.area *= 0.9;
      l.start.lwidth *= 1.1;
      l.link[2] = i + 1;
      l.link[3] = i == 0 ? 0 : 1;
      c.lines.push_back(l);
    }
    const std::string ctl =
        fitsynth::control_text(c) + "begin_extensions\nbaseline 1 poly 2\nfit_phi1 1\nend_extensions\n";
    TempDir dir;
    testsupport::write_floats(dir.path() / "m.dat", fitsynth::samples(y, 0.002, 91 + mode, 1024));
    dir.write("m.ctl", ctl);
    auto run = testsupport::run_program({".", "m.dat", "m.ctl"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.out;
    const auto mat = fitsynth::table(dir.read("m.dat.mat"));
    const auto err = fitsynth::table(dir.read("m.dat.err"));
    ASSERT_EQ(mat.size(), 2u) << run.out;
    for (int i = 0; i < 2; ++i)
      EXPECT_LT(std::fabs(mat[i][0] - truth[i].area), 1.5 * err[i][0]) << "line " << i + 1 << "\n" << run.out;
    EXPECT_NE(run.out.find("first-order phase phi__1 fitted"), std::string::npos);
    // The baseline lies in the fitted channel only.
    const auto base = testsupport::read_floats(dir.path() / "m.dat.baseline");
    ASSERT_EQ(base.size(), 2u * N);
    double in = 0, other = 0;
    for (int k = 0; k < N; ++k) {
      in += std::fabs(base[2 * k + mode]);
      other += std::fabs(base[2 * k + 1 - mode]);
    }
    EXPECT_GT(in, 0.0);
    EXPECT_EQ(other, 0.0);
  }
}
