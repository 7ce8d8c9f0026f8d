// The manifest: CSV splitting and quoting, rows checked one by one (a bad
// row carries its message and line, the others stay good), default names
// and working folders.
#include "batch/manifest.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/run_program.h"

namespace fs = std::filesystem;
using batch::FitJob;

namespace {

// Exercises the CSV splitter and its quoting on plain strings, then turns whole manifests and
// plain file lists into fit jobs. The ManifestRows fixture lays out data and control files in a
// temporary folder; its read() stores a manifest text there and parses it, and the tests look at
// the jobs that come back. Trouble shows at two levels: fatal refuses the manifest as a whole,
// while a job's own error spoils only that row.
struct SplitCase {
  std::string line;
  std::vector<std::string> fields;
  std::string error;  // "" when the line is good
};

TEST(ManifestCsv, SplitsQuotedAndPlainFields) {
  // Spaces around a field are dropped but those inside quotes are kept, so the padded case yields
  // " padded " and not "padded". An empty line is one empty field, not none.
  const std::vector<SplitCase> cases = {
      {"a,b,c", {"a", "b", "c"}, ""},
      {" a , b ,c ", {"a", "b", "c"}, ""},
      {"a,,", {"a", "", ""}, ""},
      {"\"x, y\",z", {"x, y", "z"}, ""},
      {"\"say \"\"hi\"\"\",2", {"say \"hi\"", "2"}, ""},
      {"  \" padded \" ,q", {" padded ", "q"}, ""},
      {"", {""}, ""},
      {"\"open,b", {}, "unterminated quote"},
      {"\"a\"b,c", {}, "text after a closing quote"},
      {"a\"b,c", {}, "quote inside an unquoted field"},
  };
  for (const SplitCase& c : cases) {
    std::vector<std::string> f;
    std::string err;
    const bool ok = batch::split_csv_line(c.line, f, err);
    EXPECT_EQ(ok, c.error.empty()) << c.line;
    if (ok) EXPECT_EQ(f, c.fields) << c.line;
    else EXPECT_EQ(err, c.error) << c.line;
  }
}

TEST(ManifestCsv, QuotedFieldsSplitBackToThemselves) {
  // Values that plain joining would damage: " lead" written without quotes would come back as
  // "lead", because the splitter trims. Each pair is tried in both orders, so a value is met both
  // before a comma and at the end of the line.
  const std::vector<std::string> values = {"plain", "a,b", "say \"x\"", " lead", "trail ", "", "$(rm -rf x);`y`"};
  for (const std::string& a : values)
    for (const std::string& b : values) {
      std::vector<std::string> f;
      std::string err;
      ASSERT_TRUE(batch::split_csv_line(batch::csv_field(a) + "," + batch::csv_field(b), f, err));
      EXPECT_EQ(f, (std::vector<std::string>{a, b}));
    }
}

class ManifestRows : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  fs::path out() const { return dir.path() / "out"; }
  // Two control files are bad on purpose: empty.par exists without content, and folder.par is a
  // directory under a file's name.
  void SetUp() override {
    dir.write("data/a.dat", "xxxx");
    dir.write("data/b.dat", "xxxx");
    dir.write("data/c.dat", "xxxx");
    dir.write("fit.par", "version_3\n");
    dir.write("empty.par", "");
    fs::create_directories(dir.path() / "folder.par");
  }
  // The manifest lies in m/, one level below the fixture's files, so a row's "../data" resolves
  // only if paths are taken from the manifest's own folder.
  batch::Manifest read(const std::string& text) {
    dir.write("m/manifest.csv", text);
    return batch::read_manifest(dir.path() / "m/manifest.csv", out());
  }
};

TEST_F(ManifestRows, EachBadRowCarriesItsLineAndTheOthersStayGood) {
  const batch::Manifest m = read(
      "data_folder,data_file,control_file,name\n"
      "../data,a.dat,../fit.par,first\n"
      "# a comment, skipped\n"
      "\n"
      "../data,missing.dat,../fit.par,gone\n"
      "../data,b.dat,../fit.par,first\n"
      "../data,b.dat,../fit.par\n"
      "../data,\"c.dat,../fit.par,q\n"
      "../data,c.dat,../folder.par,dir\n"
      "../data,c.dat,../empty.par,empty\n"
      "../data,c.dat,../nothere.par,nopar\n"
      "../data,c.dat,../fit.par,third\r\n");
  ASSERT_EQ(m.fatal, "");
  struct Want {
    int line;
    std::string name, error_part;  // "" = good
  };
  const std::vector<Want> want = {
      {2, "first", ""},
      {5, "gone", "data file " + (dir.path() / "data/missing.dat").string() + " not found"},
      {6, "first", "duplicate name first (first on line 2)"},
      {7, "line_7", "malformed CSV line: 3 fields, the header has 4"},
      {8, "line_8", "malformed CSV line: unterminated quote"},
      {9, "dir", "cannot read control file " + (dir.path() / "folder.par").string() + ": is a folder"},
      {10, "empty", "empty.par: is empty"},
      {11, "nopar", "nothere.par: not found"},
      {12, "third", ""},
  };
  ASSERT_EQ(m.jobs.size(), want.size());
  // Bad rows keep their place in jobs, so index equals the position: nine rows, 0 to 8.
  for (std::size_t i = 0; i < m.jobs.size(); ++i) {
    const FitJob& j = m.jobs[i];
    const Want& x = want[i];
    EXPECT_EQ(j.index, i);
    EXPECT_EQ(j.line, x.line);
    EXPECT_EQ(j.name, x.name) << "line " << j.line;
    if (x.error_part.empty()) EXPECT_EQ(j.error, "") << "line " << j.line;
    else EXPECT_NE(j.error.find(x.error_part), std::string::npos) << "line " << j.line << ": " << j.error;
  }
  EXPECT_EQ(m.jobs[0].data_file, dir.path() / "data/a.dat");
  EXPECT_EQ(m.jobs[0].control_file, dir.path() / "fit.par");
  EXPECT_EQ(m.jobs[0].work_folder, out() / "fits/first");
  EXPECT_EQ(m.jobs.back().name, "third");
  EXPECT_EQ(batch::job_label(m.jobs[1]), "manifest line 5");
}

TEST_F(ManifestRows, HeaderColumnsInAnyOrderWithAliasesAndABom) {
  // The byte order mark is a literal of its own because the C of Control_File is a hex digit and
  // would be read into the \xBF escape.
  const batch::Manifest m = read("\xEF\xBB\xBF" "Control_File,DATAFNM,datapath,output_folder\n"
                                 "../fit.par,a.dat,../data,own/a\n"
                                 "../fit.par,b.dat,../data,own/a\n");
  ASSERT_EQ(m.fatal, "");
  ASSERT_EQ(m.jobs.size(), 2u);
  EXPECT_EQ(m.jobs[0].error, "");
  // Without a name column the name is the data file's stem, a.dat giving a.
  EXPECT_EQ(m.jobs[0].name, "a");
  EXPECT_EQ(m.jobs[0].work_folder, out() / "own/a");
  // Two fits sharing a folder would mix their results, so the second row is refused and points to
  // the first.
  EXPECT_NE(m.jobs[1].error.find("output folder " + (out() / "own/a").string() + " is already used (line 2)"),
            std::string::npos)
      << m.jobs[1].error;
}

TEST_F(ManifestRows, AManifestWithoutTheNeededColumnsIsRefusedAsAWhole) {
  EXPECT_NE(read("data_folder,data_file\n../data,a.dat\n").fatal.find("names no column control_file"),
            std::string::npos);
  EXPECT_NE(read("data_file,control_file,data_file\n").fatal.find("column data_file given twice"), std::string::npos);
  EXPECT_NE(read("# only a comment\n").fatal.find("no header line"), std::string::npos);
  EXPECT_NE(batch::read_manifest(dir.path() / "none.csv", out()).fatal.find("cannot read manifest"),
            std::string::npos);
}

TEST_F(ManifestRows, NamesThatCannotBeFolderNamesAreRefused) {
  // A name becomes a folder under fits: "sub/dir" would nest and ".." would climb out of it.
  const batch::Manifest m = read("data_file,control_file,name\n"
                                 "../data/a.dat,../fit.par,sub/dir\n"
                                 "../data/b.dat,../fit.par,..\n");
  ASSERT_EQ(m.jobs.size(), 2u);
  EXPECT_NE(m.jobs[0].error.find("holds a '/'"), std::string::npos);
  EXPECT_NE(m.jobs[1].error.find("cannot be a folder name"), std::string::npos);
}

TEST_F(ManifestRows, DefaultNamesTakeParentFoldersOnlyWhereStemsClash) {
  dir.write("s1/voxel.dat", "x");
  dir.write("s2/voxel.dat", "x");
  const fs::path cwd = fs::current_path();
  // The inputs are relative, so the process's current folder is moved for this one call. It is set
  // back before the ASSERTs, which return on failure and would leave later tests in the wrong
  // place.
  fs::current_path(dir.path());
  const batch::Manifest m = batch::jobs_from_files("fit.par", {"s1/voxel.dat", "s2/voxel.dat", "data/a.dat"}, out());
  fs::current_path(cwd);
  ASSERT_EQ(m.jobs.size(), 3u);
  // Both stems are voxel, so each takes its parent folder in front; a.dat clashes with nothing and
  // stays a.
  EXPECT_EQ(m.jobs[0].name, "s1_voxel");
  EXPECT_EQ(m.jobs[1].name, "s2_voxel");
  EXPECT_EQ(m.jobs[2].name, "a");
  for (const FitJob& j : m.jobs) EXPECT_EQ(j.error, "") << j.name;
  EXPECT_EQ(m.jobs[2].control_file, dir.path() / "fit.par");
  // A job from a file list has no manifest line, so its label names the data file.
  EXPECT_EQ(batch::job_label(m.jobs[0]), "data file " + (dir.path() / "s1/voxel.dat").string());
}

}  // namespace
