/*
 * Reduces the inputs of a fit to one digest. fit_inputs_hash feeds a single Sha256 with the
 * settings lines, the data file, its sidecars, the control file and the files found by
 * files_named_by_control, each file through hash_file_into. The order of feeding is part of the
 * result, so changing it, or the tags, makes digests recorded earlier stop matching.
 */
#include "batch/input_hash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/bounded_read.h"
#include "core/input_file.h"

namespace batch {
namespace fs = std::filesystem;

namespace {

// No input of a fit is larger (data and patterns hold at most 4194304
// complex points of 8 bytes).
constexpr unsigned long long max_hashed_bytes = 1ULL << 30;
// Files a control file may name that enter the digest.
constexpr std::size_t max_named_files = 256;

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The whole word must parse, so 0.5 is a number but 0.5a is not.
bool is_number(const std::string& w) {
  char* end = nullptr;
  std::strtod(w.c_str(), &end);
  return end != w.c_str() && *end == '\0';
}

bool regular_file(const fs::path& p) {
  struct stat sb {};
  return ::stat(p.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

}  // namespace

std::string Sha256::hex() {
  std::uint8_t d[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx_, sizeof d, d);
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : d) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string sha256_hex(const std::string& text) {
  Sha256 h;
  h.update(text);
  return h.hex();
}

bool hash_file_into(Sha256& h, const fs::path& p, std::string& error) {
  const std::string name = p.string();
  // The extra byte is the terminating zero, which separates the name from the tag that follows.
  h.update(name.c_str(), name.size() + 1);
  // Without O_NONBLOCK, opening a named pipe that has no writer would wait; the type is checked
  // only after opening.
  Fd f{::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  struct stat sb {};
  if (f.fd < 0 || ::fstat(f.fd, &sb) != 0) {
    // Absence is hashed as a fact and is no error, so a sidecar that appears later changes the
    // digest.
    h.update("missing", 8);
    return true;
  }
  if (!S_ISREG(sb.st_mode)) {
    h.update("special", 8);
    return true;
  }
  h.update("file", 5);
  unsigned long long total = 0;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read " + name + ": " + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    // The size is counted from the bytes read, so a file that grows during reading still meets the
    // limit.
    total += static_cast<unsigned long long>(n);
    if (total > max_hashed_bytes) {
      error = name + " is larger than any input of a fit";
      return false;
    }
    h.update(buf, static_cast<std::size_t>(n));
  }
  h.update(&total, sizeof total);
  return true;
}

std::vector<fs::path> files_named_by_control(const fs::path& control, const fs::path& data) {
  std::string text, err;
  std::vector<fs::path> out;
  if (!read_bounded_file(control.string(), max_text_file_bytes, text, err)) return out;
  std::size_t pos = 0;
  while (pos < text.size() && out.size() < max_named_files) {
    const std::size_t b = text.find_first_not_of(" \t\r\n", pos);
    if (b == std::string::npos) break;
    std::size_t e = text.find_first_of(" \t\r\n", b);
    if (e == std::string::npos) e = text.size();
    const std::string word = text.substr(b, e - b);
    pos = e;
    // A word is taken for a file name only if it holds a dot or slash and is not a number, which
    // skips values such as 0.5.
    if (word.size() < 2 || word.size() > 4096 || is_number(word) ||
        word.find_first_of("./") == std::string::npos)
      continue;
    const fs::path w(word);
    // The control file's folder is tried before the data folder, and the first regular file found
    // ends the search.
    for (const fs::path& cand : w.is_absolute() ? std::vector<fs::path>{w}
                                                : std::vector<fs::path>{control.parent_path() / w,
                                                                        data.parent_path() / w}) {
      const fs::path n = cand.lexically_normal();
      // The data and control files are left out because fit_inputs_hash adds them itself.
      if (n != control && n != data && regular_file(n)) {
        out.push_back(n);
        break;
      }
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string fit_inputs_hash(const fs::path& data, const fs::path& control, std::string& error,
                            const std::vector<std::string>& settings) {
  Sha256 h;
  for (const std::string& line : settings) {
    h.update(line);
    // The newline keeps line boundaries in the digest: "ab" differs from "a" followed by "b".
    h.update("\n", 1);
    std::size_t b = 0;
    while ((b = line.find_first_not_of(" \t", b)) != std::string::npos) {
      // min turns npos into the line's length when the last word has no blank after it.
      const std::size_t e = std::min(line.find_first_of(" \t", b), line.size());
      const fs::path word(line.substr(b, e - b));
      b = e;
      if (word.is_absolute() && regular_file(word) && !hash_file_into(h, word, error)) return "";
    }
  }
  // These are hashed whether they exist or not; both places for the .shf header count, matching
  // where prepare_work_folder looks.
  std::vector<fs::path> files = {data};
  for (const char* suffix : {".sdf", ".ref", ".shf", ".sidecar.json"}) files.push_back(data.string() + suffix);
  files.push_back(control.parent_path() / (data.filename().string() + ".shf"));
  files.push_back(control);
  for (const fs::path& p : files_named_by_control(control, data)) files.push_back(p);
  for (const fs::path& p : files)
    if (!hash_file_into(h, p, error)) return "";
  return h.hex();
}

}  // namespace batch
