// Whole result files: a committed file replaces the old one at once, an
// uncommitted or failed one leaves the old file and no temporary behind,
// and every failure is counted. A full disk is played by a file size limit
// (RLIMIT_FSIZE), which fails writes the way a full disk does.
#include "core/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "support/run_program.h"

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

// Every entry of the folder, hidden ones included.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Lowers the file size limit for the scope; writes beyond it fail with
// EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit r = saved_;
    r.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &r);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

}  // namespace

TEST(AtomicFile, CommitReplacesTheOldFileAndLeavesNoTemporary) {
  TempDir dir;
  const std::string name = (dir.path() / "r.mat").string();
  dir.write("r.mat", "old content\n");
  const int failures = result_write_failures();
  {
    AtomicFile out(name);
    ASSERT_TRUE(out);
    EXPECT_EQ(fs::path(out.temp_name()).parent_path(), dir.path());
    std::fprintf(out.get(), "new %d\n", 42);
    // Until the commit the old file is what a reader sees.
    EXPECT_EQ(dir.read("r.mat"), "old content\n");
    EXPECT_TRUE(out.commit());
    EXPECT_TRUE(out.commit());  // a second call answers the same
  }
  EXPECT_EQ(dir.read("r.mat"), "new 42\n");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"r.mat"});
  EXPECT_EQ(result_write_failures(), failures);
}

TEST(AtomicFile, UncommittedOrFailedFileLeavesTheOldOne) {
  TempDir dir;
  dir.write("r.fitres", "old\n");
  const int failures = result_write_failures();
  {
    AtomicFile out((dir.path() / "r.fitres").string());
    std::fprintf(out.get(), "half of a file");
  }  // never committed: as after an error that left the writer early
  EXPECT_EQ(dir.read("r.fitres"), "old\n");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"r.fitres"});
  EXPECT_EQ(result_write_failures(), failures);

  testing::internal::CaptureStdout();
  {
    AtomicFile out((dir.path() / "r.fitres").string());
    out.fail("a write failed");
    EXPECT_FALSE(out.commit());
  }
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(said, "I/O error : result file " + (dir.path() / "r.fitres").string() +
                      " could not be written whole : a write failed\n");
  EXPECT_EQ(dir.read("r.fitres"), "old\n");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"r.fitres"});
  EXPECT_EQ(result_write_failures(), failures + 1);
}

TEST(AtomicFile, FolderThatCannotTakeTheFileIsCountedWithItsReason) {
  TempDir dir;
  const int failures = result_write_failures();
  AtomicFile out((dir.path() / "no_such_folder" / "r.mat").string());
  EXPECT_FALSE(out);
  EXPECT_EQ(out.get(), nullptr);
  EXPECT_EQ(out.error(), "No such file or directory");
  EXPECT_EQ(result_write_failures(), failures + 1);
  EXPECT_FALSE(out.commit());
}

TEST(AtomicFile, FullDiskFailsTheCommitAndKeepsTheOldFile) {
  TempDir dir;
  dir.write("r.nln0", "old\n");
  const int failures = result_write_failures();
  bool committed = true;
  testing::internal::CaptureStdout();
  {
    FileSizeLimit limit(4096);
    AtomicFile out((dir.path() / "r.nln0").string(), "wb");
    ASSERT_TRUE(out);
    const std::string block(1000, 'x');
    for (int i = 0; i < 10; ++i) std::fwrite(block.data(), 1, block.size(), out.get());
    committed = out.commit();
  }
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(committed);
  EXPECT_NE(said.find("r.nln0 could not be written whole : File too large"), std::string::npos) << said;
  EXPECT_EQ(dir.read("r.nln0"), "old\n");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"r.nln0"});
  EXPECT_EQ(result_write_failures(), failures + 1);
}

TEST(AtomicFile, NameTakenByAFolderFailsTheRenameAndRemovesTheTemporary) {
  TempDir dir;
  fs::create_directory(dir.path() / "r.exl");
  const int failures = result_write_failures();
  testing::internal::CaptureStdout();
  bool committed = true;
  {
    AtomicFile out((dir.path() / "r.exl").string());
    ASSERT_TRUE(out);
    std::fprintf(out.get(), "table\n");
    committed = out.commit();
  }
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(committed);
  EXPECT_NE(said.find("cannot be renamed into place"), std::string::npos) << said;
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"r.exl"});
  EXPECT_TRUE(fs::is_directory(dir.path() / "r.exl"));
  EXPECT_EQ(result_write_failures(), failures + 1);
}

// A run ended by SIGTERM (a batch system's kill) removes the temporary it
// was writing and still ends by the signal; the old file stays.
TEST(AtomicFile, TerminationSignalRemovesTheTemporary) {
  TempDir dir;
  dir.write("r.mat", "old\n");
  const std::string name = (dir.path() / "r.mat").string();
  EXPECT_EXIT(
      {
        remove_temporaries_on_termination_signals();
        AtomicFile out(name);
        std::fprintf(out.get(), "part of a file");
        std::fflush(out.get());
        std::raise(SIGTERM);
      },
      testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"r.mat"});
  EXPECT_EQ(dir.read("r.mat"), "old\n");
}
