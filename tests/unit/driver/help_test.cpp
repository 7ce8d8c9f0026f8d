// The help topics: dispatch, the fixed title and footer lines, the overview,
// and the compact control file example of topic 3, which must be readable.
#include "driver/help.h"

#include <gtest/gtest.h>

#include <string>

#include "control/load.h"
#include "control/validate.h"
#include "core/exit_request.h"
#include "core/fit_state.h"
#include "support/help_overview.h"
#include "support/run_program.h"

namespace {

bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }
bool ends_with(const std::string& s, const std::string& p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

// Output of display_help_text(n) and the status it ended with (none: -999).
struct Shown {
  std::string out;
  int status = -999;
};

Shown show(int n) {
  Shown s;
  testing::internal::CaptureStdout();
  try {
    display_help_text(n);
  } catch (const ExitRequest& e) {
    s.status = e.status;
  }
  s.out = testing::internal::GetCapturedStdout();
  return s;
}

}  // namespace

TEST(HelpTopics, TopicsZeroToEightReturnWithTheirTitleAndFooter) {
  struct Topic {
    const char* title;
    const char* footer;
  };
  const Topic topics[9] = {
      {"                          molvane Unix Version 2.4     \n",
       "                                         hlp_txt0; last updated 28-01-1999\n"},
      {"\n\n                   GENERAL PROGRAM CHARACTERISTICS       \n",
       "                                         hlp_txt1; last updated 28-01-1999\n"},
      {"\n\n                    INPUT DATA FILE FORMAT\n",
       "                                  hlp_txt2; last updated 28-01-1999\n"},
      {"\n\n\n             MOLVANE FIT CONTROL & STARTING VALUE FILES       \n",
       "                                         hlp_txt3; last updated 28-01-1999\n"},
      {"\n\n  OUTPUT FILES 'compact.par' AND 'verbose.par'\n",
       "                            hlp_txt4; last updated 21-08-1998\n"},
      {"\n\n              THE '.exl' OUTPUT FILE \n",
       "                            hlp_txt5; last updated 21-08-1998\n"},
      {"\n\n                  OUTPUT FILES \n",
       "                                  hlp_txt6; last updated 28-01-1999\n"},
      {"\n\n              NON LINEAR LEAST SQUARE MINIMIZATION                    \n",
       "                                hlp_txt7; last updated 20-08-1998\n"},
      {"\n\n                        PATTERNS AND PRIOR KNOWLEDGE \n",
       "                                         hlp_txt8; last updated 28-01-1999\n"},
  };
  for (int n = 0; n <= 8; ++n) {
    SCOPED_TRACE(n);
    const Shown s = show(n);
    EXPECT_EQ(s.status, -999) << "topic " << n << " must return to its caller";
    EXPECT_TRUE(starts_with(s.out, topics[n].title)) << s.out.substr(0, 120);
    EXPECT_TRUE(ends_with(s.out, topics[n].footer));
    // The title is underlined by a line of dashes.
    const std::size_t after_title = std::string(topics[n].title).size();
    EXPECT_EQ(s.out.substr(after_title).find_first_not_of(' '),
              s.out.substr(after_title).find('-'));
    // Topics 1 to 7 close their body with the separator line.
    const bool separated = ends_with(s.out, std::string("\n---\n") + topics[n].footer);
    EXPECT_EQ(separated, n >= 1 && n <= 7);
    // The body is real text, and it is the only footer.
    EXPECT_GT(s.out.size(), 600u);
    EXPECT_EQ(s.out.find("hlp_txt"), s.out.rfind("hlp_txt"));
  }
}

TEST(HelpTopics, TopicZeroContactsNoPersonButTheIssueTracker) {
  const Shown s = show(0);
  const std::size_t contact = s.out.find("Remarks or questions ?  \nPlease contact :\n");
  ASSERT_NE(contact, std::string::npos);
  EXPECT_NE(s.out.find("issue tracker", contact), std::string::npos);
  EXPECT_EQ(s.out.find('@'), std::string::npos);  // no mail address
  EXPECT_TRUE(starts_with(s.out.substr(std::string("                          molvane Unix "
                                                   "Version 2.4     \n").size()),
                          "                   ----------------------------------- \n\n"));
}

TEST(HelpTopics, TopicSixNamesTheResultFilesOfEveryConvention) {
  const Shown s = show(6);
  EXPECT_NE(s.out.find("                        molvane  .  filename   start.par\n"),
            std::string::npos);
  for (const char* name :
       {"filename.org ", "filename.cor ", "filename.fit ", "filename.res ", "filename.fit0 ",
        "filename.nln0 ", "filename.org.sdf", "filename.org.shf", "filename.cororg.sdf",
        "filename.cororg.shf", "filename.fit.sdf", "filename.fit.shf", "filename.res.sdf",
        "filename.res.shf", "filename.fit0.sdf", "filename.fit0.shf", "filename.nln0.sdf",
        "filename.nln0.shf", "lsf.bin", "filename.mat", "filename.err", "filename.fitres",
        "filename.exl", "compact.par", "start_verbose.par", ".ddd.filename.org"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(s.out.find(name), std::string::npos);
  }
}

TEST(HelpTopics, TheOverviewIsPrintedExactlyAndEndsTheRunWithStatus1) {
  const Shown s = show(9);
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.out, testsupport::help_overview);
}

TEST(HelpTopics, AnIllegalNumberIsRefusedWithStatusMinus1) {
  for (int n : {10, -1, 1000}) {
    SCOPED_TRACE(n);
    const Shown s = show(n);
    EXPECT_EQ(s.status, -1);
    EXPECT_EQ(s.out, "\nyou entered an illegal help text number\npease try again !\n\n");
  }
}

TEST(HelpTopics, TopicThreePrintsItsExampleWhichLoadsAsAValidCompactFile) {
  const std::string example = compact_control_example();
  EXPECT_NE(show(3).out.find(example), std::string::npos);

  testsupport::TempDir dir;
  FitState st;
  st.strtvalfnm = dir.write("example.par", example).string();
  testing::internal::CaptureStdout();
  MakeInitValFile(st);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "");  // a compact file loads silently when it has no fault
  EXPECT_EQ(st.file_corrupt, 0);
  EXPECT_EQ(st.pattern_enable, 1);
  EXPECT_EQ(st.ap, 2048);
  EXPECT_EQ(st.nLines, 2);
  EXPECT_EQ(st.n_patterns, 0);
  EXPECT_EQ(st.npar, 10);
  EXPECT_EQ(st.sageidl, 3);
  EXPECT_EQ(st.n_fit_strat_steps, 1);
  EXPECT_EQ(st.min_method[1], 3);  // the example recommends Levenberg-Marquardt
  EXPECT_EQ(st.var_ap_trunc[1], 2048);
  EXPECT_EQ(st.n_intervals[1], 1);
  EXPECT_EQ(st.hxmin[1][1], 800);
  EXPECT_EQ(st.hxmax[1][1], 1200);
  EXPECT_EQ(st.hrange[1], 400);
  ASSERT_EQ(st.par.size(), 10u);
  ASSERT_EQ(st.fixpar.size(), 10u);
  // Hz_p_p 1: frequencies in points equal the file's Hz.
  EXPECT_DOUBLE_EQ(st.par[par_index(1, off::freq)], 950.0);
  EXPECT_DOUBLE_EQ(st.par[par_index(2, off::freq)], 1050.0);
  EXPECT_DOUBLE_EQ(st.par[par_index(2, off::area)], 500.0);
  for (const FixPar& f : st.fixpar) EXPECT_EQ(f.type, ltype::lorentz);
  EXPECT_EQ(st.fixpar[par_index(1, off::gwidth)].link, 1);  // fixed
  EXPECT_EQ(st.fixpar[par_index(2, off::gwidth)].link, 2);
  EXPECT_EQ(st.fixpar[par_index(2, off::phase)].link, 1);   // tied to line 1

  // The checks made before a fit accept it without a single complaint.
  testing::internal::CaptureStdout();
  const int verdict = TestInitValueFile(st);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "testing input parameter values             : done \n");
  EXPECT_EQ(verdict, 1);
}

// Statements of the help bodies that document how the program behaves; each
// was once wrong or missing.
TEST(HelpTopics, BodiesStateWhatTheProgramDoes) {
  struct Fact {
    int topic;
    const char* text;
  };
  const Fact facts[] = {
      // the data file may carry extra noise points beyond n_pnts
      {2, "the points from n_pnts on are extra noise\n"},
      // the noise region ends before noistp
      {3, "end of the noise region: the first point after it;"},
      // the reference file follows the name of the data file read
      {3, "(datafnm$.sdf.ref with sg_idl sage_idl)"},
      // interval bounds are 0-based and inclusive
      {3, "(points counted from 0,\n          both ends included)"},
      // ranges 0 writes default ranges back, 1 the ranges in use
      {3, "and default ranges around the fitted values\n"},
      // the verbose name drops four characters only from longer names
      {4, "(fit.par gives fit_verbose.par, abc gives\n                abc_verbose.par)"},
      // the derived areas of the .exl file, by line type
      {5, "Lorentzian line: area * Lorentzian width * pi; pattern: its area\n"},
      {5, "sqrt(column 4 ^ 2 + column 10 ^ 2)"},
      // a legacy control file is not written back as a verbose file
      {6, "(not for a control file in the older layout, which\n"},
      {6, "lsfcfs is above 0 (fit mode 3)"},
      // the run's limits: points, points with patterns, lines and patterns
      {1, "of 4194304 (2^22) points, 4096 when patterns are used"},
      {1, "at most 49 lines and patterns together"},
      // keyword words of the compact file are not compared
      {3, "their spelling is not checked"},
      // the random search prints whatever verbos says
      {3, "(a random-search step prints its trace at every level)"},
      // an unknown sg_idl word keeps the default convention
      {3, "any other\n                   word is taken as sage_idl, with a warning"},
      // pattern widths are not converted from Hz
      {3, "a pattern's widths are in points, not converted from Hz"},
      // every algorithm, the report and the other programs
      {0, "uses Levenberg-Marquardt (algor 3, recommended"},
      {0, "molvane-import makes data and control files"},
      {1, "a report page (datafnm$.html)"},
      // phi__1 can be fitted
      {1, "a Levenberg-Marquardt step fits it when\n  the extension block says fit_phi1"},
      // f__tol stops every minimiser, not only conjugate gradients
      {3, "in Levenberg-\n                   Marquardt and conjugate gradients alike"},
      // the noise settings and the check of the region
      {3, "noise_estimate detrended\n"},
      {3, "ignore_sidecar 1"},
      {3, "or the deviation about a fitted quadratic is below 0.7"},
      // the fit quality number is defined
      {7, "FQ = sqrt(sum of w[k] |x[k] - y[k]|^2 / (2 h)) / sigma"},
      {6, "on_upper_bound"},
  };
  for (const Fact& f : facts) {
    SCOPED_TRACE(f.text);
    EXPECT_NE(show(f.topic).out.find(f.text), std::string::npos) << "topic " << f.topic;
  }
  // Statements that were true of an older program.
  const Fact stale[] = {
      {1, "no graphical output"},
      {1, "is not fitted"},
      {3, "stop tolerance of the conjugate gradients"},
  };
  for (const Fact& f : stale) {
    SCOPED_TRACE(f.text);
    EXPECT_EQ(show(f.topic).out.find(f.text), std::string::npos) << "topic " << f.topic;
  }
}
