/*
 * Turns a row naming a NIfTI-MRS file into fit jobs by way of an import folder kept between runs.
 * nifti_jobs() builds a note of the file's path, digest and import options and compares it with
 * the folder's source.txt; when they differ, or the table is gone, it imports again. That note is
 * removed before an import and written after a successful one, so its presence marks a finished
 * import. The jobs are then read from the import's table, fresh or kept alike. An error on the way
 * replaces the whole result with one failed_job().
 */
#include "batch/nifti_entry.h"
#include "batch/quant_columns.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>
#include <system_error>

#include "batch/input_hash.h"
#include "batch/table.h"
#include "core/bounded_read.h"
#include "core/console.h"
#include "core/leftovers.h"
#include "import/import_run.h"

namespace batch {
namespace fs = std::filesystem;

namespace {

// Only `s` is lowered, so `suffix` must be given in lower case. The size test keeps the unsigned
// subtraction below from wrapping.
bool ends_with_ci(const std::string& s, const std::string& suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = s[s.size() - suffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// An import's own small files (its table, log and source note); "" when
// missing or not a regular file.
std::string read_text(const fs::path& p) {
  // The error text is dropped: callers take empty text as no finished import, or as a table
  // without a header.
  std::string text, err;
  read_bounded_file(p.string(), max_manifest_bytes, text, err);
  return text;
}

// The import's options as command-line words, for the note of what an
// import was made from.
std::vector<std::string> import_arguments(const std::string& stem, const NiftiEntryOptions& imp) {
  // These words are compared, not run: import_into() sets the options itself. A changed word makes
  // the stored note differ and so forces a new import.
  std::vector<std::string> a = {"--name", stem};
  for (const std::string& d : imp.average) a.insert(a.end(), {"--average", d});
  for (const auto& [d, i] : imp.select) a.insert(a.end(), {"--select", d + "=" + std::to_string(i)});
  if (imp.max_spectra > 0) a.insert(a.end(), {"--max-spectra", std::to_string(imp.max_spectra)});
  return a;
}

// What the import was made from: the file, the digest of its bytes and the
// import's arguments, one a line.
std::string source_note(const fs::path& nifti, const std::vector<std::string>& args) {
  // The path must stay the first line, since nifti_jobs() reads the folder's owner from there. A
  // note that could be made holds line breaks, so "" can stand for a failed read.
  Sha256 h;
  std::string err;
  if (!hash_file_into(h, nifti, err)) return "";
  std::string note = nifti.string() + "\n" + h.hex() + "\n";
  for (const std::string& a : args) note += a + "\n";
  return note;
}

// The table column of an import's dimension label: "x" -> "index_x",
// "DIM_DYN" -> "index_dyn".
std::string index_column(std::string label) {
  // The prefix is matched before lowering, in capitals and at the start only: "dim_dyn" would
  // become "index_dim_dyn".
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
  // Without a usable prefixed line the first line of the log stands in, so the job's error is not
  // blank when the log begins with text.
  if (found.empty()) found = log.empty() ? "the import failed" : log.substr(0, log.find('\n'));
  if (found.size() > 300) found.resize(300);
  return found;
}

// Runs the import with its output (standard output and error) in `log`;
// returns its exit status.
int import_into(const fs::path& nifti, const fs::path& folder, const std::string& stem, const NiftiEntryOptions& imp,
                const fs::path& log, const std::string& water) {
  // Text still buffered must go out before descriptors 1 and 2 are switched, or the batch's own
  // output would end up in the import's log.
  console_flush();
  std::fflush(stderr);
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return import_status::write_failed;
  // The redirection holds for the whole process, so the old descriptors are kept and put back
  // below on success and failure alike.
  const int saved_out = ::dup(1), saved_err = ::dup(2);
  ::dup2(fd, 1);
  ::dup2(fd, 2);
  ::close(fd);
  ImportOptions options;
  options.input = nifti.string();
  options.outdir = folder.string();
  options.name = stem;
  options.average = imp.average;
  options.select = imp.select;
  // Zero leaves the default of ImportOptions in force.
  if (imp.max_spectra > 0) options.max_spectra = imp.max_spectra;
  options.water = water;
  // Stays in place when run_import() throws, so an exception counts as a failed import.
  int status = import_status::bad_input;
  try {
    status = ::run_import(options);
  } catch (const std::exception& e) {
    // Written with the prefix that import_message() looks for, so the exception's text becomes the
    // job's error.
    console_printf("molvane-import: %s\n", e.what());
  }
  // Flushed while the log is still in place; later, the import's last lines would appear on the
  // batch's own output.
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

// Keeps the row's other fields, so the failure can still be matched to its row, and fills in a
// name when the row gave none.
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

// Takes off one extension at most, in either case: "A.NII.GZ" gives "A", "a.nii.nii" gives
// "a.nii", and a name without one comes back whole.
std::string nifti_stem(const fs::path& data) {
  std::string n = data.filename().string();
  for (const char* ext : {".nii.gz", ".nii"})
    if (ends_with_ci(n, ext)) return n.substr(0, n.size() - std::string(ext).size());
  return n;
}

std::vector<FitJob> nifti_jobs(const FitJob& row_job, const std::string& base_name, const fs::path& out_root,
                               const NiftiEntryOptions& import) {
  const fs::path& nifti = row_job.data_file;
  // A NIfTI-MRS water reference is imported with the spectrum, which pairs
  // them in the sidecars.
  FitJob paired = row_job;
  // Works on the copy: the jobs are made from `paired`, while failures report the row as it was
  // given.
  const std::string water = take_nifti_water(paired);
  // The name becomes a single path component below imports/; a slash or ".." would put the folder
  // somewhere else.
  if (base_name.empty() || base_name.find('/') != std::string::npos || base_name == "." || base_name == "..")
    return {failed_job(row_job, "name '" + base_name + "' cannot be a folder name")};
  const fs::path folder = out_root / "imports" / base_name;
  const fs::path table = folder / (base_name + "_index.tsv");
  const fs::path source = folder / "source.txt";
  const fs::path log = folder / "import.log";
  const std::vector<std::string> args = import_arguments(base_name, import);
  // Hashed on each call, even if the import turns out to be current: changed bytes under the same
  // path are noticed only this way.
  const std::string source_text = source_note(nifti, args);
  if (source_text.empty()) return {failed_job(row_job, "cannot read " + nifti.string())};

  // A folder holding another file's import belongs to another entry.
  const std::string old_source = read_text(source);
  const std::string old_file = old_source.substr(0, old_source.find('\n'));
  if (!old_source.empty() && old_file != nifti.string())
    return {failed_job(row_job, "the import folder " + folder.string() + " holds the import of " + old_file +
                                    "; give this row a name of its own")};

  const bool current = old_source == source_text && fs::exists(table);
  if (!current) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return {failed_job(row_job, "cannot make the import folder " + folder.string() + ": " + ec.message())};
    remove_stale_parts(folder);  // of an import that was killed
    remove_temporaries(folder, "source.txt.");
    // From here until the new note is written the folder counts as unfinished, so an import that
    // is killed or fails is done again by the next run.
    fs::remove(source, ec);
    if (import_into(nifti, folder, base_name, import, log, water) != import_status::ok)
      return {failed_job(row_job, "cannot import " + nifti.string() + ": " + import_message(read_text(log)))};
    std::string err;
    if (!write_file_atomic(source, source_text, err, false)) return {failed_job(row_job, err)};
  }

  // One job per line of the import's table of files.
  std::istringstream in(read_text(table));
  std::string line;
  std::vector<std::string> header;
  std::vector<FitJob> jobs;
  // Keeps empty fields, so "a\t\tb" gives three and the count can be checked against the header.
  // It returns at least one field, which makes f[0] valid below.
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
    // The first line that is not empty names the columns; its content is checked after the loop.
    if (header.empty()) {
      header = std::move(f);
      continue;
    }
    if (f.size() != header.size() || f[0].empty())
      return {failed_job(row_job, "the import's table " + table.string() + " is malformed")};
    FitJob j = paired;
    j.data_file = folder / f[0];
    // nifti_stem() leaves a name such as "x.dat" alone, so ".dat" is cut separately to give "x". A
    // bare ".dat" is kept, as the name would be empty.
    j.name = nifti_stem(f[0]);
    if (j.name.size() > 4 && j.name.compare(j.name.size() - 4, 4, ".dat") == 0) j.name.resize(j.name.size() - 4);
    // Each spectrum gets a subfolder of its own, since the jobs of one row would otherwise share
    // the row's work folder.
    if (!row_job.work_folder.empty()) j.work_folder = row_job.work_folder / j.name;
    // Column 0 is the data file and column 1 is not used here; the index columns start at 2.
    for (std::size_t k = 2; k < f.size(); ++k) {
      char* end = nullptr;
      const long long v = std::strtoll(f[k].c_str(), &end, 10);
      // strtoll() stops at once on an empty field and would pass it as 0, hence the separate test;
      // "3a" fails because `end` stops at the "a".
      if (f[k].empty() || *end != '\0')
        return {failed_job(row_job, "the import's table " + table.string() + " is malformed")};
      j.spectrum_index.emplace_back(index_column(header[k]), v);
    }
    jobs.push_back(std::move(j));
  }
  // Also catches a table that could not be read (no header) and one with a header but no rows. The
  // size is tested first so that header[0] exists.
  if (header.size() < 2 || header[0] != "data_file" || jobs.empty())
    return {failed_job(row_job, "the import's table " + table.string() + " is missing or malformed")};
  return jobs;
}

}  // namespace batch
