#include "core/console.h"
#include "core/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "core/memory_files.h"

namespace {

const char* kind_of(mode_t m) {
  if (S_ISDIR(m)) return "a directory";
  if (S_ISFIFO(m)) return "a FIFO";
  if (S_ISCHR(m)) return "a character device";
  if (S_ISBLK(m)) return "a block device";
  if (S_ISSOCK(m)) return "a socket";
  return "not a regular file";
}

// Why the open file fd may not be read, or an empty text.
std::string refusal_of(int fd, std::size_t max_bytes) {
  struct stat sb {};
  if (::fstat(fd, &sb) != 0) return "its status cannot be read";
  if (!S_ISREG(sb.st_mode)) return std::string("it is ") + kind_of(sb.st_mode) + ", not a regular file";
  if (max_bytes != no_size_bound && sb.st_size > 0 &&
      static_cast<unsigned long long>(sb.st_size) > max_bytes) {
    char buf[120];
    std::snprintf(buf, sizeof buf, "it has %lld bytes, more than the %zu an input text file may have",
                  static_cast<long long>(sb.st_size), max_bytes);
    return buf;
  }
  return std::string();
}

// Opens name without blocking (a FIFO without a writer opens at once).
int open_nonblocking(const std::string& name) {
  return ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// A stream over the bytes of an in-memory file (a scratch file when there
// are none, which a memory stream cannot hold).
CFile open_memory_file(const std::string& name, const std::string& bytes, std::size_t max_bytes) {
  if (bytes.size() > max_bytes) {
    console_printf("I/O error : %s is not read : %s\n", name.c_str(), "larger than any such input");
    return CFile(nullptr);
  }
  if (bytes.empty()) return CFile(std::tmpfile());
  return CFile(::fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb"));
}

}  // namespace

std::string input_refusal(const std::string& name, std::size_t max_bytes) {
  if (const MemoryFiles* m = thread_memory_files())
    if (m->find(name) != nullptr) return std::string();
  const int fd = open_nonblocking(name);
  if (fd < 0) return std::string();
  std::string why = refusal_of(fd, max_bytes);
  ::close(fd);
  return why;
}

CFile open_input_file(const std::string& name, std::size_t max_bytes) {
  if (const MemoryFiles* m = thread_memory_files())
    if (const std::string* bytes = m->find(name)) return open_memory_file(name, *bytes, max_bytes);
  const int fd = open_nonblocking(name);
  if (fd < 0) return CFile(nullptr);
  const std::string why = refusal_of(fd, max_bytes);
  if (!why.empty()) {
    ::close(fd);
    console_printf("I/O error : %s is not read : %s\n", name.c_str(), why.c_str());
    return CFile(nullptr);
  }
  // A regular file reads the same with or without O_NONBLOCK; it is
  // cleared so that the stream behaves as any other.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* f = ::fdopen(fd, "rb");
  if (f == nullptr) ::close(fd);
  return CFile(f);
}
