// Runs the built molvane program in a fresh temporary working directory and
// collects what it printed, its exit status and the files it left there.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// A fresh directory under the system's temporary directory, removed again
// when the object goes out of scope (unless keep() was called).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  void keep() { keep_ = true; }

  // Writes a file (binary-safe) relative to the directory and returns its path.
  std::filesystem::path write(const std::string& rel, const std::string& content) const;
  // Reads a file relative to the directory; empty when it does not exist.
  std::string read(const std::string& rel) const;
  bool exists(const std::string& rel) const;
  // Names of the regular files directly in the directory, sorted.
  std::vector<std::string> files() const;

 private:
  std::filesystem::path path_;
  bool keep_ = false;
};

struct RunResult {
  int status = -1;      // exit status as a shell sees it (0..255), -1 if killed
  std::string out;      // everything the program wrote to standard output
};

// Runs the program `exe` (default: the built molvane) with the given
// arguments (program name excluded) in `workdir`, standard input closed.
RunResult run_program(const std::vector<std::string>& args, const std::filesystem::path& workdir,
                      const std::string& exe = MOLVANE_EXE, int timeout_seconds = 120);

// Reads a whole file; empty when it does not exist.
std::string read_file(const std::filesystem::path& p);
// Little-endian single-precision numbers of a binary sample file.
std::vector<float> read_floats(const std::filesystem::path& p);
void write_floats(const std::filesystem::path& p, const std::vector<float>& v);

}  // namespace testsupport
