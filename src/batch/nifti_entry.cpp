#include "batch/nifti_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>
#include <system_error>

#include "batch/table.h"
#include "core/console.h"
#include "import/import_run.h"

namespace batch {
namespace fs = std::filesystem;

namespace {

bool ends_with_ci(const std::string& s, const std::string& suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = s[s.size() - suffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

bool mtime_of(const fs::path& p, long long& ns) {
  struct stat sb {};
  if (::stat(p.c_str(), &sb) != 0) return false;
  ns = static_cast<long long>(sb.st_mtim.tv_sec) * 1000000000LL + sb.st_mtim.tv_nsec;
  return true;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The table column of an import's dimension label: "x" -> "index_x",
// "DIM_DYN" -> "index_dyn".
std::string index_column(std::string label) {
  if (label.rfind("DIM_", 0) == 0) label.erase(0, 4);
  for (char& c : label)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return "index_" + label;
}

// The import's message: its last line that starts with the program's name.
std::string import_message(const std::string& log) {
  const std::string prefix = "molvane-import: ";
  std::string found;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) found = line.substr(prefix.size());
  if (found.empty()) found = log.empty() ? "the import failed" : log.substr(0, log.find('\n'));
  if (found.size() > 300) found.resize(300);
  return found;
}

// Runs the import with its output (standard output and error) in `log`;
// returns its exit status.
int import_into(const fs::path& nifti, const fs::path& folder, const std::string& stem, const fs::path& log) {
  console_flush();
  std::fflush(stderr);
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return import_status::write_failed;
  const int saved_out = ::dup(1), saved_err = ::dup(2);
  ::dup2(fd, 1);
  ::dup2(fd, 2);
  ::close(fd);
  ImportOptions options;
  options.input = nifti.string();
  options.outdir = folder.string();
  options.name = stem;
  int status = import_status::bad_input;
  try {
    status = ::run_import(options);
  } catch (const std::exception& e) {
    console_printf("molvane-import: %s\n", e.what());
  }
  console_flush();
  std::fflush(stderr);
  if (saved_out >= 0) {
    ::dup2(saved_out, 1);
    ::close(saved_out);
  }
  if (saved_err >= 0) {
    ::dup2(saved_err, 2);
    ::close(saved_err);
  }
  return status;
}

FitJob failed_job(const FitJob& row_job, const std::string& why) {
  FitJob j = row_job;
  if (j.name.empty()) j.name = nifti_stem(j.data_file);
  j.error = why;
  return j;
}

}  // namespace

bool is_nifti_name(const fs::path& data) {
  const std::string n = data.filename().string();
  return ends_with_ci(n, ".nii") || ends_with_ci(n, ".nii.gz");
}

std::string nifti_stem(const fs::path& data) {
  std::string n = data.filename().string();
  for (const char* ext : {".nii.gz", ".nii"})
    if (ends_with_ci(n, ext)) return n.substr(0, n.size() - std::string(ext).size());
  return n;
}

std::vector<FitJob> nifti_jobs(const FitJob& row_job, const std::string& base_name, const fs::path& out_root) {
  const fs::path& nifti = row_job.data_file;
  if (base_name.empty() || base_name.find('/') != std::string::npos || base_name == "." || base_name == "..")
    return {failed_job(row_job, "name '" + base_name + "' cannot be a folder name")};
  const fs::path folder = out_root / "imports" / base_name;
  const fs::path table = folder / (base_name + "_index.tsv");
  const fs::path source = folder / "source.txt";
  const fs::path log = folder / "import.log";
  const std::string source_text = nifti.string() + "\n";

  // A folder holding another file's import belongs to another entry.
  const bool had_source = fs::exists(source);
  if (had_source && read_text(source) != source_text)
    return {failed_job(row_job, "the import folder " + folder.string() + " holds the import of " +
                                    read_text(source).substr(0, read_text(source).find('\n')) +
                                    "; give this row a name of its own")};

  long long table_ns = 0, nifti_ns = 0;
  const bool current = had_source && mtime_of(table, table_ns) && mtime_of(nifti, nifti_ns) && nifti_ns <= table_ns;
  if (!current) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return {failed_job(row_job, "cannot make the import folder " + folder.string() + ": " + ec.message())};
    if (import_into(nifti, folder, base_name, log) != import_status::ok)
      return {failed_job(row_job, "cannot import " + nifti.string() + ": " + import_message(read_text(log)))};
    std::string err;
    if (!write_file_atomic(source, source_text, err, false)) return {failed_job(row_job, err)};
  }

  // One job per line of the import's table of files.
  std::istringstream in(read_text(table));
  std::string line;
  std::vector<std::string> header;
  std::vector<FitJob> jobs;
  auto split = [](const std::string& l) {
    std::vector<std::string> f;
    std::size_t pos = 0;
    while (true) {
      const auto tab = l.find('\t', pos);
      f.push_back(l.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
      if (tab == std::string::npos) return f;
      pos = tab + 1;
    }
  };
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> f = split(line);
    if (header.empty()) {
      header = std::move(f);
      continue;
    }
    if (f.size() != header.size() || f[0].empty())
      return {failed_job(row_job, "the import's table " + table.string() + " is malformed")};
    FitJob j = row_job;
    j.data_file = folder / f[0];
    j.name = nifti_stem(f[0]);
    if (j.name.size() > 4 && j.name.compare(j.name.size() - 4, 4, ".dat") == 0) j.name.resize(j.name.size() - 4);
    if (!row_job.work_folder.empty()) j.work_folder = row_job.work_folder / j.name;
    for (std::size_t k = 2; k < f.size(); ++k) {
      char* end = nullptr;
      const long long v = std::strtoll(f[k].c_str(), &end, 10);
      if (f[k].empty() || *end != '\0')
        return {failed_job(row_job, "the import's table " + table.string() + " is malformed")};
      j.spectrum_index.emplace_back(index_column(header[k]), v);
    }
    jobs.push_back(std::move(j));
  }
  if (header.size() < 2 || header[0] != "data_file" || jobs.empty())
    return {failed_job(row_job, "the import's table " + table.string() + " is missing or malformed")};
  return jobs;
}

}  // namespace batch
