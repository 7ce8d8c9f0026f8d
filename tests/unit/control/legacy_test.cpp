// The legacy control file: no version word, no f__tol, no patterns.
#include <gtest/gtest.h>

#include <regex>

#include "control_test_util.h"
#include "support/run_program.h"

using namespace control_test;

// Covers the legacy layout in both directions. A fixture is read with the layout given and its
// state checked, then written and loaded again through MakeInitValFile, which has to recognize the
// layout by itself. Two altered fixtures then show where the legacy reader stops and the exact
// text it prints.
TEST(ControlLegacy, ReadsTheFixtureWithCoefficientsAfterTheLines) {
  FitState st;
  Outcome o = read_layout(st, fixture("two_lines_legacy.par"), Layout::legacy);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(st.file_corrupt, 0);
  EXPECT_EQ(st.n_patterns, 0);
  EXPECT_DOUBLE_EQ(st.ftol, 1.0e-7);  // not in the file
  // Each line has five parameters, so two lines give 10.
  EXPECT_EQ(st.npar, 10);
  EXPECT_EQ(st.lsf_coefs, 2);
  EXPECT_EQ(st.sageidl, 2);
  EXPECT_EQ(st.fit_lsf[1], 1);
  // The coefficient values follow the line parameters: 10 + 4 = 14. The assertion is fatal because
  // the iterator below starts at offset 10.
  ASSERT_EQ(st.par.size(), 14u);
  EXPECT_EQ(std::vector<double>(st.par.begin() + 10, st.par.end()),
            (std::vector<double>{0.0, 0.0, 1.0, 0.0}));
  // Lorentzian line 2 with Hz_pp 2: both width slots halved.
  EXPECT_DOUBLE_EQ(st.par[7], 2.0);
  // The second line starts at index 5, so its fifth parameter, width2, is at 9.
  EXPECT_DOUBLE_EQ(st.par[9], 2.0);
  EXPECT_DOUBLE_EQ(st.fixpar[9].min_value, 1.75);
}

TEST(ControlLegacy, WrittenFileLoadsAgainAsLegacyFile) {
  testsupport::TempDir dir;
  FitState first;
  read_layout(first, fixture("two_lines_legacy.par"), Layout::legacy);
  // Set before writing, because the expected text contains "ranges   1" and the reloaded state is
  // compared with this one.
  first.par_ranges = 1;
  // The name says compact, but the content is legacy; the load below must not depend on the name.
  const std::string out = (dir.path() / "compact.par").string();
  EXPECT_EQ(captured([&] { write_fitcontrol_old(first, out); }).out, "");
  const std::string text = testsupport::read_file(out);
  EXPECT_EQ(text.substr(0, 12), "n_pnts  64\nn");
  // Fourteen keyword lines: no version word, no f__tol and no pattrn.
  EXPECT_EQ(text.substr(0, text.find("   algor")),
            "n_pnts  64\nnoistr  40\nnoistp  60\nnLines   2\nlsfcfs   2\n"
            "phi__1 0.0000000000E+00\nHz_p_p 2.0000000000E+00\nfit_mo   3\nverbos   0\n"
            "showli   1\nclcerr   0\nsg_idl sage\nranges   1\nignore   0\n");
  EXPECT_NE(text.find("\nnumber       area          frequency        width1           phase        width2 \n"),
            std::string::npos);
  EXPECT_EQ(text.find("f__tol"), std::string::npos);
  // The creation time differs from run to run, so the pattern accepts whatever follows the label
  // up to the line end.
  EXPECT_TRUE(std::regex_search(
      text, std::regex("end_of_lsf\n\n\n-{59}\nFile created at :  [^\n]* \n$")));

  // Only the file name is set here; the counts and array sizes must come from the file itself.
  FitState second;
  second.strtvalfnm = out;
  Outcome o = captured([&] { MakeInitValFile(second); });
  EXPECT_EQ(o.out, "old file \n");
  second.strtvalfnm = first.strtvalfnm;
  expect_same_state(first, second);
}

TEST(ControlLegacy, CompactFileWithoutVersionWordFailsAtTheStrategyTitle) {
  testsupport::TempDir dir;
  std::string text = testsupport::read_file(fixture("two_lines_compact.par"));
  text = text.substr(text.find('\n') + 1);
  FitState st;
  Outcome o = read_layout(st, dir.write("start.par", text).string(), Layout::legacy);
  EXPECT_EQ(st.file_corrupt, 1);
  EXPECT_EQ(o.out,
            "fatal error reading starting value / fit strategy file \n"
            "reading terminated before eof was reached \n"
            "correct order of parameters are : \n\n"
            "n_pnts <integer>\nnoistr <integer>\nnoistp <integer>\nnLines <integer>\n"
            "lsfcfs <integer>\nphi__1 <float>\nHz_p_p <float>\nfit_mo <integer>\n"
            "verbos <integer>\nshowli <integer>\nclcerr <integer>\nsg_idl <string>\n"
            "ranges <integer>\n\n\nignore <integer>\n\n\n"
            "found in line 13 of the file : none\n");
}

TEST(ControlLegacy, FirstBlockErrorShowsTheLegacyExample) {
  testsupport::TempDir dir;
  std::string text = testsupport::read_file(fixture("two_lines_legacy.par"));
  // Swaps the two characters of the first line marker. The length stays the same, so no later text
  // or line number moves.
  text.replace(text.find("#1"), 2, "1#");
  FitState st;
  Outcome o = read_layout(st, dir.write("start.par", text).string(), Layout::legacy);
  EXPECT_EQ(st.file_corrupt, 1);
  // The message must show both the marker expected and the word found, followed by the example in
  // legacy form.
  EXPECT_EQ(o.out,
            "fatal error reading starting value / fit strategy file \n"
            "reading terminated before eof was reached \n"
            "error in reading analytic lineshape parameters \n"
            "expected string to read : #1\n"
            "string found in file    : 1#\n\n"
            "example of legal definition analytic lineshape parameters : \n"
            "number       area          frequency        width1           phase        width2 \n"
            "  1       1.81648529E+09  9.76587128E+02  7.99022544E-01  -5.15528738E+00 6.14323470E-01 \n"
            "found in line 20 of the file : 1#\n");
}
