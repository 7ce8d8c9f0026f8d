#include "batch/output_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace batch {
namespace fs = std::filesystem;

namespace {

// The pid a lock file holds, or 0.
long pid_in(int fd) {
  char buf[32] = {};
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(buf, &end, 10);
  return pid > 0 && (*end == '\n' || *end == '\0') ? pid : 0;
}

bool alive(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

// Whether fd is still the file of that name (a holder removes the file
// when it lets go; a lock on the removed file locks nothing).
bool still_named(int fd, const fs::path& file) {
  struct stat a {}, b {};
  return ::fstat(fd, &a) == 0 && ::stat(file.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

fs::path lock_file_for(const fs::path& out, const std::string& base) { return out / ("." + base + ".lock"); }

bool OutputLock::acquire(const fs::path& file, std::string& error, std::string& note) {
  release();
  note.clear();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      error = "cannot make the lock file " + file.string() + ": " + std::strerror(errno);
      return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // A holder that has just taken the lock writes its pid a moment later.
      long pid = pid_in(fd);
      for (int wait = 0; pid == 0 && wait < 20; ++wait) {
        ::usleep(1000);
        pid = pid_in(fd);
      }
      ::close(fd);
      error = "the output folder " + file.parent_path().string() + " is in use by another molvane-batch" +
              (pid > 0 ? " (pid " + std::to_string(pid) + ")" : std::string()) + "; its lock file is " +
              file.string() + ". Wait for it to end, or give another output folder";
      return false;
    }
    if (!still_named(fd, file)) {  // its holder removed it meanwhile: take the new one
      ::close(fd);
      continue;
    }
    const long old = pid_in(fd);
    if (old > 0 && old != static_cast<long>(::getpid()))
      note = "took over the lock file " + file.string() + " of pid " + std::to_string(old) +
             (alive(old) ? ", which holds it no more" : ", which is no longer running");
    const std::string text = std::to_string(static_cast<long>(::getpid())) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
      error = "cannot write the lock file " + file.string() + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    fd_ = fd;
    file_ = file;
    return true;
  }
  error = "cannot take the lock file " + file.string() + ": it keeps being replaced";
  return false;
}

void OutputLock::release() {
  if (fd_ < 0) return;
  // Removed while still held, so that no other batch locks the old file.
  ::unlink(file_.c_str());
  ::close(fd_);
  fd_ = -1;
}

}  // namespace batch
