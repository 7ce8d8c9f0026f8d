// Files in memory for a fit run inside another program: while a
// MemoryFiles is installed on a thread, the inputs it holds are read from
// it instead of the file system, and every result file the thread writes
// (through AtomicFile) is kept in it instead of on disk. Other threads are
// not affected; a thread without one reads and writes files as usual.
#pragma once

#include <map>
#include <string>

struct MemoryFiles {
  // File name, exactly as the run names it, to the file's bytes.
  std::map<std::string, std::string> files;
  // Pointer to the bytes of `name`, or nullptr when it holds no such file.
  const std::string* find(const std::string& name) const {
    auto it = files.find(name);
    return it == files.end() ? nullptr : &it->second;
  }
};

// The MemoryFiles installed on the calling thread, or nullptr.
MemoryFiles* thread_memory_files();

// Installs `files` on the calling thread for the lifetime of the scope
// (restoring whatever was installed before).
class MemoryFilesScope {
 public:
  explicit MemoryFilesScope(MemoryFiles& files);
  ~MemoryFilesScope();
  MemoryFilesScope(const MemoryFilesScope&) = delete;
  MemoryFilesScope& operator=(const MemoryFilesScope&) = delete;

 private:
  MemoryFiles* previous_;
};
