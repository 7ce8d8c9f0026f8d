/*
 * Hands the arguments to molvane_import_main and returns its status; an exception that escapes it
 * becomes a printed message and the bad_input status.
 */
#include <cstdio>
#include <exception>
#include <new>

#include "import/import_run.h"

#include "core/console.h"

int main(int argc, char** argv) {
  try {
    const int status = molvane_import_main(argc, argv);
    console_flush();
    return status;
  } catch (const std::bad_alloc&) {
    console_printf("molvane-import: not enough memory\n");
    return import_status::bad_input;
  } catch (const std::exception& e) {
    console_printf("molvane-import: %s\n", e.what());
    return import_status::bad_input;
  }
}
