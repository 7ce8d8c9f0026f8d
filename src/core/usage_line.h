// The one-line reminder of molvane's call, printed after every message about
// a wrong argument (too long, naming a file that cannot be opened), so that
// arguments given in the wrong order are recognised as such.
#pragma once

#include <cstdio>

#include "core/console.h"

inline void print_usage_line() {
  console_printf("usage : molvane datapath datafnm strtvalfnm   (molvane -h for help)\n");
}
