/*
 * Turns a manifest, or a control file with a list of data files, into the jobs of a batch. For a
 * manifest, read_manifest cuts the text into lines, split_csv_line cuts a line into fields, and
 * expand_row checks the row and makes its jobs; jobs_from_files builds its rows directly and joins
 * at expand_row. Both end in finish_jobs, which must see the whole list at once because names and
 * folders are compared across jobs. A fault in one row travels in that job's error, where the
 * first message stays, while a fault of the manifest itself goes to fatal.
 */
#include "batch/manifest.h"
#include "batch/quant_columns.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "batch/nifti_entry.h"
#include "core/bounded_read.h"
#include "core/cfile.h"

namespace batch {
namespace fs = std::filesystem;

// Takes one field per turn of the outer loop and leaves i on the comma or the end after it. Empty
// text gives one empty field. On false, fields holds what was read before the fault.
bool split_csv_line(const std::string& text, std::vector<std::string>& fields, std::string& error) {
  fields.clear();
  std::string field;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (true) {
    field.clear();
    // Blanks before an opening quote belong to no field.
    std::size_t j = i;
    while (j < n && (text[j] == ' ' || text[j] == '\t')) ++j;
    if (j < n && text[j] == '"') {
      i = j + 1;
      bool closed = false;
      while (i < n) {
        if (text[i] == '"') {
          // A doubled quote adds one quote and the field goes on, so "a""b" gives a"b; a single
          // one closes the field.
          if (i + 1 < n && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          closed = true;
          ++i;
          break;
        }
        field += text[i++];
      }
      if (!closed) {
        error = "unterminated quote";
        return false;
      }
      while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
      // After the closing quote and any blanks, just a comma or the end may follow, so "a"b is
      // refused rather than joined.
      if (i < n && text[i] != ',') {
        error = "text after a closing quote";
        return false;
      }
    } else {
      // Starts at i and not at j, so leading blanks are copied too and removed by the trim below.
      while (i < n && text[i] != ',') {
        if (text[i] == '"') {
          error = "quote inside an unquoted field";
          return false;
        }
        field += text[i++];
      }
      // Unquoted fields lose their surrounding blanks.
      const auto b = field.find_first_not_of(" \t");
      const auto e = field.find_last_not_of(" \t");
      // For " a b " b is 1 and e is 3, so substr(1, 3) keeps "a b" with its inner blank. A field
      // of blanks alone becomes empty.
      field = b == std::string::npos ? std::string() : field.substr(b, e - b + 1);
    }
    fields.push_back(field);
    // Tested before the comma is skipped: in "a," the comma is still there, so the loop turns once
    // more and adds an empty second field.
    if (i >= n) return true;
    ++i;  // the comma
  }
}

// The counterpart of split_csv_line: a value without line breaks comes back unchanged. For
// instance a"b is written as "a""b".
std::string csv_field(const std::string& value) {
  bool quote = value.find_first_of(",\"\r\n") != std::string::npos;
  // Blanks at the ends need quotes because the reader trims unquoted fields. The empty test comes
  // first since front() and back() are undefined on an empty string.
  if (!value.empty() && (value.front() == ' ' || value.back() == ' ' || value.front() == '\t' ||
                         value.back() == '\t'))
    quote = true;
  if (!quote) return value;
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string job_label(const FitJob& job) {
  if (job.line > 0) return "manifest line " + std::to_string(job.line);
  return "data file " + job.data_file.string();
}

namespace {

// Changes ASCII letters alone, so the result does not depend on the locale.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Column of a header word; -1 when the word names no known column.
int column_of(const std::string& word) {
  // Two spellings with one number are the same column, so a header with both data_file and datafnm
  // is refused as given twice. The numbers must agree with the switch in read_manifest, where 5 to
  // 9 index quant after subtracting 5.
  static const std::map<std::string, int> names = {
      {"data_folder", 0}, {"datapath", 0}, {"data_file", 1}, {"datafnm", 1},
      {"control_file", 2}, {"strtvalfnm", 2}, {"name", 3}, {"output_folder", 4},
      {"water_reference", 5}, {"water_control", 6}, {"tissue_gm", 7}, {"tissue_wm", 8}, {"tissue_csf", 9}};
  const auto it = names.find(lower(word));
  return it == names.end() ? -1 : it->second;
}

// An empty path stays empty, since joining it would yield the base folder itself. The ".." parts
// are folded as text without looking at the disk: base /a/b with ../c gives /a/c.
fs::path absolute_from(const fs::path& base, const fs::path& p) {
  if (p.empty()) return p;
  return (p.is_absolute() ? p : base / p).lexically_normal();
}

// Message when the file cannot be opened for reading, else "".
std::string readable_file(const fs::path& p, bool must_have_content) {
  struct stat sb {};
  if (::stat(p.c_str(), &sb) != 0) {
    if (errno == ENOENT) return "not found";
    return std::strerror(errno);
  }
  if (S_ISDIR(sb.st_mode)) return "is a folder";
  // Tested before the open, because opening a named pipe for reading would wait for a writer.
  if (!S_ISREG(sb.st_mode)) return "is not a regular file";
  CFile f(p.string(), "rb");
  if (!f) return std::strerror(errno);
  if (must_have_content) {
    char c = 0;
    // A short read means either a read error or the end of the file; ferror tells them apart.
    if (std::fread(&c, 1, 1, f.get()) != 1) return std::ferror(f.get()) ? std::strerror(errno) : "is empty";
  }
  return "";
}

// A name that can be a folder name of its own.
std::string name_problem(const std::string& name) {
  // The messages start with a verb because finish_jobs puts them right after the quoted name. An
  // empty result means the name can be used.
  if (name.empty()) return "is empty";
  if (name == "." || name == "..") return "cannot be a folder name";
  if (name.size() > 200) return "is longer than 200 characters";
  // Taken as unsigned so that bytes of UTF-8 letters, from 0x80 up, do not turn negative and count
  // as control characters.
  for (unsigned char c : name) {
    if (c == '/') return "holds a '/'";
    if (c < 0x20 || c == 0x7f) return "holds a control character";
  }
  return "";
}

// The file name without its last extension (a NIfTI-MRS file's without
// .nii or .nii.gz, as when it is imported, also when it cannot be).
std::string stem_of(const fs::path& p) {
  if (is_nifti_name(p)) return nifti_stem(p);
  std::string s = p.filename().string();
  const auto dot = s.rfind('.');
  // A dot in first place is kept, so ".raw" stays whole, while "a.b.txt" becomes "a.b".
  if (dot != std::string::npos && dot > 0) s.erase(dot);
  return s;
}

// Default name from the data file, with `depth` parent folders before it.
std::string default_name(const fs::path& data, int depth) {
  std::string name = stem_of(data);
  fs::path parent = data.parent_path();
  // Stops below the root, so a depth beyond the folders there are adds nothing more. For
  // /d/s1/a.dat, depth 1 gives s1_a and depth 2 gives d_s1_a.
  for (int d = 0; d < depth && !parent.empty() && parent != parent.root_path(); ++d) {
    name = parent.filename().string() + "_" + name;
    parent = parent.parent_path();
  }
  return name;
}

}  // namespace

std::string folder_outside(const fs::path& folder, const fs::path& out_root) {
  std::error_code ec;
  // weakly_canonical follows the links in the part of the path that exists and accepts a tail that
  // does not, so a folder still to be made can be checked.
  const fs::path root = fs::weakly_canonical(out_root, ec);
  if (ec) return "cannot resolve the output folder: " + ec.message();
  const fs::path real = fs::weakly_canonical(folder, ec);
  if (ec) return "cannot be resolved: " + ec.message();
  // Compares whole path components, so /out2/x does not count as inside /out, as it would with a
  // plain string prefix.
  const auto [r, f] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
  if (r != root.end()) return "lies outside the output folder " + root.string();
  if (f == real.end()) return "is the output folder itself";
  // f is now the first component below the root. Just an imports folder at the top is refused;
  // fits/imports passes.
  if (*f == "imports") return "lies in the output folder's imports folder";
  return "";
}

// The checks run in order and most are skipped once error is set, so the job reports the first
// thing that went wrong. A failed row still comes back as one job, which keeps it in the batch's
// report.
std::vector<FitJob> expand_row(const ManifestRow& row, const fs::path& base, const fs::path& out_root,
                               const NiftiEntryOptions& import) {
  FitJob job;
  job.line = row.line;
  if (row.has_name) job.name = row.name;
  if (row.data_file.empty()) {
    job.error = "no data file given";
  } else {
    // An absolute data_file replaces data_folder, as operator/ drops the left side then. A
    // relative data_folder is itself taken from base.
    job.data_file = absolute_from(base, row.data_folder.empty() ? fs::path(row.data_file)
                                                                : fs::path(row.data_folder) / row.data_file);
  }
  if (job.error.empty() && row.control_file.empty()) job.error = "no control file given";
  if (job.error.empty()) job.control_file = absolute_from(base, row.control_file);
  // Taken from out_root, unlike the data and control paths, which are taken from base. It is
  // worked out even for a row that already has an error, but then the earlier message stays.
  if (row.has_output_folder && !row.output_folder.empty()) {
    job.work_folder = absolute_from(out_root, row.output_folder);
    const std::string why = folder_outside(job.work_folder, out_root);
    if (!why.empty() && job.error.empty())
      job.error = "output folder " + row.output_folder + " " + why + "; give a folder inside it";
  }
  if (job.error.empty()) add_quant_settings(row, base, job);
  if (job.error.empty()) {
    // A SAGE/IDL data file is named without its ".sdf".
    std::string why = readable_file(job.data_file, false);
    // readable_file returns "" on success, so empty() here means that the ".sdf" file opens.
    // data_file keeps the name without the extension.
    if (!why.empty() && readable_file(job.data_file.string() + ".sdf", false).empty()) why.clear();
    if (!why.empty()) job.error = "data file " + job.data_file.string() + " " + why;
  }
  if (job.error.empty()) {
    const std::string why = readable_file(job.control_file, true);
    if (!why.empty()) job.error = "cannot read control file " + job.control_file.string() + ": " + why;
  }
  // A NIfTI-MRS file holds many spectra: one job per imported spectrum.
  if (job.error.empty() && is_nifti_name(job.data_file))
    return nifti_jobs(job, row.has_name ? row.name : nifti_stem(job.data_file), out_root, import);
  return {job};
}

// named must run parallel to jobs, with true where the job came with a name. Call it once, on the
// complete list.
void finish_jobs(std::vector<FitJob>& jobs, const std::vector<bool>& named, const fs::path& out_root) {
  // Default names: the data file's stem, with as many parent folders as it
  // takes to tell apart the unnamed fits that share a stem.
  std::vector<int> depth(jobs.size(), 0);
  // /s1/a.dat and /s2/a.dat both start as "a", clash, and become s1_a and s2_a in the next round.
  // Two entries of the same file never come apart; the limit ends the loop and the duplicate check
  // below reports them.
  for (int round = 0; round < 8; ++round) {
    std::map<std::string, std::vector<std::size_t>> by_name;
    // Jobs with a given name take no part here, so a default name equal to a given one is not
    // lengthened but ends as a duplicate.
    for (std::size_t i = 0; i < jobs.size(); ++i)
      if (!named[i] && !jobs[i].data_file.empty()) by_name[default_name(jobs[i].data_file, depth[i])].push_back(i);
    bool clash = false;
    for (auto& [n, list] : by_name)
      if (list.size() > 1) {
        // The whole group goes deeper, not just the later ones, so the names do not depend on the
        // order of the rows.
        for (std::size_t i : list) ++depth[i];
        clash = true;
      }
    if (!clash) break;
  }
  for (std::size_t i = 0; i < jobs.size(); ++i)
    if (!named[i]) jobs[i].name = jobs[i].data_file.empty() ? "" : default_name(jobs[i].data_file, depth[i]);

  std::map<std::string, int> first_name;
  std::map<std::string, int> first_folder;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    FitJob& job = jobs[i];
    job.index = i;
    if (job.name.empty() && !job.error.empty()) job.name = "line_" + std::to_string(job.line);
    const std::string why = name_problem(job.name);
    if (job.error.empty() && !why.empty()) job.error = "name '" + job.name + "' " + why;
    const int here = job.line > 0 ? job.line : static_cast<int>(i) + 1;
    const char* where = job.line > 0 ? "line" : "entry";
    // emplace keeps the first holder. A job that failed holds its name too, so a later good row
    // with that name is still a duplicate.
    auto [it, fresh] = first_name.emplace(job.name, here);
    if (!fresh && job.error.empty())
      job.error = "duplicate name " + job.name + " (first on " + where + " " + std::to_string(it->second) + ")";
    // A name with a problem must not become part of a path, so such a job without an output folder
    // keeps work_folder empty.
    if (job.work_folder.empty() && why.empty()) job.work_folder = out_root / "fits" / job.name;
    // Unlike names, folders are claimed just by jobs without an error, so a failed row does not
    // block its folder for a later one.
    if (!job.work_folder.empty() && job.error.empty()) {
      auto [f, fresh_folder] = first_folder.emplace(job.work_folder.string(), here);
      if (!fresh_folder)
        job.error = "output folder " + job.work_folder.string() + " is already used (" + where + " " +
                    std::to_string(f->second) + ")";
    }
  }
}

// Whenever fatal is set, jobs is empty, because each fatal return comes before the first row is
// taken.
Manifest read_manifest(const fs::path& csv, const fs::path& out_root, const NiftiEntryOptions& import) {
  Manifest m;
  std::string content, read_error;
  if (!read_bounded_file(csv.string(), max_manifest_bytes, content, read_error)) {
    m.fatal = "cannot read manifest " + csv.string() + ": " + read_error;
    return m;
  }
  // Made absolute first, since a bare file name has an empty parent path.
  const fs::path base = fs::absolute(csv).parent_path();
  std::vector<bool> named;
  std::vector<int> column;  // header position -> column number
  bool have_header = false;
  std::string text;
  int line = 0;
  std::size_t at = 0;
  while (at < content.size()) {
    std::size_t end = content.find('\n', at);
    if (end == std::string::npos) end = content.size();
    text.assign(content, at, end - at);
    at = end + 1;
    // Counted before blank lines and comments are skipped, so messages give the line number an
    // editor shows.
    ++line;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    // A UTF-8 byte order mark would otherwise stick to the first header word and make it an
    // unknown column.
    if (line == 1 && text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos || text[first] == '#') continue;
    std::vector<std::string> fields;
    std::string why;
    const bool ok = split_csv_line(text, fields, why);
    if (!have_header) {
      if (!ok) {
        m.fatal = csv.string() + " line " + std::to_string(line) + ": malformed header: " + why;
        return m;
      }
      bool seen[10] = {};
      for (const std::string& w : fields) {
        const int col = column_of(w);
        if (col >= 0 && seen[col]) {
          m.fatal = csv.string() + " line " + std::to_string(line) + ": column " + w + " given twice";
          return m;
        }
        if (col >= 0) seen[col] = true;
        // Unknown words are stored as -1 rather than dropped, so that column[k] still belongs to
        // field k of each row.
        column.push_back(col);
      }
      for (int col = 1; col <= 2; ++col)
        if (!seen[col]) {
          m.fatal = csv.string() + " line " + std::to_string(line) +
                    ": the header names no column " + (col == 1 ? "data_file" : "control_file") +
                    " (columns: data_folder, data_file, control_file, name, output_folder)";
          return m;
        }
      have_header = true;
      continue;
    }
    ManifestRow row;
    row.line = line;
    std::vector<FitJob> jobs;
    // The counts must be equal because the loop below reads column[k] for each field.
    if (!ok || fields.size() != column.size()) {
      FitJob bad;
      bad.line = line;
      bad.error = ok ? "malformed CSV line: " + std::to_string(fields.size()) + " fields, the header has " +
                           std::to_string(column.size())
                     : "malformed CSV line: " + why;
      jobs.push_back(bad);
    } else {
      for (std::size_t k = 0; k < fields.size(); ++k) {
        switch (column[k]) {
          case 0: row.data_folder = fields[k]; break;
          case 1: row.data_file = fields[k]; break;
          case 2: row.control_file = fields[k]; break;
          // An empty name cell counts as no name, so the fit gets a default one.
          case 3: row.name = fields[k]; row.has_name = !fields[k].empty(); break;
          case 4: row.output_folder = fields[k]; row.has_output_folder = !fields[k].empty(); break;
          case 5: case 6: case 7: case 8: case 9: row.quant[column[k] - 5] = fields[k]; break;
          default: break;
        }
      }
      jobs = expand_row(row, base, out_root, import);
    }
    for (FitJob& j : jobs) {
      // Recorded before the move, which may leave j.name empty, and in step with m.jobs as
      // finish_jobs needs.
      named.push_back(!j.name.empty());
      m.jobs.push_back(std::move(j));
    }
  }
  if (!have_header) {
    m.fatal = csv.string() + ": the manifest has no header line";
    return m;
  }
  finish_jobs(m.jobs, named, out_root);
  return m;
}

Manifest jobs_from_files(const fs::path& control, const std::vector<std::string>& data_files,
                         const fs::path& out_root, const NiftiEntryOptions& import) {
  Manifest m;
  const fs::path base = fs::current_path();
  std::vector<bool> named;
  for (const std::string& d : data_files) {
    ManifestRow row;
    row.data_file = d;
    row.control_file = control.string();
    for (FitJob& j : expand_row(row, base, out_root, import)) {
      named.push_back(!j.name.empty());
      m.jobs.push_back(std::move(j));
    }
  }
  finish_jobs(m.jobs, named, out_root);
  return m;
}

}  // namespace batch
