#include "results/replaced_results.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/console.h"
#include "core/memory_files.h"

namespace {

const char* const control_key = "control file         : ";

// Two names of the same file compare equal; a name that cannot be resolved
// is compared as written.
bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec1, ec2;
  const auto pa = std::filesystem::weakly_canonical(a, ec1);
  const auto pb = std::filesystem::weakly_canonical(b, ec2);
  if (ec1 || ec2) return a == b;
  return pa == pb;
}

}  // namespace

std::string control_file_label(const FitState& st) {
  // A control file a library call holds in memory has no place on disk.
  if (const MemoryFiles* m = thread_memory_files(); m != nullptr && m->find(st.strtvalfnm) != nullptr)
    return st.strtvalfnm;
  std::error_code ec;
  const auto p = std::filesystem::absolute(st.strtvalfnm, ec);
  return ec ? st.strtvalfnm : p.lexically_normal().string();
}

std::string control_file_named_in(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  const std::string key = control_key;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  return "";
}

void note_replaced_results(FitState& st) {
  // A library call reads and writes its files in memory: it replaces
  // nothing on disk.
  if (thread_memory_files() != nullptr) return;
  const std::string name = st.path + st.fnm + ".fitres";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(name, ec)) return;
  std::ifstream in(name, std::ios::binary);
  if (!in) return;
  // The header is at the top: the first few kilobytes hold it.
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  const std::string before = control_file_named_in(head);
  if (before.empty() || same_file(before, st.strtvalfnm)) return;
  st.replaced_control = before;
  console_printf("note : the results of %s%s fitted with control file %s are replaced by those of %s\n", st.path.c_str(),
              st.fnm.c_str(), before.c_str(), control_file_label(st).c_str());
}
