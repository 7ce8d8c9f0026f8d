/*
 * The handler only stores to a volatile sig_atomic_t, which is permitted in a signal handler;
 * nothing here resets it, so a request stays set.
 */
#include "core/termination.h"

#include <signal.h>

#include <atomic>

namespace {

volatile sig_atomic_t requested = 0;
std::atomic<bool> installed{false};

extern "C" void note_termination(int) { requested = 1; }

}  // namespace

void catch_termination_signals() {
  if (installed.exchange(true)) return;
  struct sigaction sa {};
  sa.sa_handler = note_termination;
  sigemptyset(&sa.sa_mask);
  // Restarts interrupted system calls such as read instead of failing them with EINTR.
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

bool termination_requested() { return requested != 0; }
