#include "driver/run.h"

int molvane_main(int /*argc*/, char** /*argv*/) { return 0; }
