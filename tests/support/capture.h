// Standard-output capture for tests of procedures that print, and of
// procedures that end the run through end_run().
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

#include "core/exit_request.h"

namespace testsupport {

// Runs f with standard output captured; returns what it printed.
template <class F>
std::string captured(F&& f) {
  testing::internal::CaptureStdout();
  f();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Runs f, expecting it to end the run; returns the exit status (12345 when
// it returned normally) and the output.
template <class F>
std::pair<int, std::string> run_ending(F&& f) {
  int status = 12345;
  std::string out = captured([&] {
    try {
      f();
    } catch (const ExitRequest& e) {
      status = e.status;
    }
  });
  return {status, out};
}

}  // namespace testsupport
