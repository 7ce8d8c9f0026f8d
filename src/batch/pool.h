// A pool of child processes: runs a list of commands, at most `workers` at
// a time, each in its own working folder and process group, with its output
// in a log file and an optional time limit. Programs are started directly
// (fork and exec), never through a shell.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace batch {

struct ChildSpec {
  std::filesystem::path cwd;      // working folder of the child
  std::vector<std::string> argv;  // argv[0]: the program's path
  std::filesystem::path log;      // standard output and error (truncated first)
};

struct ChildOutcome {
  enum class Kind { exited, signaled, timed_out, not_started, interrupted };
  Kind kind = Kind::not_started;
  int code = 0;          // exit status (exited) or signal number (signaled)
  double seconds = 0;    // wall time from start to end
  std::string error;     // not_started: why
};

struct PoolOptions {
  int workers = 1;
  double timeout_s = 0;  // 0: no limit
};

struct PoolCallbacks {
  // Fills the command of job i; false (with a message) when the job cannot start.
  std::function<bool(std::size_t, ChildSpec&, std::string&)> prepare;
  // Called in the parent when job i has ended (or could not start).
  std::function<void(std::size_t, const ChildOutcome&)> done;
  // Called at least four times a second while children run.
  std::function<void()> tick;
  // When it returns true no further job is started.
  std::function<bool()> stop;
};

// Runs jobs 0..count-1 in order. Returns false when SIGINT, SIGTERM or SIGHUP
// arrived: then the running children were ended (their process groups sent
// SIGTERM, then SIGKILL) and reported as interrupted; jobs not yet started
// are not reported.
bool run_pool(std::size_t count, const PoolOptions& opt, const PoolCallbacks& cb);

// Number of processors this process may run on (at least 1).
int available_cores();

}  // namespace batch
