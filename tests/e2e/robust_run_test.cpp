// The program end to end on inputs and disks that fail: the faulty
// control files, special files as inputs, a full disk, a result name that
// cannot be replaced and a folder that cannot be written. Each gets a
// message and its documented status, and never a 0-byte, half-written or
// misplaced result file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/fit_synthesis.h"
#include "support/run_program.h"

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

constexpr int ap = 128;

fitsynth::Control small_control() {
  fitsynth::Control c;
  c.ap = ap;
  c.noistr = ap;
  c.noistp = ap + 256;
  c.steps = {"@ 2 128 1 1 1 1 1 0 1 0 50 2 1 0 127"};
  fitsynth::CtrlLine v;
  v.start = {3, 0.9, 40.8, 1.2, 4.0, 2.3};
  c.lines = {v};
  return c;
}

void write_small_fit(const TempDir& dir, const fitsynth::Control& c = small_control()) {
  auto y = fitsynth::spectrum(ap, {fitsynth::Line{3, 1.0, 40.0, 1.0, 0.0, 2.0}});
  testsupport::write_floats(dir.path() / "spec.dat", fitsynth::samples(y, 0.002, 7, 256));
  dir.write("fit.ctl", fitsynth::control_text(c));
}

// Every entry of the folder, hidden ones included.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// No 0-byte file and no temporary left anywhere in the folder.
void expect_no_partial_files(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
    if (e.is_regular_file()) {
      EXPECT_GT(fs::file_size(e.path()), 0u) << name;
    }
  }
  EXPECT_FALSE(fs::exists(dir / "temp.con"));
}

// Runs molvane through bash with a file size limit in 1024-byte blocks:
// its writes beyond it fail as on a full disk (SIGXFSZ ignored). Its
// output goes through a pipe, which the limit does not cut short.
testsupport::RunResult run_with_file_limit(const TempDir& dir, int blocks) {
  const std::string script = "set -o pipefail; (trap '' XFSZ; ulimit -f " + std::to_string(blocks) +
                             "; exec \"$0\" . spec.dat fit.ctl) | cat";
  return testsupport::run_program({"-c", script, MOLVANE_EXE}, dir.path(), "/bin/bash", 60);
}

}  // namespace

// The faulty control files end as format errors: a message, "not fitted",
// status 0 (documented for every control file with format errors).
TEST(RobustRun, FaultyControlFilesAreNotFitted) {
  for (const char* name : {"verbose_peek_segv.par", "verbose_peek_heap_overflow.par",
                           "verbose_peek_lsfcfs_overflow.par", "negative_npts_binary_pattern.par"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    fs::copy_file(std::string(MOLVANE_EXAMPLES) + "/demo.dat", dir.path() / "demo.dat");
    fs::copy_file(std::string(MOLVANE_EXAMPLES) + "/patterns/creatine.bin", dir.path() / "creatine.bin");
    fs::copy_file(std::string(MOLVANE_FIXTURES) + "/robust/" + name, dir.path() / name);
    auto run = testsupport::run_program({".", "demo.dat", name}, dir.path(), MOLVANE_EXE, 60);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("not fitted due to"), std::string::npos) << run.out;
    EXPECT_FALSE(dir.exists("demo.dat.mat"));
  }
}

// Directories, FIFOs and devices are never read: each is refused at once
// with the status of a file of its kind that cannot be opened.
TEST(RobustRun, SpecialFilesAsInputsAreRefusedWithTheirStatus) {
  struct Case {
    const char* what;
    std::vector<std::string> args;  // datapath, datafnm, control file
    int status;
  };
  const Case cases[] = {
      {"data folder", {".", "folder", "fit.ctl"}, 1},
      {"data FIFO", {".", "pipe", "fit.ctl"}, 1},
      {"data /dev/null", {"/dev", "null", "fit.ctl"}, 1},
      {"data /dev/zero", {"/dev", "zero", "fit.ctl"}, 1},
      {"control FIFO", {".", "spec.dat", "pipe"}, 255},
      {"control /dev/zero", {".", "spec.dat", "/dev/zero"}, 255},
      {"control folder", {".", "spec.dat", "folder"}, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_small_fit(dir);
    fs::create_directory(dir.path() / "folder");
    ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0644), 0);
    auto run = testsupport::run_program(c.args, dir.path(), MOLVANE_EXE, 20);
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_NE(run.out.find("not a regular file"), std::string::npos) << run.out;
    EXPECT_FALSE(dir.exists("spec.dat.mat"));
    EXPECT_FALSE(dir.exists("folder.mat"));
  }
}

TEST(RobustRun, PatternFileThatIsAFifoIsRefused) {
  for (const char* pattern : {"p.pat", "p.bin"}) {
    SCOPED_TRACE(pattern);
    TempDir dir;
    fs::copy_file(std::string(MOLVANE_EXAMPLES) + "/demo.dat", dir.path() / "demo.dat");
    std::string text = testsupport::read_file(std::string(MOLVANE_FIXTURES) + "/robust/negative_npts_binary_pattern.par");
    text.replace(text.find("-2147483648"), 11, "1024");
    text.replace(text.find("creatine.bin"), 12, pattern);
    dir.write("c.par", text);
    ASSERT_EQ(::mkfifo((dir.path() / pattern).c_str(), 0644), 0);
    auto run = testsupport::run_program({".", "demo.dat", "c.par"}, dir.path(), MOLVANE_EXE, 20);
    // A parametric pattern that cannot be opened is a bad pattern file
    // (255); a binary one is read by the data reader (1).
    EXPECT_EQ(run.status, std::string(pattern) == "p.pat" ? 255 : 1) << run.out;
    EXPECT_NE(run.out.find("it is a FIFO, not a regular file"), std::string::npos) << run.out;
  }
}

// A full disk: every result that fits is written whole, the others keep
// their old content, name.mat is not written and the status is 1.
TEST(RobustRun, FullDiskLeavesOldOrWholeFilesAndNoMatrix) {
  TempDir dir;
  write_small_fit(dir);
  // One complex spectrum of 128 points is exactly 1 KiB and fits; the
  // single-line file .nln0 too; the reports are longer.
  dir.write("spec.dat.fitres", "old report\n");
  auto run = run_with_file_limit(dir, 1);
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("spec.dat.fitres could not be written whole : File too large"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("not every result file of spec.dat could be written whole : ./spec.dat.mat is not written"),
            std::string::npos)
      << run.out;
  EXPECT_FALSE(dir.exists("spec.dat.mat"));
  EXPECT_EQ(dir.read("spec.dat.fitres"), "old report\n");
  for (const char* name : {"spec.dat.org", "spec.dat.fit", "spec.dat.res", "spec.dat.fit0"})
    EXPECT_EQ(fs::file_size(dir.path() / name), 8u * ap) << name;
  expect_no_partial_files(dir.path());

  // With room for everything the same folder gets the whole set, status 0.
  auto again = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_TRUE(dir.exists("spec.dat.mat"));
  EXPECT_NE(dir.read("spec.dat.fitres"), "old report\n");
  expect_no_partial_files(dir.path());
}

// A result name that cannot be replaced (here a folder of that name) ends
// the run with status 1 after every other result, and without name.mat.
TEST(RobustRun, ResultThatCannotBeReplacedEndsWithStatusOne) {
  for (const char* blocked : {"spec.dat.exl", "spec.dat.org", "compact.par"}) {
    SCOPED_TRACE(blocked);
    TempDir dir;
    write_small_fit(dir);
    fs::create_directory(dir.path() / blocked);
    auto run = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find(std::string(blocked) + " could not be written whole : cannot be renamed into place"),
              std::string::npos)
        << run.out;
    EXPECT_FALSE(dir.exists("spec.dat.mat"));
    EXPECT_TRUE(dir.exists("spec.dat.err"));
    EXPECT_TRUE(dir.exists("spec.dat.fitres"));
    expect_no_partial_files(dir.path());
  }
}

// A data folder that cannot be written: no result lands in the working
// folder (no temp.con), the run says so and ends with status 1. Root
// writes into any folder, so as root the program runs as nobody.
TEST(RobustRun, ReadOnlyDataFolderSendsNothingElsewhere) {
  TempDir dir;
  fs::create_directory(dir.path() / "data");
  auto y = fitsynth::spectrum(ap, {fitsynth::Line{3, 1.0, 40.0, 1.0, 0.0, 2.0}});
  testsupport::write_floats(dir.path() / "data" / "spec.dat", fitsynth::samples(y, 0.002, 7, 256));
  dir.write("fit.ctl", fitsynth::control_text(small_control()));
  const auto read_only = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                         fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(dir.path() / "data", read_only);
  testsupport::RunResult run;
  if (::geteuid() == 0) {
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "root writes into read-only folders";
    fs::permissions(dir.path(), fs::perms::all);
    run = testsupport::run_program({"--reuid=65534", "--regid=65534", "--clear-groups", MOLVANE_EXE, "data",
                                    "spec.dat", "fit.ctl"},
                                   dir.path(), "/usr/bin/setpriv");
  } else {
    run = testsupport::run_program({"data", "spec.dat", "fit.ctl"}, dir.path());
  }
  fs::permissions(dir.path() / "data", fs::perms::owner_all);
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("I/O error : result file data/spec.dat.org cannot be created : Permission denied"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("data/spec.dat.mat is not written"), std::string::npos) << run.out;
  EXPECT_FALSE(dir.exists("temp.con"));
  EXPECT_EQ(entries(dir.path() / "data"), std::vector<std::string>{"spec.dat"});
}

// Whatever the order of the writes, name.mat comes last: when it exists,
// every other result of the run is there and whole.
TEST(RobustRun, MatrixIsTheLastResultWritten) {
  TempDir dir;
  write_small_fit(dir);
  auto run = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out;
  const auto mat_time = fs::last_write_time(dir.path() / "spec.dat.mat");
  for (const auto& e : fs::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    if (name == "spec.dat" || name == "fit.ctl") continue;
    EXPECT_LE(fs::last_write_time(e.path()), mat_time) << name;
  }
  expect_no_partial_files(dir.path());
}

// A long step says at verbos 1 how many iterations it may take.
TEST(RobustRun, IterationLimitOfEveryStepIsPrintedAtVerbos1) {
  TempDir dir;
  auto c = small_control();
  c.verbose = 1;
  c.steps = {"@ 2 128 1 1 1 1 1 0 1 0 50 2 1 0 127", "@ 2 128 1 1 1 1 1 0 1 0 8388608 2 1 0 127"};
  c.ranges = 0;
  write_small_fit(dir, c);
  auto run = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("fit step 1 : iteration limit niter = 50\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("fit step 2 : iteration limit niter = 8388608\n"), std::string::npos) << run.out;
}
