// Reading and writing SAGE/IDL "Version 0.1" header files, and the headers
// and display-file copies a fit run leaves behind.
#include "io/sage_header.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/exit_request.h"
#include "support/capture.h"
#include "support/run_program.h"

namespace {

using testsupport::TempDir;

using testsupport::captured;
using testsupport::run_ending;

// The array reference lets the compiler deduce N, so the text is cut to N - 1 characters and
// always terminated. It takes only real arrays; a char pointer does not compile.
template <std::size_t N>
void put(char (&field)[N], const char* text) {
  // Going through "%s" copies a percent sign in the text literally instead of reading it as a
  // format.
  std::snprintf(field, N, "%s", text);
}

// The record the golden file full_record.shf was made from.
SageIdlHeader full_record() {
  SageIdlHeader h{};
  put(h.lb_type, "Gaussian");
  // The texts hold no white space and none is empty: the reader takes its fields token by token,
  // so a space or an empty line would shift the fields that follow.
  put(h.patient_site, "Brain_left");
  put(h.header_name, "old_name");
  put(h.data_file, "spec.sdf");
  put(h.file_type, "Flat");
  put(h.precision, "Float");
  put(h.patient_id, "ID0042");
  put(h.patient_name, "Doe_J");
  put(h.time_acquired, "12:34:56");
  put(h.date_acquired, "01-02-2024");
  put(h.sequence_name, "PRESS");
  const char* types[4] = {"Spectrum", "Image", "Grid", "Stack"};
  const char* domains[4] = {"Time", "Space", "Frequency", "Kspace"};
  const char* orient[4] = {"RL", "AP", "SI", "NA"};
  // Nearly every value differs between the four dimensions, so a swapped or repeated index shows
  // up in the comparison. The second count, 16, is also what the result-header test expects to
  // find.
  const int numbers[4] = {0, 1, 2, 3}, points[4] = {1024, 16, 8, 1};
  const float width[4] = {2000, 240, 180, 10}, zt[4] = {0.001f, 0.5f, 0.25f, 0};
  const float zf[4] = {-1000, -120, -90, -5}, sl[4] = {1, 2, 3, 4}, st[4] = {10, 20, 30, 40};
  const float tp[4] = {0.5f, 1.5f, 2.5f, 3.5f}, fp[4] = {-0.5f, -1.5f, -2.5f, -3.5f};
  for (int d = 0; d < 4; ++d) {
    put(h.display_type[d], types[d]);
    put(h.dim_domain[d], domains[d]);
    put(h.orientation[d], orient[d]);
    h.dim_number[d] = numbers[d];
    h.n_points[d] = points[d];
    h.width[d] = width[d];
    h.zero_time[d] = zt[d];
    h.zero_freq[d] = zf[d];
    h.slice_location[d] = sl[d];
    h.slice_thickness[d] = st[d];
    h.time_phase[d] = tp[d];
    h.freq_phase[d] = fp[d];
  }
  put(h.display_channel, "Real");
  put(h.data_type, "Complex");
  put(h.patient_age, "42Y");
  put(h.patient_sex, "F");
  h.n_data_files = 1;
  h.data_offset = 128;
  h.study_number = 7;
  h.series_number = 3;
  h.r1 = 11;
  h.r2 = -12;
  // The reader ends the user-fields section with 0, so only 0 here lets a record that was written
  // and read back equal this one.
  h.n_user_fields = 0;
  h.release = 5.5f;
  h.tr = 1500;
  h.te = 30;
  h.ti = 0.25f;
  h.tm = 10;
  h.tg = 2.125f;
  h.global_phase[0] = 12.5f;
  h.global_phase[1] = -3.25f;
  h.lb_amount[0] = 1.5f;
  h.lb_amount[1] = 0.75f;
  // The round trip is compared exactly, so the number must survive being printed as text. Floats
  // between 64 and 128 lie about 0.0000076 apart, so six decimals are enough to get the same float
  // back.
  h.center_frequency = 123.456001f;
  h.ppm_offset = 4.7f;
  return h;
}

// Field-by-field comparison, so that a failure names the field.
void expect_same_record(const SageIdlHeader& a, const SageIdlHeader& b) {
// EXPECT, not ASSERT, so one run lists all the fields that differ. The text comparison stops at
// the terminator; bytes behind it do not count.
#define SAME_TEXT(f) EXPECT_STREQ(a.f, b.f) << #f
#define SAME(f) EXPECT_EQ(a.f, b.f) << #f
  SAME_TEXT(lb_type);
  SAME_TEXT(patient_site);
  SAME_TEXT(header_name);
  SAME_TEXT(data_file);
  SAME_TEXT(file_type);
  SAME_TEXT(precision);
  SAME_TEXT(patient_id);
  SAME_TEXT(patient_name);
  SAME_TEXT(time_acquired);
  SAME_TEXT(date_acquired);
  SAME_TEXT(sequence_name);
  SAME_TEXT(display_channel);
  SAME_TEXT(data_type);
  SAME_TEXT(patient_age);
  SAME_TEXT(patient_sex);
  SAME(n_data_files);
  SAME(data_offset);
  SAME(study_number);
  SAME(series_number);
  SAME(r1);
  SAME(r2);
  SAME(n_user_fields);
  SAME(release);
  SAME(tr);
  SAME(te);
  SAME(ti);
  SAME(tm);
  SAME(tg);
  SAME(center_frequency);
  SAME(ppm_offset);
  for (int i = 0; i < 2; ++i) {
    SAME(global_phase[i]);
    SAME(lb_amount[i]);
  }
  for (int d = 0; d < 4; ++d) {
    // The macros print the index as the letter d, as in width[d]; the trace adds which dimension
    // it was.
    SCOPED_TRACE(d);
    SAME_TEXT(display_type[d]);
    SAME_TEXT(dim_domain[d]);
    SAME_TEXT(orientation[d]);
    SAME(dim_number[d]);
    SAME(n_points[d]);
    SAME(width[d]);
    SAME(zero_time[d]);
    SAME(zero_freq[d]);
    SAME(slice_location[d]);
    SAME(slice_thickness[d]);
    SAME(time_phase[d]);
    SAME(freq_phase[d]);
  }
#undef SAME
#undef SAME_TEXT
}

// MOLVANE_FIXTURES must be a string literal supplied by the build; the name is relative to its
// sage directory.
std::string fixture(const std::string& name) {
  return testsupport::read_file(std::string(MOLVANE_FIXTURES) + "/sage/" + name);
}

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty: it would match at every position and the loop
// would not end.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
  return s;
}

// Switches the working directory for the lifetime of the object.
class InDirectory {
 public:
  // The old directory is stored in the initialiser list, before the body changes it. The working
  // directory belongs to the whole process, so relative paths everywhere are affected while the
  // object lives.
  explicit InDirectory(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  // Runs on an early return from a failed ASSERT too. The object must end before the TempDir it
  // entered is destroyed, hence the inner blocks in the tests below.
  ~InDirectory() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

}  // namespace

TEST(IoSageWrite, WritesTheVersionHeaderByteForByte) {
  TempDir dir;
  const std::string path = (dir.path() / "golden.shf").string();
  write_sageidl_header(path, full_record());
  // The writer puts the path it was given on the header-name line, not the record's "old_name".
  // That path changes with each temporary directory, so the golden file holds a placeholder there.
  EXPECT_EQ(dir.read("golden.shf"), replace_all(fixture("full_record.shf"), "@HEADER_PATH@", path));
}

TEST(IoSageWrite, ZeroedRecordGivesEmptyLinesAndZeros) {
  TempDir dir;
  const std::string path = (dir.path() / "zero.shf").string();
  write_sageidl_header(path, SageIdlHeader{});
  const std::string text = dir.read("zero.shf");
  // After the path come the file count 0, three empty lines for data_file, file_type and
  // precision, and the data offset 0. An empty text still takes up its line.
  EXPECT_NE(text.find("sagekey_datafiles\n\n" + path + "\n0\n\n\n\n0\n\n"), std::string::npos);
  EXPECT_NE(text.find("sagekey_sequence\n\n\n0.000000\n0.000000\n"), std::string::npos);
  // Number pairs share a line, separated by a tab.
  EXPECT_NE(text.find("sagekey_processing\n\n0.000000\t0.000000\n\n0.000000\t0.000000\n\n"),
            std::string::npos);
  // In order: dimension number 0, empty domain, empty orientation, 0 points and width 0.000000.
  // Unlike the data-files section, no blank line follows the keyword.
  EXPECT_NE(text.find("sagekey_dimension\n0\n\n\n0\n0.000000\n"), std::string::npos);
}

TEST(IoSageWrite, FieldsWithoutTerminatorAreNotReadPastTheirEnd) {
  TempDir dir;
  SageIdlHeader h{};
  // The field is 60 bytes, all filled, so the writer has to bound the output by the field's size
  // and not by a terminator.
  std::memset(h.patient_site, 'x', sizeof h.patient_site);  // no NUL inside the field
  const std::string path = (dir.path() / "long.shf").string();
  write_sageidl_header(path, h);
  // The newlines on both sides make the match exact: a 61st character from the neighbouring field
  // would break it.
  EXPECT_NE(dir.read("long.shf").find("\n" + std::string(60, 'x') + "\n"), std::string::npos);
}

TEST(IoSageWrite, UncreatableFileIsReportedAndTheRunGoesOn) {
  TempDir dir;
  // The parent directory does not exist and is not created here, so opening the file for writing
  // fails.
  const std::string path = (dir.path() / "missing_dir" / "h.shf").string();
  std::string out = captured([&] { write_sageidl_header(path, full_record()); });
  EXPECT_EQ(out, "cannot write sage header file " + path + " \n");
}

TEST(IoSageRead, WrittenHeaderReadsBackWithThePathAsHeaderName) {
  TempDir dir;
  const std::string path = (dir.path() / "rt.shf").string();
  SageIdlHeader written = full_record();
  written.n_user_fields = 5;
  write_sageidl_header(path, written);

  SageIdlHeader back{};
  // A value that is neither the written 5 nor the expected 0, so the final 0 can only have been
  // set by the reader.
  back.n_user_fields = 9;
  read_sageidl_header(path, back);

  SageIdlHeader want = full_record();
  // Cut to the field's size just as the reader cuts a long token. The path must hold no white
  // space, or it would be read as several tokens.
  std::snprintf(want.header_name, sizeof want.header_name, "%s", path.c_str());
  want.n_user_fields = 0;
  expect_same_record(back, want);
}

TEST(IoSageRead, EmptyTextFieldShiftsTheRestOfItsSection) {
  TempDir dir;
  const std::string path = (dir.path() / "shift.shf").string();
  SageIdlHeader h = full_record();
  // The writer leaves an empty line for this field, and the reader skips white space, so each
  // later field of the section takes the token of its successor.
  h.patient_id[0] = '\0';
  write_sageidl_header(path, h);
  SageIdlHeader back{};
  read_sageidl_header(path, back);
  EXPECT_STREQ(back.patient_site, "Brain_left");
  EXPECT_STREQ(back.patient_id, "Doe_J");
  EXPECT_STREQ(back.patient_name, "42Y");
  EXPECT_STREQ(back.patient_age, "F");
  EXPECT_STREQ(back.patient_sex, "7");
  // Its own 7 went to patient_sex as text, so this field takes the series number 3.
  EXPECT_EQ(back.study_number, 3);
  // "12:34:56" is read as the number 12; ":34:56" then fills time_acquired.
  EXPECT_EQ(back.series_number, 12);
  EXPECT_STREQ(back.time_acquired, ":34:56");
  // The time was split over two fields, which makes up for the missing token, so the date is back
  // in its own place.
  EXPECT_STREQ(back.date_acquired, "01-02-2024");
  // The next section is found by its keyword again and is not disturbed.
  EXPECT_STREQ(back.sequence_name, "PRESS");
  EXPECT_EQ(back.r2, -12);
}

// Header texts assembled from a head and sections, for the reader's edge cases.
std::string head_lines(const char* version = "0.1") {
  // The version is the fifteenth token of this head: 4 + 2 + 3 + 2 tokens in the comment lines,
  // then three words before it. Changing the wording here moves the version away from where the
  // reader looks.
  return std::string("# Sage/IDL Data Header\n# ====================\n\n\n# Revision Information\n"
                     "# --------------------\nSage/IDL Header Version ") +
         version + " \n\n";
}

// Each body follows a valid head and is read into a record filled with marker values, so a check
// can tell a field that was read from one left alone. The checks are plain function pointers, so
// their lambdas cannot capture.
TEST(IoSageRead, SectionFieldsTable) {
  struct Case {
    const char* name;
    std::string body;
    void (*check)(const SageIdlHeader&);
  };
  const Case cases[] = {
      {"token longer than its field is cut, the next field is not disturbed",
       "sagekey_datafiles\n" + std::string(100, 'd') + " 2 " + std::string(80, 'f') +
           " FlatFileTypeLonger Float 64\n",
       [](const SageIdlHeader& h) {
         // Of the 100 characters 59 are kept, leaving room for the terminator. The other 41 are
         // dropped, not passed on, or the count below would not be 2.
         EXPECT_EQ(std::string(h.header_name), std::string(59, 'd'));
         EXPECT_EQ(h.n_data_files, 2);
         EXPECT_EQ(std::string(h.data_file), std::string(59, 'f'));
         // The first 14 of 18 characters fit this shorter field.
         EXPECT_STREQ(h.file_type, "FlatFileTypeLo");
         EXPECT_STREQ(h.precision, "Float");
         EXPECT_EQ(h.data_offset, 64);
       }},
      {"a number that cannot be read leaves its field and its token to the next field",
       "sagekey_datafiles\nhname abc data.sdf Flat Float 8\n",
       [](const SageIdlHeader& h) {
         EXPECT_EQ(h.n_data_files, -7);  // unchanged
         // The failed number left "abc" unread, so every text field from here takes the token just
         // before its own, and the final 8 is never reached.
         EXPECT_STREQ(h.data_file, "abc");
         EXPECT_STREQ(h.file_type, "data.sdf");
         EXPECT_STREQ(h.precision, "Flat");
         EXPECT_EQ(h.data_offset, -7);  // "Float" is no number
       }},
      {"the user-fields section passes over the count and ends with 0",
       "sagekey_userinfo\n\n3\n\nname1 value1\n",
       [](const SageIdlHeader& h) { EXPECT_EQ(h.n_user_fields, 0); }},
      {"orientation is cut to three characters",
       "sagekey_dimension\n0 Time RLAPSI 512 1.5 0 0 0 0 0 0\n",
       [](const SageIdlHeader& h) {
         // The remaining "PSI" is discarded, so 512 still lands in the point count.
         EXPECT_STREQ(h.orientation[0], "RLA");
         EXPECT_EQ(h.n_points[0], 512);
         EXPECT_EQ(h.width[0], 1.5f);
       }},
      {"fewer than four dimensions: the others keep their values",
       "sagekey_dimension\n5 Time RL 256 2000 0 0 0 0 0 0.5\n# dimension 1\n"
       "sagekey_dimension\n6 Space AP 32 240 0 0 0 0 0 1.5\nsagekey_endfile\n",
       [](const SageIdlHeader& h) {
         EXPECT_EQ(h.dim_number[0], 5);  // stored by file order, not by number
         EXPECT_EQ(h.n_points[0], 256);
         EXPECT_EQ(h.freq_phase[0], 0.5f);
         // The line "# dimension 1" between the sections holds no keyword and is passed over.
         EXPECT_EQ(h.dim_number[1], 6);
         EXPECT_STREQ(h.dim_domain[1], "Space");
         EXPECT_EQ(h.freq_phase[1], 1.5f);
         EXPECT_EQ(h.n_points[2], -7);
         EXPECT_EQ(h.n_points[3], -7);
         EXPECT_STREQ(h.dim_domain[2], "keep");
       }},
      {"without an end tag the walk ends at the end of the file",
       "sagekey_sequence\nSTEAM 1.0 2000 20 0 15 0 4 5\nsagekey_display\nSpectrum None None None",
       [](const SageIdlHeader& h) {
         EXPECT_STREQ(h.sequence_name, "STEAM");
         EXPECT_EQ(h.te, 20.0f);
         EXPECT_EQ(h.r2, 5);
         EXPECT_STREQ(h.display_type[0], "Spectrum");
         // The last token has no newline behind it and is still stored.
         EXPECT_STREQ(h.display_type[3], "None");
         EXPECT_STREQ(h.display_channel, "keep");  // the file ended first
       }},
      {"nothing after the end tag is read",
       "sagekey_endfile\nsagekey_datainfo\nReal 64.0 4.7\n",
       [](const SageIdlHeader& h) { EXPECT_STREQ(h.data_type, "keep"); }},
      {"a keyword must match the whole token",
       "sagekey_datainfoX\nReal 64.0 4.7\n",
       [](const SageIdlHeader& h) { EXPECT_STREQ(h.data_type, "keep"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("h.shf", head_lines() + c.body);
    SageIdlHeader h{};
    // Markers: -7 and "keep" occur in none of the bodies, and the user-field count starts at 4 so
    // that a 0 is the reader's doing.
    h.n_data_files = -7;
    h.data_offset = -7;
    h.n_user_fields = 4;
    for (int d = 0; d < 4; ++d) {
      h.n_points[d] = -7;
      put(h.dim_domain[d], "keep");
    }
    put(h.display_channel, "keep");
    put(h.data_type, "keep");
    read_sageidl_header((dir.path() / "h.shf").string(), h);
    c.check(h);
  }
}

TEST(IoSageRead, WrongVersionPrintsFourLinesAndEndsWithMinusOne) {
  // As a number 0.10 equals 0.1, yet it is refused: the version is compared as text.
  const std::string versions[] = {"0.2", "0.10", "1"};
  for (const std::string& v : versions) {
    SCOPED_TRACE(v);
    TempDir dir;
    dir.write("v.shf", head_lines(v.c_str()) + "sagekey_datainfo\nReal 64.0 4.7\n");
    const std::string path = (dir.path() / "v.shf").string();
    SageIdlHeader h{};
    auto [status, out] = run_ending([&] { read_sageidl_header(path, h); });
    EXPECT_EQ(status, -1);
    EXPECT_EQ(out, "\n\n\nunexpected header file: \n----------------------------- \n"
                   "sage headerfile : " + path + " is not of 0.1 format \nprogram terminates ... \n\n");
    // The file does hold a datainfo section, so an empty data_type shows that nothing of it
    // reached the record.
    EXPECT_STREQ(h.data_type, "");
  }
}

TEST(IoSageRead, FileOfFewerThanFifteenTokensIsNotAVersionHeader) {
  TempDir dir;
  // Only four tokens, so there is no fifteenth one to compare with the version.
  dir.write("short.shf", "# Sage/IDL Data Header\n");
  SageIdlHeader h{};
  auto [status, out] = run_ending([&] { read_sageidl_header((dir.path() / "short.shf").string(), h); });
  EXPECT_EQ(status, -1);
  EXPECT_NE(out.find("is not of 0.1 format"), std::string::npos);
}

TEST(IoSageRead, MissingFileIsReportedAndLeavesTheRecordAlone) {
  TempDir dir;
  // Starts from a filled record, since clearing a zeroed one would go unnoticed.
  SageIdlHeader h = full_record();
  std::string out = captured([&] { read_sageidl_header((dir.path() / "none.shf").string(), h); });
  EXPECT_EQ(out, "==> .shf file could not be opened\n");
  expect_same_record(h, full_record());
}

TEST(IoSageResults, WritesSixHeadersInTheWorkingDirectoryNamingTheirDataFiles) {
  TempDir work;
  FitState st;
  st.sageidl = 1;
  st.fnm = "brain";
  // The headers do not go to this path; they are written to the working directory, which the inner
  // block switches to.
  st.path = "/data/dir/";
  st.nLines = 3;
  st.n_patterns = 2;
  st.idl = full_record();
  {
    InDirectory in(work.path());
    write_result_sage_headers(st);
  }
  const char* results[6] = {"org", "cororg", "fit", "res", "fit0", "nln0"};
  // Exactly six: the headers name .sdf files, but this call does not create them.
  EXPECT_EQ(work.files().size(), 6u);
  for (const char* r : results) {
    SCOPED_TRACE(r);
    const std::string shf = std::string("brain.") + r + ".shf";
    ASSERT_TRUE(work.exists(shf));
    SageIdlHeader back{};
    {
      InDirectory in(work.path());
      read_sageidl_header(shf, back);
    }
    EXPECT_STREQ(back.header_name, shf.c_str());
    EXPECT_EQ(std::string(back.data_file), std::string("brain.") + r + ".sdf");
    EXPECT_EQ(back.n_points[0], 1024);
    // For nln0 the second dimension has nLines + n_patterns = 3 + 2 = 5 points; the others keep
    // the 16 of the record.
    EXPECT_EQ(back.n_points[1], std::string(r) == "nln0" ? 5 : 16);
    EXPECT_STREQ(back.patient_name, "Doe_J");
  }
  // The call changes the caller's state: the count stays 5 afterwards, so code that needs the old
  // 16 must save it first.
  EXPECT_EQ(st.idl.n_points[1], 5);
}

TEST(IoSageResults, OtherConventionsWriteNoHeader) {
  TempDir work;
  FitState st;
  st.sageidl = 0;
  st.fnm = "brain";
  {
    InDirectory in(work.path());
    write_result_sage_headers(st);
  }
  EXPECT_TRUE(work.files().empty());
}

TEST(IoSageResults, DisplayFileIsCopiedThreeTimesByteForByte) {
  TempDir dir;
  // The length is passed because the content starts with a NUL, where construction from a plain C
  // string would stop. The bytes also catch a copy that works on text.
  std::string content("\x00\x01binary\xff display\n", 18);
  dir.write(".ddd.brain", content);
  FitState st;
  st.sageidl = 2;
  st.path = dir.path().string() + "/";
  st.fnm = "brain";
  std::string out = captured([&] { copy_sage_display_files(st); });
  // The names are printed without the directory, though the copies are placed beside the source.
  EXPECT_EQ(out, ".ddd.brain.org\n.ddd.brain.fit\n.ddd.brain.res\n");
  for (const char* e : {".org", ".fit", ".res"}) EXPECT_EQ(dir.read(std::string(".ddd.brain") + e), content);
}

TEST(IoSageResults, MissingDisplayFileIsReportedAndTheRunGoesOn) {
  TempDir dir;
  FitState st;
  st.sageidl = 2;
  st.path = dir.path().string() + "/";
  st.fnm = "brain";
  std::string out = captured([&] { copy_sage_display_files(st); });
  // rfind with position 0 tests for a prefix: the three names are printed even when the copies
  // fail, and the error text comes after them.
  EXPECT_EQ(out.rfind(".ddd.brain.org\n.ddd.brain.fit\n.ddd.brain.res\n", 0), 0u);
  EXPECT_NE(out.find("could not copy"), std::string::npos);
  // A failed copy must not leave an empty target file behind.
  EXPECT_TRUE(dir.files().empty());

  // With convention 1 the same state copies nothing and prints nothing, not even the names.
  st.sageidl = 1;
  EXPECT_EQ(captured([&] { copy_sage_display_files(st); }), "");
}

TEST(IoSageExamples, ExampleHeaderDescribesItsDataFile) {
  SageIdlHeader h{};
  read_sageidl_header(std::string(MOLVANE_EXAMPLES) + "/sage/spectrum.shf", h);
  // The bare name stored in the file, not the longer path it was opened by: the reader takes this
  // field from the text.
  EXPECT_STREQ(h.header_name, "spectrum.shf");
  EXPECT_STREQ(h.data_file, "spectrum.sdf");
  EXPECT_STREQ(h.date_acquired, "01-02-2024");
  // It describes the demo spectrum: 2048 points over 2048 Hz, data from
  // the first byte of the file.
  EXPECT_EQ(h.data_offset, 0);
  EXPECT_EQ(h.n_points[0], 2048);
  EXPECT_EQ(h.width[0], 2048.0f);
}
