// The library call against the command line: the same control file and
// spectrum give the same files, byte for byte, and the same console text,
// whether the fit runs as a process or in memory; the call writes nothing,
// reports a faulty control file as the program does, and fits on several
// threads at once without one fit touching another.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <complex>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/fit.h"
#include "support/run_program.h"

namespace {

std::vector<std::complex<float>> demo_spectrum() {
  return molvane::spectrum_from_bytes(testsupport::read_file(std::string(MOLVANE_EXAMPLES) + "/demo.dat"));
}

std::string demo_control(const std::string& which) {
  if (which == "levmar") return testsupport::read_file(std::string(MOLVANE_EXAMPLES) + "/demo.par");
  return testsupport::read_file(std::string(MOLVANE_FIXTURES) + "/golden/demo_algor2.par");
}

// The summary without what differs from one run to the next.
nlohmann::json steady_summary(const std::string& text) {
  auto j = nlohmann::json::parse(text);
  j["run"].erase("date");
  j["run"].erase("wall_time_s");
  return j;
}

std::vector<std::string> files_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A text without the lines that carry the time of writing, or the place
// of the control file (absolute for the program, as given for the call).
std::string undated(const std::string& text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(at, end - at);
    if (line.find("File created at") == std::string::npos && line.rfind("control file         : ", 0) != 0) out += line;
    at = end;
  }
  return out;
}

bool is_dated(const std::string& name) {
  const auto ext = std::filesystem::path(name).extension();
  return ext == ".json" || ext == ".html";
}

TEST(LibraryFit, GivesTheCommandLinesFilesAndConsoleByteForByte) {
  for (const std::string which : {"levmar", "algor2"}) {
    SCOPED_TRACE(which);
    testsupport::TempDir dir;
    dir.write("demo.dat", molvane::spectrum_bytes(demo_spectrum()));
    dir.write("demo.par", demo_control(which));
    const auto run = testsupport::run_program({".", "demo.dat", "demo.par"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.out;

    molvane::FitRequest rq;
    rq.control_text = demo_control(which);
    rq.control_name = "demo.par";
    rq.spectrum = demo_spectrum();
    rq.data_name = "demo.dat";
    rq.program = MOLVANE_EXE;
    const molvane::FitResult r = molvane::fit(rq);
    ASSERT_TRUE(r.fitted) << r.console;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.console, run.out);

    std::vector<std::string> cli_files;
    for (const auto& f : dir.files())
      if (f != "demo.dat" && f != "demo.par") cli_files.push_back(f);
    std::vector<std::string> lib_files;
    for (const auto& [name, bytes] : r.files) lib_files.push_back(name);
    EXPECT_EQ(lib_files, cli_files);
    for (const auto& [name, bytes] : r.files) {
      SCOPED_TRACE(name);
      if (std::filesystem::path(name).extension() == ".json") {
        EXPECT_EQ(steady_summary(bytes), steady_summary(dir.read(name)));
      } else if (!is_dated(name)) {
        EXPECT_TRUE(undated(bytes) == undated(dir.read(name)));
      }
    }
    EXPECT_EQ(r.summary_json, r.files.at("demo.dat.json"));
    EXPECT_EQ(molvane::spectrum_bytes(r.model), dir.read("demo.dat.fit"));
    EXPECT_EQ(molvane::spectrum_bytes(r.residual), dir.read("demo.dat.res"));
    EXPECT_EQ(r.model.size(), demo_spectrum().size());
  }
}

// The demo spectrum's truth (examples/demo_truth.txt, written by the demo
// generator) lies within three bounds of every free parameter the call
// returns; steps and statuses come back as the run reported them.
TEST(LibraryFit, ReturnsTheParametersOfTheDemoWithinTheirBoundsOfTheTruth) {
  molvane::FitRequest rq;
  rq.control_text = demo_control("levmar");
  rq.spectrum = demo_spectrum();
  const molvane::FitResult r = molvane::fit(rq);
  ASSERT_TRUE(r.fitted) << r.console;
  std::istringstream truth(testsupport::read_file(std::string(MOLVANE_EXAMPLES) + "/demo_truth.txt"));
  const char* names[] = {"area", "frequency", "gauss_width", "phase", "lorentz_width"};
  int checked = 0;
  for (std::string row; std::getline(truth, row);) {
    if (row.empty() || row[0] == '#') continue;
    std::istringstream in(row);
    int line = 0, type = 0;
    std::string name;
    double v[5];
    in >> line >> name >> type >> v[0] >> v[1] >> v[2] >> v[3] >> v[4];
    for (int k = 0; k < 5; ++k) {
      for (const auto& p : r.results.parameters) {
        if (p.line != line || p.parameter != names[k] || p.status != "free" || p.sigma <= 0) continue;
        EXPECT_LE(std::fabs(p.value - v[k]), 3 * p.sigma) << name << " " << names[k];
        ++checked;
      }
    }
  }
  EXPECT_GE(checked, 20);
  ASSERT_EQ(r.results.steps.size(), 2u);
  EXPECT_EQ(r.results.steps[0].algorithm, 3);
  EXPECT_GT(r.results.steps[1].iterations, 0);
  EXPECT_TRUE(r.results.baseline.empty());
}

TEST(LibraryFit, WritesNothingUnlessAskedAndThenEveryResult) {
  testsupport::TempDir dir, out;
  molvane::FitRequest rq;
  rq.control_text = demo_control("levmar");
  rq.spectrum = demo_spectrum();
  rq.folder = dir.path().string();
  const auto cwd_before = files_in(std::filesystem::current_path());
  const molvane::FitResult r = molvane::fit(rq);
  ASSERT_TRUE(r.fitted) << r.console;
  EXPECT_TRUE(dir.files().empty());
  EXPECT_EQ(files_in(std::filesystem::current_path()), cwd_before);

  rq.output_folder = out.path().string();
  const molvane::FitResult w = molvane::fit(rq);
  ASSERT_TRUE(w.fitted);
  EXPECT_TRUE(dir.files().empty());
  for (const auto& [name, bytes] : w.files) {
    const std::string base = std::filesystem::path(name).filename().string();
    EXPECT_TRUE(out.read(base) == bytes) << name;
  }
  EXPECT_EQ(out.files().size(), w.files.size());
}

// A faulty control file: the program's messages come back as the error,
// nothing is fitted and nothing is written; a fatal error ends only the call.
TEST(LibraryFit, AFaultyControlFileIsAnErrorWithTheProgramsMessage) {
  struct Case {
    const char* what;
    std::string control;
    int points;
  };
  std::string bad_lines = demo_control("levmar");
  bad_lines.replace(bad_lines.find("nLines 6"), 8, "nLines x");
  const Case cases[] = {{"unreadable count", bad_lines, 2048},
                        {"empty control file", "", 2048},
                        {"spectrum shorter than the control file says", demo_control("levmar"), 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    auto spectrum = demo_spectrum();
    spectrum.resize(static_cast<std::size_t>(c.points));
    dir.write("demo.dat", molvane::spectrum_bytes(spectrum));
    dir.write("demo.par", c.control);
    const auto run = testsupport::run_program({".", "demo.dat", "demo.par"}, dir.path());

    molvane::FitRequest rq;
    rq.control_text = c.control;
    rq.control_name = "demo.par";
    rq.spectrum = spectrum;
    rq.data_name = "demo.dat";
    rq.program = MOLVANE_EXE;
    const molvane::FitResult r = molvane::fit(rq);
    EXPECT_EQ(r.status, run.status);
    EXPECT_EQ(r.console, run.out);
    EXPECT_EQ(r.fitted, dir.exists("demo.dat.mat"));
    if (!r.fitted) {
      EXPECT_EQ(r.error, run.out);
      EXPECT_FALSE(r.error.empty());
      EXPECT_TRUE(r.summary_json.empty());
    }
  }
}

// Fits of differently scaled spectra on eight threads at once give each
// the result of the same fit run alone.
TEST(LibraryFit, FitsOnSeveralThreadsAreIndependent) {
  const int n = 8;
  std::vector<molvane::FitRequest> rqs(n);
  std::vector<molvane::FitResult> alone(n), together(n);
  for (int i = 0; i < n; ++i) {
    rqs[i].control_text = demo_control(i % 2 ? "levmar" : "algor2");
    rqs[i].spectrum = demo_spectrum();
    for (auto& z : rqs[i].spectrum) z *= static_cast<float>(1.0 + 0.25 * i);
    alone[i] = molvane::fit(rqs[i]);
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) threads.emplace_back([&, i] { together[i] = molvane::fit(rqs[i]); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(together[i].fitted);
    EXPECT_TRUE(together[i].files.at("spectrum.dat.mat") == alone[i].files.at("spectrum.dat.mat"));
    EXPECT_TRUE(together[i].model == alone[i].model);
    EXPECT_EQ(together[i].console, alone[i].console);
  }
  EXPECT_FALSE(alone[0].files.at("spectrum.dat.mat") == alone[2].files.at("spectrum.dat.mat"));
}

}  // namespace
