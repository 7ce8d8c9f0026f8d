// The files of one import, written under temporary names inside the output
// folder and renamed into place together at the end, or removed on any
// failure: an import writes everything or nothing.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

class PendingFiles {
 public:
  explicit PendingFiles(std::string dir) : dir_(std::move(dir)) {}
  ~PendingFiles();
  PendingFiles(const PendingFiles&) = delete;
  PendingFiles& operator=(const PendingFiles&) = delete;

  // Writes `name` (inside the folder) under a temporary name; false after a
  // message.
  bool write(const std::string& name, const char* data, std::size_t size);
  bool write(const std::string& name, const std::string& text) { return write(name, text.data(), text.size()); }
  // Renames every file into place; on a failure removes those already
  // renamed and returns false after a message.
  bool commit();
  // Removes every temporary.
  void discard();

 private:
  std::string dir_;
  std::vector<std::pair<std::string, std::string>> files_;  // temporary, final name
  bool committed_ = false;
};
