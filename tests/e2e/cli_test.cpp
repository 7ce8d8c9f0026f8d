// The command line of the built program: every form with its output and exit
// status, and the length limits of the three fit arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/help_overview.h"
#include "support/run_program.h"

namespace {

using testsupport::run_program;
using testsupport::TempDir;

const std::string exe = MOLVANE_EXE;

enum class Variant { A, B, C };

// The wrong-argument-count text, built from its documented lines; `words`
// are the words echoed after "you entered", program name first.
std::string usage(Variant v, const std::vector<std::string>& words) {
  std::string s =
      "\n\nfatal runtime error : \n\n"
      ">  program molvane terminated due to             \n"
      ">  a wrong number of arguments in program call \n\n";
  if (v == Variant::A) s += ">  you entered more than 3 program arguments     \n";
  s +=
      "program call should be : \n"
      "------------------------ \n"
      "           molvane  datapath$    datafnm$       strtvalfnm$\n"
      "\n in which : \n"
      " * datapath$   : string indicating the location of\n"
      "                 the signal file to fit\n";
  s += v == Variant::C ? "                 starting value file and reference signal file\n"
                       : "                 and its reference signal file (if any)\n";
  s +=
      " * datafnm$    : string containing file name of the signal file to fit\n"
      " * strtvalfnm$ : string containing path AND file name of starting value value file\n\n"
      "\nyou entered : \n\n           ";
  for (const auto& w : words) s += w + " ";
  if (v == Variant::A)
    return s + "\n\nHint : type molvane -h to get more information about  the usage of molvane\n";
  return s +
         "\n\n file formats :\n"
         "       * datapath$/datafnm$ : binary single precision data file\n"
         "       * ./strtvalfnm$      : ascii starting value file      \n\n"
         "for more help on the program please enter : \n\n"
         "               {prompt} molvane -h \n"
         "---\n";
}

const std::string overview = testsupport::help_overview;

const std::string topic0_title = "                          molvane Unix Version 2.4     \n";
const std::string topic0_footer =
    "                                         hlp_txt0; last updated 28-01-1999\n";
const std::string topic3_title =
    "\n\n\n             MOLVANE FIT CONTROL & STARTING VALUE FILES       \n";
const std::string topic3_footer =
    "                                         hlp_txt3; last updated 28-01-1999\n";

bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }
bool ends_with(const std::string& s, const std::string& p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

std::string restriction(const char* which) { return std::string("implementation restriction : \n") + which; }

// The line that follows every message about a wrong argument.
const std::string usage_line = "usage : molvane datapath datafnm strtvalfnm   (molvane -h for help)\n";

}  // namespace

TEST(CommandLine, EveryFormPrintsItsTextAndEndsWithItsStatus) {
  // How the expected output is compared: the whole text, or its first and
  // last lines only (help topics, whose bodies are free documentation).
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string exact;           // used when head is empty
    std::string head, tail;
  };
  const std::vector<Case> cases = {
      {{}, 0, "", "", ""},
      {{"-h"}, 1, overview, "", ""},
      {{"--help"}, 1, overview, "", ""},
      {{"x"}, 0, usage(Variant::B, {exe, "x"}), "", ""},
      {{"-h", "3"}, 1, "", topic3_title, topic3_footer},
      {{"-h", "3rd"}, 1, "", topic3_title, topic3_footer},
      {{"-h", "+3"}, 1, "", topic3_title, topic3_footer},
      {{"-h", "abc"}, 1, "", topic0_title, topic0_footer},
      {{"-h", "0"}, 1, "", topic0_title, topic0_footer},
      {{"-h", "12"}, 1, "", "", ""},
      {{"-h", "9"}, 1, "", "", ""},
      {{"-h", "-1"}, 1, "", "", ""},
      {{"-h", "99999999999"}, 1, "", "", ""},
      {{"x", "y"}, 1, usage(Variant::C, {exe, "x", "y"}), "", ""},
      {{"x", "-h"}, 1, usage(Variant::C, {exe, "x", "-h"}), "", ""},
      {{"a", "b", "c", "d"}, 0, usage(Variant::A, {exe, "a", "b", "c", "d"}), "", ""},
      {{"a", "b", "c", "d", "e"}, 0, usage(Variant::A, {exe, "a", "b", "c", "d", "e"}), "", ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += "[" + a + "]";
    SCOPED_TRACE(label);
    const auto r = run_program(c.args, dir.path());
    EXPECT_EQ(r.status, c.status);
    if (c.head.empty()) {
      EXPECT_EQ(r.out, c.exact);
    } else {
      EXPECT_TRUE(starts_with(r.out, c.head)) << r.out.substr(0, 200);
      EXPECT_TRUE(ends_with(r.out, c.tail));
    }
  }
  // None of these calls may leave a file behind.
  EXPECT_TRUE(dir.files().empty());
}

TEST(CommandLine, ArgumentsOfMoreThan115CharactersAreRefusedBeforeTheControlFileIsRead) {
  struct Case {
    int which;  // 0 datapath, 1 datafnm, 2 strtvalfnm
    const char* message;
  };
  const Case cases[] = {
      {0, "length of path (first) argument exceeds 115 characters : reduce size\n"},
      {1, "length of file (second) argument exceeds 115 characters : reduce size\n"},
      {2, "length of <path + starting value file> (third) argument exceeds 115 characters : "
          "reduce size\n"},
  };
  TempDir dir;
  // A control file that exists under the short name, so that a run which
  // got past the checks would print something else.
  dir.write("c.par", "version_3\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.which);
    std::vector<std::string> args = {".", "data", "c.par"};
    args[c.which] = std::string(116, 'a');
    const auto r = run_program(args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, restriction(c.message) + usage_line);
  }
}

TEST(CommandLine, ArgumentsOf115CharactersAreAcceptedAndTheRunGoesOnToTheControlFile) {
  TempDir dir;
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(which);
    std::vector<std::string> args = {".", "data", "missing.par"};
    args[which] = std::string(115, 'b');
    const auto r = run_program(args, dir.path());
    EXPECT_EQ(r.out.find("implementation restriction"), std::string::npos) << r.out;
    // The control file does not exist: the loader says so and ends the run.
    EXPECT_EQ(r.out, "I/0 error : cannot open starting value file : " + args[2] + "\n\n" + usage_line);
    EXPECT_EQ(r.status, 255);
  }
}

// Arguments in the wrong order name a folder as the control file, or a data
// file that is not there: the reader's message stays, with the usage line
// after it, and the status stays that of the message.
TEST(CommandLine, ArgumentsInTheWrongOrderEndWithTheUsageLine) {
  TempDir dir;
  dir.write("a1/svs.par", "version_3\n");
  dir.write("svs.dat", std::string(64, '\0'));
  const auto swapped = run_program({"svs.dat", "a1/svs.par", "a1"}, dir.path());
  EXPECT_EQ(swapped.status, 255);
  EXPECT_TRUE(starts_with(swapped.out, "I/O error : a1 is not read")) << swapped.out;
  EXPECT_TRUE(ends_with(swapped.out, "I/0 error : cannot open starting value file : a1\n\n" + usage_line))
      << swapped.out;
  EXPECT_TRUE(dir.files().size() == 1u);
}
