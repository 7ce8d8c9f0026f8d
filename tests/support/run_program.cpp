/*
 * Starts a program as a child process with its output sent to a file in the working directory,
 * polls until it ends or its time is up, then reads that file back and deletes it. The file
 * helpers move raw bytes in binary mode, and read_file serves the captured output, TempDir::read
 * and read_floats alike.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device rd;
  std::mt19937_64 gen(rd() ^ static_cast<unsigned long long>(::getpid()));
  for (int tries = 0; tries < 100; ++tries) {
    fs::path p = fs::temp_directory_path() / ("molvane_test_" + std::to_string(gen()));
    std::error_code ec;
    // create_directory returns true just when it made the directory, so a name already taken leads
    // to another try, and the directory the destructor removes is one this object created.
    if (fs::create_directory(p, ec)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  if (!keep_) {
    // The error_code overload reports a failed removal here instead of throwing out of a
    // destructor, which would end the process.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
}

fs::path TempDir::write(const std::string& rel, const std::string& content) const {
  fs::path p = path_ / rel;
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream o(p, std::ios::binary | std::ios::trunc);
  o.write(content.data(), static_cast<std::streamsize>(content.size()));
  return p;
}

std::string TempDir::read(const std::string& rel) const { return read_file(path_ / rel); }

bool TempDir::exists(const std::string& rel) const { return fs::exists(path_ / rel); }

std::vector<std::string> TempDir::files() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path_)) {
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_file(const fs::path& p) {
  std::ifstream i(p, std::ios::binary);
  if (!i) return {};
  std::ostringstream ss;
  ss << i.rdbuf();
  return ss.str();
}

std::vector<float> read_floats(const fs::path& p) {
  std::string bytes = read_file(p);
  // The division drops one to three leftover bytes: a file of 10 bytes gives two numbers.
  std::vector<float> v(bytes.size() / 4);
  for (std::size_t k = 0; k < v.size(); ++k) {
    unsigned char b[4];
    std::memcpy(b, bytes.data() + 4 * k, 4);
    // Built from shifts, the value does not depend on the host's byte order: 00 00 80 3f gives
    // 0x3f800000, which is 1.0f.
    std::uint32_t u = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                      (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    std::memcpy(&v[k], &u, 4);
  }
  return v;
}

void write_floats(const fs::path& p, const std::vector<float>& v) {
  std::string bytes(v.size() * 4, '\0');
  for (std::size_t k = 0; k < v.size(); ++k) {
    std::uint32_t u;
    std::memcpy(&u, &v[k], 4);
    for (int b = 0; b < 4; ++b) bytes[4 * k + b] = static_cast<char>((u >> (8 * b)) & 0xff);
  }
  std::ofstream o(p, std::ios::binary | std::ios::trunc);
  o.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

RunResult run_program(const std::vector<std::string>& args, const fs::path& workdir,
                      const std::string& exe, int timeout_seconds) {
  RunResult r;
  fs::path out_path = workdir / ".molvane_test_stdout";
  std::vector<std::string> argv_s;
  argv_s.push_back(exe);
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  // These pointers lead into argv_s, which must not change from here until execv; the closing null
  // marks the end of the list.
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // The child leaves through _exit, so it neither returns into the test nor flushes stdio buffers
  // copied from the parent.
  if (pid == 0) {
    if (::chdir(workdir.c_str()) != 0) ::_exit(127);
    int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = ::open("/dev/null", O_RDONLY);
    if (fd < 0 || in < 0) ::_exit(127);
    ::dup2(fd, 1);
    ::dup2(in, 0);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  int wstatus = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  for (;;) {
    pid_t w = ::waitpid(pid, &wstatus, WNOHANG);
    if (w == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A child ended by a signal, the SIGKILL at the deadline included, gives -1; what it printed
  // before that is still returned.
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  r.out = read_file(out_path);
  std::error_code ec;
  fs::remove(out_path, ec);
  return r;
}

}  // namespace testsupport
