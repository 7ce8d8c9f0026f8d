/*
 * Runs a batch of molvane fits as child processes and gathers their records into one set of
 * tables, for a whole batch or for one slice of it. batch_main picks the command; a normal run
 * goes through parse_options into BatchRun, which loads the jobs, sorts out those that need no
 * run, hands the rest to the process pool and writes the tables. The steps of BatchRun share
 * vectors indexed by the job's position in the slice, so load() has to fill them before anything
 * else runs. run_merge takes the JSON tables of all slices instead, checks that they form exactly
 * one batch and writes the same tables as an undivided run. Both paths take the output folder's
 * lock before they write tables, and both end in report_failures when nothing stopped them
 * earlier.
 */
#include "batch/batch.h"

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "batch/batch_outputs.h"
#include "batch/fit_job.h"
#include "batch/input_hash.h"
#include "batch/manifest.h"
#include "batch/output_lock.h"
#include "batch/pool.h"
#include "batch/progress.h"
#include "batch/table.h"
#include "core/bounded_read.h"
#include "core/console.h"
#include "core/leftovers.h"
#include "core/termination.h"
#include "batch/quant_columns.h"
#include "core/version.h"

namespace batch {
namespace fs = std::filesystem;

namespace {

// Printed alone when help is asked for, and on standard error after the message of a bad option.
// The defaults and limits quoted here are plain text, so a change to an option's default or range
// has to be made here too.
const char* const usage_text =
    "usage: molvane-batch [options] MANIFEST.csv\n"
    "       molvane-batch [options] -c CONTROL_FILE DATA_FILE...\n"
    "       molvane-batch merge [-o FOLDER] [--no-report] SHARD...\n"
    "       molvane-batch maps [--no-report] FOLDER\n"
    "\n"
    "Fits every spectrum of a manifest with molvane, each in its own working\n"
    "folder FOLDER/fits/NAME, on all cores, and writes FOLDER/batch.csv and\n"
    "FOLDER/batch.json. The manifest is CSV with a header naming the columns\n"
    "data_folder, data_file, control_file and optionally name, output_folder;\n"
    "relative paths are taken from the manifest's folder. The optional columns\n"
    "water_reference, water_control and tissue_gm, tissue_wm, tissue_csf add\n"
    "those settings to the fit's control file (molvane -h 3); batch.csv then\n"
    "gets NAME_mM, NAME_mM_sd, NAME_ratio and batch_long.csv one row per fit\n"
    "and metabolite.\n"
    "\n"
    "A data file named .nii or .nii.gz (NIfTI-MRS) is imported into\n"
    "FOLDER/imports/NAME and each of its spectra fitted as NAME_INDEX (e.g.\n"
    "grid_x1_y0); the table gets the columns index_x, index_y, index_z,\n"
    "index_dyn, ... (empty for other rows).\n"
    "\n"
    "  -o, --output FOLDER   output folder (default molvane-batch-out)\n"
    "  -c, --control FILE    one control file for the DATA_FILEs (patterns allowed)\n"
    "  -j, --jobs N          fits at a time (default: every core)\n"
    "  -t, --timeout S       stop a fit after S seconds (default 3600, 0: never)\n"
    "      --shard K/N       fit only slice K (0..N-1) of N; --shard N takes K\n"
    "                        from SLURM_ARRAY_TASK_ID; writes batch-shard-K-of-N.*\n"
    "      --force           refit fits whose results are up to date\n"
    "      --no-report       no HTML report and plot per fit (MOLVANE_NO_REPORT=1)\n"
    "                        and no batch.html\n"
    "      --molvane PATH    the molvane program (default: beside molvane-batch)\n"
    "      --average DIM     NIfTI-MRS entries: average over DIM (DIM_DYN, ...)\n"
    "      --select DIM=I    NIfTI-MRS entries: keep index I of DIM\n"
    "      --max-spectra N   NIfTI-MRS entries: import files of up to N spectra\n"
    "  -q, --quiet           no progress output\n"
    "  -h, --help            this text\n"
    "      --version         the version\n"
    "\n"
    "merge joins the shards' batch-shard-*.json (files, or folders holding\n"
    "them) into batch.csv and batch.json in FOLDER (default: the folder of the\n"
    "first shard).\n"
    "\n"
    "At the end of a whole batch (not of one shard) and after merge, the\n"
    "spectra of a NIfTI-MRS entry with more than one voxel give one map per\n"
    "quantity, FOLDER/maps/NAME/QUANTITY.nii.gz, and FOLDER/batch.html shows\n"
    "the batch. maps writes both again from FOLDER/batch.json without fitting.\n"
    "\n"
    "One batch at a time writes into an output folder (a lock file holds it).\n"
    "\n"
    "Exit status: 0 every fit fitted (with or without warnings); 1 some fits\n"
    "failed (they are listed); 2 bad usage, an unusable manifest or output\n"
    "folder, or another batch writing into it; 130 interrupted.\n";

// Accepts s only when the whole string is a number within lo..hi, both included; out keeps its old
// value on failure. As strtoll skips leading blanks and takes a sign, " 7" and "+7" pass, while
// "7x" does not.
bool parse_int(const std::string& s, long long lo, long long hi, long long& out) {
  // Without this test an empty string would pass as 0: strtoll converts nothing and leaves end on
  // the terminating zero.
  if (s.empty()) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so an error left by an earlier call would
  // look like one of this number.
  errno = 0;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

// These are the characters that start a glob pattern: a star, a question mark or a bracket set.
bool has_wildcard(const std::string& s) { return s.find_first_of("*?[") != std::string::npos; }

// Expands a data file argument that holds wildcards and names no file (the
// shell left it alone, e.g. it was quoted); no shell is involved.
void expand_argument(const std::string& arg, std::vector<std::string>& out) {
  // An existing file wins over the pattern reading of its name: "scan[1].dat" is taken as it
  // stands when such a file exists, although as a pattern it would match "scan1.dat".
  struct stat sb {};
  if (!has_wildcard(arg) || ::stat(arg.c_str(), &sb) == 0) {
    out.push_back(arg);
    return;
  }
  // Zeroed so that globfree below has a valid structure to work on whichever way glob ends.
  glob_t g{};
  if (::glob(arg.c_str(), 0, nullptr, &g) == 0) {
    // glob sorts its matches by default, so the same files give the same job order on each run.
    for (std::size_t i = 0; i < g.gl_pathc; ++i) out.push_back(g.gl_pathv[i]);
  } else {
    out.push_back(arg);  // reported as a missing file
  }
  ::globfree(&g);
}

// stat follows symbolic links, so a link to a program counts. The regular file test is needed
// because folders usually carry the execute permission too.
bool executable(const fs::path& p) {
  struct stat sb {};
  return ::stat(p.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// The molvane to run: the option, $MOLVANE, the one beside this program, PATH.
std::string find_molvane(const std::string& given) {
  // Returned without a check, so that a wrong --molvane ends in load()'s message and not in a
  // silent switch to another molvane. The path is made absolute because the fits run in working
  // folders of their own, where a relative one would point elsewhere.
  if (!given.empty()) return fs::absolute(given).string();
  // An empty MOLVANE counts as unset. A set one is final, like the option, even if it names
  // nothing that can be run.
  if (const char* env = std::getenv("MOLVANE"); env && *env) return fs::absolute(env).string();
  std::error_code ec;
  // The link names the running program's own file, however it was started. Where it cannot be
  // read, ec is set and the search goes on with PATH.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && executable(self.parent_path() / "molvane")) return (self.parent_path() / "molvane").string();
  if (const char* path = std::getenv("PATH")) {
    std::string p = path;
    std::size_t pos = 0;
    // The bound is inclusive so that an empty last entry is still seen. With "/bin:" (5
    // characters) the first round ends at 4 and sets pos to 5; the second finds an empty entry,
    // and pos 6 ends the loop.
    while (pos <= p.size()) {
      std::size_t e = p.find(':', pos);
      if (e == std::string::npos) e = p.size();
      // An empty PATH entry stands for the current folder, as it does in the shell.
      const fs::path cand = fs::path(p.substr(pos, e - pos).empty() ? "." : p.substr(pos, e - pos)) / "molvane";
      if (executable(cand)) return fs::absolute(cand).string();
      pos = e + 1;
    }
  }
  // The empty string tells load() that no molvane was found anywhere.
  return "";
}

// Makes the output folder and proves it writable; false with a message.
bool usable_output(const fs::path& out, std::string& error) {
  // A folder that already exists is no error here, so repeated runs into the same folder pass.
  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec) {
    error = "cannot make the output folder " + out.string() + ": " + ec.message();
    return false;
  }
  if (!fs::is_directory(out)) {
    error = "the output folder " + out.string() + " is not a folder";
    return false;
  }
  // Only a real write shows a full disk or a read-only mount. The process number keeps two
  // programs probing the same folder apart, which matters because the probe comes before the lock
  // is taken.
  const fs::path probe = out / (".molvane-batch-probe." + std::to_string(::getpid()));
  std::string err;
  if (!write_file_atomic(probe, "probe\n", err)) {
    // Keeps only the part after the last ": ", normally the system's reason, since the folder is
    // already named: "a: b: No space left" gives "No space left". A text without ": " is kept
    // whole.
    error = "cannot write into the output folder " + out.string() + ": " +
            err.substr(err.rfind(": ") == std::string::npos ? 0 : err.rfind(": ") + 2);
    return false;
  }
  std::remove(probe.c_str());
  return true;
}

// For example "batch-shard-2-of-8". merge_inputs finds shard tables in a folder by the start
// "batch-shard-" and the ending ".json", so the two must change together.
std::string shard_base(int k, int n) {
  return "batch-shard-" + std::to_string(k) + "-of-" + std::to_string(n);
}

// Having no results is the one measure of failure, used for the progress display, the closing list
// and the exit status alike.
bool failed(const FitRecord& r) { return !has_results(r.status); }

// Writes batch.csv and batch.json (or a shard's pair) together: both
// temporaries first, then both renames, the JSON naming the CSV and its
// digest; false with a message (the old pair then stays).
bool write_tables(const fs::path& out, const std::string& base, const std::vector<FitRecord>& records,
                  std::size_t total, int k, int n, std::string& error) {
  // The CSV text is made first because the JSON carries its digest, which ties the two files of
  // one run together.
  const std::string csv = batch_csv(records);
  const nlohmann::json table = {{"file", base + ".csv"}, {"sha256", sha256_hex(csv)}};
  // File names and messages may hold bytes that are not UTF-8. The replace handler puts a
  // substitute character there, where the default would throw and lose the tables of a finished
  // batch.
  const std::string json = batch_json(records, total, k, n, table)
                               .dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // The long table is handed over in the same call, so it is replaced along with the other two.
  return write_files_atomic(
      {{out / (base + ".csv"), csv}, {out / (base + "_long.csv"), batch_long_csv(records)}, {out / (base + ".json"), json}},
      error);
}

// Takes the output folder's lock for the tables `base`, and removes the
// temporaries of those tables that a killed run left; false after a message.
bool lock_output(const fs::path& out, const std::string& base, OutputLock& lock, const char* who) {
  // The lock belongs to the caller, who must keep it alive until the last output is written; on
  // failure nothing has been removed.
  std::string error, note;
  if (!lock.acquire(lock_file_for(out, base), error, note)) {
    std::fprintf(stderr, "%s: %s\n", who, error.c_str());
    return false;
  }
  if (!note.empty()) std::fprintf(stderr, "%s: note: %s\n", who, note.c_str());
  // Has to follow the acquire: before it, these temporaries could belong to a batch that is still
  // writing them.
  remove_temporaries(out, base + ".");
  return true;
}

// Lists the failed fits on standard error; returns the exit status.
int report_failures(const std::vector<FitRecord>& records, const fs::path& table) {
  // Failures alone decide the exit status. Warnings get their own line and leave it unchanged.
  std::size_t n_failed = 0;
  for (const FitRecord& r : records) n_failed += failed(r) ? 1 : 0;
  std::size_t n_warned = 0;
  for (const FitRecord& r : records) n_warned += r.status == status_fitted_with_warnings ? 1 : 0;
  if (n_warned > 0)
    std::fprintf(stderr, "molvane-batch: %zu of %zu fits have warnings (columns warning_count, warnings of %s)\n",
                 n_warned, records.size(), table.c_str());
  if (n_failed == 0) return exit_all_fitted;
  std::fprintf(stderr, "molvane-batch: %zu of %zu fits failed:\n", n_failed, records.size());
  for (const FitRecord& r : records)
    if (failed(r))
      std::fprintf(stderr, "  %s: %s: %s%s%s\n", r.name.c_str(), r.status.c_str(), r.reason.c_str(),
                   r.log.empty() ? "" : " (log ", r.log.empty() ? "" : (r.log + ")").c_str());
  std::fprintf(stderr, "molvane-batch: the table is %s\n", table.c_str());
  return exit_some_failed;
}

}  // namespace

// Takes "K/N", or "N" alone with K from the job array. k and n are written only on success, so a
// caller's defaults survive an error.
bool parse_shard(const std::string& text, int& k, int& n, std::string& error) {
  long long kk = -1, nn = 0;
  const auto slash = text.find('/');
  const std::string n_text = slash == std::string::npos ? text : text.substr(slash + 1);
  // N is read first because it bounds K: "8/8" fails below, as K may be at most 7.
  if (!parse_int(n_text, 1, max_shard_count, nn)) {
    error = "--shard wants K/N with 0 <= K < N, or N: '" + text + "'";
    return false;
  }
  if (slash != std::string::npos) {
    if (!parse_int(text.substr(0, slash), 0, nn - 1, kk)) {
      error = "--shard wants K/N with 0 <= K < N: '" + text + "'";
      return false;
    }
  } else {
    const char* id = std::getenv("SLURM_ARRAY_TASK_ID");
    const char* min = std::getenv("SLURM_ARRAY_TASK_MIN");
    long long idv = 0, minv = 0;
    if (!id || !parse_int(id, 0, 1LL << 40, idv)) {
      error = "--shard " + text + " takes K from SLURM_ARRAY_TASK_ID, which is not set";
      return false;
    }
    // A missing or unreadable minimum counts as 0, which suits arrays numbered from 0.
    if (min && !parse_int(min, 0, 1LL << 40, minv)) minv = 0;
    // Arrays need not start at 0. With tasks 10 to 17 and N = 8, task 13 gives 13 - 10 = 3, so the
    // eight tasks cover the slices 0 to 7.
    kk = idv - minv;
    // An array with more tasks than N ends here for the surplus ones, which would otherwise have
    // no slice of their own.
    if (kk < 0 || kk >= nn) {
      error = "SLURM_ARRAY_TASK_ID " + std::string(id) + " gives shard " + std::to_string(kk) +
              ", not in 0.." + std::to_string(nn - 1);
      return false;
    }
  }
  k = static_cast<int>(kk);
  n = static_cast<int>(nn);
  return true;
}

// Reads the arguments after the program name and stops at the first error, when opt may be partly
// filled. Options and file names can be mixed. A repeated option replaces its earlier value,
// except --average and --select, which add up. Help and version are not known here; batch_main
// deals with them before.
bool parse_options(const std::vector<std::string>& args, Options& opt, std::string& error) {
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the option's value and moves i onto it, so that the loop does not
    // read it again. The value is not looked at: one that starts with a dash is taken as well.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = "option " + a + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string v;
    if (a == "-o" || a == "--output") {
      if (!value(opt.output)) return false;
    } else if (a == "-c" || a == "--control") {
      if (!value(opt.control)) return false;
    } else if (a == "-j" || a == "--jobs") {
      long long n = 0;
      if (!value(v)) return false;
      if (!parse_int(v, 1, 4096, n)) {
        error = "-j wants a number of fits from 1 to 4096: '" + v + "'";
        return false;
      }
      opt.jobs = static_cast<int>(n);
    } else if (a == "-t" || a == "--timeout") {
      if (!value(v)) return false;
      char* end = nullptr;
      const double t = std::strtod(v.c_str(), &end);
      // Written as !(t >= 0) so that "nan", which strtod accepts, is refused along with negative
      // numbers; the upper limit also refuses "inf". The test for an empty v is needed for the
      // same reason as in parse_int.
      if (v.empty() || *end != '\0' || !(t >= 0) || t > 1e9) {
        error = "--timeout wants seconds (0: never): '" + v + "'";
        return false;
      }
      opt.timeout_s = t;
    } else if (a == "--shard") {
      if (!value(v) || !parse_shard(v, opt.shard_k, opt.shard_n, error)) {
        if (error.empty()) error = "option --shard needs a value";
        return false;
      }
    } else if (a == "--molvane") {
      if (!value(opt.molvane)) return false;
    } else if (a == "--average") {
      if (!value(v)) return false;
      opt.import.average.push_back(v);
    } else if (a == "--select") {
      long long idx = 0;
      if (!value(v)) return false;
      const auto eq = v.find('=');
      // "DIM_DYN=2" gives the pair DIM_DYN and 2. A missing name as in "=2", a missing index or a
      // negative one is refused.
      if (eq == std::string::npos || eq == 0 || !parse_int(v.substr(eq + 1), 0, 1LL << 40, idx)) {
        error = "--select wants DIM=INDEX (index from 0): '" + v + "'";
        return false;
      }
      opt.import.select.emplace_back(v.substr(0, eq), idx);
    } else if (a == "--max-spectra") {
      long long n = 0;
      if (!value(v)) return false;
      if (!parse_int(v, 1, 1LL << 30, n)) {
        error = "--max-spectra wants a number of spectra of at least 1: '" + v + "'";
        return false;
      }
      opt.import.max_spectra = n;
    } else if (a == "--force") {
      opt.force = true;
    } else if (a == "--no-report") {
      opt.no_report = true;
    } else if (a == "-q" || a == "--quiet") {
      opt.quiet = true;
    } else if (a == "--") {
      // Everything after "--" is a file name, so that names starting with a dash can be given.
      positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      error = "unknown option " + a;
      return false;
    } else {
      // A lone "-" also ends up here, because the test for an unknown option asks for more than
      // one character.
      positional.push_back(a);
    }
  }
  if (opt.output.empty()) {
    error = "the output folder name is empty";
    return false;
  }
  // -c decides what the positional arguments mean: without it there must be exactly one, the
  // manifest; with it they are all data files.
  if (opt.control.empty()) {
    if (positional.size() != 1) {
      error = positional.empty() ? "no manifest given" : "give one manifest, or -c CONTROL_FILE and data files";
      return false;
    }
    opt.manifest = positional[0];
  } else {
    if (positional.empty()) {
      error = "-c " + opt.control + " needs data files";
      return false;
    }
    // Patterns are expanded only here; a manifest's name is used literally.
    for (const std::string& p : positional) expand_argument(p, opt.data_files);
  }
  return true;
}

namespace {

// One fit run, as a short sequence of steps over its state.
class BatchRun {
 public:
  // opt_ is only a reference, so the options must outlive the run. The output folder is made
  // absolute once, for all paths built from it.
  explicit BatchRun(const Options& opt) : opt_(opt), out_(fs::absolute(opt.output).lexically_normal()) {}

  // The steps build on each other: load() fills the slice, triage() picks the fits to run,
  // run_fits() runs them and conclude() writes the tables. Signals are caught first, so that one
  // arriving during a long load ends the run in order.
  int run() {
    catch_termination_signals();
    // load() returns false both for an error and for a signal; the signal flag tells which exit
    // status is due.
    if (!load()) return termination_requested() ? interrupted_early() : exit_usage;
    if (!triage()) return interrupted_early();
    const bool whole = run_fits();
    return conclude(whole);
  }

 private:
  // The output folder, the program and the jobs; false after a message.
  bool load() {
    std::string error;
    if (!usable_output(out_, error)) {
      std::fprintf(stderr, "molvane-batch: %s\n", error.c_str());
      return false;
    }
    // Taken before the jobs are read, because reading them can already import spectra into the
    // output folder.
    if (!lock_output(out_, table_base(), lock_, "molvane-batch")) return false;
    molvane_ = find_molvane(opt_.molvane);
    // Checks the results of all of find_molvane's ways at once, including those it returns
    // unchecked.
    if (molvane_.empty() || !executable(molvane_)) {
      std::fprintf(stderr, "molvane-batch: cannot find the molvane program%s%s (give --molvane PATH)\n",
                   molvane_.empty() ? "" : " ", molvane_.c_str());
      return false;
    }
    if (opt_.no_report) ::setenv("MOLVANE_NO_REPORT", "1", 1);  // the children inherit it
    manifest_ = opt_.manifest.empty() ? jobs_from_files(opt_.control, opt_.data_files, out_, opt_.import)
                                      : read_manifest(opt_.manifest, out_, opt_.import);
    // Asked before the fatal error is looked at, so that a signal is reported as an interruption
    // even if the manifest has an error as well.
    if (termination_requested()) return false;
    if (!manifest_.fatal.empty()) {
      std::fprintf(stderr, "molvane-batch: %s\n", manifest_.fatal.c_str());
      return false;
    }
    for (const FitJob& j : manifest_.jobs)
      if (in_shard(j.index, opt_.shard_k, opt_.shard_n)) mine_.push_back(&j);
    // From here on records_, started_ and hashes_ run parallel to mine_: the same position means
    // the same job. mine_ points into manifest_.jobs, which therefore must not change any more.
    records_.resize(mine_.size());
    started_.assign(mine_.size(), false);
    hashes_.assign(mine_.size(), "");
    progress_ = std::make_unique<Progress>(Progress::mode_for_stderr(opt_.quiet), mine_.size());
    return true;
  }

  // Bad rows are reported at once and never run; up-to-date fits are kept.
  // False when a termination signal came meanwhile.
  bool triage() {
    for (std::size_t i = 0; i < mine_.size(); ++i) {
      if (termination_requested()) return false;
      const FitJob& job = *mine_[i];
      // Tested first, so that --force does not send a bad row to the pool.
      if (!job.error.empty()) {
        records_[i] = record_without_run(job, status_invalid, job.error);
        // An error that names the data file itself needs no label before it.
        const std::string label = job_label(job);
        progress_->message("molvane-batch: " + (job.error.rfind(label, 0) == 0 ? "" : label + ": ") + job.error);
        progress_->fit_done(true, false, true);
      } else if (!opt_.force && up_to_date(job, plan_fit(job), records_[i])) {
        progress_->fit_done(false, true);
      } else {
        // The pool numbers its fits by their place in this list. If jobs 1 and 3 of five need no
        // run, the list is 0, 2, 4, and the pool's fit 1 is job 2.
        to_run_.push_back(i);
      }
    }
    return true;
  }

  // A signal before any fit started: nothing to keep, no table written.
  int interrupted_early() {
    // Tables from an earlier run stay as they are. progress_ may not exist yet when load() was cut
    // short, so the message goes straight to standard error.
    std::fprintf(stderr, "molvane-batch: interrupted before any fit started\n");
    return exit_interrupted;
  }

  // A shard count of 0 means an undivided batch. "--shard 0/1" covers all the fits too, but still
  // writes shard tables, which merge can take.
  std::string table_base() const {
    return opt_.shard_n > 0 ? shard_base(opt_.shard_k, opt_.shard_n) : "batch";
  }

  // The pool's callback before fit n starts; false with a message means that this fit cannot
  // start.
  bool prepare(std::size_t n, ChildSpec& spec, std::string& err) {
    const FitJob& job = *mine_[to_run_[n]];
    const FitCommand cmd = plan_fit(job);
    bool fatal = false;
    if (!prepare_work_folder(job, cmd, err, fatal)) {
      // A fatal error concerns more than this fit, so it also stops the batch through the pool's
      // stop callback. Only the first reason is kept, as later ones tend to follow from it.
      if (fatal && stop_reason_.empty()) stop_reason_ = err;
      return false;
    }
    // The digest is taken before the fit: inputs changed while it runs make
    // the next run fit again.
    hashes_[to_run_[n]] = fit_inputs_hash(job.data_file, job.control_file, err, job.settings);
    if (hashes_[to_run_[n]].empty()) return false;
    spec = child_spec(cmd, molvane_);
    return true;
  }

  // The pool's callback with the outcome of fit n, also when the child could not be started. It
  // fills the record that conclude() puts into the tables.
  void done(std::size_t n, const ChildOutcome& o) {
    const std::size_t i = to_run_[n];
    const FitJob& job = *mine_[i];
    const FitCommand cmd = plan_fit(job);
    // Means that the pool has reported on the fit, not that a child really ran; conclude() must
    // not overwrite such a record.
    started_[i] = true;
    records_[i] = judge_fit(job, cmd, o);
    records_[i].inputs_sha256 = hashes_[i];
    if (o.kind != ChildOutcome::Kind::not_started) remove_temporaries(cmd.cwd);  // of a child ended by a signal
    std::string err;
    // A fit that was cut short or never ran leaves no record file of its own. If a record cannot
    // be written, the batch stops, since later ones would likely fail too.
    if (o.kind != ChildOutcome::Kind::interrupted && o.kind != ChildOutcome::Kind::not_started &&
        !write_fit_record(cmd, records_[i], err) && stop_reason_.empty())
      stop_reason_ = err;
    const bool bad = failed(records_[i]);
    // Interrupted fits count as failed in the progress display but get no message each; conclude()
    // reports the interruption once.
    if (bad && o.kind != ChildOutcome::Kind::interrupted)
      progress_->message("molvane-batch: " + job.name + ": " + records_[i].status + ": " + records_[i].reason);
    progress_->fit_done(bad, false);
  }

  // The pool over the fits to run; false when interrupted.
  bool run_fits() {
    PoolOptions popt;
    // 0 jobs stands for the default, every core.
    popt.workers = opt_.jobs > 0 ? opt_.jobs : available_cores();
    popt.timeout_s = opt_.timeout_s;
    PoolCallbacks cb;
    cb.prepare = [this](std::size_t n, ChildSpec& spec, std::string& err) { return prepare(n, spec, err); };
    cb.done = [this](std::size_t n, const ChildOutcome& o) { done(n, o); };
    cb.tick = [this] { progress_->tick(); };
    // Asks whether prepare() or done() has met an error that makes further fits pointless.
    cb.stop = [this] { return !stop_reason_.empty(); };
    const bool whole = run_pool(to_run_.size(), popt, cb);
    progress_->finish();
    return whole;
  }

  // The tables, whatever happened, then the exit status.
  int conclude(bool whole) {
    // After this loop no record of the slice is left blank: triage() filled those of bad rows and
    // kept fits, done() those the pool reported, and this the rest. A pool that was not
    // interrupted but left fits out was ended by stop_reason_.
    for (std::size_t i : to_run_)
      if (!started_[i])
        records_[i] = record_without_run(*mine_[i], status_interrupted,
                                         whole ? "not started: " + stop_reason_ : "the batch was interrupted");
    const std::string base = table_base();
    std::string error;
    // Comes before the exit status is decided, so that finished fits are in the tables even after
    // an interruption or a stop.
    if (!write_tables(out_, base, records_, manifest_.jobs.size(), opt_.shard_k, opt_.shard_n, error)) {
      std::fprintf(stderr, "molvane-batch: %s\n", error.c_str());
      return exit_usage;
    }
    // Maps and page need the whole batch, so a shard leaves them to merge. A run ended by
    // stop_reason_ skips them too; an interrupted one does not.
    if (opt_.shard_n == 0 && stop_reason_.empty() &&
        !write_batch_outputs(out_, batch_json(records_, manifest_.jobs.size(), 0, 0), !opt_.no_report))
      return exit_usage;
    // The order sets which status wins when several apply: first the stop, then the interruption,
    // then failed fits.
    if (!stop_reason_.empty()) {
      std::fprintf(stderr, "molvane-batch: stopped: %s\n", stop_reason_.c_str());
      return exit_usage;
    }
    if (!whole) {
      std::fprintf(stderr, "molvane-batch: interrupted; run the same command again to finish the batch\n");
      return exit_interrupted;
    }
    return report_failures(records_, out_ / (base + ".csv"));
  }

  const Options& opt_;
  const fs::path out_;
  std::string molvane_;
  // Owns the jobs that mine_ points to.
  Manifest manifest_;
  std::vector<const FitJob*> mine_;  // the jobs of this slice
  std::vector<FitRecord> records_;   // one per job of the slice
  std::vector<std::size_t> to_run_;  // positions in mine_ of the fits to run
  // Set by done(), read by conclude().
  std::vector<bool> started_;
  std::vector<std::string> hashes_;  // per job of the slice: the digest of its inputs when it started
  std::string stop_reason_;          // the output file system failed
  OutputLock lock_;                  // held from load() to the end of the run
  // A pointer because it needs the size of the slice, which load() finds out last.
  std::unique_ptr<Progress> progress_;
};

}  // namespace

int run_batch(const Options& opt) { return BatchRun(opt).run(); }

namespace {

// The shard files named by the merge's arguments (files, or folders holding
// batch-shard-*.json) and its output folder; false after a message.
bool merge_inputs(const std::vector<std::string>& args, std::vector<fs::path>& shards, fs::path& out) {
  std::string out_arg;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--no-report") {
      continue;  // read by run_merge
    } else if (args[i] == "-o" || args[i] == "--output") {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "molvane-batch merge: option -o needs a folder\n");
        return false;
      }
      out_arg = args[++i];
    } else if (fs::is_directory(args[i])) {
      // An unreadable folder gives an empty listing through ec, not an exception, and so ends in
      // the message for a folder without shards.
      std::vector<fs::path> found;
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(args[i], ec)) {
        const std::string f = e.path().filename().string();
        if (f.rfind("batch-shard-", 0) == 0 && e.path().extension() == ".json") found.push_back(e.path());
      }
      // Folder listings come in no fixed order. Sorting by name puts shard 10 before shard 2,
      // which does not matter, since combine_shards orders by fit index; it keeps error messages
      // the same from run to run.
      std::sort(found.begin(), found.end());
      if (found.empty()) {
        std::fprintf(stderr, "molvane-batch merge: no batch-shard-*.json in %s\n", args[i].c_str());
        return false;
      }
      shards.insert(shards.end(), found.begin(), found.end());
    } else {
      // Not checked here: a file that is missing or no table is reported when combine_shards reads
      // it.
      shards.push_back(args[i]);
    }
  }
  if (shards.empty()) {
    std::fprintf(stderr, "molvane-batch merge: no shards given\n");
    return false;
  }
  // For a folder argument the first shard is a file inside it, so its parent is that folder again.
  out = out_arg.empty() ? fs::absolute(shards[0]).parent_path() : fs::absolute(out_arg);
  return true;
}

// The records of every shard in batch order, when the shards are all N
// slices of one batch, each once; false after a message.
bool combine_shards(const std::vector<fs::path>& shards, std::vector<FitRecord>& records, long long& total) {
  // Keyed by the fit's index in the whole batch, which both reveals duplicates and brings the
  // records into batch order.
  std::map<std::size_t, FitRecord> by_index;
  std::set<int> seen;
  // -1 means that no shard has been read; the first one sets the count and total that the others
  // must match.
  int count = -1;
  total = -1;
  for (const fs::path& p : shards) {
    nlohmann::json j;
    std::string err;
    std::vector<FitRecord> recs;
    if (!read_summary_file(p, j, err, max_shard_table_bytes)) {
      std::fprintf(stderr, "molvane-batch merge: %s\n", err.c_str());
      return false;
    }
    if (!records_from_json(j, recs, err)) {
      std::fprintf(stderr, "molvane-batch merge: %s: %s\n", p.c_str(), err.c_str());
      return false;
    }
    // As the default for value(), a null turns a missing key into a failed type test instead of an
    // exception. The object test has to come first, since value() throws on anything that is not
    // an object.
    const nlohmann::json none;
    const auto& sh = j.contains("shard") ? j["shard"] : none;
    if (!sh.is_object() || !sh.value("count", none).is_number_integer() ||
        !sh.value("index", none).is_number_integer() || !j.value("jobs_total", none).is_number_integer()) {
      std::fprintf(stderr, "molvane-batch merge: %s is not a shard's table\n", p.c_str());
      return false;
    }
    const long long kk = sh["index"].get<long long>(), nn = sh["count"].get<long long>();
    const long long t = j["jobs_total"].get<long long>();
    // Only what --shard accepts: a count beyond it would make the list of
    // missing slices unbounded.
    if (nn < 1 || nn > max_shard_count || kk < 0 || kk >= nn || t < 0) {
      std::fprintf(stderr, "molvane-batch merge: %s is not a shard's table\n", p.c_str());
      return false;
    }
    // Narrowed only after the range check, so that a huge number in the file cannot wrap into a
    // plausible one.
    const int k = static_cast<int>(kk), n = static_cast<int>(nn);
    if ((count >= 0 && n != count) || (total >= 0 && t != total)) {
      std::fprintf(stderr,
                   "molvane-batch merge: %s belongs to another batch (%d shards of %lld fits, not %d of %lld)\n",
                   p.c_str(), n, t, count, total);
      return false;
    }
    count = n;
    total = t;
    if (!seen.insert(k).second) {
      std::fprintf(stderr, "molvane-batch merge: shard %d/%d given twice (%s)\n", k, n, p.c_str());
      return false;
    }
    for (FitRecord& r : recs) {
      // Applies the same in_shard rule by which load() chose the jobs, so a record that sits in
      // the wrong slice, lies beyond the total or appears twice ends the merge.
      if (!in_shard(r.index, k, n) || static_cast<long long>(r.index) >= t || by_index.count(r.index)) {
        std::fprintf(stderr, "molvane-batch merge: %s: fit %s does not belong there\n", p.c_str(), r.name.c_str());
        return false;
      }
      by_index.emplace(r.index, std::move(r));
    }
  }
  // With 4 shards and only 0 and 2 given, the message lists "1, 3".
  std::string missing;
  for (int k = 0; k < count; ++k)
    if (!seen.count(k)) missing += (missing.empty() ? "" : ", ") + std::to_string(k);
  if (!missing.empty()) {
    std::fprintf(stderr, "molvane-batch merge: shards missing of %d: %s\n", count, missing.c_str());
    return false;
  }
  // Shards can all be present and still lack records. The indices are distinct and below total, so
  // equal numbers mean that each index from 0 to total - 1 is there.
  if (static_cast<long long>(by_index.size()) != total) {
    std::fprintf(stderr, "molvane-batch merge: the shards hold %zu of %lld fits\n", by_index.size(), total);
    return false;
  }
  // The map runs in rising index order; its records are moved out, as it is not used again.
  for (auto& [i, r] : by_index) records.push_back(std::move(r));
  return true;
}

}  // namespace

// The shards are read and checked in full before the output folder is touched, so a merge that is
// refused leaves an earlier batch.csv alone.
int run_merge(const std::vector<std::string>& args) {
  std::vector<fs::path> shards;
  fs::path out;
  std::vector<FitRecord> records;
  long long total = 0;
  if (!merge_inputs(args, shards, out) || !combine_shards(shards, records, total)) return exit_usage;
  std::string error;
  OutputLock lock;
  if (!usable_output(out, error)) {
    std::fprintf(stderr, "molvane-batch merge: %s\n", error.c_str());
    return exit_usage;
  }
  // The same lock name as an undivided batch, because both write the same tables.
  if (!lock_output(out, "batch", lock, "molvane-batch merge")) return exit_usage;
  // Shard 0 of 0 marks the tables as those of a whole batch, as in a run without --shard.
  if (!write_tables(out, "batch", records, static_cast<std::size_t>(total), 0, 0, error)) {
    std::fprintf(stderr, "molvane-batch merge: %s\n", error.c_str());
    return exit_usage;
  }
  const bool page = std::find(args.begin(), args.end(), "--no-report") == args.end();
  if (!write_batch_outputs(out, batch_json(records, static_cast<std::size_t>(total), 0, 0), page)) return exit_usage;
  return report_failures(records, out / "batch.csv");
}

int batch_main(int argc, char** argv) {
  // Leaves out the program's name, so argc must be at least 1.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
    console_printf("%s", usage_text);
    return exit_all_fitted;
  }
  // merge and maps count only as the first argument; a manifest with such a name can be given as
  // "./merge".
  if (!args.empty() && args[0] == "merge") return run_merge({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "maps") return run_maps({args.begin() + 1, args.end()});
  // Looked for among all the arguments before they are parsed, so that version and help are shown
  // even when the rest of the command line is wrong.
  if (std::find(args.begin(), args.end(), "--version") != args.end()) {
    console_printf("molvane-batch %s\n", MOLVANE_VERSION_STRING);
    return exit_all_fitted;
  }
  Options opt;
  std::string error;
  if (std::find(args.begin(), args.end(), "-h") != args.end() ||
      std::find(args.begin(), args.end(), "--help") != args.end()) {
    console_printf("%s", usage_text);
    return exit_all_fitted;
  }
  if (!parse_options(args, opt, error)) {
    std::fprintf(stderr, "molvane-batch: %s\n%s", error.c_str(), usage_text);
    return exit_usage;
  }
  return run_batch(opt);
}

}  // namespace batch
