// End-to-end tests of molvane-batch with a stand-in for molvane that ends
// as its control file says: every ending of a fit is recorded and the batch
// goes on, bad manifest rows are named, fits never share files, long and
// shell-hostile paths work, resume, interrupt, shards and their merge.
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <tuple>

#include <nlohmann/json.hpp>

#include "batch/manifest.h"
#include "batch_support/process_state.h"
#include "batch_support/batch_tables.h"
#include "e2e/batch_run.h"
#include "support/run_program.h"

namespace fs = std::filesystem;
using batchtest::lines_of;

namespace {

const char* const good_control = "fake_molvane\nline NAA 10 1\nline Cr 5 0.5\nsummary\n";

// Gives each test its own folder with seven data files and one control file per kind of ending.
// The data files hold just a word, as the endings tested here come from the control files. Column
// numbers passed to column() count from 0.
class BatchCli : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  void SetUp() override {
    for (const char* n : {"a", "b", "c", "d", "e", "f", "g"}) dir.write(std::string("data/") + n + ".dat", "spectrum");
    dir.write("good.par", good_control);
    dir.write("crash.par", "fake_molvane\nprint fitting\ncrash\n");
    // The pid file is given by its full path because a fit runs in its own working folder, not in
    // dir. The 30 s sleep far outlasts the 1 s limit of the test that uses it.
    dir.write("hang.par", "fake_molvane\ngrandchild " + (dir.path() / "grandchild.pid").string() + "\nsleep 30\n");
    dir.write("exit1.par", "fake_molvane\nprint ERROR in filename './x', can't open !\nexit 1\n");
    dir.write("notfit.par", "version_3\n");
    dir.write("stopped.par", "fake_molvane\nstatus stopped\nsummary\n");
    // A folder under a control file's name: it exists, so a check for existence alone would let it
    // through.
    fs::create_directories(dir.path() / "folder.par");
  }
  batchtest::Result batch(std::vector<std::string> args, batchtest::RunOptions o = {}) {
    args.insert(args.begin(), {"--molvane", FAKE_MOLVANE_EXE});
    return batchtest::run(args, dir.path(), std::move(o));
  }
  std::string csv(const std::string& out = "out") const { return dir.read(out + "/batch.csv"); }
  // Column `col` of each data row.
  std::vector<std::string> column(const std::string& table, std::size_t col) const {
    std::vector<std::string> out;
    const auto rows = lines_of(table);
    // Starts at 1 to leave out the header row.
    for (std::size_t i = 1; i < rows.size(); ++i) {
      const std::vector<std::string> f = batchtest::csv_fields(rows[i]);
      // A row too short for the column gives an empty string rather than being dropped, so index i
      // of the result stays data row i of the table.
      out.push_back(col < f.size() ? f[col] : "");
    }
    return out;
  }
};

TEST_F(BatchCli, EveryEndingIsRecordedAndBadRowsNeverStopTheOthers) {
  dir.write("m.csv",
            "data_folder,data_file,control_file,name\n"
            "data,a.dat,good.par,a\n"
            "data,b.dat,good.par,b\n"
            "data,c.dat,crash.par,c\n"
            "data,d.dat,hang.par,d\n"
            "data,e.dat,exit1.par,e\n"
            "data,f.dat,notfit.par,f\n"
            "data,g.dat,stopped.par,g\n"
            "data,missing.dat,good.par,h\n"
            "data,g.dat,good.par,a\n"
            "data,\"g.dat,good.par,i\n"
            "data,g.dat,folder.par,j\n");
  // The 1 s limit cuts off hang.par, and four fits at once let the other rows proceed while it
  // hangs.
  const auto r = batch({"-o", "out", "-j", "4", "--timeout", "1", "m.csv"});
  EXPECT_EQ(r.status, 1) << r.err;
  for (const std::string& m :
       {"manifest line 9: data file " + (dir.path() / "data/missing.dat").string() + " not found",
        std::string("manifest line 10: duplicate name a (first on line 2)"),
        std::string("manifest line 11: malformed CSV line: unterminated quote"),
        "manifest line 12: cannot read control file " + (dir.path() / "folder.par").string() + ": is a folder",
        std::string("molvane-batch: 9 of 11 fits failed:")})
    EXPECT_NE(r.err.find(m), std::string::npos) << m << "\n" << r.err;
  const std::string table = csv();
  // Rows keep the manifest's order, whichever fit ends first. The malformed row has no readable
  // name and is called line_11 after its place in the manifest, while the duplicate a keeps its
  // name.
  EXPECT_EQ(column(table, 0), (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h", "a", "line_11", "j"}));
  EXPECT_EQ(column(table, 1), (std::vector<std::string>{"fitted", "fitted", "crashed", "timeout", "failed",
                                                         "not_fitted", "not_fitted", "invalid", "invalid",
                                                         "invalid", "invalid"}));
  const auto reasons = column(table, 2);
  EXPECT_EQ(reasons[0], "");
  EXPECT_EQ(reasons[2], "molvane ended by signal 11 (Segmentation fault)");
  // Only the start of the reason is compared; what follows the time limit is left open.
  EXPECT_EQ(reasons[3].rfind("no result after 1 s", 0), 0u) << reasons[3];
  EXPECT_EQ(reasons[4], "molvane ended with status 1: ERROR in filename './x', can't open !");
  EXPECT_NE(reasons[5].find("not fitted due to errors in fit control file"), std::string::npos) << reasons[5];
  // Figures of the fitted rows, from their summaries.
  EXPECT_EQ(lines_of(table)[0].rfind(
                "name,status,reason,warning_count,warnings,fit_quality,chi_square,snr,NAA_area,NAA_area_bound,", 0),
            0u);
  // The header checked above puts NAA_area at column 8 and its bound at column 9. The control
  // file's "line NAA 10 1" gives 10 and 1 there, and "line Cr 5 0.5" gives the 5 at column 18.
  EXPECT_EQ(column(table, 8)[0], "10");
  EXPECT_EQ(column(table, 9)[1], "1");
  EXPECT_EQ(column(table, 18)[0], "5");
  // Each fit had its own working folder: compact.par was written by that fit alone.
  for (const char* n : {"a", "b"})
    EXPECT_EQ(dir.read(std::string("out/fits/") + n + "/compact.par"), std::string("rewritten by ") + n + ".dat\n");
  EXPECT_NE(dir.read("out/fits/c/molvane.log").find("fitting"), std::string::npos);
  // The timed-out fit's own child went with it.
  const pid_t g = static_cast<pid_t>(std::stol(dir.read("grandchild.pid")));
  // Waits up to 100 times 10 ms, about a second, since a killed process may take a moment to
  // disappear. Without the wait the check below could fail on a busy machine.
  for (int i = 0; i < 100 && batchtest::alive(g); ++i) usleep(10000);
  EXPECT_FALSE(batchtest::alive(g));
  const auto j = nlohmann::json::parse(dir.read("out/batch.json"));
  EXPECT_EQ(j["jobs_total"], 11);
  EXPECT_EQ(j["fits"].size(), 11u);
  EXPECT_EQ(j["fits"][0]["summary"]["lines"][0]["name"], "NAA");
  // Index 2 is row c, the crashed fit: the record of a failed fit still points to its log.
  EXPECT_EQ(j["fits"][2]["log"], (dir.path() / "out/fits/c/molvane.log").string());
}

TEST_F(BatchCli, LongPathsAndShellHostileNamesAreFitted) {
  // The folders and the 154-byte file name make a relative path of 301 bytes, while each single
  // name stays below the usual 255-byte limit of Linux file systems.
  const std::string deep = "data/" + std::string(70, 'x') + "/" + std::string(70, 'y');
  const std::string file = std::string(120, 'z') + " $(touch pwned);`touch pwned2`.dat";
  dir.write(deep + "/" + file, "spectrum");
  dir.write(deep + "/fit with 'quotes' & $HOME.par", good_control);
  // The names with blanks and shell characters are quoted as CSV fields; the row's name holds a
  // semicolon, which must not act as a separator or a command.
  dir.write("m.csv", "data_folder,data_file,control_file,name\n" + deep + ",\"" + file + "\",\"" + deep +
                         "/fit with 'quotes' & $HOME.par\",\"odd name; rm -rf x\"\n");
  const auto r = batch({"-o", "out/" + std::string(100, 'o'), "-q", "m.csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string table = csv("out/" + std::string(100, 'o'));
  EXPECT_EQ(column(table, 0)[0], "odd name; rm -rf x");
  EXPECT_EQ(column(table, 1)[0], "fitted");
  EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
  // A command started from a fit's working folder would leave its file there, so the whole tree is
  // searched. Only names that begin with pwned count: the data file has the word inside its name
  // but begins with z.
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().rfind("pwned", 0), std::string::npos) << e.path();
}

// File names are bytes: a Latin-1 name is no valid UTF-8, and the fit record
// and batch.json must still be written (the byte shown as U+FFFD there).
TEST_F(BatchCli, ANameThatIsNotUtf8IsFittedAndRecorded) {
  dir.write("data/caf\xe9.dat", "spectrum");
  const auto r = batch({"-o", "out", "-q", "-c", "good.par", "data/caf\xe9.dat"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(column(csv(), 1), std::vector<std::string>{"fitted"});
  // The last argument turns exceptions off, so invalid JSON comes back as a discarded value and
  // the assertion below reports it.
  const auto j = nlohmann::json::parse(dir.read("out/batch.json"), nullptr, false);
  ASSERT_FALSE(j.is_discarded());
  // The three bytes are U+FFFD in UTF-8, standing where the single byte E9 was.
  EXPECT_NE(j.dump().find("caf\xef\xbf\xbd"), std::string::npos) << j.dump();
  // The recorded name no longer has the original byte, yet a second run must still recognise the
  // fit as done.
  EXPECT_NE(batch({"-o", "out", "-c", "good.par", "data/caf\xe9.dat"}).err.find("1 up to date"),
            std::string::npos);
}

TEST_F(BatchCli, TheSummaryOfABinDataFileIsFoundWithoutItsExtension) {
  dir.write("data/v.bin", "spectrum");
  const auto r = batch({"-o", "out", "-c", "good.par", "data/v.bin"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The summary of v.bin is v.json, while that of a.dat is a.dat.json (see the resume test). The
  // second run below checks that resume finds the shorter name too.
  EXPECT_TRUE(dir.exists("out/fits/v/v.json"));
  EXPECT_EQ(column(csv(), 1), std::vector<std::string>{"fitted"});
  EXPECT_NE(batch({"-o", "out", "-c", "good.par", "data/v.bin"}).err.find("1 up to date"), std::string::npos);
}

TEST_F(BatchCli, NoReportReachesTheFits) {
  // The offset 13 skips "fake_molvane" and its newline, so the header line is not repeated after
  // the added command.
  dir.write("env.par", std::string("fake_molvane\nprintenv MOLVANE_NO_REPORT\n") + (good_control + 13));
  ASSERT_EQ(batch({"-o", "out", "-q", "-c", "env.par", "data/a.dat"}).status, 0);
  // The newline right after the equals sign matters: without it the search would also match a
  // value of 1.
  EXPECT_NE(dir.read("out/fits/a/molvane.log").find("MOLVANE_NO_REPORT=\n"), std::string::npos);
  // --force makes the same data file be fitted again, so the log read next belongs to this run.
  ASSERT_EQ(batch({"-o", "out", "-q", "--force", "--no-report", "-c", "env.par", "data/a.dat"}).status, 0);
  EXPECT_NE(dir.read("out/fits/a/molvane.log").find("MOLVANE_NO_REPORT=1\n"), std::string::npos);
}

TEST_F(BatchCli, ResumeSkipsUpToDateFitsAndRefitsWhatChanged) {
  const auto first = batch({"-o", "out", "-c", "good.par", "data/a.dat", "data/b.dat", "data/c.dat"});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string table = csv();
  // Modification time of a fit's summary file: unchanged means the fit was skipped, changed means
  // it ran again.
  const auto stamp = [&](const char* n) {
    return fs::last_write_time(dir.path() / "out/fits" / n / (std::string(n) + ".dat.json"));
  };
  const auto a0 = stamp("a"), b0 = stamp("b");
  const auto again = batch({"-o", "out", "-c", "good.par", "data/a.dat", "data/b.dat", "data/c.dat"});
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.err.find("3/3 done, 0 failed, 3 up to date"), std::string::npos) << again.err;
  EXPECT_EQ(csv(), table);
  EXPECT_EQ(stamp("a"), a0);
  // Resume goes by content: a data file touched but unchanged stays fitted;
  // new bytes under an older modification time (cp -p, rsync -t, tar x)
  // are fitted again, and so is a changed control file.
  fs::last_write_time(dir.path() / "data/b.dat", b0 + std::chrono::seconds(2));
  const auto touched = batch({"-o", "out", "-c", "good.par", "data/a.dat", "data/b.dat", "data/c.dat"});
  EXPECT_NE(touched.err.find("3/3 done, 0 failed, 3 up to date"), std::string::npos) << touched.err;
  const auto old_time = fs::last_write_time(dir.path() / "data/b.dat");
  // One added blank changes the content; the time is then set a year back, older than the summary,
  // so only a comparison of content can notice the change. One of three fits runs again and 2 stay
  // up to date.
  dir.write("data/b.dat", dir.read("data/b.dat") + " ");
  fs::last_write_time(dir.path() / "data/b.dat", old_time - std::chrono::hours(24 * 365));
  const auto third = batch({"-o", "out", "-c", "good.par", "data/a.dat", "data/b.dat", "data/c.dat"});
  EXPECT_EQ(third.status, 0);
  EXPECT_NE(third.err.find("3/3 done, 0 failed, 2 up to date"), std::string::npos) << third.err;
  EXPECT_EQ(stamp("a"), a0);
  EXPECT_NE(stamp("b"), b0);
  EXPECT_EQ(csv(), table);
  // --force fits all of them again.
  const auto forced = batch({"-o", "out", "--force", "-c", "good.par", "data/a.dat", "data/b.dat", "data/c.dat"});
  EXPECT_EQ(forced.err.find("up to date"), std::string::npos) << forced.err;
  EXPECT_NE(stamp("a"), a0);
}

TEST_F(BatchCli, AnInterruptedBatchIsFinishedByTheSameCommand) {
  // Each fit takes at least a second and two run at once, so the signal at 1.5 s falls within the
  // second pair.
  dir.write("slow.par", std::string("fake_molvane\nsleep 1\n") + good_control + "\n");
  const std::vector<std::string> args = {"-o", "out", "-j", "2", "-c", "slow.par", "data/a.dat", "data/b.dat",
                                         "data/c.dat", "data/d.dat", "data/e.dat", "data/f.dat"};
  batchtest::RunOptions o;
  o.signal = SIGINT;
  o.signal_after_s = 1.5;  // the first two have fitted, two more are running
  const auto cut = batch(args, o);
  // 130 is 128 plus 2, the number of SIGINT, as shells report a process ended by that signal.
  EXPECT_EQ(cut.status, 130) << cut.err;
  EXPECT_NE(cut.err.find("interrupted; run the same command again"), std::string::npos) << cut.err;
  // Normally two have fitted; a slow machine may have fitted fewer. Every
  // other fit is recorded as interrupted, none as failed.
  const auto statuses = column(csv(), 1);
  const auto fitted = std::count(statuses.begin(), statuses.end(), "fitted");
  EXPECT_GE(std::count(statuses.begin(), statuses.end(), "interrupted"), 2) << csv();
  // The two counts must add up to all six rows, so a fit cut short cannot appear as failed or be
  // left out.
  EXPECT_EQ(fitted + std::count(statuses.begin(), statuses.end(), "interrupted"), 6) << csv();
  const auto rest = batch(args);
  EXPECT_EQ(rest.status, 0) << rest.err;
  // The "up to date" part is expected only if something had fitted before the signal; with none
  // the message ends after the failures.
  EXPECT_NE(rest.err.find("6/6 done, 0 failed" + (fitted ? ", " + std::to_string(fitted) + " up to date" : "")),
            std::string::npos)
      << rest.err;
  EXPECT_EQ(column(csv(), 1), std::vector<std::string>(6, "fitted"));
}

TEST_F(BatchCli, UsageAndOutputProblemsStopWithAMessage) {
  dir.write("m.csv", "data_file,control_file\ndata/a.dat,good.par\n");
  // A plain file, so that file/sub cannot be made as a folder.
  dir.write("file", "x");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"-o", "file/sub", "m.csv"}, "molvane-batch: cannot make the output folder " + (dir.path() / "file/sub").string()},
      {{"-o", "out"}, "molvane-batch: no manifest given"},
      {{"-o", "out", "-j", "0", "m.csv"}, "-j wants a number of fits from 1 to 4096: '0'"},
      {{"-o", "out", "--shard", "3/3", "m.csv"}, "--shard wants K/N with 0 <= K < N: '3/3'"},
      {{"-o", "out", "--shard", "2", "m.csv"}, "--shard 2 takes K from SLURM_ARRAY_TASK_ID, which is not set"},
      {{"-o", "out", "--bogus", "m.csv"}, "unknown option --bogus"},
      {{"-o", "out", "none.csv"}, "cannot read manifest none.csv"},
      {{"-o", "out", "-c", "good.par"}, "-c good.par needs data files"},
  };
  for (const Case& c : cases) {
    const auto r = batch(c.args);
    // Status 2 marks a run that could not start, as opposed to 1, which means that the batch ran
    // and some fits failed.
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\n" << r.err;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "out/batch.csv"));
  const auto version = batch({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("molvane-batch ", 0), 0u) << version.out;
  const auto help = batch({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: molvane-batch"), std::string::npos);
}

TEST_F(BatchCli, ShardsMergeIntoTheTableOfASingleRun) {
  std::string m = "data_folder,data_file,control_file\n";
  for (const char* n : {"a", "b", "c", "d", "e", "f", "g"}) m += std::string("data,") + n + ".dat,good.par\n";
  // The seven good rows and the two from here on make 9 fits, of which these two fail.
  m += "data,nothere.dat,good.par\n";
  m += "data,c.dat,crash.par,extra\n";
  dir.write("m.csv", m);
  const auto whole = batch({"-o", "full", "-q", "m.csv"});
  EXPECT_EQ(whole.status, 1);
  for (int k = 0; k < 3; ++k) {
    batchtest::RunOptions o;
    std::vector<std::string> args = {"-o", "sliced", "-q", "--shard", std::to_string(k) + "/3", "m.csv"};
    if (k == 2) {  // the slice from a Slurm array task (array 5-7)
      // Task 7 of an array that starts at 5 is slice 7 - 5 = 2. args[4] is the value after --shard
      // and becomes the bare count 3, so the run must write the same batch-shard-2-of-3 table as
      // "2/3" would.
      o.env = {{"SLURM_ARRAY_TASK_ID", "7"}, {"SLURM_ARRAY_TASK_MIN", "5"}};
      args[4] = "3";
    }
    // The status is not compared, since a slice may hold one of the failing rows; what counts is
    // that its table was written.
    batch(args, o);
    ASSERT_TRUE(dir.exists("sliced/batch-shard-" + std::to_string(k) + "-of-3.csv")) << k;
  }
  EXPECT_FALSE(dir.exists("sliced/batch.csv"));
  // Without shard 1 the merge refuses.
  fs::create_directories(dir.path() / "partial");
  for (int k : {0, 2})
    fs::copy_file(dir.path() / ("sliced/batch-shard-" + std::to_string(k) + "-of-3.json"),
                  dir.path() / ("partial/batch-shard-" + std::to_string(k) + "-of-3.json"));
  const auto refused = batchtest::run({"merge", "partial"}, dir.path());
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("shards missing of 3: 1"), std::string::npos) << refused.err;
  EXPECT_FALSE(dir.exists("partial/batch.csv"));
  // A slice of the same manifest cut in two instead of three, for the refusal to mix batches
  // below.
  batch({"-o", "other", "-q", "--shard", "0/2", "m.csv"});
  const std::string s0 = "sliced/batch-shard-0-of-3.json", s1 = "sliced/batch-shard-1-of-3.json";
  // Shard tables with a count or index that --shard never writes (a huge
  // count once made the merge list two billion missing slices).
  for (const auto& [file, index, count] : {std::tuple{"forged/huge.json", 0LL, 2000000000LL},
                                           std::tuple{"forged/beyond.json", 3LL, 3LL},
                                           std::tuple{"forged/wide.json", 0LL, 1LL << 40}}) {
    // Starts from a real shard table and replaces just its shard entry, so the index and count are
    // the only reason to refuse it. An index of 3 with a count of 3 is one past the end, and 1 <<
    // 40 would become 0 if cut to 32 bits.
    auto j = nlohmann::json::parse(dir.read(s0));
    j["shard"] = {{"index", index}, {"count", count}};
    dir.write(file, j.dump());
  }
  const struct {
    std::vector<std::string> args;
    std::string message;
  } refusals[] = {
      {{"merge", s0, s0, s1}, "shard 0/3 given twice"},
      {{"merge", s0, s1, "other/batch-shard-0-of-2.json"}, "belongs to another batch (2 shards of 9 fits, not 3 of 9)"},
      {{"merge", "full/batch.json"}, "is not a shard's table"},
      {{"merge", "forged/huge.json"}, "is not a shard's table"},
      {{"merge", "forged/beyond.json"}, "is not a shard's table"},
      {{"merge", "forged/wide.json"}, "is not a shard's table"},
      {{"merge", "data"}, "no batch-shard-*.json in data"},
  };
  for (const auto& c : refusals) {
    const auto r = batchtest::run(c.args, dir.path());
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\n" << r.err;
  }
  const auto merged = batchtest::run({"merge", "-o", "merged", "sliced"}, dir.path());
  EXPECT_EQ(merged.status, 1) << merged.err;
  EXPECT_NE(merged.err.find("molvane-batch: 2 of 9 fits failed:"), std::string::npos) << merged.err;
  // Two empty tables would compare equal and hide a failure, so the reference must have content
  // first.
  ASSERT_FALSE(csv("full").empty());
  // The whole text must match, including row order and the failed rows, although the fits ran in
  // different output folders.
  EXPECT_EQ(csv("merged"), csv("full"));
}

}  // namespace

namespace {

// Runs molvane-batch on a pseudo-terminal and returns what it drew there.
std::string run_on_terminal(const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<std::string> argv_s = {MOLVANE_BATCH_EXE};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // execv wants writable char pointers ending in a null one. They point into argv_s, which must
  // not grow after this loop, or its strings could move.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  int master = -1;
  winsize ws{};
  // The width of 100 columns is what the limit of 99 in the test below rests on.
  ws.ws_col = 100;
  ws.ws_row = 24;
  // The child has the terminal as its standard input, output and error, so the text read from
  // master mixes both output streams.
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    // Only the child changes folder. It leaves by _exit so that it does not run the test program's
    // exit handlers or flush its copied buffers.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::string out;
  char buf[4096];
  // Reads to the end before waiting for the child: in the other order a child that filled the
  // terminal's buffer would block, and waitpid would never return.
  while (true) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has closed the terminal
    out.append(buf, static_cast<std::size_t>(n));
  }
  int st = 0;
  waitpid(pid, &st, 0);
  close(master);
  return out;
}

TEST_F(BatchCli, OnATerminalTheProgressIsABarRedrawnInPlace) {
  // One fit at a time, each of 0.3 s, lets the bar pass through 1/3 before it reaches 3/3.
  dir.write("slow.par", std::string("fake_molvane\nsleep 0.3\n") + (good_control + 13));
  const std::string screen = run_on_terminal(
      {"--molvane", FAKE_MOLVANE_EXE, "-o", "out", "-j", "1", "-c", "slow.par", "data/a.dat", "data/b.dat",
       "data/c.dat"},
      dir.path());
  // Each redraw returns to the line start and clears it; the last shows all done.
  EXPECT_NE(screen.find("\r\033[K["), std::string::npos) << screen;
  EXPECT_NE(screen.find("] 1/3 done, 0 failed"), std::string::npos) << screen;
  EXPECT_NE(screen.find("] 3/3 done, 0 failed"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("molvane-batch: 1/3 done"), std::string::npos) << "plain lines on a terminal";
  // The sequence searched for is 4 characters long (return, escape, bracket, K), hence the steps
  // of 4. The text from there to the next return or newline is one drawing of the bar; at 100
  // columns it may take 99, so it never wraps, which would spoil redrawing in place.
  for (std::size_t at = 0; (at = screen.find("\r\033[K", at)) != std::string::npos; at += 4) {
    const std::size_t end = screen.find_first_of("\r\n", at + 4);
    EXPECT_LE((end == std::string::npos ? screen.size() : end) - at - 4, 99u) << "a bar wider than the terminal";
  }
  // With -q nothing may be drawn, even on a terminal; --force makes sure that a fit really runs,
  // as a.dat was fitted above.
  EXPECT_EQ(run_on_terminal({"--molvane", FAKE_MOLVANE_EXE, "-o", "out", "-q", "--force", "-c", "slow.par",
                             "data/a.dat"},
                            dir.path()),
            "");
}

}  // namespace
