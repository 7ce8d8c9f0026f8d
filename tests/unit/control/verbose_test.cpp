// The verbose control file: sections in any order, prior knowledge by line
// number, faults that must not address storage, writing and reading back.
#include <gtest/gtest.h>

#include "control_test_util.h"
#include "support/run_program.h"

using namespace control_test;

namespace {

// Each call writes the same name, start.par, in the given folder. The writer derives its output
// name from the file that was read, which is why the round-trip test finds its result as
// start_verbose.par in that folder.
Outcome read_text(FitState& st, const testsupport::TempDir& dir, const std::string& text) {
  return read_layout(st, dir.write("start.par", text).string(), Layout::verbose);
}

// Replaces only the first match, in a copy, so the caller's text can serve many cases. A pattern
// that is not found fails the test and names the pattern, but the text still comes back unchanged
// and the test goes on.
std::string with(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

const char* const head = "fatal error reading starting value / fit strategy file \n";

}  // namespace

TEST(ControlVerbose, ReadsSectionsAndAssignsBlocksByLineNumber) {
  FitState st;
  Outcome o = read_layout(st, fixture("two_lines_verbose.par"), Layout::verbose);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(st.file_corrupt, 0);
  EXPECT_EQ(st.nLines, 1);
  EXPECT_EQ(st.n_patterns, 1);
  EXPECT_EQ(st.npar, 10);
  EXPECT_EQ(st.pat_name[1], "metabolite.pat");
  EXPECT_EQ(st.sageidl, 1);
  ASSERT_EQ(st.n_fit_strat_steps, 2);
  EXPECT_EQ(st.min_method[2], 1);
  EXPECT_EQ(st.n_intervals[2], 2);
  // The sum counts upper minus lower bound of each interval, not points: 1 to 10 and 20 to 28 give
  // 9 + 8 = 17.
  EXPECT_EQ(st.hrange[2], (10 - 1) + (28 - 20));
  // Block 2 came first in the file; every record of a line gets its type.
  for (int j = 0; j < 5; ++j) {
    // A block for line n fills the five records from 5 * (n - 1): the line owns 0 to 4, and the
    // pattern, numbered after it as 2, owns 5 to 9. Assigning blocks by their order in the file
    // would swap the types 3 and 4.
    EXPECT_EQ(st.fixpar[j].type, 3);
    EXPECT_EQ(st.fixpar[5 + j].type, 4);
  }
  EXPECT_DOUBLE_EQ(st.fixpar[8].value, 5.0);
  // Starting values and prior-knowledge values are kept as read.
  EXPECT_DOUBLE_EQ(st.par[0], 1000.0);
  EXPECT_DOUBLE_EQ(st.fixpar[0].value, 900.0);
  // Internal units with Hz_pp 2: Voigt widths converted, pattern not.
  EXPECT_DOUBLE_EQ(st.par[1], 10.0);
  // A Gaussian width of 4 Hz becomes 4 * T_acq / 1.67, about 1.198, with T_acq 0.5. The Lorentzian
  // width is only multiplied by T_acq, and its limits are converted like the value, or they would
  // bound it in another unit.
  EXPECT_NEAR(st.par[2], 4.0 * 0.5 / 1.67, 1e-12);
  EXPECT_DOUBLE_EQ(st.par[4], 1.0);
  EXPECT_DOUBLE_EQ(st.fixpar[4].max_value, 1.5);
  EXPECT_DOUBLE_EQ(st.par[6], 0.5);
  EXPECT_DOUBLE_EQ(st.par[8], 5.0);
}

TEST(ControlVerbose, WrittenFileReadsBackToTheSameState) {
  testsupport::TempDir dir;
  const std::string compact_like = R"(molvane_begin_of_file
molvane_spectrum_information 256 200 256 2 3 7.5 1.953125 1.0E-7 2 1
molvane_fit_control 3 0 2 1 sage RANGES
@ 2 256 1 1 1 1 1 1 1 0 100 2 1 10 200
@ 1 128 1 1 0 0 0 0 7 1 15 3 3 10 20 30 40 50 60
molvane_pattern_references /tmp/some/pattern.bin
molvane_starting_values
1 12345.6 101.5 7.25 -33.0 3.5
2 678.9 -20.25 3.0 12.0 5.75
3 0.8 1.5 0.5 -2.0 0.25
molvane_prior_knowledge
1 1 3  0 12345.6 6000 18000  0 101.5 100 103  0 7.25 6 8  1 -33.0 -50 -10  0 3.5 3 4
2 0 2  1 678.9 300 900  1 -20.25 -21 -19  0 3.0 2 4  0 12.0 -8 32  0 5.75 5 6
3 1 4  0 0.8 0.4 1.2  0 1.5 1 2  0 0.5 0 1  0 -2.0 -22 18  0 0.25 0 0.5
molvane_line_shape_function 0.125 -0.25 1.0 0.0 0.5 0.75
molvane_end_of_file
)";
  // The three range modes differ in what is written: 1 writes the stored limits, 0 writes limits
  // computed from each value, and 2 writes no limits. The input rows carry limits for 1 and 0
  // alike.
  for (const char* ranges : {"1", "0", "2"}) {
    SCOPED_TRACE(ranges);
    std::string text = with(compact_like, "RANGES", ranges);
    if (std::string(ranges) == "2") {
      // Rows of link and value only.
      text = with(text, "0 12345.6 6000 18000  0 101.5 100 103  0 7.25 6 8  1 -33.0 -50 -10  0 3.5 3 4",
                  "0 12345.6  0 101.5  0 7.25  1 -33.0  0 3.5");
      // In mode 2 a row is read as two numbers, so limits left in the text would be taken for the
      // next rows. The line number, link and type ahead of the rows stay as they are.
      text = with(text, "1 678.9 300 900  1 -20.25 -21 -19  0 3.0 2 4  0 12.0 -8 32  0 5.75 5 6",
                  "1 678.9  1 -20.25  0 3.0  0 12.0  0 5.75");
      text = with(text, "0 0.8 0.4 1.2  0 1.5 1 2  0 0.5 0 1  0 -2.0 -22 18  0 0.25 0 0.5",
                  "0 0.8  0 1.5  0 0.5  0 -2.0  0 0.25");
    }
    FitState first;
    Outcome o = read_text(first, dir, text);
    ASSERT_EQ(first.file_corrupt, 0) << o.out;
    EXPECT_EQ(first.ref_line, 0);
    EXPECT_EQ(first.sageidl, 2);
    // Two lines and one pattern take 5 * 3 = 15 values and three coefficient pairs take 6 more, so
    // the last index is 20.
    EXPECT_DOUBLE_EQ(first.par[20], 0.75);  // last coefficient after the pattern
    // The name of the written file comes from first.strtvalfnm, which the read above has set. The
    // capture keeps the writer's console output out of the test log.
    captured([&] { write_molvane_strtval_file(first); });
    const std::string written = (dir.path() / "start_verbose.par").string();
    ASSERT_TRUE(dir.exists("start_verbose.par"));
    FitState second;
    read_layout(second, written, Layout::verbose);
    // The two states were read from different files, so their names differ by design. Making them
    // equal lets the whole state be compared.
    second.strtvalfnm = first.strtvalfnm;
    // For an area of 12345.6 the input has limits 6000 and 18000, but the writer puts out half and
    // one and a half times the value, 6172.8 and 18518.4. The limits are therefore cleared on both
    // sides before the comparison.
    if (std::string(ranges) == "0") {
      // Default ranges replace the stored ones.
      for (auto& r : second.fixpar) r.min_value = r.max_value = 0;
      for (auto& r : first.fixpar) r.min_value = r.max_value = 0;
    }
    // The written values have six decimals in exponent form, so an exact comparison would fail on
    // rounding alone.
    expect_same_state(first, second, tol_six_digits);
  }
}

// The last four characters go whatever they are, but only if the name is longer than four. So
// "abcd" is kept whole and gets the ending added, while "abcde" is cut to "a".
TEST(ControlVerbose, OutputNameReplacesTheLastFourCharacters) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"fit.par", "fit_verbose.par"},
               {"dir/run.txt", "dir/run_verbose.par"},
               {"abc", "abc_verbose.par"},
               {"abcd", "abcd_verbose.par"},
               {"abcde", "a_verbose.par"}};
  for (const Case& c : cases) EXPECT_EQ(verbose_file_name(c.in), c.out) << c.in;
}

TEST(ControlVerbose, FaultsThatWouldAddressStorageAreReported) {
  testsupport::TempDir dir;
  const std::string good = testsupport::read_file(fixture("two_lines_verbose.par"));
  std::string twenty_steps;
  for (int s = 0; s < 19; ++s) twenty_steps += "@ 2 64 1 1 1 1 1 0 1 0 50 2 1 5 30\n";
  struct Case {
    const char* name;
    std::string text;
    std::string out;
  } cases[] = {
      {"block of line 3", with(good, "\n2\n0\n4\n", "\n3\n0\n4\n"),
       std::string(head) + "prior knowledge given for line 3 : the model has lines 1 to 2 \n"
           "found in line 37 of the file : 3\n"},
      {"block of line 0", with(good, "\n2\n0\n4\n", "\n0\n0\n4\n"),
       std::string(head) + "prior knowledge given for line 0 : the model has lines 1 to 2 \n"
           "found in line 37 of the file : 0\n"},
      {"block of line -7", with(good, "\n2\n0\n4\n", "\n-7\n0\n4\n"),
       std::string(head) + "prior knowledge given for line -7 : the model has lines 1 to 2 \n"
           "found in line 37 of the file : -7\n"},
      {"60 lines", with(good, " 64\n 40\n 60\n 1\n", " 64\n 40\n 60\n 60\n"),
       std::string(head) + "more than 49 lines and patterns : 61 \n"},
      {"negative patterns", with(good, " 0\n 1\n\n#", " 0\n -1\n\n#"),
       std::string(head) + "number of patterns is negative : -1 \n"},
      {"19 steps", with(good, "@  2  64", twenty_steps + "@  2  64"),
       std::string(head) + "more than 18 fit strategy steps \nfound in line 46 of the file : @\n"},
      {"12 intervals", with(good, "0  2  1 10 20 28", "0  12  1 10 20 28"),
       std::string(head) + "number of intervals in fit strategy step 2 is 12 : allowed are 0 to 10 \n"
           "found in line 29 of the file : 12\n"},
      {"long pattern name", with(good, "metabolite.pat", std::string(250, 'x') + ".pat"),
       std::string(head) + "name of pattern file 1 is longer than 199 characters \n"
           "found in line 19 of the file : " + std::string(250, 'x') + ".pat\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FitState st;
    Outcome o = read_text(st, dir, c.text);
    // A fault in the file must not end the run: it is printed once, marked in file_corrupt, and
    // control returns to the caller.
    EXPECT_FALSE(o.ended);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(st.file_corrupt, 1);
    // The step that is one too many must be refused before it is counted, since the count is used
    // to index the step arrays.
    EXPECT_LE(st.n_fit_strat_steps, 18);
  }
}

TEST(ControlVerbose, MissingEndWordAndMissingBlocksAreNotFormatErrors) {
  testsupport::TempDir dir;
  std::string text = testsupport::read_file(fixture("two_lines_verbose.par"));
  text = text.substr(0, text.find("molvane_end_of_file"));
  // Only the block of line 2 is given.
  text = text.substr(0, text.find("\n1\n0\n3\n")) + "\n";
  FitState st;
  Outcome o = read_text(st, dir, text);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(st.file_corrupt, 0);
  EXPECT_EQ(st.fixpar[5].type, 4);
  EXPECT_EQ(st.fixpar[0].type, 0);  // validation reports the missing type
}

TEST(ControlVerbose, FileThatVanishedIsReadAsEmpty) {
  FitState st;
  Outcome o = captured([&] {
    // The reader takes its file name from the state, so the test sets it directly and calls the
    // reader without the layout helper.
    st.strtvalfnm = "/nonexistent/start.par";
    read_molvane_strtval_file(st);
  });
  EXPECT_FALSE(o.ended);
  EXPECT_EQ(o.out, " I/O-error : starting value file could not be opened \n ");
  EXPECT_EQ(st.npar, 0);
}

namespace {

// One Voigt line and one pattern in internal units with Hz_pp 2 (T_acq
// 0.5); the file values are worked out in the test below.
FitState voigt_and_pattern(int ranges) {
  FitState st;
  st.ap = 64;
  st.noise_strt = 40;
  st.noise_stop = 60;
  st.nLines = 1;
  st.n_patterns = 1;
  st.lsf_coefs = 1;
  st.Hz_pp = 2.0;
  st.T_acq = 0.5;
  st.ftol = 1e-7;
  st.fitmode = 3;
  st.verbose = 0;
  st.show_line = 1;
  st.error_calc = 1;
  st.sage_idl = "none";
  st.par_ranges = ranges;
  st.n_fit_strat_steps = 1;
  // Steps, intervals and patterns are counted from 1; element 0 of these arrays is not set here.
  st.min_method[1] = 2;
  st.var_ap_trunc[1] = 64;
  // These ten numbers are written in this order after the method and the truncation length of the
  // step, followed by the interval count and the bounds.
  st.user_fit_strat[1] = {1, 1, 1, 1, 1, 1, 7, 0, 50, 2};
  st.n_intervals[1] = 1;
  st.hxmin[1][1] = 5;
  st.hxmax[1][1] = 30;
  // Must come after the three counts, which give the sizes, and before anything is stored in par,
  // fixpar or pat_name. Here par gets 5 * 2 + 2 * 1 = 12 values.
  allocate_parameter_arrays(st);
  st.npar = 10;
  st.pat_name[1] = "p.pat";
  st.fit_lsf[1] = 1;
  // The first five belong to the Voigt line: frequency 10 * 2 = 20 Hz, Gaussian width -1 * 1.67 /
  // 0.5 = -3.34 and Lorentzian width 1.5 / 0.5 = 3. The Gaussian width is negative on purpose, to
  // show where the writer drops the sign.
  const double par[10] = {1000.0, 10.0, -1.0, 5.0, 1.5, 0.5, 2.0, 1.0, -3.0, 0.25};
  // The Gaussian limits are -0.5 here and -1.5 below, so that their absolute values, 1.67 and 5.01
  // in the file, come out in rising order.
  const double lo[10] = {900.0, 9.0, -0.5, -10.0, 1.0, 0.4, 1.0, 0.0, -13.0, 0.0};
  const double hi[10] = {1100.0, 11.0, -1.5, 20.0, 2.0, 0.6, 3.0, 2.0, 7.0, 0.5};
  const int link[10] = {0, 0, 0, 1, 0, 0, 0, 0, 2, 0};
  for (int k = 0; k < 10; ++k) {
    st.par[k] = par[k];
    st.fixpar[k] = FixPar{k < 5 ? 3 : 4, link[k], par[k], lo[k], hi[k]};
  }
  // The coefficient pair follows the ten line and pattern values and is not counted in npar.
  st.par[10] = 1.0;
  st.par[11] = 0.0;
  return st;
}

// The text from the section keyword up to the next comment line.
std::string section(const std::string& text, const std::string& keyword) {
  // The line break is part of the search, so the keyword must end its line. A keyword written with
  // a trailing space has to be asked for with that space.
  const std::size_t at = text.find(keyword + "\n");
  if (at == std::string::npos) return "<" + keyword + " missing>";
  // Without a later '#' the length is larger than the rest of the text, and substr then stops at
  // its end.
  return text.substr(at, text.find('#', at) - at);
}

}  // namespace

TEST(ControlVerbose, WriterSectionsAreWrittenInTheirExactFormat) {
  testsupport::TempDir dir;
  // Mode 0 computes the limits in file units: 50 % of the value for the area, 1 % for the
  // frequency, 10 % for the widths and 20 either way for the fourth value. A small margin of 1e-8
  // widens them, so 3.0 gives 2.69999999 to 3.30000001.
  FitState st = voigt_and_pattern(0);
  st.strtvalfnm = (dir.path() / "fit.par").string();
  EXPECT_EQ(captured([&] { write_molvane_strtval_file(st); }).out, "");
  const std::string text = testsupport::read_file((dir.path() / "fit_verbose.par").string());
  EXPECT_EQ(text.substr(0, 23), "molvane_begin_of_file\n\n");
  EXPECT_EQ(section(text, "molvane_spectrum_information"),
            "molvane_spectrum_information\n\n 64\n 40\n 60\n  1\n  1\n"
            "0.0000000000E+00\n2.0000000000E+00\n1.0000000000E-07\n  0\n  1\n\n");
  EXPECT_EQ(section(text, "molvane_pattern_references"), "molvane_pattern_references\n\np.pat\n\n\n");
  EXPECT_EQ(section(text, "molvane_fit_control"),
            "molvane_fit_control\n\n3\n0\n1\n1\nnone\n0\n\n"
            "@    2   64    1    1    1    1    1    1    7     0    50     2     1     5    30  \n\n");
  // Frequencies in Hz, the Gaussian width of the Voigt line Hz * 1.67 / T_acq
  // shown as its absolute value, its Lorentzian width Hz / T_acq; the
  // pattern's widths stay as they are.
  EXPECT_EQ(section(text, "molvane_starting_values "),
            "molvane_starting_values \n\n"
            "     1     1.000000E+03   2.000000E+01   3.340000E+00   5.000000E+00   3.000000E+00\n"
            "     2     5.000000E-01   4.000000E+00   1.000000E+00   -3.000000E+00   2.500000E-01\n\n");
  // Default ranges around the written value (before its absolute value).
  EXPECT_EQ(section(text, "molvane_prior_knowledge"),
            "molvane_prior_knowledge\n\n1\n1\n3\n"
            "0\t1.000000E+03\t5.00000000E+02\t1.50000000E+03\t\n"
            "0\t2.000000E+01\t1.98000000E+01\t2.02000000E+01\t\n"
            "0\t3.340000E+00\t-3.67400001E+00\t-3.00599999E+00\t\n"
            "1\t5.000000E+00\t-1.50000000E+01\t2.50000000E+01\t\n"
            "0\t3.000000E+00\t2.69999999E+00\t3.30000001E+00\t\n"
            "2\n0\n4\n"
            "0\t5.000000E-01\t2.49999990E-01\t7.50000010E-01\t\n"
            "0\t4.000000E+00\t3.95999999E+00\t4.04000001E+00\t\n"
            "0\t1.000000E+00\t8.99999990E-01\t1.10000001E+00\t\n"
            "2\t-3.000000E+00\t-2.30000000E+01\t1.70000000E+01\t\n"
            "0\t2.500000E-01\t2.24999990E-01\t2.75000010E-01\t\n");
  const std::size_t lsf = text.find("molvane_line_shape_function\n");
  ASSERT_NE(lsf, std::string::npos);
  const std::string tail =
      "molvane_line_shape_function\n\n1.000000E+00\n0.000000E+00\n\n\nmolvane_end_of_file\n"
      "\n\n" + std::string(58, '-') + "\nFile created at :  ";
  // Only the fixed part is compared, because the creation time that follows changes with each run.
  EXPECT_EQ(text.substr(lsf, tail.size()), tail);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.substr(text.size() - 2), " \n");

  // Stored ranges: Gaussian-width bounds as absolute values, a blank line
  // after the fifth row of a block.
  st = voigt_and_pattern(1);
  // The assignment replaced the whole state, name included, so the name is set again. The second
  // write goes to the same fit_verbose.par.
  st.strtvalfnm = (dir.path() / "fit.par").string();
  captured([&] { write_molvane_strtval_file(st); });
  EXPECT_EQ(section(testsupport::read_file((dir.path() / "fit_verbose.par").string()),
                    "molvane_prior_knowledge"),
            "molvane_prior_knowledge\n\n1\n1\n3\n"
            "0\t1.000000E+03\t9.000000E+02\t1.100000E+03\n"
            "0\t2.000000E+01\t1.800000E+01\t2.200000E+01\n"
            "0\t3.340000E+00\t1.670000E+00\t5.010000E+00\n"
            "1\t5.000000E+00\t-1.000000E+01\t2.000000E+01\n"
            "0\t3.000000E+00\t2.000000E+00\t4.000000E+00\n\n"
            "2\n0\n4\n"
            "0\t5.000000E-01\t4.000000E-01\t6.000000E-01\n"
            "0\t4.000000E+00\t2.000000E+00\t6.000000E+00\n"
            "0\t1.000000E+00\t0.000000E+00\t2.000000E+00\n"
            "2\t-3.000000E+00\t-1.300000E+01\t7.000000E+00\n"
            "0\t2.500000E-01\t0.000000E+00\t5.000000E-01\n\n");
}

TEST(ControlVerbose, UnknownDataConventionWordKeepsTheConventionAndSaysSo) {
  testsupport::TempDir dir;
  const std::string text = testsupport::read_file(fixture("two_lines_verbose.par"));
  FitState st;
  // The changed word still begins with the valid one, so a comparison of the beginning alone would
  // accept it. The state keeps its default convention and the file does not count as corrupt.
  Outcome o = read_text(st, dir, with(text, "sage_idl", "sage_idll"));
  EXPECT_EQ(o.out, "warning : unknown data convention sg_idl sage_idll : sage_idl is used \n");
  EXPECT_EQ(st.sageidl, 1);
  EXPECT_EQ(st.sage_idl, "sage_idl");
  EXPECT_EQ(st.file_corrupt, 0);
}
