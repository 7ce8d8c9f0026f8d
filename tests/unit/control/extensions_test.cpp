// The extension block of the control file: its settings, the warning for an
// unknown setting and the format errors for malformed values (each naming
// its line), the block in all three layouts, and the writers keeping it.
#include "control/extensions.h"

#include <gtest/gtest.h>

#include <string>

#include "control/compact.h"
#include "control/legacy.h"
#include "control/verbose.h"
#include "core/cfile.h"
#include "support/run_program.h"
#include "unit/control/control_test_util.h"

using namespace control_test;

namespace {

// Exercises the extension block from in-memory text, from states filled by hand and from whole
// fixture files. read_tail covers single settings and their messages, while the last test uses
// replaced to insert a block into a fixture of each layout, reads it, writes it and reads the
// result again. replaced changes the first match only and returns the text unchanged, with a test
// failure, when there is none.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  const std::size_t at = s.find(from);
  // A fatal ASSERT cannot be used in a function that returns a value, so the check below still has
  // to guard the replace call, which would throw for npos.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// Reads `tail` as the lines after a coefficient end marker, for a model of
// two lines and one pattern.
struct BlockRead {
  FitState st;
  std::string out;
  bool found = false;
};

BlockRead read_tail(const std::string& tail) {
  BlockRead r;
  r.st.nLines = 2;
  r.st.n_patterns = 1;
  TokenReader in = TokenReader::from_string("lsf_coefs\nend_of_lsf\n" + tail);
  std::string w;
  in.word(w);
  in.word(w);
  // found is set only when the reader returns; if the run is ended inside it, found stays false.
  r.out = captured([&] { r.found = read_extension_block(r.st, in); }).out;
  return r;
}

}  // namespace

TEST(ExtensionBlock, SettingsAreReadWithCommentsAndBlankLines) {
  // The text after end_extensions imitates the footer of a written file. It must cause neither a
  // warning nor an error.
  const BlockRead r = read_tail(
      "\n"
      "begin_extensions   # names of the model\n"
      "  name 1 NAA\n"
      "\n"
      "name 3 Cr_pattern\n"
      "spectrometer_mhz 123.2 # 2.9 T\n"
      "ppm_reference -12.5 4.65\n"
      "end_extensions\n"
      "\n-----\nFile created at :  x \n");
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.st.file_corrupt, 0);
  ASSERT_EQ(r.st.line_name.size(), 4u);
  EXPECT_EQ(r.st.line_name[1], "NAA");
  EXPECT_EQ(r.st.line_name[2], "");
  EXPECT_EQ(r.st.line_name[3], "Cr_pattern");
  EXPECT_DOUBLE_EQ(r.st.spectrometer_mhz, 123.2);  // read at double precision
  EXPECT_EQ(r.st.has_ppm_reference, 1);
  EXPECT_DOUBLE_EQ(r.st.ppm_ref_hz, -12.5);
  EXPECT_DOUBLE_EQ(r.st.ppm_ref_ppm, 4.65);
  EXPECT_TRUE(r.st.warnings.empty());
}

TEST(ExtensionBlock, AFileWithoutTheBlockSetsNothing) {
  // The last line holds the opening word behind a comment sign, which must not open a block.
  const BlockRead r = read_tail("\n\n-----\nFile created at :  x \nUser :  \n# begin_extensions\n");
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.st.file_corrupt, 0);
  EXPECT_FALSE(has_extension_settings(r.st));
}

TEST(ExtensionBlock, UnknownSettingIsAWarningThatNamesItsLine) {
  // Line 1 holds lsf_coefs, line 2 end_of_lsf.
  const BlockRead r = read_tail("begin_extensions\nname 2 Cho\nshimming good\nend_extensions\n");
  EXPECT_EQ(r.st.file_corrupt, 0);
  ASSERT_EQ(r.st.warnings.size(), 1u);
  EXPECT_EQ(r.st.warnings[0], "control file line 5 : unknown setting shimming in the extension block is ignored");
  // The stored warning has no prefix; only the printed copy starts with "warning : ".
  EXPECT_EQ(r.out, "warning : " + r.st.warnings[0] + "\n");
  EXPECT_EQ(r.st.line_name[2], "Cho");
}

TEST(ExtensionBlock, MalformedValuesAreFormatErrorsThatNameTheirLine) {
  // The cases cover numbers just outside 1 to 3, missing and surplus words, a unit glued to its
  // number, values that are not finite, and a nested opening line.
  struct Case {
    const char* line;
    const char* message;
  } cases[] = {
      {"name 4 GABA", "name of line 4, but the model has lines and patterns 1 to 3"},
      {"name 0 GABA", "name of line 0, but the model has lines and patterns 1 to 3"},
      {"name x GABA", "expected name LINE WORD, with LINE a line or pattern number"},
      {"name 1", "expected name LINE WORD, with LINE a line or pattern number"},
      {"name 1 two words", "expected name LINE WORD, with LINE a line or pattern number"},
      {"name 1 AVeryLongNameThatGoesOnAndOnAndOnMuchLongerThanAnyMetaboliteNameShouldEverBe",
       "the name of line 1 must be 1 to 64 printable characters"},
      {"spectrometer_mhz", "expected spectrometer_mhz F, with F the frequency in MHz above 0"},
      {"spectrometer_mhz 0", "expected spectrometer_mhz F, with F the frequency in MHz above 0"},
      {"spectrometer_mhz -123.2", "expected spectrometer_mhz F, with F the frequency in MHz above 0"},
      {"spectrometer_mhz 123.2MHz", "expected spectrometer_mhz F, with F the frequency in MHz above 0"},
      {"spectrometer_mhz nan", "expected spectrometer_mhz F, with F the frequency in MHz above 0"},
      {"ppm_reference 4.65", "expected ppm_reference HZ PPM, two numbers"},
      {"ppm_reference 0 4.65 7", "expected ppm_reference HZ PPM, two numbers"},
      {"ppm_reference 0 inf", "expected ppm_reference HZ PPM, two numbers"},
      {"begin_extensions", "begin_extensions inside the extension block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const BlockRead r = read_tail(std::string("begin_extensions\n\n") + c.line + "\nend_extensions\n");
    EXPECT_EQ(r.st.file_corrupt, 1);
    EXPECT_EQ(r.out, std::string("fatal error reading starting value / fit strategy file \n"
                                 "extension block, line 5 of the control file : ") +
                         c.message + "\n");
  }
  // A block that never ends is reported at its first line.
  const BlockRead open = read_tail("\nbegin_extensions\nname 1 NAA\n");
  EXPECT_EQ(open.st.file_corrupt, 1);
  EXPECT_NE(open.out.find("line 4 of the control file : the block has no end_extensions line"),
            std::string::npos)
      << open.out;
}

TEST(ExtensionBlock, WriterWritesOnlyTheSettingsPresent) {
  FitState st;
  st.nLines = 3;
  // Captures st by reference, so each call writes the settings as they stand at that moment, into
  // a new temporary directory.
  auto written = [&] {
    testsupport::TempDir dir;
    const std::string name = (dir.path() / "block.txt").string();
    {
      CFile f(name, "w");
      write_extension_block(f.get(), st);
    }
    return testsupport::read_file(name);
  };
  EXPECT_EQ(written(), "");  // nothing set, nothing written
  st.line_name = {"", "NAA", "", "Cr"};
  st.spectrometer_mhz = 123.2;
  // A separate flag marks the reference as present, because 0 Hz is a valid position and must be
  // written as "ppm_reference 0 4.65".
  st.has_ppm_reference = 1;
  st.ppm_ref_hz = 0.0;
  st.ppm_ref_ppm = 4.65;
  EXPECT_EQ(written(),
            "begin_extensions\nname 1 NAA\nname 3 Cr\nspectrometer_mhz 123.2\nppm_reference 0 4.65\n"
            "end_extensions\n");
}

TEST(ExtensionBlock, DisplayNamesFallBackToThePatternFileStemAndTheNumber) {
  FitState st;
  st.nLines = 2;
  st.n_patterns = 2;
  st.pat_name = {"", "/data/basis/creatine.pat", "gaba"};
  st.line_name = {"", "", "Cho", "", ""};
  EXPECT_EQ(display_line_name(st, 1), "line 1");
  EXPECT_EQ(display_line_name(st, 2), "Cho");
  EXPECT_EQ(display_line_name(st, 3), "creatine");
  EXPECT_EQ(display_line_name(st, 4), "gaba");
}

// Every layout reads the block after its coefficients and writes it back.
TEST(ExtensionBlock, EveryLayoutReadsTheBlockAndItsWriterKeepsIt) {
  // This text is searched for verbatim in the written file, so its order and number format must
  // match the writer's.
  const std::string block = "begin_extensions\nname 2 Cr\nspectrometer_mhz 63.87\nppm_reference 20 3.03\nend_extensions\n";
  struct Case {
    Layout layout;
    const char* fixture;
    // The lambdas capture nothing and so convert to this function pointer. Each puts the block
    // where its layout expects it: after end_of_lsf, or before molvane_end_of_file in the verbose
    // layout.
    std::string (*with_block)(const std::string&, const std::string&);
  } cases[] = {
      {Layout::compact, "two_lines_compact.par",
       [](const std::string& t, const std::string& b) { return replaced(t, "end_of_lsf\n", "end_of_lsf\n\n" + b); }},
      {Layout::legacy, "two_lines_legacy.par",
       [](const std::string& t, const std::string& b) { return replaced(t, "end_of_lsf\n", "end_of_lsf\n" + b); }},
      {Layout::verbose, "two_lines_verbose.par",
       [](const std::string& t, const std::string& b) {
         return replaced(t, "molvane_end_of_file", "# begin_extensions in a comment opens nothing\n" + b +
                                                       "molvane_end_of_file");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    testsupport::TempDir dir;
    const std::string plain = testsupport::read_file(fixture(c.fixture));
    ASSERT_FALSE(plain.empty());
    // The same fixture without the block is the reference for everything the block must leave
    // alone.
    FitState without;
    read_layout(without, dir.write("plain.par", plain).string(), c.layout);

    FitState st;
    const Outcome o = read_layout(st, dir.write("start.par", c.with_block(plain, block)).string(), c.layout);
    EXPECT_EQ(st.file_corrupt, 0) << o.out;
    EXPECT_TRUE(st.warnings.empty()) << o.out;
    ASSERT_GE(st.line_name.size(), 3u);
    EXPECT_EQ(st.line_name[2], "Cr");
    EXPECT_DOUBLE_EQ(st.spectrometer_mhz, 63.87);
    EXPECT_DOUBLE_EQ(st.ppm_ref_hz, 20.0);
    EXPECT_DOUBLE_EQ(st.ppm_ref_ppm, 3.03);
    // The block changes nothing else.
    without.strtvalfnm = st.strtvalfnm;
    // Tolerance 0 demands equal parameters, values and limits; phi_1, Hz_pp and ftol are still
    // compared at the default tolerance.
    expect_same_state(without, st, 0.0);

    const std::string out = (dir.path() / "out.par").string();
    captured([&] {
      if (c.layout == Layout::compact) write_f_cntl(st, out);
      if (c.layout == Layout::legacy) write_fitcontrol_old(st, out);
      // This writer takes no output path. Its file is named after strtvalfnm, so start.par gives
      // start_verbose.par, and the path read back below is chosen to match.
      if (c.layout == Layout::verbose) write_molvane_strtval_file(st);
    });
    const std::string back = c.layout == Layout::verbose ? (dir.path() / "start_verbose.par").string() : out;
    const std::string text = testsupport::read_file(back);
    EXPECT_NE(text.find(block), std::string::npos) << text;
    FitState again;
    // Reading the written file checks that the block stands where the layout's own reader finds
    // it, not just that its text is present.
    const Outcome o2 = read_layout(again, back, c.layout);
    EXPECT_EQ(again.file_corrupt, 0) << o2.out;
    EXPECT_EQ(again.line_name, st.line_name);
    EXPECT_DOUBLE_EQ(again.spectrometer_mhz, 63.87);
    EXPECT_DOUBLE_EQ(again.ppm_ref_ppm, 3.03);
  }
}
