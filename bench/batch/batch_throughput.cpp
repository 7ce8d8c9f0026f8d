// Throughput of molvane-batch: F fits of one spectrum at 1, 2, 4, 8 and all
// cores, in fits per second, with the efficiency against cores times the
// single-core rate of the same run, and the batch's own overhead per fit:
// its wall time against molvane called directly, one fit after the other,
// and its own processor time against that of the fits. The batches run in
// this process (the library's run_batch), which runs molvane as children.
//   molvane_batch_bench [--fits F] [--cores 1,2,4,8,all] [--spectrum demo|small] [--direct R]
// "demo" fits the bundled example (examples/demo.dat, demo.par); "small" a
// synthetic 256-point spectrum of two lines (fast fits, where the overhead
// shows most). Prints a Markdown table; its last column is the load
// average (one minute) of the machine when the row's batch started.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "batch/pool.h"
#include "batch_support/two_lines.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Runs a program with its output discarded; returns its exit status.
int run_quiet(const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::FILE* null = std::fopen("/dev/null", "w");
    if (null) {
      dup2(fileno(null), 1);
      dup2(fileno(null), 2);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Times a process gave up its processor to wait (for a disk, a lock, a
// child), and times it was preempted (by other work), summed over the
// ended children or the process itself.
double voluntary_switches(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_nvcsw);
}

double preemptions(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_nivcsw);
}

struct BatchTimes {
  double wall = 0, own_cpu = 0, fits_cpu = 0;  // seconds
  double fits_waits = 0, fits_preempted = 0;     // context switches of the fits
};

// One batch run in this process, so that its own processor time (the pool,
// the links, the records, the table) and its children's are told apart.
BatchTimes run_batch_here(const fs::path& manifest, const fs::path& out, int workers, bool force) {
  batch::Options o;
  o.manifest = manifest.string();
  o.output = out.string();
  o.jobs = workers;
  o.quiet = true;
  o.force = force;
  o.molvane = MOLVANE_EXE_PATH;
  // The list of failed fits (there are none unless molvane fails) goes nowhere.
  std::fflush(stderr);
  const int saved = dup(2);
  const int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, 2);
  close(null_fd);
  BatchTimes t;
  const double self0 = cpu_seconds(RUSAGE_SELF), kids0 = cpu_seconds(RUSAGE_CHILDREN);
  const double waits0 = voluntary_switches(RUSAGE_CHILDREN), preempted0 = preemptions(RUSAGE_CHILDREN);
  const auto w = Clock::now();
  batch::run_batch(o);
  t.wall = seconds_since(w);
  t.own_cpu = cpu_seconds(RUSAGE_SELF) - self0;
  t.fits_cpu = cpu_seconds(RUSAGE_CHILDREN) - kids0;
  t.fits_waits = voluntary_switches(RUSAGE_CHILDREN) - waits0;
  t.fits_preempted = preemptions(RUSAGE_CHILDREN) - preempted0;
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  return t;
}

void copy_over(const fs::path& from, const fs::path& to) { fs::copy_file(from, to, fs::copy_options::overwrite_existing); }

bool write_text(const fs::path& p, const std::string& text) {
  std::FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// Writes the spectrum and control file as spec.dat and fit.par into dir.
bool write_spectrum(const std::string& kind, const fs::path& dir) {
  if (kind == "demo") {
    copy_over(fs::path(MOLVANE_EXAMPLES) / "demo.dat", dir / "spec.dat");
    copy_over(fs::path(MOLVANE_EXAMPLES) / "demo.par", dir / "fit.par");
    copy_over(fs::path(MOLVANE_EXAMPLES) / "demo_water.dat", dir / "demo_water.dat");
    return true;
  }
  const auto samples = batchspec::samples(1.0, 100.0, 7u);
  std::FILE* f = std::fopen((dir / "spec.dat").c_str(), "wb");
  if (!f) return false;
  std::fwrite(samples.data(), sizeof(float), samples.size(), f);
  std::fclose(f);
  return write_text(dir / "fit.par", batchspec::control());
}

}  // namespace

int main(int argc, char** argv) {
  int fits = 1000, direct = 0;
  std::string spectrum = "demo", cores_text = "1,2,4,8,all";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--fits") fits = std::max(1, std::atoi(v.c_str()));
    else if (a == "--cores") cores_text = v;
    else if (a == "--spectrum") spectrum = v;
    else if (a == "--direct") direct = std::max(1, std::atoi(v.c_str()));
  }
  const int all = batch::available_cores();
  std::vector<int> cores;
  for (std::size_t pos = 0; pos <= cores_text.size();) {
    std::size_t e = cores_text.find(',', pos);
    if (e == std::string::npos) e = cores_text.size();
    const std::string w = cores_text.substr(pos, e - pos);
    const int c = w == "all" ? all : std::atoi(w.c_str());
    if (c >= 1 && c <= all && std::find(cores.begin(), cores.end(), c) == cores.end()) cores.push_back(c);
    pos = e + 1;
  }
  const fs::path dir = fs::temp_directory_path() / ("molvane-batch-bench." + std::to_string(getpid()));
  fs::create_directories(dir / "direct");
  if (!write_spectrum(spectrum, dir)) {
    std::fprintf(stderr, "cannot write the spectrum into %s\n", dir.c_str());
    return 1;
  }
  std::string manifest = "data_file,control_file,name\n";
  for (int i = 0; i < fits; ++i) manifest += "spec.dat,fit.par,fit_" + std::to_string(i) + "\n";
  write_text(dir / "manifest.csv", manifest);

  // The batch's own cost: molvane alone, one fit after the other, against
  // molvane-batch -j 1 on as many fits, in alternating rounds so that both
  // see the same load of the machine.
  copy_over(dir / "spec.dat", dir / "direct/spec.dat");
  copy_over(dir / "fit.par", dir / "direct/fit.par");
  const std::string molvane = MOLVANE_EXE_PATH;
  if (direct == 0) {
    // About ten seconds of fits a round, 5 to 100 of them.
    const auto t = Clock::now();
    run_quiet({molvane, ".", "spec.dat", "fit.par"}, dir / "direct");
    direct = std::clamp(static_cast<int>(10.0 / std::max(seconds_since(t), 1e-3)), 5, 100);
  }
  std::string small_manifest = "data_file,control_file,name\n";
  for (int i = 0; i < direct; ++i) small_manifest += "spec.dat,fit.par,fit_" + std::to_string(i) + "\n";
  write_text(dir / "overhead.csv", small_manifest);
  double direct_s = 0, batch_s = 0;
  const int rounds = 3;
  for (int round = 0; round < rounds; ++round) {
    auto t = Clock::now();
    for (int i = 0; i < direct; ++i)
      if (run_quiet({molvane, ".", "spec.dat", "fit.par"}, dir / "direct") != 0) {
        std::fprintf(stderr, "molvane failed on the %s spectrum\n", spectrum.c_str());
        return 1;
      }
    direct_s += seconds_since(t);
    batch_s += run_batch_here(dir / "overhead.csv", dir / "overhead", 1, true).wall;
  }
  const double fit_s = direct_s / (rounds * direct);
  const double overhead = (batch_s - direct_s) / direct_s;
  fs::remove_all(dir / "overhead");

  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("spectrum %s, %d fits per run, %d cores available, load average %.1f at the start\n", spectrum.c_str(),
              fits, all, load[0]);
  std::printf("molvane alone: %.4f s per fit; molvane-batch -j 1: %.4f s per fit; batch overhead %.1f %% of a fit"
              " (%d x %d fits each)\n\n",
              fit_s, batch_s / (rounds * direct), 100.0 * overhead, rounds, direct);
  // "cores computing fits": the fits' processor time over the wall time, how
  // many of the workers were computing on average (at most the cores); far
  // fewer than the cores means workers waiting for the batch or for the
  // machine. "waits per fit": how often a fit blocked (file system, locks);
  // "preempted per fit": how often other work took a fit's processor.
  std::printf("| cores | wall time (s) | fits/s | efficiency | batch CPU per fit (ms) | fit CPU per fit (ms) | batch CPU / fit CPU |"
              " cores computing fits | waits per fit | preempted per fit | load average |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  double single_rate = 0;
  for (int c : cores) {
    const fs::path out = dir / ("out_" + std::to_string(c));
    getloadavg(load, 3);
    const BatchTimes bt = run_batch_here(dir / "manifest.csv", out, c, false);
    const double wall = bt.wall;
    const double rate = fits / wall;
    if (single_rate == 0) single_rate = rate / c;
    std::printf("| %d | %.1f | %.2f | %.2f | %.2f | %.1f | %.2f %% | %.1f | %.1f | %.1f | %.1f |\n", c, wall, rate,
                rate / (c * single_rate), 1e3 * bt.own_cpu / fits, 1e3 * bt.fits_cpu / fits,
                100.0 * bt.own_cpu / bt.fits_cpu, bt.fits_cpu / wall, bt.fits_waits / fits,
                bt.fits_preempted / fits, load[0]);
    std::fflush(stdout);
    fs::remove_all(out);
  }
  getloadavg(load, 3);
  std::printf("\nload average %.1f at the end\n", load[0]);
  fs::remove_all(dir);
  return 0;
}
