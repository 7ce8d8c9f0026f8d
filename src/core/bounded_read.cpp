/*
 * Reads a whole file into a string under a size bound, giving the reason in words when it refuses.
 * The file is opened first and examined through its descriptor, so the type and size checks apply
 * to the very file that is read. The bound is tested on the reported size and again on the running
 * total, since a file can grow meanwhile.
 */
#include "core/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const char* kind_of(mode_t m) {
  if (S_ISDIR(m)) return "a folder";
  if (S_ISFIFO(m)) return "a FIFO";
  if (S_ISCHR(m)) return "a character device";
  if (S_ISBLK(m)) return "a block device";
  if (S_ISSOCK(m)) return "a socket";
  return "not a regular file";
}

// A count of 0 stands for a size not known, as when the bound is passed in mid-read; the text then
// leaves it out.
std::string too_large(unsigned long long bytes, std::size_t max_bytes) {
  char buf[160];
  if (bytes > 0)
    std::snprintf(buf, sizeof buf, "it has %llu bytes, more than the %zu this kind of file may have", bytes,
                  max_bytes);
  else
    std::snprintf(buf, sizeof buf, "it has more than the %zu bytes this kind of file may have", max_bytes);
  return buf;
}

// Closes a descriptor on every path.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool read_bounded_file(const std::string& name, std::size_t max_bytes, std::string& out, std::string& error) {
  out.clear();
  // O_NONBLOCK: a FIFO without a writer opens at once, and is then refused.
  Fd f{::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (f.fd < 0) {
    error = errno == ENOENT ? "not found" : std::strerror(errno);
    return false;
  }
  struct stat sb {};
  if (::fstat(f.fd, &sb) != 0) {
    error = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(sb.st_mode)) {
    error = std::string("it is ") + kind_of(sb.st_mode) + ", not a regular file";
    return false;
  }
  if (static_cast<unsigned long long>(sb.st_size) > max_bytes) {
    error = too_large(static_cast<unsigned long long>(sb.st_size), max_bytes);
    return false;
  }
  try {
    out.reserve(static_cast<std::size_t>(sb.st_size));
    char buf[65536];
    while (true) {
      const ssize_t n = ::read(f.fd, buf, sizeof buf);
      // A signal that interrupts the read before data arrives is no failure, so the read is
      // repeated.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = std::strerror(errno);
        return false;
      }
      if (n == 0) break;
      // Tested before the append, so out never exceeds max_bytes: with a bound of 100000, a second
      // full chunk would make 131072 and is refused.
      if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
        error = too_large(0, max_bytes);
        out.clear();
        return false;
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
  } catch (const std::bad_alloc&) {
    out.clear();
    error = "not enough memory to read it";
    return false;
  }
  return true;
}
