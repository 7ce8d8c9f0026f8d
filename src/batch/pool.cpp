/*
 * Runs the child processes from one loop in the calling thread. Each turn of run_pool() fills the
 * free slots through spawn(), sleeps in sigtimedwait() until a signal or the next deadline, reaps
 * the children that ended, and applies the time limit. SignalMask keeps the awaited signals
 * blocked throughout, so they are picked up at that one place and need no handlers. The callbacks
 * run between these steps in the same thread, so a slow one delays reaping and time limits.
 */
#include "batch/pool.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

namespace batch {
namespace {

using Clock = std::chrono::steady_clock;

// The two flags record that the pool itself ended the child; the wait status alone would show just
// a signal or an exit code.
struct Running {
  std::size_t job = 0;
  pid_t pid = -1;
  Clock::time_point start;
  bool timed_out = false;
  bool interrupted = false;
};

// Signals the pool waits for; blocked while it runs, restored afterwards.
struct SignalMask {
  sigset_t wait_set{}, old_set{};
  SignalMask() {
    sigemptyset(&wait_set);
    sigaddset(&wait_set, SIGCHLD);
    sigaddset(&wait_set, SIGINT);
    sigaddset(&wait_set, SIGTERM);
    sigaddset(&wait_set, SIGHUP);
    // Blocked before the first fork, so that the SIGCHLD of a child that ends at once stays
    // pending until the loop waits for it.
    sigprocmask(SIG_BLOCK, &wait_set, &old_set);
  }
  ~SignalMask() {
    // Drop a pending SIGCHLD of our own children before unblocking.
    const timespec zero{0, 0};
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    while (sigtimedwait(&chld, nullptr, &zero) > 0) {
    }
    // A SIGINT, SIGTERM or SIGHUP still pending is not dropped: it now takes effect as the caller
    // had it set.
    sigprocmask(SIG_SETMASK, &old_set, nullptr);
  }
  SignalMask(const SignalMask&) = delete;
  SignalMask& operator=(const SignalMask&) = delete;
};

// Starts the child; returns its pid or -1 with a message.
pid_t spawn(const ChildSpec& spec, const sigset_t& child_mask, std::string& error) {
  if (spec.argv.empty()) {
    error = "no program to run";
    return -1;
  }
  // Everything the child needs is prepared before fork: after it only
  // async-signal-safe calls are made.
  std::vector<char*> argv;
  // The pointers refer to the strings in `spec`, which must stay unchanged until the fork; the
  // cast is there because execv() takes non-const pointers.
  for (const std::string& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string cwd = spec.cwd.string();
  const std::string log = spec.log.string();
  // Close-on-exec keeps the log from leaking into other programs; the copies dup2() makes on 1 and
  // 2 do not carry the flag and stay open.
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log_fd < 0) {
    error = "cannot write log " + log + ": " + std::strerror(errno);
    return -1;
  }
  // Taken before the fork: if the parent dies before the child asks for its death signal, that
  // signal never comes, and a changed getppid() is the only sign.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    error = std::string("cannot start a process: ") + std::strerror(errno);
    ::close(log_fd);
    return -1;
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(log_fd, 1);
    ::dup2(log_fd, 2);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd >= 0) ::dup2(null_fd, 0);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    ::sigprocmask(SIG_SETMASK, &child_mask, nullptr);
    // The log was opened before this, so a relative log path counts from the parent's folder, but
    // a relative argv[0] is looked up from `cwd`.
    if (::chdir(cwd.c_str()) != 0) {
      const char* msg = "molvane-batch: cannot enter the working folder\n";
      (void)!::write(2, msg, std::strlen(msg));
      ::_exit(127);
    }
    ::execv(argv[0], argv.data());
    // execv() returns only on failure. The reason goes to the job's log, and the parent sees a
    // child that exited with 127, not one reported as not_started.
    const char* msg = "molvane-batch: cannot run the program: ";
    const char* why = std::strerror(errno);
    (void)!::write(2, msg, std::strlen(msg));
    (void)!::write(2, why, std::strlen(why));
    (void)!::write(2, "\n", 1);
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also here, so a kill of the group cannot come first
  ::close(log_fd);
  return pid;
}

// A negative pid addresses the whole group, including helpers the child started; the single
// process is the fallback when that fails.
void signal_group(pid_t pid, int sig) {
  if (::kill(-pid, sig) != 0) ::kill(pid, sig);
}

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

}  // namespace

// Prefers the affinity mask to the machine's count: a process bound to 2 of 16 processors gets 2.
int available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

bool run_pool(std::size_t count, const PoolOptions& opt, const PoolCallbacks& cb) {
  SignalMask mask;
  const int workers = opt.workers > 0 ? opt.workers : 1;
  std::vector<Running> running;
  std::size_t next = 0;
  bool interrupted = false;
  Clock::time_point interrupt_time;
  bool killed_hard = false;

  auto finish = [&](std::size_t slot, int wstatus) {
    // Copied, because the erase below would leave a reference pointing at another child.
    Running r = running[slot];
    running.erase(running.begin() + static_cast<std::ptrdiff_t>(slot));
    ChildOutcome o;
    o.seconds = seconds_since(r.start);
    // The pool's own reasons come before the status: a child that exits with 0 after the SIGTERM
    // is still reported as interrupted.
    if (r.interrupted) o.kind = ChildOutcome::Kind::interrupted;
    else if (r.timed_out) o.kind = ChildOutcome::Kind::timed_out;
    else if (WIFEXITED(wstatus)) {
      o.kind = ChildOutcome::Kind::exited;
      o.code = WEXITSTATUS(wstatus);
    } else {
      o.kind = ChildOutcome::Kind::signaled;
      o.code = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    }
    if (cb.done) cb.done(r.job, o);
  };

  while (true) {
    while (!interrupted && static_cast<int>(running.size()) < workers && next < count &&
           !(cb.stop && cb.stop())) {
      // Advanced before the job is prepared, so a job that cannot start is reported once and not
      // tried again.
      const std::size_t job = next++;
      ChildSpec spec;
      std::string error;
      pid_t pid = -1;
      if (!cb.prepare || cb.prepare(job, spec, error)) pid = spawn(spec, mask.old_set, error);
      if (pid < 0) {
        ChildOutcome o;
        o.kind = ChildOutcome::Kind::not_started;
        o.error = error;
        if (cb.done) cb.done(job, o);
        continue;
      }
      running.push_back(Running{job, pid, Clock::now(), false, false});
    }
    // The loop ends only here, with no child left, whether the jobs ran out, stop() held back the
    // rest or a signal came.
    if (running.empty()) break;

    // Wait for a child, a signal, the next time limit or the next tick.
    double wait_s = 0.25;
    const Clock::time_point now = Clock::now();
    if (opt.timeout_s > 0 && !interrupted)
      for (const Running& r : running) {
        // With a limit of 10 s and a child running for 9.9 s, the wait shrinks from 0.25 s to 0.1
        // s.
        const double left = opt.timeout_s - std::chrono::duration<double>(now - r.start).count();
        if (left < wait_s) wait_s = left < 0 ? 0 : left;
      }
    timespec ts;
    ts.tv_sec = static_cast<time_t>(wait_s);
    ts.tv_nsec = static_cast<long>((wait_s - static_cast<double>(ts.tv_sec)) * 1e9);
    // One pending SIGCHLD can stand for several children, so the signal merely wakes the loop and
    // each slot is looked at below.
    const int sig = sigtimedwait(&mask.wait_set, nullptr, &ts);
    if ((sig == SIGINT || sig == SIGTERM || sig == SIGHUP) && !interrupted) {
      interrupted = true;
      interrupt_time = Clock::now();
      for (Running& r : running) {
        r.interrupted = true;
        signal_group(r.pid, SIGTERM);
      }
    }
    // Reap every child that has ended.
    for (std::size_t slot = 0; slot < running.size();) {
      // Seen first without reaping, so that the process group is ended
      // while its number cannot yet be reused.
      siginfo_t info{};
      const pid_t pid = running[slot].pid;
      // With WNOHANG the call also returns 0 when the child still runs; si_pid then stays 0, which
      // is why it is compared too.
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
        ::kill(-pid, SIGKILL);
        int wstatus = 0;
        ::waitpid(pid, &wstatus, 0);
        // The erase moves the next child into this slot, so the index must not advance.
        finish(slot, wstatus);
        continue;
      }
      ++slot;
    }
    // Done after reaping, so a child already seen to have ended keeps its own result. One killed
    // here is reaped on a later turn.
    if (opt.timeout_s > 0 && !interrupted)
      for (Running& r : running)
        if (!r.timed_out && seconds_since(r.start) >= opt.timeout_s) {
          r.timed_out = true;
          signal_group(r.pid, SIGKILL);
        }
    // Children get three seconds to end after SIGTERM; the flag makes the SIGKILL go out once.
    if (interrupted && !killed_hard && seconds_since(interrupt_time) > 3.0) {
      killed_hard = true;
      for (Running& r : running) signal_group(r.pid, SIGKILL);
    }
    if (cb.tick) cb.tick();
  }
  return !interrupted;
}

}  // namespace batch
