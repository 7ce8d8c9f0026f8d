// One batch at a time per output folder: a lock file in the folder, held
// with flock() for as long as the batch runs (the kernel lets go of it when
// the process dies, however it dies) and holding the holder's pid, so that
// a second batch can say who holds the folder and a lock left by a dead
// batch is taken over with a note.
#pragma once

#include <filesystem>
#include <string>

namespace batch {

class OutputLock {
 public:
  OutputLock() = default;
  ~OutputLock() { release(); }
  OutputLock(const OutputLock&) = delete;
  OutputLock& operator=(const OutputLock&) = delete;

  // Takes the lock file `file`. False with a message when another live
  // process holds it or it cannot be made; `note` tells of a stale lock
  // taken over (the pid it named is no longer running).
  bool acquire(const std::filesystem::path& file, std::string& error, std::string& note);
  // Removes the lock file and lets go of it.
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  std::filesystem::path file_;
  int fd_ = -1;
};

// The lock file of a batch whose tables are named `base` (batch,
// batch-shard-K-of-N) in output folder `out`.
std::filesystem::path lock_file_for(const std::filesystem::path& out, const std::string& base);

}  // namespace batch
