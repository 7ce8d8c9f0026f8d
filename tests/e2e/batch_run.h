// Runs the built molvane-batch for the end-to-end tests: in a working
// folder, with extra environment variables, standard output and error kept
// apart, and optionally a signal sent to it after a delay.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/run_program.h"

namespace batchtest {

struct Result {
  int status = -1;  // exit status, -1 when ended by a signal
  std::string out, err;
};

struct RunOptions {
  std::vector<std::pair<std::string, std::string>> env;
  int signal = 0;             // sent after signal_after_s
  double signal_after_s = 0;
  int timeout_s = 120;
};

inline Result run(const std::vector<std::string>& args, const std::filesystem::path& cwd, RunOptions o = {}) {
  std::vector<std::string> argv_s = {MOLVANE_BATCH_EXE};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::filesystem::path out = cwd / ".batch_stdout", err = cwd / ".batch_stderr";
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    const int fo = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int fe = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    if (fo < 0 || fe < 0 || in < 0) ::_exit(126);
    ::dup2(fo, 1);
    ::dup2(fe, 2);
    ::dup2(in, 0);
    for (const auto& [k, v] : o.env) ::setenv(k.c_str(), v.c_str(), 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  const auto t0 = std::chrono::steady_clock::now();
  bool signalled = false;
  int wstatus = 0;
  while (true) {
    if (::waitpid(pid, &wstatus, WNOHANG) == pid) break;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (o.signal && !signalled && s >= o.signal_after_s) {
      ::kill(pid, o.signal);
      signalled = true;
    }
    if (s > o.timeout_s) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Result r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  r.out = testsupport::read_file(out);
  r.err = testsupport::read_file(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

// The lines of a text.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t e = text.find('\n', pos);
    if (e == std::string::npos) e = text.size();
    out.push_back(text.substr(pos, e - pos));
    pos = e + 1;
  }
  return out;
}

}  // namespace batchtest
