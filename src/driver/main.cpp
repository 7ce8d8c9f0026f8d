#include <cstdio>
#include <exception>
#include <new>

#include "core/atomic_file.h"
#include "core/exit_request.h"
#include "driver/run.h"

int main(int argc, char** argv) {
  remove_temporaries_on_termination_signals();
  try {
    return molvane_main(argc, argv);
  } catch (const ExitRequest& e) {
    std::fflush(stdout);
    return e.status;
  } catch (const std::bad_alloc&) {
    // An array the run cannot do without could not be allocated.
    std::printf("\nfatal error : not enough memory to continue the run \n");
    std::fflush(stdout);
    return 1;
  } catch (const std::exception& e) {
    std::printf("\nfatal error : %s \n", e.what());
    std::fflush(stdout);
    return 1;
  }
}
