/*
 * Names an import's unfinished files after process and host, and deletes what ended runs left in a
 * folder. Both cleaners walk one folder without descending, skip names that do not parse, and
 * unlink only what removable accepts. Errors go to an error_code that ends the walk, so a folder
 * that cannot be opened gives 0, and a failed unlink is just not counted.
 */
#include "core/leftovers.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string host_name() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "host";
  std::string h = buf;
  // Since '-' separates the fields of the suffix, "node-1" becomes "node_1". remove_stale_parts
  // compares against this same altered form.
  for (char& c : h)
    if (c == '/' || c == '-') c = '_';
  return h.empty() ? "host" : h;
}

// Signal 0 delivers nothing and only tests for existence; EPERM means the process exists but
// belongs to another user. Zero and negative ids would address process groups, so they count as
// not running.
bool running(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

// A plain file or a link, never a folder.
bool removable(const fs::path& p) {
  struct stat sb {};
  return ::lstat(p.c_str(), &sb) == 0 && (S_ISREG(sb.st_mode) || S_ISLNK(sb.st_mode));
}

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// ".NAME.tmp-PID-N" or ".NAME.tmp.PID".
bool is_temporary(const std::string& f) {
  if (f.size() < 2 || f[0] != '.') return false;
  const auto dash = f.rfind(".tmp-");
  if (dash != std::string::npos) {
    // ".a.tmp-12-3" leaves "12-3" and passes; ".a.tmp-12" has no second number and fails.
    const std::string rest = f.substr(dash + 5);
    const auto m = rest.find('-');
    return m != std::string::npos && all_digits(rest.substr(0, m)) && all_digits(rest.substr(m + 1));
  }
  const auto dot = f.rfind(".tmp.");
  return dot != std::string::npos && all_digits(f.substr(dot + 5));
}

}  // namespace

std::string part_suffix() { return ".part-" + std::to_string(static_cast<long>(::getpid())) + "-" + host_name(); }

int remove_temporaries(const fs::path& folder, const std::string& prefix) {
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string f = it->path().filename().string();
    // The comparison starts at 1 to step over the leading dot.
    if (!is_temporary(f) || f.compare(1, prefix.size(), prefix) != 0 || !removable(it->path())) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

int remove_stale_parts(const fs::path& folder) {
  const std::string host = host_name();
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string f = it->path().filename().string();
    if (f.empty() || f[0] != '.') continue;
    const auto at = f.rfind(".part");
    if (at == std::string::npos) continue;
    std::string rest = f.substr(at + 5);  // "-PID-HOST", or "PID" as older imports named them
    long pid = 0;
    if (all_digits(rest)) {
      pid = std::atol(rest.c_str());
    } else if (!rest.empty() && rest[0] == '-') {
      // For ".out.part-4711-node_1", rest is "-4711-node_1" and dash is 5, giving process 4711 and
      // host "node_1". A file from another host is kept, because its process cannot be tested
      // here.
      const auto dash = rest.find('-', 1);
      if (dash == std::string::npos || rest.substr(dash + 1) != host || !all_digits(rest.substr(1, dash - 1)))
        continue;
      pid = std::atol(rest.substr(1, dash - 1).c_str());
    } else {
      continue;
    }
    if (running(pid) || !removable(it->path())) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}
