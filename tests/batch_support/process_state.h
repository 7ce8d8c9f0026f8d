// Whether a process still runs, for the tests that check a time limit or
// an interrupt ended a whole process group.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

namespace batchtest {

// Alive and not a zombie (a killed process whose new parent does not reap it).
inline bool alive(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

}  // namespace batchtest
