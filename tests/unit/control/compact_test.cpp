// The compact control file: reading, format errors, writing, round trips.
#include <gtest/gtest.h>

#include <regex>

#include "control_test_util.h"
#include "support/run_program.h"

using namespace control_test;

namespace {

// Drives the reader and writer of the compact layout with small variations of one valid text.
// with() changes a single spot in base, read_text() stores the result in a temporary folder and
// reads it into a FitState, and the tests compare that state and the captured output; write_f_cntl
// leads from a state back to a file, which can be read again. Frequencies are Hz in the file and
// points in the state, so expected values often carry a division by Hz_p_p, 4.0 in base. The two
// lines below open the expected output of each format error.
const char* const head =
    "fatal error reading starting value / fit strategy file \n"
    "reading terminated before eof was reached \n";

// Two lines, two patterns and two line-shape coefficients.
const std::string base = R"(version_3
n_pnts 128
noistr 100
noistp 128
nLines 2
lsfcfs 2
phi__1 -12.5
Hz_p_p 4.0
f__tol 1.0E-5
fit_mo 3
verbos 0
showli 2
clcerr 1
sg_idl sage_idl
ranges 1
ignore 3
pattrn 2
/data/patterns/naa.pat
/data/patterns/cr.bin
   algor trunc  ampli  frequ  width  phase  voigt  lsfft  wtype  convo  niter  cmplx   n_int   min   max
@ 2 128 1 1 1 1 1 1 1 0 50 2 1 10 60
@ 1 64 1 0 0 0 0 0 7 1 20 0 2 10 20 30 45
number       area          frequency      gausswidth        phase        lorentzwidth
1 2000.0 80.0 6.68 -3.0 0.0
2 1000.0 120.0 8.0 4.0 8.0
3 1.5 2.0 0.0 0.0 0.0
4 0.75 -1.0 1.0 10.0 2.0
#1
lsffit 1
1 0 2000.0 1000.0 3000.0
1 0 80.0 76.0 84.0
1 0 6.68 6.0 7.0
1 1 -3.0 -23.0 17.0
1 0 0.0 0.0 0.0
#2
lsffit 0
3 0 1000.0 500.0 1500.0
3 1 120.0 116.0 124.0
3 1 8.0 7.0 9.0
3 0 4.0 -16.0 24.0
3 0 8.0 7.0 9.0
#3
lsffit 1
4 0 1.5 1.0 2.0
4 0 2.0 0.0 4.0
4 0 0.0 0.0 0.0
4 3 0.0 -20.0 20.0
4 0 0.0 0.0 0.0
#4
lsffit 0
4 0 0.75 0.5 1.0
4 3 -1.0 -3.0 1.0
4 0 1.0 0.0 2.0
4 0 10.0 -10.0 30.0
4 0 2.0 1.0 3.0
lsf_coefs
0.0 0.0
1.0 0.0
end_of_lsf
)";

// Replaces the first match only, so the searched text must be long enough to meet the intended
// place: "1 10 60" with its line end hits the interval count of step 1. If nothing matches, the
// test fails and the text comes back unchanged.
std::string with(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Each call overwrites start.par in the folder, so the text lasts only until the next call; the
// state keeps what was read.
Outcome read_text(FitState& st, const testsupport::TempDir& dir, const std::string& text) {
  return read_layout(st, dir.write("start.par", text).string(), Layout::compact);
}

}  // namespace

TEST(ControlCompact, ReadsTheFixtureIntoInternalUnits) {
  FitState st;
  Outcome o = read_layout(st, fixture("two_lines_compact.par"), Layout::compact);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(st.file_corrupt, 0);
  EXPECT_EQ(st.ap, 64);
  EXPECT_EQ(st.noise_strt, 40);
  EXPECT_EQ(st.noise_stop, 60);
  EXPECT_EQ(st.nLines, 2);
  EXPECT_EQ(st.npar, 10);
  EXPECT_DOUBLE_EQ(st.Hz_pp, 2.0);
  // The compact header has no entry for T_acq; it follows from the points' spacing as 1 / 2.0.
  EXPECT_DOUBLE_EQ(st.T_acq, 0.5);
  // The number passes through single precision, so the state holds the float nearest to 1e-6; a
  // comparison with the double 1.0e-6 would fail.
  EXPECT_DOUBLE_EQ(st.ftol, static_cast<double>(1.0e-6f));
  EXPECT_EQ(st.sageidl, 3);
  EXPECT_EQ(st.sage_idl, "none");
  ASSERT_EQ(st.n_fit_strat_steps, 1);
  // Steps count from 1. algor goes to min_method, trunc to var_ap_trunc, and the ten columns from
  // ampli to cmplx to user_fit_strat[step][0] to [9], which makes 8 niter and 9 cmplx.
  EXPECT_EQ(st.min_method[1], 2);
  EXPECT_EQ(st.var_ap_trunc[1], 64);
  EXPECT_EQ(st.user_fit_strat[1][8], 50);
  EXPECT_EQ(st.user_fit_strat[1][9], 2);
  EXPECT_EQ(st.n_intervals[1], 1);
  EXPECT_EQ(st.hxmin[1][1], 5);
  EXPECT_EQ(st.hxmax[1][1], 30);
  // The width of the interval, 30 - 5.
  EXPECT_EQ(st.hrange[1], 25);
  // Line 1 Gaussian, line 2 Voigt; Hz_pp 2 halves frequencies and widths.
  EXPECT_DOUBLE_EQ(st.par[1], 10.0);
  // Gaussian widths take a further factor: 4.0 Hz x 0.5 / 1.67 is about 1.198.
  EXPECT_NEAR(st.par[2], 4.0 * 0.5 / 1.67, 1e-12);
  EXPECT_DOUBLE_EQ(st.par[6], 20.0);
  EXPECT_NEAR(st.par[7], 1.0, 1e-6);
  EXPECT_DOUBLE_EQ(st.par[8], static_cast<double>(10.0f));
  EXPECT_DOUBLE_EQ(st.par[9], 2.0);
  EXPECT_EQ(st.fixpar[6].link, 1);
  EXPECT_EQ(st.fixpar[8].link, 2);
  EXPECT_EQ(st.fixpar[5].type, 3);
  // Limits are converted along with their values, so 19.5 lies just below the 20.0 points of
  // par[6].
  EXPECT_DOUBLE_EQ(st.fixpar[6].min_value, 19.5);
  EXPECT_DOUBLE_EQ(st.fixpar[9].max_value, 2.25);
  // The starting values win over the prior-knowledge values.
  for (int k = 0; k < 10; ++k) EXPECT_EQ(st.fixpar[k].value, st.par[k]) << k;
}

TEST(ControlCompact, PatternsAndCoefficientsSurviveReadWriteRead) {
  testsupport::TempDir dir;
  for (const char* ranges : {"ranges 1", "ranges 0"}) {
    SCOPED_TRACE(ranges);
    FitState first;
    Outcome o = read_text(first, dir, with(base, "ranges 1", ranges));
    ASSERT_EQ(first.file_corrupt, 0) << o.out;
    EXPECT_EQ(first.n_patterns, 2);
    EXPECT_EQ(first.pat_name[2], "/data/patterns/cr.bin");
    // Patterns have five parameters each, as lines do: (2 + 2) x 5. The coefficients are not
    // counted; their two pairs lie in par[20] to par[23], so par[22] is the 1.0 that opens the
    // second pair.
    EXPECT_EQ(first.npar, 20);
    // The coefficients follow the pattern parameters.
    EXPECT_DOUBLE_EQ(first.par[22], 1.0);
    EXPECT_DOUBLE_EQ(first.par[19], 2.0);  // pattern widths are not converted
    const std::string out = (dir.path() / "written.par").string();
    captured([&] { write_f_cntl(first, out); });
    FitState second;
    read_layout(second, out, Layout::compact);
    if (std::string(ranges) == "ranges 1") {
      expect_same_state(first, second);
    } else {
      // Default ranges are written instead of the stored ones.
      EXPECT_EQ(second.par, first.par);
      // Default limits are worked out from the starting value, with a margin of 1e-8 on either
      // side: half the area of 2000, the frequency plus 1 percent, the phase less 20. The margin
      // is added in Hz, so reading divides it by Hz_p_p as well, which gives 1e-8 / 4.0 next to 80
      // Hz / 4.0 = 20 points.
      expect_single_near(second.fixpar[0].min_value, 1000.0 - 1e-8, "area min");
      expect_single_near(second.fixpar[1].max_value, 20.0 * 1.01 + 1e-8 / 4.0, "freq max");
      expect_single_near(second.fixpar[8].min_value, 4.0 - 20.0, "phase min");
    }
  }
}

TEST(ControlCompact, RangesTwoRowsHoldLinkAndValueOnly) {
  testsupport::TempDir dir;
  // The header entry and the rows have to change together, since the entry tells the reader how
  // many fields a prior-knowledge row has.
  std::string text = with(base, "ranges 1", "ranges 2");
  // Drop the minimum and maximum of every prior-knowledge row.
  text = std::regex_replace(text, std::regex("\n([0-9]) ([0-9]) (\\S+) \\S+ \\S+"), "\n$1 $2 $3");
  // The expression asks for a single digit in each of the first two fields, so a row of starting
  // values such as 1 2000.0 80.0 is left whole.
  FitState st;
  Outcome o = read_text(st, dir, text);
  ASSERT_EQ(st.file_corrupt, 0) << o.out;
  EXPECT_EQ(st.fixpar[1].link, 0);
  EXPECT_EQ(st.fixpar[3].link, 1);
  // With no limits in the file, both stay 0.
  EXPECT_EQ(st.fixpar[1].min_value, 0.0);
  EXPECT_EQ(st.fixpar[1].max_value, 0.0);
  // The coefficients come after all twenty shortened rows, so a right value here shows that the
  // reader kept its place.
  EXPECT_DOUBLE_EQ(st.par[22], 1.0);
  // A file written while ranges is 2 stays readable.
  const std::string out = (dir.path() / "written.par").string();
  captured([&] { write_f_cntl(st, out); });
  FitState again;
  read_layout(again, out, Layout::compact);
  expect_same_state(st, again);
}

TEST(ControlCompact, WriterProducesTheDocumentedLayout) {
  // Header entries that get no value here, such as showli and clcerr, appear in the expected text
  // as a fresh FitState leaves them.
  FitState st;
  st.ap = 64;
  st.noise_strt = 40;
  st.noise_stop = 60;
  st.nLines = 1;
  st.Hz_pp = 2.0;
  // No file is read, so the test itself must keep T_acq equal to 1 / Hz_pp. The written width
  // depends on it: 1.0 x 1.67 / 0.5 = 3.34.
  st.T_acq = 0.5;
  st.fitmode = 1;
  st.verbose = 0;
  st.sage_idl = "none";
  st.ftol = 1e-6;
  st.n_fit_strat_steps = 1;
  st.min_method[1] = 2;
  st.var_ap_trunc[1] = 64;
  st.user_fit_strat[1] = {1, 1, 1, 1, 0, 0, 1, 0, 50, 2};
  st.n_intervals[1] = 1;
  st.hxmin[1][1] = 5;
  st.hxmax[1][1] = 30;
  // The counts are set before this call, and par and fixpar are filled only after it.
  allocate_parameter_arrays(st);
  // Internal units: 10 points = 20 Hz, Gaussian width 1.0 = 3.34 Hz.
  const double internal[5] = {1000.0, 10.0, -1.0, 5.0, 0.0};
  for (int j = 0; j < 5; ++j) {
    st.par[j] = internal[j];
    // 123.0 matches none of the starting values, so the expected rows show that the writer takes
    // the value from par and not from fixpar. The link is 1 for the phase alone, which gives the
    // one row that starts with 1 and 1.
    st.fixpar[j] = FixPar{1, j == 3 ? 1 : 0, 123.0, 0, 0};
  }
  testsupport::TempDir dir;
  const std::string out = (dir.path() / "compact.par").string();
  EXPECT_EQ(captured([&] { write_f_cntl(st, out); }).out, "");
  const std::string text = testsupport::read_file(out);
  // With ranges 0 the zero limits stored in fixpar are not written; defaults take their place: 500
  // and 1500 for the area of 1000, 19.8 and 20.2 for 20 Hz, -15 and 25 for the phase of 5. For a
  // value of 0 only the margin of 1e-8 keeps the two limits apart.
  const std::string want =
      "version_3\n"
      "n_pnts  64\nnoistr  40\nnoistp  60\nnLines   1\nlsfcfs   0\n"
      "phi__1 0.0000000000E+00\nHz_p_p 2.0000000000E+00\nf__tol 1.0000000000E-06\n"
      "fit_mo   1\nverbos   0\nshowli   1\nclcerr   0\nsg_idl none\nranges   0\n"
      "ignore   0\npattrn   0\n"
      "   algor trunc  ampli  frequ  width  phase  voigt  lsfft  wtype  convo  niter  cmplx   n_int   min   max\n"
      "@    2     64      1      1      1      1      0      0      1      0     50      2      1      5     30   \n"
      "number       area          frequency      gausswidth        phase        lorentzwidth \n"
      "1\t1.00000000E+03\t2.00000000E+01\t3.34000000E+00\t5.00000000E+00\t0.00000000E+00\t\n"
      "#1\nlsffit 0\n"
      "1\t0\t1.00000000E+03\t5.00000000E+02\t1.50000000E+03\t\n"
      "1\t0\t2.00000000E+01\t1.98000000E+01\t2.02000000E+01\t\n"
      "1\t0\t3.34000000E+00\t-3.67400001E+00\t-3.00599999E+00\t\n"
      "1\t1\t5.00000000E+00\t-1.50000000E+01\t2.50000000E+01\t\n"
      "1\t0\t0.00000000E+00\t-1.00000000E-08\t1.00000000E-08\t\n"
      "lsf_coefs\nend_of_lsf\n"
      "\n\n-----------------------------------------------------------\n";
  // Must stop the test on a short file, because substr(want.size()) below throws when the text
  // ends earlier.
  ASSERT_GE(text.size(), want.size());
  EXPECT_EQ(text.substr(0, want.size()), want);
  // The closing block holds the time of writing, so it is matched by shape and not by text.
  EXPECT_TRUE(std::regex_match(text.substr(want.size()),
                               std::regex("File created at :  \\d\\d:\\d\\d:\\d\\d .* 20\\d\\d \n"
                                          "User            :   \n"
                                          "Host            :   \n"
                                          "Domain          :   \n"
                                          "-{59}\n")))
      << text.substr(want.size());
}

TEST(ControlCompact, EveryFormatErrorPrintsItsLinesAndMarksTheFile) {
  testsupport::TempDir dir;
  // The last figure ends in a capital letter O. The output is compared byte for byte, so it has to
  // stay as it is.
  const std::string example_row = "@  1 1024  1  1  1  1  1  0  1  0  550  2   1  470 55O\n\n";
  std::string nineteen_steps;
  for (int s = 0; s < 19; ++s) nineteen_steps += "@ 2 128 1 1 1 1 1 1 1 0 50 2 1 10 60\n";
  struct Case {
    const char* name;
    // Limits are tried one step beyond what is allowed: 11 intervals against 10, 48 + 2 = 50 lines
    // and patterns against 49, a name of 200 characters against 199.
    std::string text;
    std::string lines;  // printed after the two common lines
  } cases[] = {
      {"strategy title", with(base, "   algor", "   algo"),
       "correct order of parameters are : \n\n"
       "n_pnts <integer>\nnoistr <integer>\nnoistp <integer>\nnLines <integer>\n"
       "lsfcfs <integer>\nphi__1 <float>\nHz_p_p <float>\nf__tol <float>\nfit_mo <integer>\n"
       "verbos <integer>\nshowli <integer>\nclcerr <integer>\nsg_idl <string>\n"
       "ranges <integer>\nignore <integer>\npattrn <integer>\n\n\n"
       "found in line 20 of the file : algo\n"},
      {"number", with(base, "number ", "numbr "),
       "file format error in fit strategy definition \n"
       "example of one legal fit strategy step is : \n\n" + example_row +
           "found in line 23 of the file : numbr\n"},
      {"end of file in the rows", base.substr(0, base.find("number")),
       "file format error in fit strategy definition \n"
       "example of one legal fit strategy step is : \n\n" + example_row +
           "found in line 22 of the file : end of file\n"},
      {"first block", with(base, "#1\n", "#0\n"),
       "error in reading analytic lineshape parameters \n"
       "expected string to read : #1\n"
       "string found in file    : #0\n\n"
       "example of legal definition analytic lineshape parameters : \n"
       "number     area          frequency      gausswidth         phase        lorentzwidth \n"
       "  1   1.81648529E+09  9.76587128E+02  7.99022544E-01  -5.15528738E+00 6.14323470E-01 \n"
       "found in line 28 of the file : #0\n"},
      {"lsf_coefs", with(base, "lsf_coefs\n", "lsfcoefs\n"),
       "error reading prior knowledge information \n"
       "expected string to read : lsf_coefs  \n"
       "string found in file    : lsfcoefs\n\n"
       "found in line 56 of the file : lsfcoefs\n"},
      {"end_of_lsf", with(base, "end_of_lsf", "end"),
       "error reading lsf fourier coefficients \n"
       "expected string to read : end_of_lsf  \n"
       "string found in file    : end\n\n"
       "found in line 59 of the file : end\n"},
      // fit_mo 1 switches the coefficients off, so the list must be empty.
      {"coefficients with fit_mo 1", with(base, "fit_mo 3", "fit_mo 1"),
       "error reading lsf fourier coefficients \n"
       "expected string to read : end_of_lsf  \n"
       "string found in file    : 0.0\n\n"
       "found in line 57 of the file : 0.0\n"},
      {"19 steps", with(base, "@ 2 128", nineteen_steps + "@ 2 128"),
       "more than 18 fit strategy steps \n"
       "found in line 39 of the file : @\n"},
      {"11 intervals", with(base, "1 10 60\n", "11 10 60\n"),
       "number of intervals in fit strategy step 1 is 11 : allowed are 0 to 10 \n"
       "found in line 21 of the file : 11\n"},
      {"negative intervals", with(base, "1 10 60\n", "-1 10 60\n"),
       "number of intervals in fit strategy step 1 is -1 : allowed are 0 to 10 \n"
       "found in line 21 of the file : -1\n"},
      {"negative lines", with(base, "nLines 2", "nLines -2"),
       "number of lines is negative : -2 \n"},
      {"negative patterns", with(base, "pattrn 2", "pattrn -1"),
       "number of patterns is negative : -1 \n"},
      {"negative coefficients", with(base, "lsfcfs 2", "lsfcfs -3"),
       "number of lineshape coefficients is negative : -3 \n"},
      {"50 lines and patterns", with(base, "nLines 2", "nLines 48"),
       "more than 49 lines and patterns : 50 \n"},
      {"long pattern name", with(base, "/data/patterns/cr.bin", std::string(200, 'p')),
       "name of pattern file 2 is longer than 199 characters \n"
       "found in line 19 of the file : " + std::string(200, 'p') + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FitState st;
    Outcome o = read_text(st, dir, c.text);
    // The reader has to return to its caller on a bad file; the error is passed on in
    // file_corrupt.
    EXPECT_FALSE(o.ended);
    // The whole output is compared, so a second message after the first error would fail the case.
    EXPECT_EQ(o.out, head + c.lines);
    EXPECT_EQ(st.file_corrupt, 1);
  }
}

TEST(ControlCompact, ReadingStopsAtTheFailedMarkerAndStillConverts) {
  testsupport::TempDir dir;
  FitState st;
  read_text(st, dir, with(base, "#1\n", "#0\n"));
  // Starting values were read and converted; prior knowledge was not.
  EXPECT_DOUBLE_EQ(st.par[1], 20.0);
  // base gives type 1 and lsffit 1 for this line, so the zeros here and below show that its block
  // was not taken over.
  EXPECT_EQ(st.fixpar[0].type, 0);
  EXPECT_EQ(st.fixpar[1].value, 0.0);
  EXPECT_EQ(st.fit_lsf[1], 0);
  // The count comes from the header, 4 x 5, and does not depend on how far the reading got.
  EXPECT_EQ(st.npar, 20);
}

TEST(ControlCompact, HeaderKeywordsAreTakenByPosition) {
  testsupport::TempDir dir;
  FitState st;
  // Neither points nor nstr is a header word, yet both numbers reach their fields: the order of
  // the header rows carries the meaning. Words such as algor, number and lsf_coefs are checked, as
  // the error cases show.
  Outcome o = read_text(st, dir, with(with(base, "n_pnts 128", "points 128"), "noistr", "nstr"));
  EXPECT_EQ(st.file_corrupt, 0) << o.out;
  EXPECT_EQ(st.ap, 128);
  EXPECT_EQ(st.noise_strt, 100);
}

TEST(ControlCompact, InconsistentPriorKnowledgeIsCorrectedAndReportedAtVerbose3) {
  testsupport::TempDir dir;
  // The starting value stays 80.0 while its prior-knowledge row says 81.0. That is still within 76
  // to 84, so only the disagreement between the two is tested.
  const std::string text = with(base, "1 0 80.0 76.0 84.0", "1 0 81.0 76.0 84.0");
  for (int verbose : {2, 3}) {
    SCOPED_TRACE(verbose);
    FitState st;
    Outcome o = read_text(st, dir, with(text, "verbos 0", "verbos " + std::to_string(verbose)));
    EXPECT_EQ(st.file_corrupt, 0);
    // The starting value wins at both levels; the level decides only whether the correction is
    // reported.
    EXPECT_EQ(st.fixpar[1].value, st.par[1]);
    const std::string pattern_lines =
        "fit uses following pattern references :\n/data/patterns/naa.pat\n/data/patterns/cr.bin\n";
    // The message counts lines from 1 but parameters from 0, so parameter 1 is the frequency.
    EXPECT_EQ(o.out, verbose == 3 ? pattern_lines +
                                        "warning read initial value file inconsistency in   Gauss line "
                                        "1 parameter 1 : error corrected automatically\n"
                                  : pattern_lines);
  }
}

TEST(ControlCompact, FitModeAndDataFormatWords) {
  testsupport::TempDir dir;
  // fit_mo settles two fields: 3 keeps the two coefficients, 2 sets ref_line, and 1 does neither.
  // sg_idl gives a word and its number: sage_idl 1, sage 2, none 3.
  struct Case {
    std::string fit_mo, sg_idl;
    int ref_line, lsf_coefs, sageidl;
    std::string sage_idl, warning;
  } cases[] = {
      {"fit_mo 3", "sg_idl sage_idl", 0, 2, 1, "sage_idl", ""},
      {"fit_mo 2", "sg_idl sage", 1, 0, 2, "sage", ""},
      {"fit_mo 1", "sg_idl none", 0, 0, 3, "none", ""},
      // an unknown word keeps the convention and says so
      {"fit_mo 3", "sg_idl SAGE", 0, 2, 1, "sage_idl",
       "warning : unknown data convention sg_idl SAGE : sage_idl is used \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fit_mo + " " + c.sg_idl);
    std::string text = with(with(base, "fit_mo 3", c.fit_mo), "sg_idl sage_idl", c.sg_idl);
    // lsfcfs stays 2 in the text, but these modes bring the count to 0, and end_of_lsf must then
    // follow lsf_coefs at once. Pairs left in the list would be a format error.
    if (c.lsf_coefs == 0) text = with(text, "0.0 0.0\n1.0 0.0\n", "");
    FitState st;
    Outcome o = read_text(st, dir, text);
    EXPECT_EQ(st.file_corrupt, 0) << o.out;
    EXPECT_EQ(st.ref_line, c.ref_line);
    EXPECT_EQ(st.lsf_coefs, c.lsf_coefs);
    // The word is compared with regard to case: SAGE is not sage and falls back to 1.
    EXPECT_EQ(st.sageidl, c.sageidl);
    EXPECT_EQ(st.sage_idl, c.sage_idl);
    if (c.warning.empty()) {
      EXPECT_EQ(o.out.find("warning : unknown data convention"), std::string::npos) << o.out;
    } else {
      EXPECT_NE(o.out.find(c.warning), std::string::npos) << o.out;
    }
  }
}

TEST(ControlCompact, StepWithoutIntervalsHasNoRange) {
  testsupport::TempDir dir;
  FitState st;
  // Removes the count of 2 together with its four limits and leaves a count of 0, the lowest
  // allowed.
  read_text(st, dir, with(base, "2 10 20 30 45", "0"));
  EXPECT_EQ(st.file_corrupt, 0);
  EXPECT_EQ(st.n_intervals[2], 0);
  EXPECT_EQ(st.hrange[2], 0);
  // Step 1 keeps its own width, 60 - 10, beside the empty step.
  EXPECT_EQ(st.hrange[1], 50);
}

TEST(ControlCompact, UnwritableOutputIsReportedWithoutWaiting) {
  FitState st;
  // The folder does not exist, so the file cannot be opened; the call must print its message and
  // return.
  Outcome o = captured([&] { write_f_cntl(st, "/nonexistent/dir/compact.par"); });
  EXPECT_FALSE(o.ended);
  EXPECT_EQ(o.out, " error_hs : file not opened\n ");
}
