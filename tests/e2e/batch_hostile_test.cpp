// molvane-batch under hostile input, races and faults, with the stand-in
// for molvane: special and huge files as manifests and shard tables,
// formulas in names, working folders outside the output folder, a folder
// that cannot be made, two batches in one folder, a stale lock, warnings,
// and the temporaries a killed fit or batch leaves.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "batch/manifest.h"
#include "batch_support/batch_tables.h"
#include "e2e/batch_run.h"
#include "support/run_program.h"

namespace fs = std::filesystem;
using batchtest::lines_of;
using nlohmann::json;

namespace {

class BatchHostile : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  void SetUp() override {
    for (const char* n : {"a", "b", "c", "d"}) dir.write(std::string("data/") + n + ".dat", "spectrum");
    dir.write("good.par", "fake_molvane\nline NAA 10 1\nsummary\n");
  }
  batchtest::Result batch(std::vector<std::string> args, batchtest::RunOptions o = {},
                          const fs::path& cwd = {}) const {
    args.insert(args.begin(), {"--molvane", FAKE_MOLVANE_EXE});
    return batchtest::run(args, cwd.empty() ? dir.path() : cwd, std::move(o));
  }
  // Every hidden temporary below the folder.
  std::vector<std::string> leftovers(const std::string& rel) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir.path() / rel, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string f = it->path().filename().string();
      if (f[0] == '.' && (f.find(".tmp") != std::string::npos || f.find(".part") != std::string::npos))
        out.push_back(it->path().string());
    }
    return out;
  }
};

// Inputs that are no regular file, or larger than any manifest or shard
// table, end the run at once with status 2 and a message: no hang, no
// memory without end.
TEST_F(BatchHostile, SpecialAndHugeFilesAreRefusedAtOnce) {
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0644), 0);
  const fs::path huge = dir.path() / "huge.csv";
  { std::ofstream(huge) << "data_file,control_file\n"; }
  fs::resize_file(huge, (std::uintmax_t{64} << 20) + 1);  // sparse: costs no disk
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"-o", "out", "/dev/zero"}, "cannot read manifest /dev/zero: it is a character device, not a regular file"},
      {{"-o", "out", "fifo"}, "cannot read manifest fifo: it is a FIFO, not a regular file"},
      {{"-o", "out", "huge.csv"}, "more than the 67108864 this kind of file may have"},
      {{"merge", "-o", "out", "/dev/zero"}, "cannot read /dev/zero: it is a character device, not a regular file"},
      {{"merge", "-o", "out", "fifo"}, "cannot read fifo: it is a FIFO, not a regular file"},
  };
  for (const Case& c : cases) {
    batchtest::RunOptions o;
    o.timeout_s = 20;
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = batchtest::run(c.args, dir.path(), o);
    EXPECT_EQ(r.status, 2) << c.args.back() << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 10.0);
  }
}

// Names from the manifest and line names from the fits reach batch.csv with
// a leading quote when a spreadsheet would run them; batch.json keeps them.
TEST_F(BatchHostile, FormulasInNamesAreQuotedInTheTable) {
  dir.write("f.par", "fake_molvane\nline =1+2 10 1\nline @SUM(1+1) 5 1\nsummary\n");
  dir.write("m.csv",
            "data_file,control_file,name\n"
            "data/a.dat,f.par,=1+2\n"
            "data/b.dat,f.par,@cmd\n"
            "data/c.dat,f.par,+SUM(1;2)\n"
            "data/d.dat,f.par,-2+3\n");
  const auto r = batch({"-q", "-o", "out", "m.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto t = batchtest::csv_rows(dir.read("out/batch.csv"));
  ASSERT_EQ(t.size(), 5u);
  const std::vector<std::string> names = {"=1+2", "@cmd", "+SUM(1;2)", "-2+3"};
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(t[1 + i][0], "'" + names[i]);
  EXPECT_EQ(t[0][8], "'=1+2_area");
  EXPECT_EQ(t[0][18], "'@SUM(1+1)_area");
  EXPECT_EQ(t[1][8], "10");  // the figures stay numbers
  const json j = json::parse(dir.read("out/batch.json"));
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(j["fits"][i]["name"], names[i]);
}

// A working folder the manifest names must lie inside the output folder;
// anything else is that row's invalid ending, and nothing is made outside.
TEST_F(BatchHostile, WorkingFoldersOutsideTheOutputFolderAreInvalidRows) {
  fs::create_directories(dir.path() / "out");
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "out/link");
  dir.write("m.csv",
            "data_file,control_file,name,output_folder\n"
            "data/a.dat,good.par,inside,own/a\n"
            "data/a.dat,good.par,up,../escaped\n"
            "data/a.dat,good.par,deep,../../../escaped\n"
            "data/a.dat,good.par,absolute," + (dir.path() / "abs").string() + "\n"
            "data/a.dat,good.par,linked,link/x\n"
            "data/a.dat,good.par,itself,.\n"
            "data/a.dat,good.par,imports,imports/x\n");
  const auto r = batch({"-q", "-o", "out", "m.csv"});
  EXPECT_EQ(r.status, 1) << r.err;
  const auto t = batchtest::csv_rows(dir.read("out/batch.csv"));
  ASSERT_EQ(t.size(), 8u);
  EXPECT_EQ(t[1][1], "fitted");
  EXPECT_TRUE(dir.exists("out/own/a/a.dat.json"));
  const std::map<std::string, std::string> why = {{"up", "lies outside the output folder"},
                                                  {"deep", "lies outside the output folder"},
                                                  {"absolute", "lies outside the output folder"},
                                                  {"linked", "lies outside the output folder"},
                                                  {"itself", "is the output folder itself"},
                                                  {"imports", "lies in the output folder's imports folder"}};
  for (std::size_t i = 2; i < t.size(); ++i) {
    EXPECT_EQ(t[i][1], "invalid") << t[i][0];
    EXPECT_NE(t[i][2].find(why.at(t[i][0])), std::string::npos) << t[i][0] << ": " << t[i][2];
  }
  EXPECT_FALSE(fs::exists(dir.path() / "escaped"));
  EXPECT_FALSE(fs::exists(dir.path() / "abs"));
  EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));
}

// A row whose working folder cannot be made fails alone; the batch goes on.
TEST_F(BatchHostile, ARowWhoseFolderCannotBeMadeFailsAlone) {
  dir.write("out/blocker", "a file where a folder should be\n");
  dir.write("m.csv",
            "data_file,control_file,name,output_folder\n"
            "data/a.dat,good.par,a,blocker/a\n"
            "data/b.dat,good.par,b,\n");
  const auto r = batch({"-q", "-o", "out", "m.csv"});
  EXPECT_EQ(r.status, 1) << r.err;
  const auto t = batchtest::csv_rows(dir.read("out/batch.csv"));
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[1][1], "failed");
  EXPECT_NE(t[1][2].find("cannot make the working folder"), std::string::npos) << t[1][2];
  EXPECT_EQ(t[2][1], "fitted");
}

// A second batch into a folder in use ends with status 2 and names the
// holder; the lock goes with the batch that held it, and a lock left by a
// dead batch is taken over with a note.
TEST_F(BatchHostile, OneBatchAtATimePerOutputFolder) {
  dir.write("slow.par", "fake_molvane\nsleep 1.5\nline NAA 10 1\nsummary\n");
  fs::create_directories(dir.path() / "first");
  batchtest::Result first;
  std::thread t([&] { first = batch({"-q", "-o", "../out", "-c", "../slow.par", "../data/a.dat"}, {}, dir.path() / "first"); });
  const fs::path lock = dir.path() / "out/.batch.lock";
  for (int i = 0; i < 400 && !fs::exists(lock); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(lock));
  const auto second = batch({"-q", "-o", "out", "-c", "good.par", "data/b.dat"});
  t.join();
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(second.status, 2);
  EXPECT_NE(second.err.find("the output folder " + (dir.path() / "out").string() +
                            " is in use by another molvane-batch (pid "),
            std::string::npos)
      << second.err;
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_EQ(batchtest::csv_rows(dir.read("out/batch.csv"))[1][0], "a");

  // A lock file of a batch killed with -9: its pid runs no more.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  dir.write("out/.batch.lock", std::to_string(dead) + "\n");
  const auto third = batch({"-q", "-o", "out", "-c", "good.par", "data/b.dat"});
  EXPECT_EQ(third.status, 0) << third.err;
  EXPECT_NE(third.err.find("note: took over the lock file " + lock.string() + " of pid " + std::to_string(dead) +
                           ", which is no longer running"),
            std::string::npos)
      << third.err;
}

// Two batches started together into one folder: each ends clean or with
// the lock message, and every fit's results are those of the control file
// its record names.
TEST_F(BatchHostile, ConcurrentBatchesNeverMislabelAResult) {
  dir.write("A.par", "fake_molvane\nsleep 0.05\nline NAA 1 0.1\nsummary\n");
  dir.write("B.par", "fake_molvane\nsleep 0.05\nline NAA 2 0.1\nsummary\n");
  fs::create_directories(dir.path() / "runA");
  fs::create_directories(dir.path() / "runB");
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    batchtest::Result ra, rb;
    const std::vector<std::string> data = {"../data/a.dat", "../data/b.dat", "../data/c.dat", "../data/d.dat"};
    auto args = [&](const char* control) {
      std::vector<std::string> a = {"-q", "-j", "2", "-o", "../out", "-c", control};
      a.insert(a.end(), data.begin(), data.end());
      return a;
    };
    std::thread ta([&] { ra = batch(args("../A.par"), {}, dir.path() / "runA"); });
    std::thread tb([&] { rb = batch(args("../B.par"), {}, dir.path() / "runB"); });
    ta.join();
    tb.join();
    int clean = 0;
    for (const auto* r : {&ra, &rb}) {
      if (r->status == 0) ++clean;
      else EXPECT_EQ(r->status, 2) << r->err;
      if (r->status == 2) {
        EXPECT_NE(r->err.find("is in use by another molvane-batch"), std::string::npos) << r->err;
      }
    }
    EXPECT_GE(clean, 1);
    for (const char* n : {"a", "b", "c", "d"}) {
      const fs::path work = dir.path() / "out/fits" / n;
      const json record = json::parse(testsupport::read_file(work / "batch-fit.json"));
      const json summary = json::parse(testsupport::read_file(work / (std::string(n) + ".dat.json")));
      const double area = summary["lines"][0]["parameters"]["area"]["value"];
      const std::string control = record["control_file"];
      EXPECT_EQ(area, control.substr(control.size() - 5) == "A.par" ? 1.0 : 2.0) << n << " " << control;
    }
  }
}

// A fit that warned ends as fitted_with_warnings, with its first warning as
// the reason and every warning in the table; the batch still succeeds.
TEST_F(BatchHostile, WarningsMakeTheEndingAndReachTheTable) {
  dir.write("w.par",
            "fake_molvane\nwarning data file a.dat holds 3 bytes\nwarning line 2 lies outside the spectrum\n"
            "line NAA 10 1\nsummary\n");
  const auto r = batch({"-q", "-o", "out", "-c", "w.par", "data/a.dat"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("1 of 1 fits have warnings"), std::string::npos) << r.err;
  const auto t = batchtest::csv_rows(dir.read("out/batch.csv"));
  EXPECT_EQ(t[1][1], "fitted_with_warnings");
  EXPECT_EQ(t[1][2], "data file a.dat holds 3 bytes");
  EXPECT_EQ(t[1][3], "2");
  EXPECT_EQ(t[1][4], "data file a.dat holds 3 bytes | line 2 lies outside the spectrum");
  const json j = json::parse(dir.read("out/batch.json"));
  EXPECT_EQ(j["fits"][0]["warnings"], json({"data file a.dat holds 3 bytes", "line 2 lies outside the spectrum"}));
  EXPECT_EQ(j["table"]["file"], "batch.csv");
  // Resumed, the fit keeps its ending.
  const auto again = batch({"-q", "-o", "out", "-c", "w.par", "data/a.dat"});
  EXPECT_EQ(batchtest::csv_rows(dir.read("out/batch.csv"))[1][1], "fitted_with_warnings");
}

// A batch ended by SIGTERM leaves no temporary of its fits behind, and the
// next run removes what a kill -9 left (fit, table and import temporaries).
TEST_F(BatchHostile, TemporariesGoWithASignalAndWithTheNextRun) {
  dir.write("t.par", "fake_molvane\ntemporary a.dat.json\nsleep 20\nsummary\n");
  batchtest::RunOptions o;
  o.signal = SIGTERM;
  o.signal_after_s = 0.7;
  const auto r = batch({"-q", "-o", "out", "-c", "t.par", "data/a.dat", "data/b.dat"}, o);
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_EQ(leftovers("out"), std::vector<std::string>{});

  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const std::string d = std::to_string(dead);
  dir.write("out/.batch.csv.tmp." + d, "half a table");
  dir.write("out/fits/a/.a.dat.json.tmp-" + d + "-3", "half a summary");
  const auto again = batch({"-q", "-o", "out", "-c", "good.par", "data/a.dat", "data/b.dat"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(leftovers("out"), std::vector<std::string>{});
}

}  // namespace
