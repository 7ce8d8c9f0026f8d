/*
 * Handles the files and the verdict around one molvane run. plan_fit settles the names,
 * prepare_work_folder clears old results and links the inputs, child_spec describes the process,
 * and judge_fit turns its outcome into a FitRecord that write_fit_record stores. On a later run
 * up_to_date reads that record back and decides whether the results still hold. judge_fit leaves
 * inputs_sha256 empty, so the caller has to fill it before the record is written, or up_to_date
 * will refuse the record.
 */
#include "batch/fit_job.h"
#include "batch/quant_columns.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "batch/input_hash.h"
#include "core/cfile.h"
#include "core/leftovers.h"

namespace batch {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A failure of the output file system as a whole (full), which stops the
// batch; a folder that is read-only or not permitted fails only its fit.
bool file_system_failure(int err) { return err == ENOSPC || err == EDQUOT; }

// Link name of the data file: its own name, or "data" with its extension
// when the name is too long for molvane's argument.
std::string data_link_name(const fs::path& data) {
  std::string name = data.filename().string();
  if (name.size() <= argument_limit) return name;
  std::string ext = data.extension().string();
  // An overlong extension is dropped too, so the replacement name stays short: a 130-character
  // name ending in .bin becomes data.bin.
  if (ext.size() > 10) ext.clear();
  return "data" + ext;
}

// The control link shares the folder with the data link, its sidecars, the summary, the log and
// the record, so a name that could collide with them becomes control.par. The prefix test covers
// the names built from the data link: with data x.bin, a control file x.bin.par is renamed.
std::string control_link_name(const fs::path& control, const std::string& data_name) {
  const std::string name = control.filename().string();
  const bool clash = name.size() > argument_limit - 20 || name == "compact.par" || name == log_name ||
                     name == record_name || name.rfind(data_name, 0) == 0 || name[0] == '.';
  return clash ? "control.par" : name;
}

// Compares device and inode after following links, so two spellings of one path count as the same
// file. If either cannot be examined the answer is false.
bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Makes `link` in the working folder point at `target`. An existing link is
// replaced; the target itself (the folder is the data folder) is kept.
bool make_link(const fs::path& link, const fs::path& target, std::string& error, bool& fatal) {
  struct stat sb {};
  // lstat sees the link itself, so a link whose target is gone is found and replaced as well; stat
  // would report nothing there, and symlink would then fail on the existing name.
  if (::lstat(link.c_str(), &sb) == 0) {
    if (S_ISLNK(sb.st_mode)) {
      if (::unlink(link.c_str()) != 0) {
        error = "cannot replace " + link.string() + ": " + std::strerror(errno);
        fatal = file_system_failure(errno);
        return false;
      }
    } else if (same_file(link, target)) {
      return true;
    } else {
      error = "the working folder holds another file named " + link.filename().string();
      return false;
    }
  }
  if (::symlink(target.c_str(), link.c_str()) != 0) {
    error = "cannot link " + link.string() + ": " + std::strerror(errno);
    fatal = file_system_failure(errno);
    return false;
  }
  return true;
}

// A file that is already absent counts as removed.
bool remove_if_there(const fs::path& p, std::string& error, bool& fatal) {
  if (::unlink(p.c_str()) == 0 || errno == ENOENT) return true;
  error = "cannot remove " + p.string() + ": " + std::strerror(errno);
  fatal = file_system_failure(errno);
  return false;
}

// The limit is tested before each read, so the text can exceed it by nearly one buffer. A file
// that cannot be opened gives an empty text.
std::string read_text(const fs::path& p, std::size_t limit) {
  CFile f(p.string(), "rb");
  std::string text;
  if (!f) return text;
  char buf[8192];
  std::size_t n;
  while (text.size() < limit && (n = std::fread(buf, 1, sizeof buf, f.get())) > 0) text.append(buf, n);
  return text;
}

// A run of blanks is remembered and written as one space when the next character arrives, which
// drops blanks at both ends. The result is cut to 300 bytes.
std::string squeeze(const std::string& s) {
  std::string out;
  bool blank = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\r') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  if (out.size() > 300) out.resize(300);
  return out;
}

bool contains(const std::string& line, const char* word) { return line.find(word) != std::string::npos; }

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The reference, header and metadata sidecar files that travel with a data file.
const char* const sibling_suffixes[] = {".ref", ".sdf", ".shf", ".sidecar.json"};

}  // namespace

FitCommand plan_fit(const FitJob& job) {
  FitCommand c;
  c.cwd = job.work_folder;
  c.data_name = data_link_name(job.data_file);
  c.control_name = control_link_name(job.control_file, c.data_name);
  c.summary = c.cwd / (c.data_name + ".json");
  // The length test keeps a file named just .bin from yielding the summary name .json.
  if (c.data_name.size() > 4 && c.data_name.compare(c.data_name.size() - 4, 4, ".bin") == 0)
    c.summary_without_bin = c.cwd / (c.data_name.substr(0, c.data_name.size() - 4) + ".json");
  c.log = c.cwd / log_name;
  c.record = c.cwd / record_name;
  return c;
}

// When neither file exists this still returns the longer name, so callers must cope with a missing
// file.
fs::path summary_of(const FitCommand& cmd) {
  if (!cmd.summary_without_bin.empty() && fs::exists(cmd.summary_without_bin)) return cmd.summary_without_bin;
  return cmd.summary;
}

bool prepare_work_folder(const FitJob& job, const FitCommand& cmd, std::string& error, bool& fatal) {
  fatal = false;
  std::error_code ec;
  fs::create_directories(cmd.cwd, ec);
  if (ec) {
    error = "cannot make the working folder " + cmd.cwd.string() + ": " + ec.message();
    fatal = file_system_failure(ec.value());
    return false;
  }
  remove_temporaries(cmd.cwd);  // of a run killed before it could remove them
  // The record goes before the summary, so a run stopped between the two leaves no record vouching
  // for results that are gone. Removing old summaries also keeps judge_fit from taking one for the
  // output of this run.
  if (!remove_if_there(cmd.record, error, fatal) || !remove_if_there(cmd.summary, error, fatal)) return false;
  if (!cmd.summary_without_bin.empty() && !remove_if_there(cmd.summary_without_bin, error, fatal)) return false;
  if (!make_link(cmd.cwd / cmd.data_name, job.data_file, error, fatal)) return false;
  for (const char* suffix : sibling_suffixes) {
    // The source is named after the real data file but the link after data_name, so a renamed
    // data.bin still finds its data.bin.ref beside it.
    fs::path src = job.data_file.string() + suffix;
    // A SAGE/IDL header is looked for next to the data, then next to the control file.
    if (std::string(suffix) == ".shf" && !fs::exists(src))
      src = job.control_file.parent_path() / (job.data_file.filename().string() + suffix);
    if (fs::exists(src) && !make_link(cmd.cwd / (cmd.data_name + suffix), src, error, fatal)) return false;
  }
  // With settings the control file has to differ from the user's own, so it is written into the
  // folder instead of linked.
  if (!job.settings.empty()) return write_control_with_settings(cmd.cwd / cmd.control_name, job, error);
  return make_link(cmd.cwd / cmd.control_name, job.control_file, error, fatal);
}

ChildSpec child_spec(const FitCommand& cmd, const std::string& molvane) {
  ChildSpec s;
  s.cwd = cmd.cwd;
  // The names are relative and the data path is ".", so the arguments are valid only with cwd as
  // the child's working folder.
  s.argv = {molvane, ".", cmd.data_name, cmd.control_name};
  s.log = cmd.log;
  return s;
}

namespace {
// A path as a record holds it: bytes that are no UTF-8 are written as U+FFFD.
std::string as_recorded(const std::string& path) {
  // Writing and parsing back gives the path the same replacements as write_fit_record. Without
  // this, a path with bytes that are no UTF-8 would not match its own record.
  return json::parse(json(path).dump(-1, ' ', false, json::error_handler_t::replace)).get<std::string>();
}
}  // namespace

// The status and paths are compared before the inputs are hashed, since hashing reads them whole.
// Errors are not reported: a failed check just means the fit is run again. rec is touched only
// after the checks have passed.
bool up_to_date(const FitJob& job, const FitCommand& cmd, FitRecord& rec) {
  json record, summary;
  std::string err;
  if (!read_summary_file(cmd.record, record, err) || !record.is_object()) return false;
  if (!has_results(record.value("status", "")) ||
      record.value("data_file", "") != as_recorded(job.data_file.string()) ||
      record.value("control_file", "") != as_recorded(job.control_file.string()))
    return false;
  const std::string recorded = record.value("inputs_sha256", "");
  // The empty digest is ruled out first because fit_inputs_hash returns "" on failure; otherwise
  // an unreadable input would match a record without a digest.
  if (recorded.empty() || recorded != fit_inputs_hash(job.data_file, job.control_file, err, job.settings)) return false;
  const fs::path summary_file = summary_of(cmd);
  if (!read_summary_file(summary_file, summary, err)) return false;
  FitFigures fig;
  if (!figures_from_summary(summary, fig, err) || fig.run_status != status_fitted) return false;
  std::string reason;
  // The status is worked out again from the summary, not copied from the record. reason is passed
  // by reference, so the record gets its content after fitted_status has run.
  rec = record_without_run(job, fitted_status(fig, reason), reason);
  rec.summary_file = summary_file.string();
  rec.figures = std::move(fig);
  rec.inputs_sha256 = recorded;
  return true;
}

FitRecord record_without_run(const FitJob& job, const std::string& status, const std::string& reason) {
  FitRecord r;
  r.index = job.index;
  r.name = job.name;
  r.status = status;
  r.reason = reason;
  r.data_file = job.data_file.string();
  r.control_file = job.control_file.string();
  r.work_folder = job.work_folder.string();
  r.spectrum_index = job.spectrum_index;
  // A job with an error of its own, or without a folder, gets no log path.
  if (!job.work_folder.empty() && job.error.empty()) r.log = (job.work_folder / log_name).string();
  return r;
}

// Searches the log in falling order of how much a line explains: fatal messages, then general
// error words, then "not fitted", then the last line. Each search takes the earliest match, so a
// fatal message wins even when an ordinary error precedes it.
std::string reason_from_log(const std::string& text, bool exit_ok) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t e = text.find('\n', pos);
    if (e == std::string::npos) e = text.size();
    const std::string l = squeeze(text.substr(pos, e - pos));
    if (!l.empty()) lines.push_back(l);
    pos = e + 1;
  }
  // Joins a message with its detail: "Fatal error" followed by "no such file" gives "Fatal error
  // no such file". On the last line it returns that line alone.
  auto with_next = [&](std::size_t i) {
    return i + 1 < lines.size() ? squeeze(lines[i] + " " + lines[i + 1]) : lines[i];
  };
  // Matching is done on a lower-case copy, so the words searched for must be lower case; the index
  // leads back to the original spelling.
  auto first = [&](auto&& match) -> std::ptrdiff_t {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (match(lower(lines[i]))) return static_cast<std::ptrdiff_t>(i);
    return -1;
  };
  // A fatal message and its detail on the next line.
  std::ptrdiff_t i = first([](const std::string& l) {
    return contains(l, "fatal error") || contains(l, "implementation restriction") ||
           contains(l, "fatal runtime error");
  });
  if (i >= 0) return with_next(static_cast<std::size_t>(i));
  const auto not_fitted = [](const std::string& l) { return contains(l, "not fitted"); };
  // After a clean exit the general error words are not searched, and an empty result lets
  // judge_fit supply its own message.
  if (exit_ok) {
    i = first(not_fitted);
    return i >= 0 ? with_next(static_cast<std::size_t>(i)) : std::string();
  }
  i = first([](const std::string& l) {
    return l.rfind("error", 0) == 0 || contains(l, "error :") || contains(l, "error in") ||
           contains(l, "can't") || contains(l, "cannot") || contains(l, "not ok");
  });
  if (i >= 0) return lines[static_cast<std::size_t>(i)];
  i = first(not_fitted);
  if (i >= 0) return with_next(static_cast<std::size_t>(i));
  return lines.empty() ? std::string("the log is empty") : lines.back();
}

// Starts from a failed record and changes the status as the outcome is understood. Outcomes other
// than an exit return from the switch; an exit with status 0 still counts as fitted only if the
// summary says so.
FitRecord judge_fit(const FitJob& job, const FitCommand& cmd, const ChildOutcome& o) {
  using Kind = ChildOutcome::Kind;
  FitRecord r = record_without_run(job, status_failed, "");
  r.log = cmd.log.string();
  char buf[200];
  switch (o.kind) {
    case Kind::not_started:
      r.reason = o.error;
      if (!fs::exists(cmd.log)) r.log.clear();  // no folder, no log
      return r;
    case Kind::interrupted:
      r.status = status_interrupted;
      r.reason = "the batch was interrupted";
      return r;
    case Kind::timed_out:
      r.status = status_timeout;
      std::snprintf(buf, sizeof buf, "no result after %.0f s: the fit was stopped", o.seconds);
      r.reason = buf;
      return r;
    case Kind::signaled:
      r.status = status_crashed;
      std::snprintf(buf, sizeof buf, "molvane ended by signal %d (%s)", o.code, strsignal(o.code));
      r.reason = buf;
      return r;
    case Kind::exited:
      break;
  }
  if (o.code != 0) {
    std::snprintf(buf, sizeof buf, "molvane ended with status %d: ", o.code);
    // Reads about the first megabyte of the log, so a message beyond that is not found.
    r.reason = buf + reason_from_log(read_text(cmd.log, 1 << 20), false);
    return r;
  }
  json summary;
  std::string err;
  FitFigures fig;
  const fs::path summary_file = summary_of(cmd);
  if (read_summary_file(summary_file, summary, err) && figures_from_summary(summary, fig, err) &&
      fig.run_status == status_fitted) {
    // fitted_status needs the figures, so they are moved into the record afterwards.
    r.status = fitted_status(fig, r.reason);
    r.summary_file = summary_file.string();
    r.figures = std::move(fig);
    return r;
  }
  r.status = status_not_fitted;
  if (fs::exists(summary_file)) r.reason = "summary " + summary_file.filename().string() + " unusable: " + err;
  else r.reason = reason_from_log(read_text(cmd.log, 1 << 20), true);
  if (r.reason.empty()) r.reason = "molvane wrote no summary " + cmd.summary.filename().string();
  return r;
}

// up_to_date reads status, data_file, control_file and inputs_sha256 back by these keys, so a
// renamed key makes earlier results look stale. Invalid UTF-8 is replaced because dump would
// otherwise throw.
bool write_fit_record(const FitCommand& cmd, const FitRecord& rec, std::string& error) {
  const json j = {{"name", rec.name},
                  {"status", rec.status},
                  {"reason", rec.reason},
                  {"data_file", rec.data_file},
                  {"control_file", rec.control_file},
                  {"inputs_sha256", rec.inputs_sha256}};
  // A record lost with the machine only costs a refit: no fsync per fit.
  return write_file_atomic(cmd.record, j.dump(1, ' ', false, json::error_handler_t::replace) + "\n", error, false);
}

}  // namespace batch
