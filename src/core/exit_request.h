// The one way a procedure ends the process: it throws ExitRequest, which
// main() turns into the exit status after flushing standard output.
#pragma once

struct ExitRequest {
  int status;
};

[[noreturn]] inline void end_run(int status) { throw ExitRequest{status}; }
