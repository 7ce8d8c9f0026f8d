// The batch table: figures read from a JSON summary written by hand in the
// summary's documented shape, batch.csv's columns and cells, batch.json read
// back to the same table, and whole-or-nothing writes.
#include "batch/table.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "batch/csv_cell.h"
#include "batch/input_hash.h"

#include "batch_support/batch_tables.h"
#include "support/run_program.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Takes hand-made summaries along the path of a batch's results and compares what comes out with
// exact text. record() reads a summary into FitFigures and attaches them to a FitRecord; batch_csv
// turns a list of records into the table, batch_json into the stored form, and records_from_json
// leads from there back to records, so that two tables can be compared as strings. A record made
// without a summary has no figures, as for a fit that crashed or timed out. Separate tests cover
// writing files, where a failure must leave the old contents, and the input digest.
batch::FitRecord record(std::size_t index, const std::string& name, const std::string& status,
                        const std::string& reason, json summary = nullptr) {
  batch::FitRecord r;
  r.index = index;
  r.name = name;
  r.status = status;
  r.reason = reason;
  if (!summary.is_null()) {
    batch::FitFigures f;
    std::string err;
    EXPECT_TRUE(batch::figures_from_summary(summary, f, err)) << err;
    r.figures = f;
  }
  return r;
}

// The par array of a line has a fixed order, which the table's columns share: 0 area, 1 frequency,
// 2 gauss_width, 3 phase, 4 lorentz_width.
TEST(BatchTable, ReadsTheFiguresOfASummary) {
  batch::FitFigures f;
  std::string err;
  ASSERT_TRUE(batch::figures_from_summary(batchtest::two_line_summary(), f, err)) << err;
  EXPECT_EQ(f.run_status, "fitted");
  EXPECT_DOUBLE_EQ(*f.fit_quality, 0.982);
  EXPECT_DOUBLE_EQ(*f.chi_square, 13920.25);
  // snr is null in this summary, which is accepted and kept as no value. Leaving the key out is an
  // error, as the next test shows.
  EXPECT_FALSE(f.snr.has_value());
  ASSERT_EQ(f.lines.size(), 2u);
  EXPECT_EQ(f.lines[0].name, "NAA");
  EXPECT_DOUBLE_EQ(*f.lines[0].par[0].value, 1600.5);
  EXPECT_DOUBLE_EQ(*f.lines[0].par[0].bound, 24.5);
  EXPECT_DOUBLE_EQ(*f.lines[0].par[3].value, -12.5);
  EXPECT_EQ(f.lines[1].number, 2);
  EXPECT_DOUBLE_EQ(*f.lines[1].par[2].value, 2.5);
  // A bound can be null while its value is there; this one gives the empty cell after 2.5 in the
  // table further down.
  EXPECT_FALSE(f.lines[1].par[2].bound.has_value());
}

TEST(BatchTable, ASummaryLackingAKeyIsRefusedWithItsName) {
  struct Case {
    const char* pointer;
    const char* message;
  };
  // The message writes the path with dots and puts array positions, counted from 0, in brackets:
  // /lines/1/parameters/phase becomes lines[1].parameters.phase.
  const Case cases[] = {{"/run/status", "run.status is missing"},
                        {"/quality/snr", "quality.snr is missing"},
                        {"/lines/1/parameters/phase", "lines[1].parameters.phase is missing"},
                        {"/lines/0/parameters/area/bound_2sigma", "lines[0].parameters.area.bound_2sigma is missing"}};
  for (const Case& c : cases) {
    json j = batchtest::two_line_summary();
    const json::json_pointer p(c.pointer);
    // The pointer names the key itself, but erase works on the object around it: for /quality/snr
    // the parent is /quality and back() is snr. The summary is made anew for each case, so just
    // one key is missing at a time.
    j[p.parent_pointer()].erase(p.back());
    batch::FitFigures f;
    std::string err;
    EXPECT_FALSE(batch::figures_from_summary(j, f, err)) << c.pointer;
    EXPECT_EQ(err, c.message);
  }
  json j = batchtest::two_line_summary();
  // A key that is there with the wrong type has a message of its own, so it is not mistaken for a
  // missing one.
  j["quality"]["fit_quality"] = "high";
  batch::FitFigures f;
  std::string err;
  EXPECT_FALSE(batch::figures_from_summary(j, f, err));
  EXPECT_EQ(err, "quality.fit_quality is not a number");
}

TEST(BatchTable, OneRowPerFitWithColumnsNamedByLineAndParameter) {
  json other = batchtest::two_line_summary();
  other["lines"].erase(1);                    // one line only
  other["lines"][0]["name"] = "Cr, total";     // a comma in a name
  other["quality"]["snr"] = 55.5;
  const std::vector<batch::FitRecord> recs = {
      record(0, "v1", "fitted", "", batchtest::two_line_summary()),
      record(1, "v,2", "crashed", "molvane ended by signal 11 (Segmentation fault)"),
      record(2, "v3", "fitted", "", other),
  };
  // The header has 8 fixed columns and 10 for each distinct line, in order of first appearance:
  // NAA, line_2, Cr__total, 38 in all. The comma and the space in the last name each become an
  // underscore. A fit leaves the columns of lines it lacks empty: v1 ends in ten empty cells, v3
  // has twenty between 55.5 and 1600.5, and the crashed fit has 5 + 30 after its reason.
  const std::string want =
      std::string("name,status,reason,warning_count,warnings,fit_quality,chi_square,snr,"
      "NAA_area,NAA_area_bound,NAA_frequency,NAA_frequency_bound,NAA_gauss_width,NAA_gauss_width_bound,"
      "NAA_phase,NAA_phase_bound,NAA_lorentz_width,NAA_lorentz_width_bound,"
      "line_2_area,line_2_area_bound,line_2_frequency,line_2_frequency_bound,line_2_gauss_width,"
      "line_2_gauss_width_bound,line_2_phase,line_2_phase_bound,line_2_lorentz_width,line_2_lorentz_width_bound,"
      "Cr__total_area,Cr__total_area_bound,Cr__total_frequency,Cr__total_frequency_bound,Cr__total_gauss_width,"
      "Cr__total_gauss_width_bound,Cr__total_phase,Cr__total_phase_bound,Cr__total_lorentz_width,"
      "Cr__total_lorentz_width_bound\n"
      "v1,fitted,,1,a warning,0.982,13920.25,,1600.5,24.5,130.25,0.1,0,0,-12.5,1,3.125,0.125,"
      "800,12,90,0.2,2.5,,-12.5,1,4,0.5,,,,,,,,,,\n") +
      "\"v,2\",crashed,molvane ended by signal 11 (Segmentation fault)" + std::string(5 + 30, ',') + "\n" +
      "v3,fitted,,1,a warning,0.982,13920.25,55.5,,,,,,,,,,,,,,,,,,,,,1600.5,24.5,130.25,0.1,0,0,-12.5,1,3.125,0.125\n";
  EXPECT_EQ(batch::batch_csv(recs), want);
}

TEST(BatchTable, LinesOfTheSameNameAreToldApartByNumber) {
  json j = batchtest::two_line_summary();
  // Both lines now claim the columns NAA_area and so on, so each gets its number: NAA_1 and NAA_2.
  // Without it two columns would share a header.
  j["lines"][1]["name"] = "NAA";
  const std::string csv = batch::batch_csv({record(0, "v", "fitted", "", j)});
  EXPECT_EQ(csv.rfind("name,status,reason,warning_count,warnings,fit_quality,chi_square,snr,NAA_1_area,NAA_1_area_bound,", 0), 0u) << csv;
  EXPECT_NE(csv.find(",NAA_2_area,"), std::string::npos);
}

TEST(BatchTable, BatchJsonReadsBackToTheSameTable) {
  // The indexes 3 and 7 differ from the positions 0 and 1, so a reader that numbered the records
  // by position would be caught.
  std::vector<batch::FitRecord> recs = {record(3, "a", "fitted", "", batchtest::two_line_summary()),
                                        record(7, "b", "timeout", "no result after 5 s")};
  // A spectrum of a multi-spectrum file keeps its index columns, in order.
  recs[0].spectrum_index = {{"index_z", 1}, {"index_dyn", 2}};
  // dump and parse take the records through text, as a file would, so the printing of the numbers
  // is part of the check. The arguments are 9 jobs in total, shard index 1 and shard count 4.
  const json j = json::parse(batch::batch_json(recs, 9, 1, 4).dump(1));
  EXPECT_EQ(j["jobs_total"], 9);
  EXPECT_EQ(j["shard"]["index"], 1);
  EXPECT_EQ(j["shard"]["count"], 4);
  std::vector<batch::FitRecord> back;
  std::string err;
  ASSERT_TRUE(batch::records_from_json(j, back, err)) << err;
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].index, 7u);
  EXPECT_EQ(back[1].reason, "no result after 5 s");
  EXPECT_EQ(batch::batch_csv(back), batch::batch_csv(recs));
  EXPECT_EQ(back[0].spectrum_index, recs[0].spectrum_index);
  // The header up to reason is exactly 36 characters long; the index columns stand between name
  // and status.
  EXPECT_EQ(batch::batch_csv(recs).substr(0, 36), "name,index_z,index_dyn,status,reason");
  // The table gives b empty cells under index_z and index_dyn, but reading back does not invent
  // indexes for it.
  EXPECT_TRUE(back[1].spectrum_index.empty());
  // The figures survive the round trip to the last bit, nulls included.
  EXPECT_EQ(j["fits"][0]["summary"]["lines"][1]["parameters"]["gauss_width"]["bound_2sigma"], nullptr);
  EXPECT_EQ(*back[0].figures->lines[0].par[0].value, *recs[0].figures->lines[0].par[0].value);
  // With a shard count of 0 the batch is not split, and the key is left out.
  EXPECT_FALSE(batch::batch_json(recs, 2, 0, 0).contains("shard"));
}

TEST(BatchTable, AtomicWriteReplacesWholeOrLeavesNothing) {
  testsupport::TempDir dir;
  std::string err;
  ASSERT_TRUE(batch::write_file_atomic(dir.path() / "t.csv", "old\n", err)) << err;
  ASSERT_TRUE(batch::write_file_atomic(dir.path() / "t.csv", "new\n", err)) << err;
  EXPECT_EQ(dir.read("t.csv"), "new\n");
  // The target is a folder: the rename fails, and no temporary file stays.
  fs::create_directories(dir.path() / "d.csv/x");
  EXPECT_FALSE(batch::write_file_atomic(dir.path() / "d.csv", "text\n", err));
  EXPECT_NE(err.find("cannot write " + (dir.path() / "d.csv").string()), std::string::npos) << err;
  // The folders d.csv and x are not listed, only files, so a temporary left beside the target
  // would show up here.
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"t.csv"}));
  EXPECT_FALSE(batch::write_file_atomic(dir.path() / "no/such/folder.csv", "x", err));
}

// Cells a spreadsheet would run as formulas get a leading quote, wherever
// they stand: the fit's name, its reason, a line name in a header.
TEST(BatchTable, FormulaCellsAreQuotedForSpreadsheetsAndNumbersAreNot) {
  struct Case {
    const char* text;
    const char* cell;
  };
  // The first character decides: =, +, -, @, tab and carriage return get an apostrophe, unless the
  // whole text is a number such as -12.5 or +3e-07. In a=b the sign is not in front, so nothing is
  // added. The apostrophe goes in before the CSV quoting and so ends up inside the double quotes,
  // where the text's own quotes are doubled.
  const Case cases[] = {{"=1+2", "'=1+2"},
                        {"+SUM(1;2)", "'+SUM(1;2)"},
                        {"-2+3", "'-2+3"},
                        {"@cmd", "'@cmd"},
                        {"\tx", "'\tx"},
                        {"\rx", "\"'\rx\""},
                        {"=HYPERLINK(\"http://e\",\"c\")", "\"'=HYPERLINK(\"\"http://e\"\",\"\"c\"\")\""},
                        {"-12.5", "-12.5"},
                        {"+3e-07", "+3e-07"},
                        {"NAA", "NAA"},
                        {"a=b", "a=b"},
                        {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(batch::table_cell(c.text), c.cell) << c.text;

  json j = batchtest::two_line_summary();
  j["lines"][0]["name"] = "=1+2";
  // This starts like a number but is not one as a whole, so it has to be quoted.
  j["warnings"] = {"-1 is below 0"};
  std::vector<batch::FitRecord> recs = {record(0, "@evil", "fitted", "", j)};
  const std::string csv = batch::batch_csv(recs);
  EXPECT_NE(csv.find(",'=1+2_area,'=1+2_area_bound,"), std::string::npos) << csv;
  EXPECT_EQ(csv.substr(csv.find('\n') + 1, 6), "'@evil");
  EXPECT_NE(csv.find(",1,'-1 is below 0,"), std::string::npos) << csv;
  // batch.json keeps the names as they are.
  const json bj = batch::batch_json(recs, 1, 0, 0);
  // The apostrophe belongs to the table's cells; stored here, it would be read back as part of the
  // name.
  EXPECT_EQ(bj["fits"][0]["name"], "@evil");
  EXPECT_EQ(bj["fits"][0]["summary"]["lines"][0]["name"], "=1+2");
}

TEST(BatchTable, WarningsAreCountedJoinedAndMakeTheEnding) {
  json j = batchtest::two_line_summary();
  j["warnings"] = {"data file x holds 3 bytes,\n  fewer than the 16384 bytes", "the area of line 2 is below 0"};
  batch::FitFigures f;
  std::string err;
  ASSERT_TRUE(batch::figures_from_summary(j, f, err)) << err;
  std::string reason;
  EXPECT_EQ(batch::fitted_status(f, reason), "fitted_with_warnings");
  // The first warning becomes the reason, with its line break and the two spaces after it folded
  // into one space.
  EXPECT_EQ(reason, "data file x holds 3 bytes, fewer than the 16384 bytes");
  EXPECT_TRUE(batch::has_results("fitted_with_warnings"));
  EXPECT_FALSE(batch::has_results("not_fitted"));
  batch::FitRecord r = record(0, "v", "fitted_with_warnings", reason, j);
  const auto rows = batchtest::csv_rows(batch::batch_csv({r}));
  EXPECT_EQ(rows[1][3], "2");
  // All warnings of a fit share one cell, joined by a bar; batch.json keeps them as separate
  // entries.
  EXPECT_EQ(rows[1][4], "data file x holds 3 bytes, fewer than the 16384 bytes | the area of line 2 is below 0");
  const json bj = batch::batch_json({r}, 1, 0, 0);
  EXPECT_EQ(bj["fits"][0]["warning_count"], 2);
  EXPECT_EQ(bj["fits"][0]["warnings"].size(), 2u);
  // No warnings: fitted, and a count of 0; a summary without the key has none.
  j["warnings"] = json::array();
  ASSERT_TRUE(batch::figures_from_summary(j, f, err));
  // Cleared first, so that the check for an empty reason cannot meet the warning of the call
  // above.
  reason.clear();
  EXPECT_EQ(batch::fitted_status(f, reason), "fitted");
  EXPECT_EQ(reason, "");
  // Unlike the keys tested earlier, warnings may be left out without the summary being refused.
  j.erase("warnings");
  EXPECT_TRUE(batch::figures_from_summary(j, f, err));
  j["warnings"] = {1, 2};
  EXPECT_FALSE(batch::figures_from_summary(j, f, err));
  EXPECT_EQ(err, "warnings holds an entry that is not a text");
}

// A parameter the line's type ignores (the Gaussian width of a Lorentzian
// line) has empty cells, not 0, and stays so through batch.json.
TEST(BatchTable, ParametersTheLineTypeIgnoresHaveEmptyCells) {
  // Value and bound of this width are both 0 in the plain summary, so the flag alone makes the
  // difference between 0 and an empty cell.
  json j = batchtest::two_line_summary();
  j["lines"][0]["parameters"]["gauss_width"]["used_by_line_type"] = false;
  const batch::FitRecord r = record(0, "v", "fitted", "", j);
  const auto rows = batchtest::csv_rows(batch::batch_csv({r}));
  std::map<std::string, std::string> cell;
  for (std::size_t c = 0; c < rows[0].size(); ++c) cell[rows[0][c]] = rows[1][c];
  EXPECT_EQ(cell["NAA_gauss_width"], "");
  EXPECT_EQ(cell["NAA_gauss_width_bound"], "");
  EXPECT_EQ(cell["NAA_lorentz_width"], "3.125");
  std::vector<batch::FitRecord> back;
  std::string err;
  // The flag has to pass through batch.json too: if it were lost, the table read back would show 0
  // again.
  ASSERT_TRUE(batch::records_from_json(batch::batch_json({r}, 1, 0, 0), back, err)) << err;
  EXPECT_EQ(batch::batch_csv(back), batch::batch_csv({r}));
}

// Both tables are written, or neither: a write that fails half-way (here
// the second file exceeds the process's file size limit, as a full disk
// would stop it) leaves the old pair and no temporary.
TEST(BatchTable, TheTwoTablesAreReplacedTogetherOrNotAtAll) {
  testsupport::TempDir dir;
  std::string err;
  const fs::path csv = dir.path() / "batch.csv", js = dir.path() / "batch.json";
  ASSERT_TRUE(batch::write_files_atomic({{csv, "old csv\n"}, {js, "old json\n"}}, err)) << err;
  // The limit is set in a child because it holds for a whole process; the parent must still be
  // able to write the tables at the end.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // 4096 bytes let the 8 bytes of the new csv through and stop the 100000 of the json, so it is
    // the second file that fails. As SIGXFSZ is ignored, the write returns an error instead of the
    // signal ending the child.
    const rlimit small{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &small);
    // _exit skips the exit handlers and buffered output that the child has inherited from the test
    // program. Code 3 means that the write was refused, 0 that it went through.
    std::string e;
    ::_exit(batch::write_files_atomic({{csv, "new csv\n"}, {js, std::string(100000, 'j')}}, e) ? 0 : 3);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // WIFEXITED comes first: if a signal had ended the child, the exit code would mean nothing.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
  EXPECT_EQ(dir.read("batch.csv"), "old csv\n");
  EXPECT_EQ(dir.read("batch.json"), "old json\n");
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"batch.csv", "batch.json"}));
  // The same two targets can be written without the limit, so it was the limit that stopped the
  // child.
  ASSERT_TRUE(batch::write_files_atomic({{csv, "new csv\n"}, {js, "new json\n"}}, err)) << err;
  EXPECT_EQ(dir.read("batch.csv"), "new csv\n");
  EXPECT_EQ(dir.read("batch.json"), "new json\n");
}

// The digest of the bytes, against the published SHA-256 test vectors.
TEST(BatchTable, Sha256MatchesThePublishedTestVectors) {
  EXPECT_EQ(batch::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(batch::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes are just too many for one block of 64, since the padding needs at least one byte and
  // the length eight (56 + 1 + 8 = 65). This input therefore runs the hash over a second block.
  EXPECT_EQ(batch::sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

}  // namespace
