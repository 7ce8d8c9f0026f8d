// Allocation helpers: a failed allocation prints the documented line and
// ends the run with status 1, since the run cannot go on without the array.
#pragma once

#include <cstdio>
#include <new>
#include <vector>

#include "core/console.h"
#include "core/exit_request.h"

// Resizes v to n value-initialised (zeroed) elements; on failure prints msg
// and ends the run with status 1.
template <class T>
inline void alloc_zeroed(std::vector<T>& v, std::size_t n, const char* msg) {
  try {
    v.assign(n, T{});
  } catch (const std::bad_alloc&) {
    console_printf("%s", msg);
    end_run(1);
  }
}
