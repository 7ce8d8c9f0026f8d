// The quantification settings of the extension block: read, refused with
// a message naming the line, and written back as read.
#include "control/extensions_quant.h"

#include <gtest/gtest.h>

#include <string>

#include "control/extensions.h"
#include "core/cfile.h"
#include "support/run_program.h"
#include "unit/control/control_test_util.h"

using namespace control_test;

namespace {

// Checks the quantification settings by reading them from a block built in memory, comparing the
// stored fields, and writing the state to a temporary file. read_block supplies the model size and
// returns state and output together. The refused settings go the same way, with the printed
// message compared instead of the fields.
struct BlockRead {
  FitState st;
  std::string out;
};

// The block's lines after a coefficient end marker, for two lines and one pattern.
BlockRead read_block(const std::string& body) {
  BlockRead r;
  // Two lines and one pattern make 1 to 3 the valid numbers for protons.
  r.st.nLines = 2;
  r.st.n_patterns = 1;
  TokenReader in = TokenReader::from_string("lsf_coefs\nend_of_lsf\nbegin_extensions\n" + body + "end_extensions\n");
  std::string w;
  in.word(w);
  in.word(w);
  r.out = captured([&] { read_extension_block(r.st, in); }).out;
  return r;
}

const char* const all_settings =
    "water_reference water.dat water.par\n"
    "protons 1 3\n"
    "protons 3 9\n"
    "water_concentration 55000\n"
    "water_content 0.78 0.65 0.97\n"
    "water_t1 1.3 0.8 3.8\n"
    "water_t2 0.11 0.08 0.5\n"
    "metabolite_t1 * 1.35\n"
    "metabolite_t2 Cr 0.16\n"
    "echo_time 0.03\n"
    "repetition_time 2\n"
    "tissue 0.6 0.4 0\n"
    "ratio_reference NAA\n"
    "sums_default off\n"
    "sum tCho GPC+PCh\n"
    "ph_constants 6.75 3.27 5.69\n";

}  // namespace

TEST(QuantSettings, EverySettingIsReadAndWrittenBackAsRead) {
  const BlockRead r = read_block(all_settings);
  ASSERT_EQ(r.st.file_corrupt, 0) << r.out;
  const QuantSettings& q = r.st.quant;
  EXPECT_EQ(q.water_file, "water.dat");
  EXPECT_EQ(q.water_control, "water.par");
  // The table is indexed by line number from 1: three lines and patterns plus the unused entry 0
  // give 4. The assertion is fatal because the entries are indexed next.
  ASSERT_EQ(q.protons.size(), 4u);
  EXPECT_DOUBLE_EQ(q.protons[1], 3);
  EXPECT_DOUBLE_EQ(q.protons[2], 0);
  EXPECT_DOUBLE_EQ(q.protons[3], 9);
  // The order is GM, WM, CSF, so index 1 is the second number, 0.08.
  EXPECT_DOUBLE_EQ(q.water_t2.value[1], 0.08);
  EXPECT_EQ(q.water_t2.source, "control file");
  EXPECT_DOUBLE_EQ(q.tissue.value[0], 0.6);
  EXPECT_TRUE(q.t1_asked && q.t2_asked);
  EXPECT_TRUE(q.sums_replace_defaults);
  ASSERT_EQ(q.sums.size(), 1u);
  EXPECT_EQ(q.sums[0].members, (std::vector<std::string>{"GPC", "PCh"}));
  EXPECT_DOUBLE_EQ(q.ph_acid_ppm.value, 3.27);
  testsupport::TempDir dir;
  const std::string name = (dir.path() / "block.txt").string();
  {
    // The inner scope ends the CFile before the file is read back, so that buffered text is not
    // missed.
    CFile f(name, "w");
    write_extension_block(f.get(), r.st);
  }
  EXPECT_EQ(testsupport::read_file(name), std::string("begin_extensions\n") + all_settings + "end_extensions\n");
}

// A count the layout's reader has not checked yet (a corrupt file) bounds
// nothing: the setting is refused at the model's limit of lines, and no
// table of that count is made.
TEST(QuantSettings, ProtonsOfAnAbsurdLineCountAreRefusedAtTheModelsLimit) {
  BlockRead r;
  r.st.nLines = 2147483000;
  r.st.n_patterns = 600;
  TokenReader in = TokenReader::from_string("lsf_coefs\nend_of_lsf\nbegin_extensions\nprotons 2147483000 3\nend_extensions\n");
  std::string w;
  in.word(w);
  in.word(w);
  r.out = captured([&] { read_extension_block(r.st, in); }).out;
  EXPECT_EQ(r.st.file_corrupt, 1);
  EXPECT_NE(r.out.find("protons of line 2147483000, but the model has lines and patterns 1 to 49"), std::string::npos)
      << r.out;
  EXPECT_TRUE(r.st.quant.protons.empty());
}

TEST(QuantSettings, MalformedSettingsAreFormatErrorsThatSayWhatIsExpected) {
  // The messages are full texts, not fragments. Of the two tissue cases, 0.7 + 0.4 + 0 = 1.1
  // breaks the sum, while -0.2 + 1.2 + 0 = 1 keeps it and is refused for the negative fraction.
  // NAA+ leaves an empty member after the plus sign.
  struct Case {
    const char* line;
    const char* message;
  } cases[] = {
      {"protons 4 3", "protons of line 4, but the model has lines and patterns 1 to 3"},
      {"protons 1 0", "expected protons K N, with K a line or pattern number and N above 0"},
      {"protons x 3", "expected protons K N, with K a line or pattern number and N above 0"},
      {"water_reference", "expected water_reference FILE [CONTROL]"},
      {"water_concentration -1", "expected water_concentration V, with V a number above 0"},
      {"water_t2 0.1 0.08", "expected water_t2 GM WM CSF, three numbers above 0"},
      {"metabolite_t2 Cr", "expected metabolite_t2 NAME|* S, with S a time in seconds above 0"},
      {"tissue 0.7 0.4 0",
       "tissue fractions GM 0.7, WM 0.4, CSF 0: each must be 0 or more, below 1 for CSF, and they must sum to 1 "
       "within 1e-3"},
      {"tissue -0.2 1.2 0",
       "tissue fractions GM -0.2, WM 1.2, CSF 0: each must be 0 or more, below 1 for CSF, and they must sum to 1 "
       "within 1e-3"},
      {"sum tNAA NAA+", "sum tNAA: a member name is empty"},
      {"sums_default maybe", "expected sums_default on|off"},
      {"ph_constants 6.77 5.68 3.29", "expected ph_constants PKA ACID_PPM BASE_PPM, with ACID_PPM below BASE_PPM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const BlockRead r = read_block(std::string(c.line) + "\n");
    EXPECT_EQ(r.st.file_corrupt, 1);
    // Comparing the whole output also proves that each bad line prints one message and nothing
    // more.
    EXPECT_EQ(r.out, std::string("fatal error reading starting value / fit strategy file \n"
                                 "extension block, line 4 of the control file : ") +
                         c.message + "\n");
  }
}
