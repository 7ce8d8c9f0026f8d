// The result files of a fit run, end to end: names and placement, sizes,
// the binary spectra against each other and against the closed-form lines,
// the columns of .mat, .err and .exl, a refit from the written control file
// and a faulty control file that writes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/fit_synthesis.h"
#include "support/run_program.h"

namespace fs = std::filesystem;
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
  c.noistp = ap + 512;
  c.steps = {"@ 2 128 1 1 1 1 1 0 1 0 200 2 1 0 127"};
  CtrlLine v, l;
  v.start = {3, 0.9, 40.8, 1.2, 4.0, 2.3};
  l.start = {2, 0.8, 79.5, 0.0, -3.0, 2.7};
  l.link[2] = 2;  // the unused Gaussian slot of the Lorentzian line is fixed
  c.lines = {v, l};
  return c;
}

void write_data(const TempDir& dir, const std::string& rel, int n_extra = 512) {
  auto y = fitsynth::spectrum(ap, {voigt_truth, lorentz_truth});
  testsupport::write_floats(dir.path() / rel, fitsynth::samples(y, 0.002, 11, n_extra));
}

// Back from the file units of .mat to internal units, for the closed form.
Line from_row(int type, const std::vector<double>& r) {
  return Line{type, r[0], r[1], type == 2 ? 0.0 : r[2] / 1.67, r[3], r[4]};
}

std::vector<std::string> files_under(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(p))
    if (e.is_regular_file()) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// Data "spec.bin" in a data directory, run from the directory above: the
// binary results and tables lose the ".bin" and sit next to the data, the
// compact control file lands in the working directory.
TEST(FitResultFiles, NamesPlacementAndSizesFollowTheDataFile) {
  TempDir dir;
  fs::create_directory(dir.path() / "data");
  write_data(dir, "data/spec.bin");
  dir.write("fit.ctl", fitsynth::control_text(two_line_control()));
  auto run = testsupport::run_program({"data", "spec.bin", "fit.ctl"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out;

  const std::vector<std::string> binaries = {"spec.org", "spec.cor", "spec.fit", "spec.res", "spec.fit0"};
  auto data_files = files_under(dir.path() / "data");
  for (const auto& name : binaries) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::exists(dir.path() / "data" / name));
    EXPECT_EQ(fs::file_size(dir.path() / "data" / name), 8u * ap);
  }
  EXPECT_EQ(fs::file_size(dir.path() / "data" / "spec.nln0"), 2u * 8u * ap);
  for (const char* name : {"spec.mat", "spec.err", "spec.fitres", "spec.exl"})
    EXPECT_TRUE(fs::exists(dir.path() / "data" / name)) << name;
  for (const auto& f : data_files) EXPECT_EQ(f.find("spec.bin."), std::string::npos) << f;
  EXPECT_FALSE(fs::exists(dir.path() / "data" / "lsf.bin"));
  EXPECT_TRUE(dir.exists("compact.par"));
  EXPECT_FALSE(fs::exists(dir.path() / "data" / "compact.par"));
}

TEST(FitResultFiles, BinarySpectraAgreeWithEachOtherAndWithTheClosedForm) {
  TempDir dir;
  write_data(dir, "spec.dat");
  dir.write("fit.ctl", fitsynth::control_text(two_line_control()));
  auto run = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out;
  auto org = testsupport::read_floats(dir.path() / "spec.dat.org");
  auto fit = testsupport::read_floats(dir.path() / "spec.dat.fit");
  auto res = testsupport::read_floats(dir.path() / "spec.dat.res");
  auto fit0 = testsupport::read_floats(dir.path() / "spec.dat.fit0");
  auto nln = testsupport::read_floats(dir.path() / "spec.dat.nln0");
  auto input = testsupport::read_floats(dir.path() / "spec.dat");
  ASSERT_EQ(org.size(), 2u * ap);
  ASSERT_EQ(nln.size(), 4u * ap);
  for (int k = 0; k < 2 * ap; ++k) {
    // the residual is data minus model, point by point
    EXPECT_NEAR(res[k], org[k] - fit[k], 1e-6f * (std::fabs(org[k]) + std::fabs(fit[k]) + 1e-6f)) << k;
    // no ignored points and one full-length step: the data is the input
    EXPECT_NEAR(org[k], input[k], 1e-5f * (std::fabs(input[k]) + 1e-3f)) << k;
    // without ignored points the model and the model without zeroed points agree
    EXPECT_NEAR(fit0[k], fit[k], 1e-6f);
    // the individual lines add up to the model
    EXPECT_NEAR(nln[k] + nln[2 * ap + k], fit[k], 1e-6f);
  }
  // Each individual line is the closed-form line of its fitted parameters.
  auto mat = fitsynth::table(dir.read("spec.dat.mat"));
  ASSERT_EQ(mat.size(), 2u);
  const int types[2] = {3, 2};
  for (int i = 0; i < 2; ++i) {
    auto y = fitsynth::spectrum(ap, {from_row(types[i], mat[i])});
    for (int k = 0; k < ap; ++k) {
      EXPECT_NEAR(nln[2 * ap * i + 2 * k], y[k].real(), 1e-6) << i << " " << k;
      EXPECT_NEAR(nln[2 * ap * i + 2 * k + 1], y[k].imag(), 1e-6) << i << " " << k;
    }
  }
  // The corrected spectrum: the input moved back by the frequency shift of
  // line 1 and turned by its phase; at the line's starting frequency its
  // real part is close to the peak height of the fitted line.
  auto cor = testsupport::read_floats(dir.path() / "spec.dat.cor");
  ASSERT_EQ(cor.size(), 2u * ap);
  const int start_peak = 41;  // round(40.8), the starting frequency of line 1
  float best = -1e30f;
  int at = -1;
  for (int k = 30; k < 55; ++k)
    if (cor[2 * k] > best) best = cor[2 * k], at = k;
  EXPECT_EQ(at, start_peak);
}

TEST(FitResultFiles, MatErrAndExlColumnsCarryTheSameFittedValues) {
  TempDir dir;
  write_data(dir, "spec.dat");
  dir.write("fit.ctl", fitsynth::control_text(two_line_control()));
  auto run = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out;
  auto mat = fitsynth::table(dir.read("spec.dat.mat"));
  auto err = fitsynth::table(dir.read("spec.dat.err"));
  auto exl = fitsynth::lines_of(dir.read("spec.dat.exl"));
  ASSERT_EQ(mat.size(), 2u);
  ASSERT_EQ(err.size(), 2u);
  ASSERT_GE(exl.size(), 7u);
  // line 1: the command words, each followed by a tab
  ASSERT_FALSE(exl[0].empty());
  EXPECT_EQ(exl[0].back(), '\t');
  EXPECT_NE(exl[0].find("spec.dat\tfit.ctl\t"), std::string::npos);
  EXPECT_EQ(exl[1], "");
  EXPECT_EQ(exl[2], "absorption + dispersion mode fit");
  auto figures = fitsynth::split_tabs(exl[3]);
  ASSERT_EQ(figures.size(), 10u);
  EXPECT_EQ(figures[8], "9");  // parameters fitted: 5 + 4
  EXPECT_EQ(exl[4], "");

  const char* kinds[2] = {"     Voigt", " Lorentzian"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    auto f = fitsynth::split_tabs(exl[5 + i]);
    ASSERT_EQ(f.size(), 20u);  // 19 values, each followed by a tab
    EXPECT_EQ(f[19], "");
    EXPECT_EQ(f[0], std::to_string(i + 1));
    EXPECT_EQ(f[1], kinds[i]);
    auto v = [&](int col) { return std::stod(f[col - 1]); };
    auto near = [](double a, double b) { return std::fabs(a - b) <= 1e-5 * (std::fabs(b) + 1e-12); };
    EXPECT_TRUE(near(v(3), mat[i][0]));
    EXPECT_TRUE(near(v(4), err[i][0]));
    EXPECT_TRUE(near(v(6), mat[i][1]));
    EXPECT_TRUE(near(v(7), err[i][1]));
    EXPECT_TRUE(near(v(9), mat[i][2]));
    EXPECT_TRUE(near(v(10), err[i][2]));
    EXPECT_TRUE(near(v(12), mat[i][3]));
    EXPECT_TRUE(near(v(13), err[i][3]));
    EXPECT_TRUE(near(v(15), mat[i][4]));
    EXPECT_TRUE(near(v(16), err[i][4]));
    EXPECT_EQ(f[4], "0");
    EXPECT_EQ(f[10], i == 1 ? "2" : "0");  // the fixed Gaussian slot
  }
  auto f1 = fitsynth::split_tabs(exl[5]);
  auto f2 = fitsynth::split_tabs(exl[6]);
  // Voigt with phi_1 0: the dead-time corrected area is the area.
  EXPECT_EQ(f1[17], f1[2]);
  EXPECT_EQ(f1[18], f1[3]);
  // Lorentzian: area times Lorentzian width times pi.
  EXPECT_NEAR(std::stod(f2[17]), mat[1][0] * mat[1][4] * fitsynth::pi, 1e-5 * mat[1][0] * mat[1][4] * 3.2);

  const std::string fitres = dir.read("spec.dat.fitres");
  EXPECT_NE(fitres.find("Number of parameters fitted :     9\n"), std::string::npos);
  EXPECT_NE(fitres.find("| peak area Voigt      line\t1\t| "), std::string::npos);
  EXPECT_NE(fitres.find("| peak area Lorentzian line\t2\t| "), std::string::npos);
}

// Starting from the written compact control file the fit stays where it was.
TEST(FitResultFiles, RefitFromTheWrittenCompactFileReproducesTheFit) {
  TempDir first, second;
  write_data(first, "spec.dat");
  write_data(second, "spec.dat");
  first.write("fit.ctl", fitsynth::control_text(two_line_control()));
  auto run1 = testsupport::run_program({".", "spec.dat", "fit.ctl"}, first.path());
  ASSERT_EQ(run1.status, 0) << run1.out;
  ASSERT_TRUE(first.exists("compact.par"));
  second.write("again.ctl", first.read("compact.par"));
  auto run2 = testsupport::run_program({".", "spec.dat", "again.ctl"}, second.path());
  ASSERT_EQ(run2.status, 0) << run2.out;
  auto m1 = fitsynth::table(first.read("spec.dat.mat"));
  auto m2 = fitsynth::table(second.read("spec.dat.mat"));
  auto e1 = fitsynth::table(first.read("spec.dat.err"));
  ASSERT_EQ(m1.size(), 2u);
  ASSERT_EQ(m2.size(), 2u);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 5; ++j) {
      if (e1[i][j] == 0.0) {
        EXPECT_NEAR(m2[i][j], m1[i][j], 1e-6 * (std::fabs(m1[i][j]) + 1e-6)) << i << " " << j;
      } else {
        EXPECT_NEAR(m2[i][j], m1[i][j], 0.02 * e1[i][j]) << i << " " << j;
      }
    }
}

// A noise interval whose start lies after its end fails validation: the box
// is printed and no result file is written.
TEST(FitResultFiles, AControlFileFailingValidationWritesNothing) {
  TempDir dir;
  write_data(dir, "spec.dat");
  Control c = two_line_control();
  c.noistr = 25;
  c.noistp = 1;
  dir.write("fit.ctl", fitsynth::control_text(c));
  auto run = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("*   Spectrum is not fitted due to errors in  *\n"
                         "*           * initial value file             *\n"
                         "*           * or command line                *\n"
                         "**********************************************\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"fit.ctl", "spec.dat"}));
}

// An empty noise region: no bounds, every error column 0, no '*' mark.
TEST(FitResultFiles, EmptyNoiseRegionLeavesEveryErrorZero) {
  TempDir dir;
  write_data(dir, "spec.dat", 0);
  Control c = two_line_control();
  c.noistr = 10;
  c.noistp = 10;
  dir.write("fit.ctl", fitsynth::control_text(c));
  auto run = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out;
  for (const auto& row : fitsynth::table(dir.read("spec.dat.err")))
    for (double e : row) EXPECT_EQ(e, 0.0);
  const std::string fitres = dir.read("spec.dat.fitres");
  EXPECT_NE(fitres.find("Number of parameters fitted :     0\n"), std::string::npos);
  EXPECT_EQ(fitres.find("* \n"), std::string::npos);
  EXPECT_EQ(run.out.find("number of parameters fitted"), std::string::npos);
}

// At verbose 0 a fit prints nothing but what is printed at every level:
// here, with a first-order phase and no bounds, the dead-time lines alone.
TEST(FitResultFiles, AtVerboseZeroOnlyTheDeadTimeLinesArePrinted) {
  TempDir dir;
  auto y = fitsynth::spectrum(ap, {voigt_truth}, 30.0);
  testsupport::write_floats(dir.path() / "spec.dat", fitsynth::samples(y, 0.002, 5, 0));
  Control c;
  c.ap = ap;
  c.phi1 = 30.0;
  c.clcerr = 0;
  c.verbose = 0;
  c.steps = {"@ 2 128 1 1 1 1 1 0 1 0 200 2 1 0 127"};
  CtrlLine v;
  v.start = {3, 0.9, 40.5, 1.1, 3.0, 2.2};
  c.lines = {v};
  dir.write("fit.ctl", fitsynth::control_text(c));
  auto run = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
  ASSERT_EQ(run.status, 0);
  auto lines = fitsynth::lines_of(run.out);
  ASSERT_EQ(lines.size(), 1u) << run.out;
  EXPECT_EQ(lines[0].rfind("Dead_time corrected area[1] = ", 0), 0u);
  auto mat = fitsynth::table(dir.read("spec.dat.mat"));
  ASSERT_EQ(mat.size(), 1u);
  // the printed value is the area corrected by exp(L tau) exp(G^2 tau^2)
  const double tau = 30.0 / (ap * 360.0);
  const double L = mat[0][4], G = mat[0][2] / 1.67;
  EXPECT_NEAR(std::stod(lines[0].substr(30)), mat[0][0] * std::exp(L * tau) * std::exp(G * G * tau * tau),
              1e-5 * mat[0][0]);
}
