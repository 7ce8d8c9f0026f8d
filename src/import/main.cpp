#include <cstdio>
#include <exception>
#include <new>

#include "import/import_run.h"

int main(int argc, char** argv) {
  try {
    const int status = molvane_import_main(argc, argv);
    std::fflush(stdout);
    return status;
  } catch (const std::bad_alloc&) {
    std::printf("molvane-import: not enough memory\n");
    return import_status::bad_input;
  } catch (const std::exception& e) {
    std::printf("molvane-import: %s\n", e.what());
    return import_status::bad_input;
  }
}
