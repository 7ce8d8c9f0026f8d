/*
 * Runs the command line and turns an early ExitRequest, a failed allocation or another standard
 * exception into an exit status, flushing the console before it returns in each of these cases.
 */
#include <cstdio>
#include <exception>
#include <new>

#include "core/atomic_file.h"
#include "core/console.h"
#include "core/exit_request.h"
#include "driver/run.h"

int main(int argc, char** argv) {
  remove_temporaries_on_termination_signals();
  try {
    return molvane_main(argc, argv);
  } catch (const ExitRequest& e) {
    console_flush();
    return e.status;
  } catch (const std::bad_alloc&) {
    // An array the run cannot do without could not be allocated.
    console_printf("\nfatal error : not enough memory to continue the run \n");
    console_flush();
    return 1;
  } catch (const std::exception& e) {
    console_printf("\nfatal error : %s \n", e.what());
    console_flush();
    return 1;
  }
}
