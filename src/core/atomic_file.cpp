#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "core/console.h"
#include "core/memory_files.h"

namespace {

thread_local int failures = 0;
std::atomic<unsigned> serial{0};

// Names of the temporaries open now, for the signal handler: fixed slots,
// so that the handler only reads memory that is never freed. A name too
// long for a slot is simply not registered.
constexpr int temp_slots = 8;
constexpr std::size_t temp_slot_chars = 4096;
char temp_names[temp_slots][temp_slot_chars];
std::atomic<bool> temp_in_use[temp_slots];

int register_temp(const std::string& name) {
  if (name.size() >= temp_slot_chars) return -1;
  for (int i = 0; i < temp_slots; ++i) {
    bool expected = false;
    if (!temp_in_use[i].load() && temp_in_use[i].compare_exchange_strong(expected, true)) {
      std::memcpy(temp_names[i], name.c_str(), name.size() + 1);
      std::atomic_signal_fence(std::memory_order_seq_cst);
      return i;
    }
  }
  return -1;
}

void unregister_temp(int slot) {
  if (slot >= 0) temp_in_use[slot].store(false);
}

extern "C" void remove_temporaries_and_end(int sig) {
  for (int i = 0; i < temp_slots; ++i)
    if (temp_in_use[i].load()) ::unlink(temp_names[i]);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// A hidden name in the folder of `name`: ".FILE.tmp-PID-N".
std::string temp_name_for(const std::string& name, unsigned n) {
  const std::size_t slash = name.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
  return dir + "." + file + ".tmp-" + std::to_string(static_cast<long>(::getpid())) + "-" +
         std::to_string(n);
}

}  // namespace

int result_write_failures() { return failures; }

void remove_temporaries_on_termination_signals() {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    // A signal ignored by the caller (nohup) stays ignored.
    if (std::signal(sig, remove_temporaries_and_end) == SIG_IGN) std::signal(sig, SIG_IGN);
  }
}

AtomicFile::AtomicFile(std::string name, const char* mode) : name_(std::move(name)) {
  if ((memory_ = thread_memory_files()) != nullptr) {
    f_ = ::open_memstream(&mem_, &mem_size_);
    if (f_ == nullptr) {
      error_ = std::strerror(errno);
      ++failures;
      done_ = true;
    }
    return;
  }
  // O_EXCL: a name left by another writer is never shared; 0666 lets the
  // umask decide the permissions as for a file created directly.
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp_ = temp_name_for(name_, serial.fetch_add(1));
    fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error_ = std::strerror(errno);
    temp_.clear();
    ++failures;
    done_ = true;
    return;
  }
  slot_ = register_temp(temp_);
  f_ = ::fdopen(fd, mode);
  if (f_ == nullptr) {
    error_ = std::strerror(errno);
    ::close(fd);
    ::unlink(temp_.c_str());
    temp_.clear();
    ++failures;
    done_ = true;
  }
}

AtomicFile::~AtomicFile() {
  if (f_ != nullptr) std::fclose(f_);
  std::free(mem_);  // the memory stream's buffer, allocated by the C library
  if (!ok_ && !temp_.empty()) ::unlink(temp_.c_str());
  unregister_temp(slot_);
}

void AtomicFile::report(const std::string& reason) {
  console_printf("I/O error : result file %s could not be written whole : %s\n", name_.c_str(),
              reason.c_str());
  ++failures;
}

void AtomicFile::fail(const std::string& reason) {
  if (done_) return;
  done_ = true;
  if (f_ != nullptr) std::fclose(f_);
  f_ = nullptr;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  report(reason);
}

bool AtomicFile::commit_to_memory() {
  const bool written = std::fflush(f_) == 0 && !std::ferror(f_);
  const bool closed = std::fclose(f_) == 0;
  f_ = nullptr;
  if (!written || !closed) {
    report("a write failed");
    return false;
  }
  memory_->files[name_] = std::string(mem_ != nullptr ? mem_ : "", mem_size_);
  ok_ = true;
  return true;
}

bool AtomicFile::commit() {
  if (done_) return ok_;
  done_ = true;
  if (memory_ != nullptr) return commit_to_memory();
  // fflush sets the error flag of a write that failed late (disk full);
  // fclose reports what only the close can find.
  errno = 0;
  const bool flushed = std::fflush(f_) == 0 && !std::ferror(f_);
  int why = errno;
  const bool closed = std::fclose(f_) == 0;
  if (!closed && why == 0) why = errno;
  f_ = nullptr;
  if (!flushed || !closed) {
    ::unlink(temp_.c_str());
    temp_.clear();
    report(why != 0 ? std::strerror(why) : "a write failed");
    return false;
  }
  if (std::rename(temp_.c_str(), name_.c_str()) != 0) {
    why = errno;
    ::unlink(temp_.c_str());
    temp_.clear();
    report(std::string("cannot be renamed into place : ") + std::strerror(why));
    return false;
  }
  temp_.clear();
  unregister_temp(slot_);
  slot_ = -1;
  ok_ = true;
  return true;
}
