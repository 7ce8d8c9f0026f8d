// End-to-end runs with patterns and under the SAGE/IDL data convention: the
// spectra are synthesised from the closed-form line formula, the program
// runs in a temporary working directory, and its result files are checked.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "e2e/fit_synthesis.h"
#include "io/sage_header.h"
#include "support/run_program.h"

using fitsynth::Line;
using testsupport::TempDir;

namespace {

constexpr double bounds_allowed = 2.5;
const std::string full_step = "@ 2 256 1 1 1 1 1 0 1 0 200 2 1 0 255";

// One line or pattern of the control file: type, five values in file units
// and their links.
struct Entry {
  int type;
  double v[5];
  int link[5];
};

std::string control_text(const std::vector<Entry>& entries, const std::vector<std::string>& patterns,
                         const char* sg_idl) {
  int n_lines = 0;
  for (const Entry& e : entries) n_lines += e.type != 4;
  std::string s = "version_3\nn_pnts 256\nnoistr 256\nnoistp 1280\nnLines " + std::to_string(n_lines) +
                  "\nlsfcfs 0\nphi__1 0\nHz_p_p 1\nf__tol 1e-10\nfit_mo 1\nverbos 0\nshowli 1\nclcerr 1\n"
                  "sg_idl " + sg_idl + "\nranges 0\nignore 0\npattrn " + std::to_string(patterns.size()) + "\n";
  for (const auto& p : patterns) s += p + "\n";
  s += "   algor trunc  ampli  frequ  width  phase  voigt  lsfft  wtype  convo  niter  cmplx   n_int   min   max\n";
  s += full_step + "\n";
  s += "number       area          frequency      gausswidth        phase        lorentzwidth \n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    s += std::to_string(i + 1);
    for (double x : entries[i].v) s += " " + fitsynth::num(x);
    s += "\n";
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    s += "#" + std::to_string(i + 1) + "\nlsffit 0\n";
    for (int j = 0; j < 5; ++j)
      s += std::to_string(entries[i].type) + " " + std::to_string(entries[i].link[j]) + " " +
           fitsynth::num(entries[i].v[j]) + " 0 0\n";
  }
  return s + "lsf_coefs\nend_of_lsf\n";
}

void write_spectrum(const TempDir& dir, const std::string& name, const std::vector<Line>& truth) {
  testsupport::write_floats(dir.path() / name,
                            fitsynth::samples(fitsynth::spectrum(256, truth), 0.002, 11, 1024));
}

const char* pattern_file =
    "start_pattern\nnumber_of_lines 2\nparameters\nname line_type area frequency gauss_width zero_phase "
    "lorentz_width\nch3 voigt 1.0 80 3.34 0 3\nch2 voigt 0.5 140 3.34 0 3\nend_of_pattern\n";

}  // namespace

TEST(PatternsFit, AreaFactorShiftAndPhaseOfAPatternAreRecovered) {
  // The measured spectrum is the pattern times 1.2, moved by 3 points and
  // turned by 10 degrees; the extra widths are fixed at 0.
  const double q = 1.2, shift = 3.0, phase = 10.0;
  TempDir dir;
  dir.write("m.pat", pattern_file);
  write_spectrum(dir, "spec.dat",
                 {{3, q * 1.0, 80 + shift, 2.0, phase, 3.0}, {3, q * 0.5, 140 + shift, 2.0, phase, 3.0}});
  dir.write("fit.ctl", control_text({{4, {0.9, 1.0, 0, 0, 0}, {0, 0, 1, 0, 1}}}, {"m.pat"}, "none"));

  auto run = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out;
  auto mat = fitsynth::table(dir.read("spec.dat.mat"));
  auto err = fitsynth::table(dir.read("spec.dat.err"));
  ASSERT_EQ(mat.size(), 1u) << run.out;
  ASSERT_EQ(err.size(), 1u);
  const double want[5] = {q, shift, 0.0, phase, 0.0};
  for (int j : {0, 1, 3}) {
    SCOPED_TRACE(j);
    EXPECT_GT(err[0][j], 0.0);
    EXPECT_NEAR(mat[0][j], want[j], bounds_allowed * err[0][j]);
  }
  EXPECT_EQ(mat[0][2], 0.0);
  EXPECT_EQ(mat[0][4], 0.0);

  // The console's tables head a pattern's area as a factor and its extra
  // widths in points, in the values and in the errors.
  std::string loud = control_text({{4, {0.9, 1.0, 0, 0, 0}, {0, 0, 1, 0, 1}}}, {"m.pat"}, "none");
  loud.replace(loud.find("verbos 0"), 8, "verbos 1");
  dir.write("loud.ctl", loud);
  run = testsupport::run_program({".", "spec.dat", "loud.ctl"}, dir.path());
  const std::string head = "    patterns: factor     Hz          points        degrees       points  \n";
  const std::size_t values = run.out.find("\n values \n"), errors = run.out.find("\n error values \n");
  ASSERT_NE(errors, std::string::npos) << run.out;
  EXPECT_NE(run.out.find(head, values), std::string::npos);
  EXPECT_LT(run.out.find(head, values), errors);
  EXPECT_NE(run.out.find(head, errors), std::string::npos);
  // The rewritten control file still names the pattern.
  EXPECT_NE(dir.read("compact.par").find("m.pat\n"), std::string::npos);
}

TEST(PatternsFit, BadPatternFileStopsTheRunWithStatus255AndNoResults) {
  TempDir dir;
  dir.write("m.pat", "start_pattern\nnumber_of_lines 1\n");
  write_spectrum(dir, "spec.dat", {{2, 1.0, 100, 0, 0, 3}});
  dir.write("fit.ctl", control_text({{4, {1, 0, 0, 0, 0}, {0, 0, 1, 0, 1}}}, {"m.pat"}, "none"));
  auto run = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
  EXPECT_EQ(run.status, 255);
  EXPECT_NE(run.out.find("fatal error reading pattern file line 7, 8: m.pat\n"), std::string::npos) << run.out;
  EXPECT_FALSE(dir.exists("spec.dat.mat"));
  EXPECT_FALSE(dir.exists("compact.par"));
}

TEST(PatternsFit, PointCountOfZeroWithAPatternIsAControlFileFault) {
  // The bad point count is reported by the control-file checks, and the
  // run ends as for any faulty control file: status 0, no results.
  TempDir dir;
  dir.write("m.pat", pattern_file);
  write_spectrum(dir, "spec.dat", {{2, 1.0, 100, 0, 0, 3}});
  std::string ctl = control_text({{4, {1, 0, 0, 0, 0}, {0, 0, 1, 0, 1}}}, {"m.pat"}, "none");
  ctl.replace(ctl.find("n_pnts 256"), 10, "n_pnts 0");
  dir.write("fit.ctl", ctl);
  auto run = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("n_pnts = 0 is not a power of 2"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("not fitted due to"), std::string::npos) << run.out;
  EXPECT_FALSE(dir.exists("spec.dat.mat"));
}

TEST(IoSageFit, FitUnderSageIdlReadsTheHeaderAndWritesOneHeaderPerResult) {
  TempDir dir;
  write_spectrum(dir, "brain.sdf", {{2, 1.0, 100, 0, 0, 3}});
  // A header with every text field set (an empty one would shift the
  // fields after it when read).
  std::string header = testsupport::read_file(std::string(MOLVANE_FIXTURES) + "/sage/full_record.shf");
  ASSERT_FALSE(header.empty());
  header.replace(header.find("@HEADER_PATH@"), 13, "brain.shf");
  dir.write("brain.shf", header);
  // One Lorentzian line (file units: Gaussian slot 0, Lorentzian width 3 Hz)
  // and one pattern, so that the line file holds two spectra.
  dir.write("m.pat", pattern_file);
  dir.write("fit.ctl", control_text({{2, {0.9, 101, 0, 0, 3.3}, {0, 0, 1, 0, 0}},
                                      {4, {0.0, 0, 0, 0, 0}, {2, 2, 2, 2, 2}}},
                                     {"m.pat"}, "sage_idl"));

  auto run = testsupport::run_program({".", "brain", "fit.ctl"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(dir.read("brain.fitres").find("acquisition date     : 01-02-2024\ntime acquired        : 12:34:56\n"),
            std::string::npos);
  const char* results[6] = {"org", "cororg", "fit", "res", "fit0", "nln0"};
  for (const char* r : results) {
    SCOPED_TRACE(r);
    const std::string base = std::string("brain.") + r;
    ASSERT_TRUE(dir.exists(base + ".shf"));
    EXPECT_TRUE(dir.exists(base + ".sdf"));
    SageIdlHeader back{};
    read_sageidl_header((dir.path() / (base + ".shf")).string(), back);
    EXPECT_EQ(std::string(back.data_file), base + ".sdf");
    EXPECT_STREQ(back.date_acquired, "01-02-2024");
    EXPECT_STREQ(back.patient_name, "Doe_J");
    EXPECT_EQ(back.n_points[0], 1024);
    EXPECT_EQ(back.n_points[1], std::string(r) == "nln0" ? 2 : 16);
  }
  EXPECT_EQ(testsupport::read_floats(dir.path() / "brain.nln0.sdf").size(), 2u * 2 * 256);
}

TEST(IoSageFit, DisplayConventionCopiesTheDisplayFileUnderTheShortenedName) {
  // Under "sg_idl sage" the data file is read as named, a ".bin" ending is
  // cut off for the result names, no header is read or written, and the
  // display file of the data is copied three times.
  TempDir dir;
  write_spectrum(dir, "brain.bin", {{2, 1.0, 100, 0, 0, 3}});
  const std::string display("display\0\x01\xff layout\n", 18);
  dir.write(".ddd.brain", display);
  dir.write("fit.ctl", control_text({{2, {0.9, 101, 0, 0, 3.3}, {0, 0, 1, 0, 0}}}, {}, "sage"));

  auto run = testsupport::run_program({".", "brain.bin", "fit.ctl"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find(".ddd.brain.org\n.ddd.brain.fit\n.ddd.brain.res\n"), std::string::npos) << run.out;
  for (const char* e : {".org", ".fit", ".res"}) {
    SCOPED_TRACE(e);
    EXPECT_EQ(dir.read(std::string(".ddd.brain") + e), display);
    EXPECT_TRUE(dir.exists(std::string("brain") + e));
  }
  for (const auto& f : dir.files()) EXPECT_EQ(f.find(".shf"), std::string::npos) << f;
}

// The verbose control file a pattern fit writes starts the next fit: read
// with its pattern reference, it leads to the same area factor, shift and
// phase.
TEST(PatternsFit, VerboseFileWrittenByAPatternFitFitsAgainToTheSameValues) {
  const double q = 0.8, shift = -2.0, phase = -15.0;
  TempDir dir;
  dir.write("m.pat", pattern_file);
  write_spectrum(dir, "spec.dat",
                 {{3, q * 1.0, 80 + shift, 2.0, phase, 3.0}, {3, q * 0.5, 140 + shift, 2.0, phase, 3.0}});
  dir.write("fit.ctl", control_text({{4, {1.0, 0.0, 0, 0, 0}, {0, 0, 1, 0, 1}}}, {"m.pat"}, "none"));
  auto first = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
  ASSERT_EQ(first.status, 0) << first.out;
  const auto mat1 = fitsynth::table(dir.read("spec.dat.mat"));
  const auto err1 = fitsynth::table(dir.read("spec.dat.err"));
  ASSERT_EQ(mat1.size(), 1u);
  const std::string verbose = dir.read("fit_verbose.par");
  ASSERT_EQ(verbose.rfind("molvane_begin_of_file", 0), 0u) << verbose.substr(0, 200);
  ASSERT_NE(verbose.find("molvane_pattern_references\n\nm.pat\n"), std::string::npos);

  TempDir again;
  again.write("m.pat", pattern_file);
  again.write("spec.dat", dir.read("spec.dat"));
  again.write("start_verbose.par", verbose);
  auto second = testsupport::run_program({".", "spec.dat", "start_verbose.par"}, again.path());
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_NE(second.out.find("verbose starting value file \n"), std::string::npos);
  const auto mat2 = fitsynth::table(again.read("spec.dat.mat"));
  ASSERT_EQ(mat2.size(), 1u);
  const double want[5] = {q, shift, 0.0, phase, 0.0};
  for (int j : {0, 1, 3}) {
    SCOPED_TRACE(j);
    EXPECT_NEAR(mat1[0][j], want[j], bounds_allowed * err1[0][j]);
    EXPECT_NEAR(mat2[0][j], mat1[0][j], 0.05 * err1[0][j]);
  }
}

// A binary pattern is a spectrum P of the data's own length. Its stored
// time signal is P's inverse transform, and the model treats it like a
// line's signal: the first time point halved and the transform divided by
// N. So a measured spectrum that is the model of the pattern with area
// factor q is q / N times P with the first time point s0 / N of P halved
// once more, and the fit must return q.
TEST(PatternsFit, BinaryPatternAreaFactorIsRecovered) {
  const int n = 256;
  const double q = 300.0;
  const std::vector<Line> lines = {{3, 1.0, 60, 2.0, 20.0, 3.0}, {2, 0.7, 170, 0, -30.0, 4.0}};
  const auto pattern = fitsynth::spectrum(n, lines);
  // s0: the first time point of the lines, before the synthesis halved it.
  std::complex<double> s0 = 0;
  for (const Line& l : lines) s0 += std::polar(l.area, fitsynth::pi * l.phase / 180.0);
  std::vector<std::complex<double>> measured(pattern.size());
  for (std::size_t k = 0; k < pattern.size(); ++k) measured[k] = q / n * (pattern[k] - s0 / (4.0 * n));
  TempDir dir;
  testsupport::write_floats(dir.path() / "m.bin", fitsynth::samples(pattern, 0.0, 1));
  testsupport::write_floats(dir.path() / "spec.dat", fitsynth::samples(measured, 0.002, 5, 1024));
  dir.write("fit.ctl", control_text({{4, {200.0, 0.0, 0, 0, 0}, {0, 0, 1, 0, 1}}}, {"m.bin"}, "none"));
  auto run = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out;
  const auto mat = fitsynth::table(dir.read("spec.dat.mat"));
  const auto err = fitsynth::table(dir.read("spec.dat.err"));
  ASSERT_EQ(mat.size(), 1u) << run.out;
  EXPECT_GT(err[0][0], 0.0);
  EXPECT_NEAR(mat[0][0], q, bounds_allowed * err[0][0]);
  for (int j : {1, 3}) {
    SCOPED_TRACE(j);
    EXPECT_NEAR(mat[0][j], 0.0, bounds_allowed * err[0][j]);
  }
}

// A Levenberg-Marquardt step fits a pattern's extra broadening: the extra
// Gaussian width starts at 0, where its own derivative vanishes; the step
// moves its square, whose derivative does not, and recovers it.
TEST(PatternsFit, LevenbergMarquardtRecoversAPatternsExtraWidthsFromZero) {
  const double q = 1.2, shift = 3.0, phase = 10.0, extra_g = 1.5, extra_l = 1.0;
  const double g = std::sqrt(2.0 * 2.0 + extra_g * extra_g);  // Gaussian widths add in quadrature
  TempDir dir;
  dir.write("m.pat", pattern_file);
  write_spectrum(dir, "spec.dat",
                 {{3, q * 1.0, 80 + shift, g, phase, 3.0 + extra_l}, {3, q * 0.5, 140 + shift, g, phase, 3.0 + extra_l}});
  std::string ctl = control_text({{4, {0.9, 1.0, 0, 0, 0}, {0, 0, 0, 0, 0}}}, {"m.pat"}, "none");
  ctl.replace(ctl.find(full_step), full_step.size(), "@ 3 256 1 1 1 1 1 0 1 0 100 2 1 0 255");
  dir.write("fit.ctl", ctl);
  auto run = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out;
  auto mat = fitsynth::table(dir.read("spec.dat.mat"));
  auto err = fitsynth::table(dir.read("spec.dat.err"));
  ASSERT_EQ(mat.size(), 1u);
  ASSERT_EQ(err.size(), 1u);
  EXPECT_GE(mat[0][2], 0.0);
  const double want[5] = {q, shift, extra_g, phase, extra_l};
  for (int j = 0; j < 5; ++j) {
    SCOPED_TRACE(j);
    EXPECT_GT(err[0][j], 0.0);
    EXPECT_NEAR(mat[0][j], want[j], bounds_allowed * err[0][j]);
  }
}
