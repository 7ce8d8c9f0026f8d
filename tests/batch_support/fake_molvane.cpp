// A stand-in for molvane in the batch runner's tests: it behaves as its
// control file says (fit, sleep, crash, exit with a status, start a child
// that outlives it), so that the runner's handling of every ending can be
// tested without depending on real fits. Like molvane it takes
// datapath datafnm strtvalfnm, refuses arguments over 115 characters and
// writes compact.par into its working directory.
//
// Control file lines:
//   fake_molvane                    first line
//   print TEXT                      prints TEXT
//   printenv NAME                   prints NAME=VALUE of the environment
//   sleep SECONDS
//   crash                           ends by SIGSEGV
//   exit N                          ends with status N (before any summary)
//   grandchild FILE                 starts a process that sleeps 60 s and writes its pid to FILE
//   status WORD                     run.status of the summary (default fitted)
//   quality Q CHI SNR               figures of merit (null: not finite)
//   line NAME AREA BOUND            a line; its other parameters are 1..4, bounds 0.1
//   warning TEXT                    a warning of the run (in the summary's warnings)
//   temporary NAME                  makes a hidden temporary .NAME.tmp-PID-0, as a result file being written
//   summary                         writes datapath/datafnm.json (a trailing .bin dropped)
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string number(const std::string& s) { return s == "null" ? "null" : s; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 0;
  for (int i = 1; i < 4; ++i)
    if (std::strlen(argv[i]) > 115) {
      std::printf("implementation restriction : \nlength of argument %d exceeds 115 characters\n", i);
      return 1;
    }
  const std::string data = std::string(argv[1]) + "/" + argv[2];
  if (std::FILE* d = std::fopen(data.c_str(), "rb")) std::fclose(d);
  else {
    std::printf("ERROR in filename '%s', can't open !\n", data.c_str());
    return 1;
  }
  std::FILE* f = std::fopen(argv[3], "r");
  if (!f) return 255;
  std::string status = "fitted", quality = "0.9 12.5 40";
  std::vector<std::string> lines, warnings;
  char buf[1024];
  bool first = true;
  while (std::fgets(buf, sizeof buf, f)) {
    std::string l = buf;
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    if (first) {
      first = false;
      if (l != "fake_molvane") {
        std::printf("data file: %s  not fitted due to \nerrors in fit control file :  %s\n", argv[2], argv[3]);
        return 0;
      }
      continue;
    }
    const auto sp = l.find(' ');
    const std::string cmd = l.substr(0, sp), arg = sp == std::string::npos ? "" : l.substr(sp + 1);
    if (cmd == "print") std::printf("%s\n", arg.c_str());
    else if (cmd == "printenv") std::printf("%s=%s\n", arg.c_str(), std::getenv(arg.c_str()) ? std::getenv(arg.c_str()) : "");
    else if (cmd == "sleep") {
      std::fflush(stdout);
      usleep(static_cast<useconds_t>(std::atof(arg.c_str()) * 1e6));
    } else if (cmd == "crash") {
      std::fflush(stdout);
      raise(SIGSEGV);
    } else if (cmd == "exit") {
      return std::atoi(arg.c_str());
    } else if (cmd == "grandchild") {
      const pid_t pid = fork();
      if (pid == 0) {
        if (std::FILE* p = std::fopen(arg.c_str(), "w")) {
          std::fprintf(p, "%d\n", static_cast<int>(getpid()));
          std::fclose(p);
        }
        sleep(60);
        _exit(0);
      }
    } else if (cmd == "status") status = arg;
    else if (cmd == "quality") quality = arg;
    else if (cmd == "line") lines.push_back(arg);
    else if (cmd == "warning") warnings.push_back(arg);
    else if (cmd == "temporary") {
      const std::string t = "." + arg + ".tmp-" + std::to_string(static_cast<int>(getpid())) + "-0";
      if (std::FILE* tf = std::fopen(t.c_str(), "w")) std::fclose(tf);
    }
    else if (cmd == "summary") {
      char q[3][64] = {};
      std::sscanf(quality.c_str(), "%63s %63s %63s", q[0], q[1], q[2]);
      // Results are named without a trailing ".bin", as molvane names them.
      std::string base = data;
      if (std::strlen(argv[2]) > 4 && base.compare(base.size() - 4, 4, ".bin") == 0) base.erase(base.size() - 4);
      std::FILE* s = std::fopen((base + ".json").c_str(), "w");
      if (!s) return 1;
      std::fprintf(s, "{\"schema_version\": 1, \"program\": {\"name\": \"molvane\", \"version\": \"fake\"},\n");
      std::fprintf(s, " \"run\": {\"date\": \"2026-01-01T00:00:00\", \"wall_time_s\": 0.1, \"status\": \"%s\"},\n",
                   status.c_str());
      std::fprintf(s, " \"quality\": {\"fit_quality\": %s, \"chi_square_weighted\": %s, \"chi_square_unweighted\": 1,"
                   " \"snr\": %s, \"snr_definition\": \"peak over noise\", \"linewidth_fwhm_hz\": 3, \"linewidth_line\": 1},\n",
                   number(q[0]).c_str(), number(q[1]).c_str(), number(q[2]).c_str());
      std::fprintf(s, " \"lines\": [");
      for (std::size_t i = 0; i < lines.size(); ++i) {
        char name[128] = {}, area[64] = {}, bound[64] = {};
        std::sscanf(lines[i].c_str(), "%127s %63s %63s", name, area, bound);
        std::fprintf(s, "%s\n  {\"number\": %zu, \"name\": \"%s\", \"type\": \"lorentzian\", \"pattern_file\": null,"
                     " \"parameters\": {", i ? "," : "", i + 1, name);
        const char* keys[5] = {"area", "frequency", "gauss_width", "phase", "lorentz_width"};
        for (int k = 0; k < 5; ++k) {
          const std::string v = k == 0 ? number(area) : std::to_string(k);
          const std::string b = k == 0 ? number(bound) : "0.1";
          std::fprintf(s, "%s\"%s\": {\"value\": %s, \"unit\": \"\", \"status\": \"free\", \"tied_to\": null,"
                       " \"sigma\": 0, \"bound_2sigma\": %s, \"relative_bound_percent\": 0}",
                       k ? ", " : "", keys[k], v.c_str(), b.c_str());
        }
        std::fprintf(s, "}}");
      }
      std::fprintf(s, "],\n \"warnings\": [");
      for (std::size_t i = 0; i < warnings.size(); ++i) std::fprintf(s, "%s\"%s\"", i ? ", " : "", warnings[i].c_str());
      std::fprintf(s, "]}\n");
      std::fclose(s);
    }
  }
  std::fclose(f);
  if (std::FILE* c = std::fopen("compact.par", "w")) {
    std::fprintf(c, "rewritten by %s\n", argv[2]);
    std::fclose(c);
  }
  return 0;
}
