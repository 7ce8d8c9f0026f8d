// The process pool: exit statuses and signals as they happened, at most N
// children at a time, a time limit that ends the child's whole process
// group, arguments passed verbatim without a shell, and an interrupt.
#include "batch/pool.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>

#include "batch_support/process_state.h"
#include "support/run_program.h"

namespace fs = std::filesystem;
using batch::ChildOutcome;
using Kind = batch::ChildOutcome::Kind;

namespace {

// Drives the process pool with short real programs and compares what it reports with what they
// did. For each job the pool asks prepare for the folder, arguments and log, and hands the ending
// to done; tick lets a test act while children run. Outcomes are kept by job index because
// children may finish in a different order from their start. Further evidence comes from the files
// that the children leave in the temporary folder.
struct Collected {
  std::map<std::size_t, ChildOutcome> outcomes;
};

// Runs one /bin/sh script per job in dir (the tests' own scripts).
bool run_scripts(const fs::path& dir, const std::vector<std::string>& scripts, batch::PoolOptions opt,
                 Collected& got, std::function<void()> tick = {}) {
  batch::PoolCallbacks cb;
  cb.prepare = [&](std::size_t i, batch::ChildSpec& s, std::string&) {
    s.cwd = dir;
    s.argv = {"/bin/sh", "-c", scripts[i]};
    // The jobs share one folder, so each needs a log name of its own.
    s.log = dir / ("log" + std::to_string(i));
    return true;
  };
  cb.done = [&](std::size_t i, const ChildOutcome& o) { got.outcomes[i] = o; };
  cb.tick = std::move(tick);
  return batch::run_pool(scripts.size(), opt, cb);
}

// Also reads the counts written by the worker test. A missing or empty file gives 0, which callers
// must not take for a child's pid.
pid_t read_pid(const fs::path& p) {
  std::ifstream in(p);
  long v = 0;
  in >> v;
  return static_cast<pid_t>(v);
}

TEST(BatchPool, ReportsExitStatusSignalAndLog) {
  testsupport::TempDir dir;
  Collected got;
  // Two workers for three jobs, without a time limit. The last script sends the signal to its own
  // shell, so the pool sees a death by signal and not an exit code.
  ASSERT_TRUE(run_scripts(dir.path(), {"echo out; echo err >&2; exit 0", "exit 3", "kill -SEGV $$"}, {2, 0}, got));
  ASSERT_EQ(got.outcomes.size(), 3u);
  EXPECT_EQ(got.outcomes[0].kind, Kind::exited);
  EXPECT_EQ(got.outcomes[0].code, 0);
  EXPECT_EQ(dir.read("log0"), "out\nerr\n");
  EXPECT_EQ(got.outcomes[1].kind, Kind::exited);
  EXPECT_EQ(got.outcomes[1].code, 3);
  EXPECT_EQ(got.outcomes[2].kind, Kind::signaled);
  EXPECT_EQ(got.outcomes[2].code, SIGSEGV);
}

TEST(BatchPool, NeverRunsMoreThanItsWorkers) {
  testsupport::TempDir dir;
  // Each child notes how many children run beside it.
  const std::string s = "touch run.$$; ls run.* | wc -l > count.$$; sleep 0.2; rm run.$$";
  Collected got;
  // Nine jobs keep three workers supplied. The sleep holds each marker file long enough for
  // neighbours to overlap, and a child removes its marker before it exits, so one already replaced
  // is not counted.
  ASSERT_TRUE(run_scripts(dir.path(), std::vector<std::string>(9, s), {3, 0}, got));
  EXPECT_EQ(got.outcomes.size(), 9u);
  int most = 0;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().rfind("count.", 0) == 0) most = std::max<int>(most, read_pid(e.path()));
  // The upper bound is the rule under test; the lower one shows that children really ran side by
  // side, without demanding that three were caught at once.
  EXPECT_LE(most, 3);
  EXPECT_GE(most, 2);
}

TEST(BatchPool, TimeLimitEndsTheWholeProcessGroup) {
  testsupport::TempDir dir;
  Collected got;
  const auto t0 = std::chrono::steady_clock::now();
  // The shell starts a sleep in the background and waits for it; killing the shell alone would
  // leave that sleep running. The second job shows that the limit of one child does not touch
  // another.
  ASSERT_TRUE(run_scripts(dir.path(), {"sleep 30 & echo $! > grandchild; wait", "exit 0"}, {2, 0.5}, got));
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(s, 10.0);
  EXPECT_EQ(got.outcomes[0].kind, Kind::timed_out);
  EXPECT_GE(got.outcomes[0].seconds, 0.5);
  EXPECT_EQ(got.outcomes[1].kind, Kind::exited);
  const pid_t g = read_pid(dir.path() / "grandchild");
  ASSERT_GT(g, 0);
  // The grandchild is not this process's child and cannot be waited for, so it is polled for up to
  // 100 times 10 ms, about one second.
  for (int i = 0; i < 100 && batchtest::alive(g); ++i) usleep(10000);
  EXPECT_FALSE(batchtest::alive(g)) << "the grandchild outlived the time limit";
}

TEST(BatchPool, ArgumentsReachTheProgramVerbatim) {
  testsupport::TempDir dir;
  const std::string tricky = "a b;touch pwned $(touch pwned2) `touch pwned3` \"q\" '*'";
  batch::PoolCallbacks cb;
  ChildOutcome o;
  cb.prepare = [&](std::size_t, batch::ChildSpec& s, std::string&) {
    s.cwd = dir.path();
    // printf repeats its format for each argument, giving the tricky text, a bar, a star and a
    // bar. A shell in between would expand the star and run the touch commands, whose files the
    // last check would find.
    s.argv = {"/usr/bin/printf", "%s|", tricky, "*"};
    s.log = dir.path() / "log";
    return true;
  };
  cb.done = [&](std::size_t, const ChildOutcome& x) { o = x; };
  ASSERT_TRUE(batch::run_pool(1, {1, 0}, cb));
  EXPECT_EQ(o.kind, Kind::exited);
  EXPECT_EQ(dir.read("log"), tricky + "|*|");
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"log"}));
}

TEST(BatchPool, AJobThatCannotStartIsReportedAndTheOthersRun) {
  testsupport::TempDir dir;
  batch::PoolCallbacks cb;
  std::map<std::size_t, ChildOutcome> got;
  cb.prepare = [&](std::size_t i, batch::ChildSpec& s, std::string& err) {
    // Three of the five jobs fail, each at another stage: job 1 in prepare, job 2 on entering its
    // folder, job 4 on running its program.
    if (i == 1) {
      err = "no folder";
      return false;
    }
    s.cwd = i == 2 ? dir.path() / "missing" : dir.path();
    s.argv = {i == 4 ? (dir.path() / "no-such-program").string() : "/bin/true"};
    s.log = dir.path() / ("log" + std::to_string(i));
    return true;
  };
  cb.done = [&](std::size_t i, const ChildOutcome& x) { got[i] = x; };
  ASSERT_TRUE(batch::run_pool(5, {2, 0}, cb));
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[1].kind, Kind::not_started);
  EXPECT_EQ(got[1].error, "no folder");
  // This failure happens in a child that has already started, so it shows as exit code 127 with
  // the message in the log, unlike job 1, which is not_started.
  EXPECT_EQ(got[2].code, 127);  // the working folder is missing
  EXPECT_NE(dir.read("log2").find("cannot enter the working folder"), std::string::npos);
  EXPECT_EQ(got[4].kind, Kind::exited);
  EXPECT_EQ(got[4].code, 127);
  EXPECT_EQ(dir.read("log4"), "molvane-batch: cannot run the program: No such file or directory\n");
  EXPECT_EQ(got[0].code, 0);
  EXPECT_EQ(got[3].code, 0);
}

TEST(BatchPool, AnInterruptEndsTheRunningChildrenAndStartsNoMore) {
  testsupport::TempDir dir;
  Collected got;
  bool sent = false;
  const auto t0 = std::chrono::steady_clock::now();
  const bool whole = run_scripts(dir.path(), std::vector<std::string>(6, "sleep 30"), {2, 0}, got, [&] {
    if (!sent) {
      sent = true;
      ::kill(::getpid(), SIGTERM);  // blocked while the pool runs: it only sees it
    }
  });
  EXPECT_FALSE(whole);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 10.0);
  // Only the two children running at the signal are reported; the four jobs still waiting get no
  // outcome.
  ASSERT_EQ(got.outcomes.size(), 2u);
  for (const auto& [i, o] : got.outcomes) EXPECT_EQ(o.kind, Kind::interrupted);
}

}  // namespace
