// Detection of the control-file layout and the conversion between file
// units and internal units.
#include <gtest/gtest.h>

#include <random>

#include "control/load.h"
#include "control/units.h"
#include "control_test_util.h"
#include "support/run_program.h"

using namespace control_test;

namespace {

// The legacy reader's complaint up to the place of the error. The version_2, longer marker and
// empty cases each append their own "found in line" tail, so changing one word here changes three
// expectations.
const char* const header_error_legacy =
    "fatal error reading starting value / fit strategy file \n"
    "reading terminated before eof was reached \n"
    "correct order of parameters are : \n\n"
    "n_pnts <integer>\nnoistr <integer>\nnoistp <integer>\nnLines <integer>\n"
    "lsfcfs <integer>\nphi__1 <float>\nHz_p_p <float>\nfit_mo <integer>\n"
    "verbos <integer>\nshowli <integer>\nclcerr <integer>\nsg_idl <string>\n"
    "ranges <integer>\n\n\nignore <integer>\n\n\n";

// Leaves the loaded state in st and returns the captured output with the ended flag and the exit
// status, so a test can check both results of one load. The tests here pass a new FitState for
// each load.
Outcome load(FitState& st, const std::string& path) {
  st.strtvalfnm = path;
  return captured([&] { MakeInitValFile(st); });
}

}  // namespace

// The damaged markers are built from good files: "version_2" is 9 characters long and replaces the
// first 9 of the compact text, while "molvane_begin_of_file" is 21 characters long and gets an X
// appended. Neither is accepted as a known first word, so both end up in the legacy reader, as the
// empty file does, and fail there.
TEST(ControlLoad, FirstWordSelectsTheLayout) {
  testsupport::TempDir dir;
  const std::string compact = testsupport::read_file(fixture("two_lines_compact.par"));
  const std::string verbose = testsupport::read_file(fixture("one_line_verbose.par"));
  struct Case {
    const char* name;
    std::string text;
    std::string out_prefix;
    int pattern_enable;
    int file_corrupt;
  } cases[] = {
      {"compact", compact, "", 1, 0},
      {"verbose", verbose, "verbose starting value file \n", 1, 0},
      {"version_2", "version_2" + compact.substr(9),
       std::string("old file \n") + header_error_legacy + "found in line 12 of the file : showli\n", 0, 1},
      {"longer marker", "molvane_begin_of_fileX" + verbose.substr(21),
       std::string("old file \n") + header_error_legacy + "found in line 4 of the file : molvane_fit_control\n", 0,
       1},
      {"empty", "", std::string("old file \n") + header_error_legacy + "found in line 1 of the file : end of file\n", 0,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FitState st;
    Outcome o = load(st, dir.write(std::string(c.name) + ".par", c.text).string());
    EXPECT_FALSE(o.ended);
    EXPECT_EQ(o.out.substr(0, c.out_prefix.size()), c.out_prefix);
    // For a good file the prefix leaves the rest of the output open, and the empty prefix of the
    // compact case matches anything. A corrupt file must print exactly this text and nothing after
    // it.
    if (c.file_corrupt) {
      EXPECT_EQ(o.out, c.out_prefix);
    }
    EXPECT_EQ(st.pattern_enable, c.pattern_enable);
    EXPECT_EQ(st.file_corrupt, c.file_corrupt);
  }
}

TEST(ControlLoad, CompactFilePrintsNothingAndLegacyFileKeepsNoPatterns) {
  FitState compact;
  EXPECT_EQ(load(compact, fixture("two_lines_compact.par")).out, "");
  FitState legacy;
  Outcome o = load(legacy, fixture("two_lines_legacy.par"));
  EXPECT_EQ(o.out, "old file \n");
  EXPECT_EQ(legacy.n_patterns, 0);
  EXPECT_EQ(legacy.pattern_enable, 0);
  EXPECT_EQ(legacy.file_corrupt, 0);
  // One slot remains even without a pattern, so the size is 1 and not 0.
  EXPECT_EQ(legacy.pat_name.size(), 1u);
}

// The directory does not exist, so opening must fail. The capture turns the end of the run into
// ended and status, which lets the test go on and compare the message.
TEST(ControlLoad, MissingFileEndsTheRunWithStatusMinusOne) {
  FitState st;
  Outcome o = load(st, "/nonexistent/dir/start.par");
  EXPECT_TRUE(o.ended);
  EXPECT_EQ(o.status, -1);
  EXPECT_EQ(o.out, "I/0 error : cannot open starting value file : /nonexistent/dir/start.par\n\n"
                   "usage : molvane datapath datafnm strtvalfnm   (molvane -h for help)\n");
}

TEST(ControlLoad, AbsurdCountsAreFormatErrorsNotAllocations) {
  // A count of a billion lines must neither be allocated nor addressed.
  testsupport::TempDir dir;
  std::string text = testsupport::read_file(fixture("two_lines_compact.par"));
  // The 9 characters replaced are "nLines", two spaces and "2". If the fixture's spacing changes,
  // find returns npos and replace throws, so the test cannot pass on an unchanged file.
  text.replace(text.find("nLines  2"), 9, "nLines  1000000000");
  FitState st;
  Outcome o = load(st, dir.write("huge.par", text).string());
  EXPECT_FALSE(o.ended);
  EXPECT_EQ(st.file_corrupt, 1);
  EXPECT_EQ(o.out,
            "fatal error reading starting value / fit strategy file \n"
            "reading terminated before eof was reached \n"
            "more than 49 lines and patterns : 1000000000 \n");
  // An empty array shows that the count was refused before the parameters were given storage.
  EXPECT_TRUE(st.par.empty());
}

TEST(ControlLoad, VerboseCountsThatOverflowTogetherAreFormatErrors) {
  // The largest line count plus one pattern does not fit a 32-bit count.
  testsupport::TempDir dir;
  std::string text = testsupport::read_file(fixture("two_lines_verbose.par"));
  const std::string counts = " 64\n 40\n 60\n 1\n";
  ASSERT_NE(text.find(counts), std::string::npos);
  // 2147483647 + 1 = 2147483648 is one more than a 32-bit int holds. The message must show this
  // sum unwrapped; a wrapped sum would be negative and would slip under the limit of 49.
  text.replace(text.find(counts), counts.size(), " 64\n 40\n 60\n 2147483647\n");
  FitState st;
  Outcome o = load(st, dir.write("huge_verbose.par", text).string());
  EXPECT_FALSE(o.ended);
  EXPECT_EQ(st.file_corrupt, 1);
  EXPECT_EQ(o.out,
            "verbose starting value file \n"
            "fatal error reading starting value / fit strategy file \n"
            "more than 49 lines and patterns : 2147483648 \n");
  EXPECT_TRUE(st.par.empty());
}

// Internal units with Hz_pp 2 (T_acq 0.5), worked out by hand: frequencies
// in points, Gaussian widths Hz * T_acq / 1.67 (Lorentzian rule for a
// Lorentzian line), Lorentzian widths Hz * T_acq for Voigt and Lorentzian
// lines, patterns with their frequency converted only.
TEST(ControlUnits, FileUnitsBecomeInternalUnits) {
  FitState st;
  st.nLines = 3;
  st.n_patterns = 1;
  st.Hz_pp = 2.0;
  st.T_acq = 0.5;
  allocate_parameter_arrays(st);
  // The first three blocks are lines, one of each type; the pattern (type 4) takes the block after
  // the last line.
  const int types[] = {1, 2, 3, 4};
  for (int i = 0; i < 4; ++i) {
    const double file[5] = {7.0, 100.0, 4.0, 30.0, 4.0};
    for (int j = 0; j < 5; ++j) {
      st.par[5 * i + j] = file[j];
      // The bounds lie one file unit to either side of the value, so they show whether minimum and
      // maximum are converted with it: 100 with 99 and 101 must become 50 with 49.5 and 50.5.
      st.fixpar[5 * i + j] = FixPar{types[i], 0, file[j], file[j] - 1, file[j] + 1};
    }
  }
  internal_freq_units(st);
  EXPECT_EQ(st.npar, 20);
  struct Want {
    double freq, gwidth, lwidth;
  } want[] = {
      {50.0, 4.0 * 0.5 / 1.67, 4.0},  // Gaussian: Lorentzian slot unused, unchanged
      {50.0, 2.0, 2.0},               // Lorentzian
      {50.0, 4.0 * 0.5 / 1.67, 2.0},  // Voigt
      {50.0, 4.0, 4.0},               // pattern
  };
  // Slots 0 and 3 have no frequency unit and must come back as 7 and 30, and the lower bound of
  // slot 3 stays 30 - 1 = 29. The width slots depend on the type: 4 Hz becomes 4 * 0.5 = 2 by the
  // Lorentzian rule and 4 * 0.5 / 1.67, about 1.2, by the Gaussian one.
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_DOUBLE_EQ(st.par[5 * i + 0], 7.0);
    EXPECT_DOUBLE_EQ(st.par[5 * i + 1], want[i].freq);
    EXPECT_DOUBLE_EQ(st.par[5 * i + 2], want[i].gwidth);
    EXPECT_DOUBLE_EQ(st.par[5 * i + 3], 30.0);
    EXPECT_DOUBLE_EQ(st.par[5 * i + 4], want[i].lwidth);
    EXPECT_DOUBLE_EQ(st.fixpar[5 * i + 1].min_value, 99.0 / 2.0);
    EXPECT_DOUBLE_EQ(st.fixpar[5 * i + 1].max_value, 101.0 / 2.0);
    EXPECT_DOUBLE_EQ(st.fixpar[5 * i + 2].value, want[i].gwidth);
    EXPECT_DOUBLE_EQ(st.fixpar[5 * i + 4].value, want[i].lwidth);
    EXPECT_DOUBLE_EQ(st.fixpar[5 * i + 3].min_value, 29.0);
  }
}

TEST(ControlUnits, NaturalFrequencyInvertsTheConversionAndConvertsErrors) {
  // The fixed seed gives the same values in each run, so a failure can be repeated.
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-50.0, 50.0);
  for (double hz : {1.0, 2.0, 0.37, 12.5}) {
    SCOPED_TRACE(hz);
    FitState st;
    st.nLines = 4;
    st.n_patterns = 1;
    st.lsf_coefs = 2;
    st.Hz_pp = hz;
    st.T_acq = 1.0 / hz;
    allocate_parameter_arrays(st);
    for (std::size_t k = 0; k < st.par.size(); ++k) st.par[k] = u(gen);
    for (std::size_t k = 0; k < st.fixpar.size(); ++k) {
      // The type changes with each block of five: k = 15 gives 3 % 4 + 1 = 4, and k = 20 starts
      // again at 1.
      st.fixpar[k] = FixPar{static_cast<int>(k / 5) % 4 + 1, 0, u(gen), u(gen), u(gen)};
      // With an error of 1 the converted error equals the conversion factor itself, which the last
      // check in the loop relies on.
      st.errpar[k] = 1.0;
    }
    const FitState file = st;
    internal_freq_units(st);
    const FitState internal = st;

    std::vector<double> o_par, o_err;
    std::vector<FixPar> o_fix;
    Natural_Frequency(st, st.n_patterns, o_par, o_fix, o_err);
    // Only the line and pattern parameters are copied; the input stays.
    ASSERT_EQ(o_par.size(), 25u);
    // 5 * (4 lines + 1 pattern) = 25; the lineshape coefficients, which st also holds, are left
    // out.
    ASSERT_EQ(o_fix.size(), 25u);
    EXPECT_EQ(st.par, internal.par);
    for (std::size_t k = 0; k < 25; ++k) {
      SCOPED_TRACE(k);
      EXPECT_NEAR(o_par[k], file.par[k], 1e-12 * (1 + std::fabs(file.par[k])));
      EXPECT_NEAR(o_fix[k].value, file.fixpar[k].value, 1e-12 * (1 + std::fabs(file.fixpar[k].value)));
      EXPECT_NEAR(o_fix[k].min_value, file.fixpar[k].min_value, 1e-12 * (1 + std::fabs(file.fixpar[k].min_value)));
      EXPECT_NEAR(o_fix[k].max_value, file.fixpar[k].max_value, 1e-12 * (1 + std::fabs(file.fixpar[k].max_value)));
      // An error is converted by the factor of its parameter.
      const double factor = internal.par[k] != 0 ? file.par[k] / internal.par[k] : 1.0;
      EXPECT_NEAR(o_err[k], factor, 1e-9 * std::fabs(factor));
    }
  }
}

TEST(ControlUnits, NaturalFrequencyWithoutPatternsCopiesTheLinesOnly) {
  FitState st;
  st.nLines = 2;
  st.n_patterns = 1;
  allocate_parameter_arrays(st);
  for (std::size_t k = 0; k < st.par.size(); ++k) st.par[k] = static_cast<double>(k);
  std::vector<double> o_par, o_err;
  std::vector<FixPar> o_fix;
  // The pattern count passed in decides, not the one in st: with 0 instead of 1 the result has 5 *
  // 2 = 10 entries.
  Natural_Frequency(st, 0, o_par, o_fix, o_err);
  EXPECT_EQ(o_par.size(), 10u);
  EXPECT_EQ(o_err, std::vector<double>(10, 0.0));
}
