// Checks of the data file before any fit, through the built program: an
// empty file, a spectrum of zeros only and a NaN or infinity among the
// points read end the run with
// status 1 and no result file; a file of another length is said so in plain
// words, on the console and in the .fitres warnings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "e2e/fit_synthesis.h"
#include "support/run_program.h"

using fitsynth::Control;
using fitsynth::CtrlLine;
using testsupport::TempDir;

namespace {

constexpr int ap = 64;
constexpr int noise_extra = 32;  // noise points beyond the spectrum
const fitsynth::Line truth{2, 1.0, 20.0, 0.0, 0.0, 2.0};

Control one_line_control() {
  Control c;
  c.ap = ap;
  c.noistr = ap;
  c.noistp = ap + noise_extra;
  c.steps = {"@ 2 64 1 1 0 1 1 0 1 0 30 2 1 0 63"};
  CtrlLine l;
  l.start = {2, 0.9, 20.5, 0.0, 0.0, 2.2};
  l.link[2] = 1;  // the unused Gaussian slot stays fixed
  c.lines = {l};
  return c;
}

// The right file: ap spectrum points and the noise points after them.
std::vector<float> good_samples() {
  return fitsynth::samples(fitsynth::spectrum(ap, {truth}), 0.001, 5, noise_extra);
}

std::string bytes_of(const std::vector<float>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), 4 * v.size());
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(DataChecks, UnusableDataEndsTheRunWithStatusOneAndWritesNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::string data;
    std::string message;
  } cases[] = {
      {"empty", "", "\tdata file ./spec.dat is empty : it holds none of the 96 complex points to read\n"},
      {"NaN in an imaginary part", [&] {
         auto v = good_samples();
         v[2 * 17 + 1] = nan;
         v[2 * 40] = nan;  // a later fault is not the one named
         return bytes_of(v);
       }(),
       "\tdata file ./spec.dat holds a NaN or an infinity at point 17 (counted from 0) : real part "},
      // The noise points beyond the spectrum are read as well.
      {"infinity among the noise points", [&] {
         auto v = good_samples();
         v[2 * 90] = -inf;
         return bytes_of(v);
       }(),
       "\tdata file ./spec.dat holds a NaN or an infinity at point 90 (counted from 0) : real part -inf, "
       "imaginary part "},
      // Zeros only in the points fitted (signal in the noise points alone
      // does not count), and a file of 3 bytes whose missing points are 0.
      {"zeros only", [&] {
         auto v = good_samples();
         std::fill(v.begin(), v.begin() + 2 * ap, 0.0f);
         return bytes_of(v);
       }(),
       "\tdata file ./spec.dat holds only zeros in the 64 complex points the fit reads : there is no signal\n"},
      {"three bytes", std::string(3, '\0'),
       "\tdata file ./spec.dat holds only zeros in the 64 complex points the fit reads : there is no signal\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("spec.dat", c.data);
    dir.write("fit.ctl", fitsynth::control_text(one_line_control()));
    auto run = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(has(run.out, "data check -> fatal error :\n" + c.message)) << run.out;
    EXPECT_TRUE(has(run.out, "\tthe spectrum is not fitted and no result file is written\n"));
    if (std::string(c.name) == "empty") {
      EXPECT_FALSE(has(run.out, "error reading data")) << "an empty file is no short file";
    }
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"fit.ctl", "spec.dat"}));
  }
}

// Each length fault prints its lines at verbos 0 and still fits; the same
// words end the .fitres file. A fault past the points read is no fault.
TEST(DataChecks, FilesOfAnotherLengthAreFittedWithAPlainWarning) {
  const auto good = good_samples();
  std::vector<float> as_doubles_len(2 * good.size(), 0.5f);  // the same bytes as 64-bit floats would take
  for (std::size_t k = 0; k < good.size(); ++k) as_doubles_len[k] = good[k];
  std::vector<float> longer = good;
  for (int k = 0; k < 6; ++k) longer.push_back(std::numeric_limits<float>::quiet_NaN());
  std::vector<float> shorter(good.begin(), good.end() - 3);
  struct Case {
    const char* name;
    std::vector<float> data;
    std::vector<std::string> warnings;
    std::string before;  // a fixed text the first warning follows
  } cases[] = {
      {"three numbers short", shorter,
       {"data file ./spec.dat holds 756 bytes (94 complex points and 4 bytes), fewer than the 768 bytes (96 complex points) the fit reads : "
        "the missing points are taken as 0"},
       "... error reading data ... exit...cnt  189 192 \n"},
      {"three points long", longer,
       {"data file ./spec.dat holds 792 bytes (99 complex points), more than the 768 bytes (96 complex points) the fit reads : "
        "the rest of the file is not used"},
       ""},
      {"twice as long", as_doubles_len,
       {"data file ./spec.dat holds 1536 bytes (192 complex points), more than the 768 bytes (96 complex points) the fit reads : "
        "the rest of the file is not used",
        "the file holds 16 bytes a point: is it 64-bit floats?"},
       ""},
      {"right length", good, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testsupport::write_floats(dir.path() / "spec.dat", c.data);
    dir.write("fit.ctl", fitsynth::control_text(one_line_control()));
    auto run = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.out;
    std::string printed = c.before;
    std::string listed = "\nWarnings of the run         :     " + std::to_string(c.warnings.size()) + "\n";
    for (const auto& w : c.warnings) {
      printed += "warning : " + w + "\n";
      listed += "warning : " + w + "\n";
    }
    EXPECT_TRUE(has(run.out, printed)) << run.out;
    EXPECT_EQ(has(run.out, "warning : "), !c.warnings.empty()) << run.out;
    const std::string fitres = dir.read("spec.dat.fitres");
    ASSERT_GE(fitres.size(), listed.size());
    EXPECT_EQ(fitres.substr(fitres.size() - listed.size()), listed);
    EXPECT_TRUE(dir.exists("spec.dat.mat"));
  }
}
