// The result writers on small hand-made fit states: file names, the exact
// row formats, the derived-area columns of .exl against their formulas,
// the percentage marks of .fitres and files that cannot be opened.
#include "results/result_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "e2e/fit_synthesis.h"
#include "support/run_program.h"

namespace {

// A fit state of the given line types with hand-set parameters, in internal
// units; output copies are the same numbers (Hz_pp 1, no conversion needed
// for these tests).
FitState small_state(const std::vector<int>& types) {
  FitState st;
  st.ap = 16;
  st.nLines = static_cast<int>(types.size());
  // Each line owns a block of five parameters, so two lines give npar 10. The arrays must be
  // allocated before the loop below can write to fixpar.
  st.npar = 5 * st.nLines;
  allocate_parameter_arrays(st);
  // Lines count from 1 and slots within a block from 0. All five slots of a line carry its type,
  // so the type can be read from any of them.
  for (int i = 1; i <= st.nLines; ++i)
    for (int j = 0; j < 5; ++j) st.fixpar[par_index(i, j)].type = types[i - 1];
  return st;
}

}  // namespace

// The suffix ".bin" is dropped for sageidl 2 and 3 only, and only if something is left in front of
// it. With sageidl 1 the name stays whole and the spectrum files gain ".sdf".
TEST(ComposeResultNames, FollowTheConventionAndTheBinRule) {
  struct Row {
    int sageidl;
    const char* fnm;
    const char* base;
    const char* org;
    const char* cor;
    const char* nln0;
    // Empty where no such name is expected; only the sageidl 1 row has one.
    const char* org_h;
  } rows[] = {
      {3, "spec.bin", "spec", "spec.org", "spec.cor", "spec.nln0", ""},
      {2, "spec.bin", "spec", "spec.org", "spec.cor", "spec.nln0", ""},
      {3, ".bin", ".bin", ".bin.org", ".bin.cor", ".bin.nln0", ""},  // nothing left to keep
      {3, "spec.dat", "spec.dat", "spec.dat.org", "spec.dat.cor", "spec.dat.nln0", ""},
      {1, "spec.bin", "spec.bin", "spec.bin.org.sdf", "spec.bin.cororg.sdf", "spec.bin.nln0.sdf",
       "spec.bin.org.shf"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.fnm) + " sageidl " + std::to_string(r.sageidl));
    FitState st;
    st.sageidl = r.sageidl;
    st.fnm = r.fnm;
    ResultNames n = compose_result_names(st);
    // compose_result_names also rewrites st.fnm in place, so a caller that needs the name as given
    // must copy it first.
    EXPECT_EQ(st.fnm, r.base);
    EXPECT_EQ(n.org, r.org);
    EXPECT_EQ(n.cor, r.cor);
    EXPECT_EQ(n.nln0, r.nln0);
    EXPECT_EQ(n.org_h, r.org_h);
    // Unlike the spectrum files, these two never take ".sdf": the last row gives "spec.bin.mat".
    EXPECT_EQ(n.mat, std::string(r.base) + ".mat");
    EXPECT_EQ(n.exl, std::string(r.base) + ".exl");
  }
}

TEST(WriteParameterMatrix, OneRowPerLineWithTheAbsoluteGaussianWidth) {
  testsupport::TempDir dir;
  FitState st = small_state({3, 2});
  st.path = dir.path().string() + "/";
  std::vector<double> v{1.5, 100, -2, 30, 4, 0.25, -7, 0, 0, 1e-9};
  Write_Parameter_Matrix(st, "x.mat", v);
  EXPECT_EQ(dir.read("x.mat"),
            "1.50000000E+00\t1.00000000E+02\t2.00000000E+00\t3.00000000E+01\t4.00000000E+00\n"
            "2.50000000E-01\t-7.00000000E+00\t0.00000000E+00\t0.00000000E+00\t1.00000000E-09\n");
}

TEST(DeadTimeCorrectedArea, MatchesTheClosedFormWithTheGaussianWidthSlot) {
  FitState st = small_state({3});
  st.ap = 1024;
  st.Hz_pp = 2.0;
  st.phi_1 = 90.0;
  st.par = {3.0, 10.0, 5.0, 45.0, 7.0};
  // About 1.22e-4. The Gaussian factor then exceeds 1 by only 3.7e-7, which the comparison to a
  // few units in the last place still sees.
  const double tau = 90.0 / (1024 * 2.0 * 360.0);
  EXPECT_DOUBLE_EQ(dead_time_corrected_area(st, 1), 3.0 * std::exp(7.0 * tau) * std::exp(25.0 * tau * tau));
  // Without a first-order phase tau is 0, both exponentials are 1 and the area comes back
  // unchanged.
  st.phi_1 = 0.0;
  EXPECT_DOUBLE_EQ(dead_time_corrected_area(st, 1), 3.0);
}

TEST(WriteExcelFitResults, DerivedAreaColumnsFollowTheLineType) {
  testsupport::TempDir dir;
  FitState st = small_state({1, 2, 3, 4});
  // The arrays were allocated for four blocks; lowering nLines afterwards turns the fourth into
  // the pattern's block, behind those of the lines.
  st.nLines = 3;
  st.n_patterns = 1;
  st.path = dir.path().string() + "/";
  st.fnm = "s";
  st.command = "molvane\t.\ts\tc\t";
  st.complex = 4;
  st.phi_1 = 36.0;
  st.ap = 256;
  st.hrange[1] = 8;
  st.minimum = 2.0;
  st.scalefactor = 3.0;
  st.sigma = 0.5;
  st.par = {2.0, 1, 3.0, 0, 0,  1.0, 2, 0.5, 0, 4.0,  1.5, 3, 2.0, 0, 1.0,  0.8, 0, 0, 0, 0};
  std::vector<double> err{0.3, 0, 0.4, 0, 0,  0.1, 0, 0.2, 0, 0,  0.05, 0, 0, 0, 0,  0.02, 0, 0.01, 0, 0};
  WriteEXCELFitResults(st, st.par, st.fixpar, err, 1.25);
  auto lines = fitsynth::lines_of(dir.read("s.exl"));
  // Five heading lines, four rows and two empty lines. The assertion stops the test before the
  // fixed indices below could run past the end.
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], "molvane\t.\ts\tc\t");
  EXPECT_EQ(lines[2], "power mode fit");
  auto fig = fitsynth::split_tabs(lines[3]);
  ASSERT_EQ(fig.size(), 10u);
  EXPECT_NEAR(std::stod(fig[0]), 1.25, 1e-6);
  // From minimum 2, scalefactor 3 and sigma 0.5 this is about 2.1213; the 16 is twice the 8 set in
  // hrange[1].
  EXPECT_NEAR(std::stod(fig[9]), std::sqrt(2.0 / 16.0) * 3.0 / 0.5, 1e-5);
  // Row 0 is the file's sixth line, and columns count from 1, so column 18 is element 17 of the
  // split row.
  auto col = [&](int row, int c) { return std::stod(fitsynth::split_tabs(lines[5 + row])[c - 1]); };
  const double tau = 36.0 / (256 * 1.0 * 360.0);
  // Gaussian: area x width x sqrt(pi); error sqrt(e_a^2 + e_g^2).
  EXPECT_NEAR(col(0, 18), 2.0 * 3.0 * std::sqrt(fitsynth::pi), 1e-5);
  EXPECT_NEAR(col(0, 19), 0.5, 1e-6);
  // Lorentzian: area x Lorentzian width x pi.
  EXPECT_NEAR(col(1, 18), 1.0 * 4.0 * fitsynth::pi, 1e-5);
  EXPECT_NEAR(col(1, 19), std::sqrt(0.1 * 0.1 + 0.2 * 0.2), 1e-6);
  // Voigt: dead-time corrected area and the area's error.
  EXPECT_NEAR(col(2, 18), 1.5 * std::exp(1.0 * tau) * std::exp(4.0 * tau * tau), 1e-5);
  // The tolerance on the area above sees the Lorentzian factor, which adds about 5.9e-4, but not
  // the Gaussian one, which adds about 9e-7; the DeadTimeCorrectedArea test covers that.
  EXPECT_NEAR(col(2, 19), 0.05, 1e-7);
  // Pattern: its own area.
  EXPECT_NEAR(col(3, 18), 0.8, 1e-6);
  EXPECT_EQ(fitsynth::split_tabs(lines[8])[1], "   Pattern");
  EXPECT_EQ(lines[9], "");
  EXPECT_EQ(lines[10], "");
}

TEST(WriteFitResult, MarksLargePercentageErrorsAndShowsTheLsfArea) {
  testsupport::TempDir dir;
  FitState st = small_state({2, 3});
  st.path = dir.path().string() + "/";
  st.fnm = "s";
  st.lsf_coefs = 2;
  st.fit_lsf[2] = 1;
  st.lsf_area[2] = 9.5;
  st.nfitted = 7;
  st.par = {2.0, 10, 0, 0, 3,  4.0, 20, 1, 0, 2};
  std::vector<double> err{0.1, 0, 0, 0, 0,  1.0, 0, 0, 0, 0};  // 2.5 % and 12.5 %
  WriteFitResult(st, st.par, st.fixpar, err, 1.0);
  const std::string text = dir.read("s.fitres");
  // For these inputs the printed area is half the parameter (2 gives 1, 4 gives 2), and the
  // percentage half of 100 x error / parameter (5 gives 2.5, 25 gives 12.5). Only the second is
  // starred, so the limit is pinned no closer than between 2.5 and 12.5.
  EXPECT_NE(text.find("| peak area Lorentzian line\t1\t| \t1.000000e+00\t| \t2.500000e+00 | \n"), std::string::npos);
  EXPECT_NE(text.find("| peak area Voigt      line\t2\t| \t2.000000e+00\t| \t1.250000e+01 | * \n"), std::string::npos);
  // The row's number is the index used in fit_lsf and lsf_area.
  EXPECT_NE(text.find("|   2\t| 9.500000e+00\t| 0.000000e+00\t|\n"), std::string::npos);
  EXPECT_NE(text.find("Number of parameters fitted :     7\n"), std::string::npos);
  // Searching backwards from position 0 can match only at the very start, so this checks that the
  // file begins with the name.
  EXPECT_EQ(text.rfind("File name            : ", 0), 0u);
}

TEST(ResultWriters, FilesThatCannotBeOpenedAreReportedAndSkipped) {
  FitState st = small_state({2});
  st.path = "/nonexistent-dir-of-molvane-tests/";
  st.fnm = "s";
  std::vector<double> v(5, 0.0);
  testing::internal::CaptureStdout();
  Write_Parameter_Matrix(st, "s.mat", v);
  WriteFitResult(st, v, st.fixpar, v, 0.0);
  WriteEXCELFitResults(st, v, st.fixpar, v, 0.0);
  std::string out = testing::internal::GetCapturedStdout();
  // The messages follow the order of the three calls, and each writer must return normally for the
  // next to run. The spaces after the line breaks are part of the expected text.
  EXPECT_EQ(out,
            "Could not open output file : /nonexistent-dir-of-molvane-tests/s.mat\n"
            " error_hs : file not opened\n "
            " error in opening file /nonexistent-dir-of-molvane-tests/s.exl:\n ");
}
