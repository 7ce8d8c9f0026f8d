// Shared pieces of the fuzz targets: every input becomes a file in a
// scratch folder of the process (the readers take file names), standard
// output goes to /dev/null, and a run that ends through end_run is a normal
// outcome of a malformed input.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/exit_request.h"

namespace fuzz {

// The scratch folder, made once and entered, so that files a control file
// names (patterns) are looked up there and nothing else is touched.
inline const std::string& scratch() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/molvane-fuzz-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    if (::chdir(tmpl.c_str()) != 0) std::abort();
    // The readers print their findings; nobody reads them here.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return tmpl;
  }();
  return dir;
}

// Writes the input to scratch()/name and returns the full name.
inline std::string put(const std::string& name, const std::uint8_t* data, std::size_t size) {
  const std::string full = scratch() + "/" + name;
  std::FILE* f = std::fopen(full.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  return full;
}

// Runs body; a run that asks to end (a documented exit status) is fine.
template <class F>
void run(F&& body) {
  try {
    body();
  } catch (const ExitRequest&) {
  }
}

// A point count chosen by one byte: mostly powers of 2 up to 4096 (the
// pattern limit), sometimes 0, a negative count or one that is not a power.
inline int point_count(std::uint8_t b) {
  switch (b % 16) {
    case 13: return 0;
    case 14: return -static_cast<int>(b);
    case 15: return 3 * (b | 1);
    default: return 1 << (b % 13);
  }
}

}  // namespace fuzz
