#include <cstdio>

#include "driver/exit_request.h"
#include "driver/run.h"

int main(int argc, char** argv) {
  try {
    return molvane_main(argc, argv);
  } catch (const ExitRequest& e) {
    std::fflush(stdout);
    return e.status;
  }
}
