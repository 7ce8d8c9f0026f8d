// The pieces that keep molvane-batch and molvane-import safe from hostile
// input, called in the process (so that they also run under the
// sanitizers): bounded reads of special and huge files, the whole batch
// and merge on them, the output folder's lock, working folders confined to
// the output folder, and the sweeps of what killed runs leave behind.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "batch/batch.h"
#include "batch/manifest.h"
#include "batch/output_lock.h"
#include "core/bounded_read.h"
#include "core/leftovers.h"
#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

pid_t dead_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST(HostileInputs, BoundedReadsTakeRegularFilesWithinTheirBoundOnly) {
  testsupport::TempDir dir;
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0644), 0);
  dir.write("small", "12345");
  fs::create_directories(dir.path() / "folder");
  struct Case {
    std::string path;
    std::size_t bound;
    bool ok;
    const char* reason;
  };
  const Case cases[] = {
      {(dir.path() / "small").string(), 5, true, ""},
      {(dir.path() / "small").string(), 4, false, "it has 5 bytes, more than the 4 this kind of file may have"},
      {(dir.path() / "fifo").string(), 100, false, "it is a FIFO, not a regular file"},
      {"/dev/zero", 100, false, "it is a character device, not a regular file"},
      {(dir.path() / "folder").string(), 100, false, "it is a folder, not a regular file"},
      {(dir.path() / "missing").string(), 100, false, "not found"},
  };
  for (const Case& c : cases) {
    std::string text, why;
    EXPECT_EQ(read_bounded_file(c.path, c.bound, text, why), c.ok) << c.path;
    EXPECT_EQ(why, c.reason) << c.path;
    EXPECT_EQ(text, c.ok ? "12345" : "") << c.path;
  }
}

// The batch and its merge end with status 2 on special files, in the
// process: under the sanitizers too, no bad_alloc, no wait.
TEST(HostileInputs, BatchAndMergeRefuseSpecialFiles) {
  testsupport::TempDir dir;
  const std::string fifo = (dir.path() / "m.csv").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string out = (dir.path() / "out").string();
  for (const std::string& input : {std::string("/dev/zero"), fifo}) {
    std::string a0 = "molvane-batch", a1 = "-q", a2 = "-o", a3 = out, a4 = input, m = "merge";
    char* run[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
    EXPECT_EQ(batch::batch_main(5, run), batch::exit_usage) << input;
    char* merge[] = {a0.data(), m.data(), a2.data(), a3.data(), a4.data(), nullptr};
    EXPECT_EQ(batch::batch_main(5, merge), batch::exit_usage) << input;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "out/.batch.lock"));  // let go on every ending
}

TEST(HostileInputs, TheLockIsHeldByOneHolderAndAStaleOneIsTakenOver) {
  testsupport::TempDir dir;
  const fs::path file = batch::lock_file_for(dir.path(), "batch");
  EXPECT_EQ(file, dir.path() / ".batch.lock");
  batch::OutputLock first, second;
  std::string error, note;
  ASSERT_TRUE(first.acquire(file, error, note)) << error;
  EXPECT_EQ(note, "");
  EXPECT_EQ(testsupport::read_file(file), std::to_string(::getpid()) + "\n");
  EXPECT_FALSE(second.acquire(file, error, note));
  EXPECT_NE(error.find("is in use by another molvane-batch (pid " + std::to_string(::getpid()) + ")"),
            std::string::npos)
      << error;
  first.release();
  EXPECT_FALSE(fs::exists(file));
  ASSERT_TRUE(second.acquire(file, error, note)) << error;
  second.release();
  // A lock file whose holder died without letting go.
  const pid_t dead = dead_pid();
  { std::ofstream(file) << dead << "\n"; }
  ASSERT_TRUE(first.acquire(file, error, note)) << error;
  EXPECT_EQ(note, "took over the lock file " + file.string() + " of pid " + std::to_string(dead) +
                      ", which is no longer running");
}

TEST(HostileInputs, WorkingFoldersMustLieInsideTheOutputFolder) {
  testsupport::TempDir dir;
  const fs::path out = dir.path() / "out";
  fs::create_directories(out / "sub");
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_symlink(dir.path() / "elsewhere", out / "link");
  fs::create_symlink(out / "sub", out / "inner");
  struct Case {
    fs::path folder;
    const char* why;
  };
  const Case cases[] = {
      {out / "fits/a", ""},
      {out / "inner/a", ""},  // a link that stays inside
      {out / "sub/../a", ""},
      {out / "../out2", "lies outside the output folder"},
      {out / "../../../../../../../../x", "lies outside the output folder"},
      {out / "link/a", "lies outside the output folder"},
      {out, "is the output folder itself"},
      {out / "sub/..", "is the output folder itself"},
      {out / "imports/a", "lies in the output folder's imports folder"},
  };
  for (const Case& c : cases) {
    const std::string why = batch::folder_outside(c.folder, out);
    if (*c.why == '\0') EXPECT_EQ(why, "") << c.folder;
    else EXPECT_EQ(why.rfind(c.why, 0), 0u) << c.folder << ": " << why;
  }
}

// Temporaries of killed writes go; other hidden files, folders and the
// .part files of a running import stay.
TEST(HostileInputs, TheSweepsRemoveOnlyWhatKilledRunsLeft) {
  testsupport::TempDir dir;
  const std::string dead = std::to_string(dead_pid()), alive = std::to_string(::getpid());
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  for (const std::string& f : std::vector<std::string>{".a.dat.json.tmp-" + dead + "-0", ".batch.csv.tmp." + dead, ".x.part" + dead,
                               ".y.dat.part-" + dead + "-" + host, ".keep", ".z.dat.part-" + alive + "-" + host,
                               ".w.dat.part-" + dead + "-otherhost", ".tmp-notes", "a.dat"})
    dir.write(f, "x");
  fs::create_directories(dir.path() / ".dir.tmp.1");
  EXPECT_EQ(remove_stale_parts(dir.path()), 2);
  EXPECT_EQ(remove_temporaries(dir.path(), "batch."), 1);
  EXPECT_EQ(remove_temporaries(dir.path()), 1);
  EXPECT_EQ(dir.files(), (std::vector<std::string>{".keep", ".tmp-notes", ".w.dat.part-" + dead + "-otherhost",
                                                   ".z.dat.part-" + alive + "-" + host, "a.dat"}));
  EXPECT_TRUE(fs::is_directory(dir.path() / ".dir.tmp.1"));
  EXPECT_EQ(part_suffix(), ".part-" + alive + "-" + host);
}

}  // namespace
