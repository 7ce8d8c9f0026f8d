// Control files whose counts the arrays cannot hold. The verbose layout's
// peek sees whole words, its reader takes a number off the front of a
// word, so "30molvane_spectrum_information" hides a section from the peek
// that the reader reads; the arrays sized from the peek must then not be
// used. Each file is a format error (not fitted, status 0), with nothing
// addressed out of range (these tests also run under the sanitizers).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "control/load.h"
#include "control_test_util.h"
#include "core/limits.h"
#include "support/run_program.h"

namespace fs = std::filesystem;
using control_test::captured;

namespace {

std::string robust_fixture(const std::string& name) {
  return std::string(MOLVANE_FIXTURES) + "/robust/" + name;
}

// Runs f in dir, back in the old working directory afterwards.
template <class F>
void in_directory(const fs::path& dir, F&& f) {
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  f();
  fs::current_path(old);
}

}  // namespace

TEST(ControlFaultyCounts, CountsTheArraysCannotHoldAreAFormatError) {
  struct Case {
    const char* file;
    const char* said;  // a line of what the loader prints
  };
  const Case cases[] = {
      // the reader finds one line where the peek found none
      {"verbose_peek_segv.par",
       "the counts of lines (1), patterns (0) or lineshape coefficients (0) read differ from the counts found first \n"},
      // the reader finds three lines where the peek found one
      {"verbose_peek_heap_overflow.par",
       "the counts of lines (3), patterns (0) or lineshape coefficients (0) read differ from the counts found first \n"},
      // only the peek sees lsfcfs 2147483647; the reader never reads it
      {"verbose_peek_lsfcfs_overflow.par", "more than 65536 lineshape coefficients : 2147483647 \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    FitState st;
    st.strtvalfnm = robust_fixture(c.file);
    auto o = captured([&] { MakeInitValFile(st); });
    EXPECT_FALSE(o.ended) << o.out;
    EXPECT_EQ(st.file_corrupt, 1) << o.out;
    EXPECT_NE(o.out.find("fatal error reading starting value / fit strategy file \n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find(c.said), std::string::npos) << o.out;
  }
}

TEST(ControlFaultyCounts, LsfCountOfTheHundredMillionsAllocatesNothingBeforeTheCheck) {
  testsupport::TempDir dir;
  std::string text = testsupport::read_file(robust_fixture("verbose_peek_lsfcfs_overflow.par"));
  const std::string big = "2147483647";
  text.replace(text.find(big), big.size(), "300000000");
  dir.write("c.par", text);
  FitState st;
  st.strtvalfnm = (dir.path() / "c.par").string();
  auto o = captured([&] { MakeInitValFile(st); });
  EXPECT_EQ(st.file_corrupt, 1) << o.out;
  EXPECT_NE(o.out.find("more than 65536 lineshape coefficients : 300000000 \n"), std::string::npos) << o.out;
  EXPECT_LT(st.par.size(), 1000u);
}

TEST(ControlFaultyCounts, NegativePointCountWithABinaryPatternReadsNothing) {
  testsupport::TempDir dir;
  fs::copy_file(std::string(MOLVANE_EXAMPLES) + "/patterns/creatine.bin", dir.path() / "creatine.bin");
  FitState st;
  st.strtvalfnm = robust_fixture("negative_npts_binary_pattern.par");
  control_test::Outcome o;
  in_directory(dir.path(), [&] { o = captured([&] { MakeInitValFile(st); }); });
  EXPECT_FALSE(o.ended) << o.out;
  EXPECT_EQ(st.file_corrupt, 1) << o.out;
  EXPECT_EQ(st.ap, -2147483647 - 1);
  ASSERT_EQ(st.pattern_norm.size(), 2u);
  EXPECT_EQ(st.pattern_norm[1], 0.0);  // no point was read or normalised
}

// The peek sees one spectrum section, with two patterns; the reader then
// reads a second one, hidden behind "30", with one pattern. A store of
// three slots does not fit one pattern: a format error, not a fit with a
// pattern that was never loaded.
TEST(ControlFaultyCounts, FewerPatternsThanThePeekFoundAreAFormatError) {
  testsupport::TempDir dir;
  dir.write("c.par",
            "molvane_begin_of_file\n"
            "molvane_spectrum_information\n"
            "64 40 60 0 0 0.0 1.0 1e-6 0 2\n"
            "molvane_fit_control\n1 0 1 0 none 0\n"
            "@ 2 64 1 1 1 1 1 0 1 0 50 2 1 5 30molvane_spectrum_information\n"
            "64 40 60 0 0 0.0 1.0 1e-6 0 1\n"
            "molvane_end_of_file\n");
  FitState st;
  st.strtvalfnm = (dir.path() / "c.par").string();
  auto o = captured([&] { MakeInitValFile(st); });
  EXPECT_FALSE(o.ended) << o.out;
  EXPECT_EQ(st.file_corrupt, 1) << o.out;
  EXPECT_NE(o.out.find("the counts of lines (0), patterns (1) or lineshape coefficients (0) read differ"),
            std::string::npos)
      << o.out;
}
