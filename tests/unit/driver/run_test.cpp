// Argument handling of a fit call, the help topic number and the banner.
#include "driver/run.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>
#include <vector>

#include "api/run_sequence.h"
#include "core/exit_request.h"
#include "core/fit_state.h"

namespace {

// argv-style view of a list of words.
struct Argv {
  // The pointers are taken only after the words have moved into the member, so they refer to the
  // strings this object owns. They hold as long as words is not changed; a copied Argv would still
  // point into the strings of its source.
  explicit Argv(std::vector<std::string> w) : words(std::move(w)) {
    for (auto& s : words) ptrs.push_back(s.data());
    // As in main, argv[argc] is a null pointer.
    ptrs.push_back(nullptr);
  }
  // Counted from words, because ptrs holds one entry more for the closing null.
  int argc() const { return static_cast<int>(words.size()); }
  char** argv() { return ptrs.data(); }
  std::vector<std::string> words;
  std::vector<char*> ptrs;
};

// A newline at the very end adds no element, but an empty line before it does: "a\n\n" gives "a"
// and "".
std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> out;
  std::string line;
  std::istringstream in(s);
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

}  // namespace

TEST(ParseFitArguments, FillsPathFileNamesAndCommand) {
  struct Case {
    std::string datapath, want_path;
  };
  // A slash is always appended, also to a path that already ends with one.
  for (const Case& c : {Case{"/data/exam", "/data/exam/"}, Case{"/data/exam/", "/data/exam//"},
                        Case{".", "./"}, Case{"", "/"}}) {
    SCOPED_TRACE(c.datapath);
    Argv a({"molvane", c.datapath, "spec1", "fit/start.par"});
    FitState st;
    testing::internal::CaptureStdout();
    parse_fit_arguments(st, a.argc(), a.argv());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(st.path, c.want_path);
    EXPECT_EQ(st.fnm, "spec1");
    EXPECT_EQ(st.strtvalfnm, "fit/start.par");
    // Every word is followed by a tab, the last one too, and the data path stands as it was typed,
    // without the slash appended to st.path.
    EXPECT_EQ(st.command, "molvane\t" + c.datapath + "\tspec1\tfit/start.par\t");
  }
}

TEST(ParseFitArguments, ALongProgramNameIsReportedButAccepted) {
  // One character more than the longest name accepted silently; the 1024 characters of the second
  // call below print nothing.
  const std::string name(1025, 'p');
  Argv a({name, "d", "f", "c"});
  FitState st;
  testing::internal::CaptureStdout();
  parse_fit_arguments(st, a.argc(), a.argv());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "implementation restriction : \nmolvane command line to long \n");
  EXPECT_EQ(st.path, "d/");
  // The command keeps the whole name: it has no fixed room.
  EXPECT_EQ(st.command, name + "\td\tf\tc\t");

  Argv b({std::string(1024, 'p'), "d", "f", "c"});
  testing::internal::CaptureStdout();
  parse_fit_arguments(st, b.argc(), b.argv());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(ParseFitArguments, TheFirstOverLongArgumentEndsTheRunWithStatus1) {
  // Both the path and the file name are too long: only the path is reported.
  Argv a({"molvane", std::string(116, 'x'), std::string(116, 'y'), "c"});
  FitState st;
  testing::internal::CaptureStdout();
  try {
    parse_fit_arguments(st, a.argc(), a.argv());
    // Reached only when the call returns normally, which would otherwise let the test pass without
    // a status check.
    ADD_FAILURE() << "no ExitRequest";
  } catch (const ExitRequest& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "implementation restriction : \n"
            "length of path (first) argument exceeds 115 characters : reduce size\n"
            "usage : molvane datapath datafnm strtvalfnm   (molvane -h for help)\n");
  // The refusal comes before anything is stored: path and command are still empty.
  EXPECT_EQ(st.path, "");
  EXPECT_EQ(st.command, "");
}

// Leading blanks and a sign are accepted, and reading stops at the first character that is not a
// digit, so "2.9" gives 2 and "0x5" gives 0. Text without a leading number gives 0, and values
// outside the range of int are clamped to its ends.
TEST(HelpTopicNumber, ReadsALeadingDecimalInteger) {
  struct Case {
    const char* text;
    int want;
  };
  const Case cases[] = {
      {"3", 3},     {"8", 8},          {"+4", 4},       {"-1", -1},    {"3rd", 3},
      {"12", 12},   {"abc", 0},        {"", 0},         {"-", 0},      {"x7", 0},
      {"0x5", 0},   {" 5", 5},         {"007", 7},      {"2.9", 2},
      {"99999999999", INT_MAX},        {"-99999999999", INT_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(help_topic_number(c.text), c.want);
  }
}

TEST(Banner, SpellsTheNameInSixRowsOf76Columns) {
  testing::internal::CaptureStdout();
  print_banner();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n');
  const auto lines = split_lines(out);
  // Fatal on a mismatch, since the checks below index lines up to 10.
  ASSERT_EQ(lines.size(), 11u);  // ten banner lines and the empty line
  const std::string stars(76, '*');
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i].size(), 76u);
  }
  EXPECT_EQ(lines[0], stars);
  EXPECT_EQ(lines[7], stars);
  EXPECT_EQ(lines[8], "***                 Windows version  2.4  - 27-06-2024                   ***");
  EXPECT_EQ(lines[9], stars);
  EXPECT_EQ(lines[10], "");
  for (int i = 1; i <= 6; ++i) {
    SCOPED_TRACE(i);
    const std::string& row = lines[i];
    EXPECT_EQ(row.substr(0, 3), "***");
    EXPECT_EQ(row.substr(73), "***");
    // Three stars, 70 columns for the letters and three stars make up the 76.
    const std::string inner = row.substr(3, 70);
    EXPECT_EQ(inner.find_first_not_of(" @"), std::string::npos) << row;
    EXPECT_NE(inner.find('@'), std::string::npos);
  }
  // Legible letters stand apart: the columns that hold any '@' form seven
  // separate blocks, one per letter of MOLVANE.
  int blocks = 0;
  // A block is counted where an inked column follows a blank one, so columns inked as 1 1 0 1
  // count as two. Starting with false lets a letter in the first inner column count as well.
  bool in_block = false;
  for (int col = 3; col < 73; ++col) {
    bool inked = false;
    // A column is inked when at least one of the six letter rows has an '@' there.
    for (int i = 1; i <= 6; ++i) inked = inked || lines[i][col] == '@';
    if (inked && !in_block) ++blocks;
    in_block = inked;
  }
  EXPECT_EQ(blocks, 7);
}
