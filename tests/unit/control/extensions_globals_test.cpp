// The baseline and fit_phi1 settings of the extension block: read per
// step, malformed values refused with the line named, written back.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "control/extensions.h"
#include "core/tokens.h"
#include "unit/control/control_test_util.h"

using namespace control_test;

namespace {

// Feeds settings through the reader and writer of the extension block and checks the state, the
// printed text and the text written back. read_block wraps the settings in a small control file
// and returns the filled state with the captured output. written turns a state into block text, so
// a test can compare a second pass with the first.
struct Read {
  FitState st;
  std::string out;
};

Read read_block(const std::string& settings) {
  Read r;
  r.st.nLines = 1;
  TokenReader in = TokenReader::from_string("lsf_coefs\nend_of_lsf\nbegin_extensions\n" + settings + "end_extensions\n");
  std::string w;
  // The two words lsf_coefs and end_of_lsf are consumed first, because the block reader starts
  // after the coefficient end marker.
  in.word(w);
  in.word(w);
  r.out = captured([&] { read_extension_block(r.st, in); }).out;
  return r;
}

std::string written(const FitState& st) {
  std::FILE* f = std::tmpfile();
  write_extension_block(f, st);
  // C requires a repositioning call between writing and reading the same stream; without it the
  // reads below are undefined.
  std::rewind(f);
  std::string s;
  char buf[512];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

}  // namespace

TEST(ExtensionGlobals, BaselineAndPhaseSettingsAreReadPerStepAndWrittenBack) {
  const std::string block =
      "baseline 2 spline 0.15 ppm 1.5   # knots every 0.15 ppm\n"
      "baseline 3 poly 2\n"
      "baseline 4 spline 12.5 hz 0\n"
      "baseline 5 spline 0.2 ppm auto\n"
      "fit_phi1 2\n";
  Read r = read_block(block);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.st.file_corrupt, 0);
  const BaselineSetting& s2 = r.st.baseline_setting[2];
  EXPECT_EQ(s2.kind, BaselineSetting::spline);
  EXPECT_DOUBLE_EQ(s2.knot_spacing, 0.15);
  EXPECT_EQ(s2.spacing_in_ppm, 1);
  EXPECT_DOUBLE_EQ(s2.penalty, 1.5);
  EXPECT_EQ(r.st.baseline_setting[3].kind, BaselineSetting::poly);
  EXPECT_EQ(r.st.baseline_setting[3].order, 2);
  EXPECT_EQ(r.st.baseline_setting[4].spacing_in_ppm, 0);
  EXPECT_EQ(r.st.baseline_setting[4].penalty_auto, 0);
  EXPECT_EQ(r.st.baseline_setting[5].penalty_auto, 1);
  EXPECT_EQ(s2.penalty_auto, 0);
  // Settings are indexed by step number. Step 1 is not in the block and keeps its default.
  EXPECT_EQ(r.st.baseline_setting[1].kind, BaselineSetting::none);
  EXPECT_EQ(r.st.fit_phi1[2], 1);
  EXPECT_EQ(r.st.fit_phi1[3], 0);
  EXPECT_TRUE(has_extension_settings(r.st));
  // The writer groups by step, not by input order: fit_phi1 2 was read last but comes out before
  // baseline 3. The trailing comment is not kept.
  EXPECT_EQ(written(r.st),
            "begin_extensions\nbaseline 2 spline 0.15 ppm 1.5\nfit_phi1 2\nbaseline 3 poly 2\n"
            "baseline 4 spline 12.5 hz 0\nbaseline 5 spline 0.2 ppm auto\nend_extensions\n");
  // What is written reads back to the same settings.
  std::string again = written(r.st);
  // read_block adds its own begin and end lines, so both are cut off here. The newline before
  // end_extensions stays, as read_block needs it.
  again = again.substr(again.find('\n') + 1);
  again = again.substr(0, again.rfind("end_extensions"));
  Read back = read_block(again);
  EXPECT_EQ(written(back.st), written(r.st));
}

TEST(ExtensionGlobals, MalformedSettingsAreFormatErrorsNamingTheirLine) {
  // Each pair holds a setting line and a fragment of the expected message. Steps 0 and 19 lie just
  // outside 1 to 18, Hz and Auto show that case matters, and 1e999 is too large for a double.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"baseline 0 poly 2", "STEP a strategy step 1 to 18"},
      {"baseline 19 poly 2", "STEP a strategy step 1 to 18"},
      {"baseline x poly 2", "STEP a strategy step"},
      {"baseline 1", "STEP a strategy step"},
      {"baseline 1 cubic 3", "spline ... or baseline STEP poly ORDER"},
      {"baseline 1 poly -1", "ORDER 0 to 20"},
      {"baseline 1 poly 21", "ORDER 0 to 20"},
      {"baseline 1 poly 2 3", "ORDER 0 to 20"},
      {"baseline 1 spline 0.2 ppm", "KNOT_SPACING hz|ppm PENALTY"},
      {"baseline 1 spline 0 hz 1", "spacing above 0"},
      {"baseline 1 spline 10 Hz 1", "KNOT_SPACING hz|ppm PENALTY"},
      {"baseline 1 spline 10 hz -1", "penalty of 0 or more"},
      {"baseline 1 spline 10 hz nan", "penalty of 0 or more"},
      {"baseline 1 spline 10 hz Auto", "penalty of 0 or more, or auto"},
      {"baseline 1 spline 10 hz 1e999", "penalty of 0 or more, or auto"},
      {"fit_phi1", "fit_phi1 STEP"},
      {"fit_phi1 0", "fit_phi1 STEP"},
      {"fit_phi1 1 2", "fit_phi1 STEP"},
  };
  for (const auto& [line, words] : cases) {
    SCOPED_TRACE(line);
    Read r = read_block(line + "\n");
    EXPECT_EQ(r.st.file_corrupt, 1);
    EXPECT_NE(r.out.find("line 4 of the control file"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(words), std::string::npos) << r.out;
  }
}
