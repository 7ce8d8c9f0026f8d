/*
 * Writes a set of files under temporary names and gives them their final names in one later step.
 * write() records each pair of names, commit() renames them in that order, and the destructor
 * removes the temporaries unless commit() succeeded.
 */
#include "import/pending_files.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/cfile.h"
#include "core/console.h"
#include "core/leftovers.h"

namespace fs = std::filesystem;

PendingFiles::PendingFiles(std::string dir) : dir_(std::move(dir)) { remove_stale_parts(dir_); }

PendingFiles::~PendingFiles() {
  if (!committed_) discard();
}

bool PendingFiles::write(const std::string& name, const char* data, std::size_t size) {
  const std::string tmp = dir_ + "/." + name + part_suffix();
  // Recorded before the file is opened, so discard() also removes one whose write fails halfway.
  files_.emplace_back(tmp, dir_ + "/" + name);
  CFile f(tmp, "wb");
  bool ok = static_cast<bool>(f);
  if (ok && size > 0) ok = std::fwrite(data, 1, size, f.get()) == size;
  if (ok) ok = f.close();
  if (!ok) console_printf("molvane-import: cannot write %s\n", tmp.c_str());
  return ok;
}

bool PendingFiles::commit() {
  std::size_t done = 0;
  for (const auto& [tmp, final_name] : files_) {
    std::error_code ec;
    fs::rename(tmp, final_name, ec);
    if (ec) {
      console_printf("molvane-import: cannot write %s (%s)\n", final_name.c_str(), ec.message().c_str());
      // Removes the files already renamed; the others still have temporary names, which discard()
      // clears as committed_ stays false.
      for (std::size_t k = 0; k < done; ++k) fs::remove(files_[k].second, ec);
      return false;
    }
    ++done;
  }
  committed_ = true;
  return true;
}

void PendingFiles::discard() {
  std::error_code ec;
  for (const auto& f : files_) fs::remove(f.first, ec);
  files_.clear();
}
