// Figures a user can trust, through the built program: a noise deviation
// that a line's tail in the noise region cannot inflate, a control file made
// for another acquisition refused, a parameter held at its range limit
// reported as such, and results of another control file not replaced
// without a word.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/fit_synthesis.h"
#include "support/run_program.h"

using fitsynth::Control;
using fitsynth::CtrlLine;
using fitsynth::Line;
using json = nlohmann::json;
using testsupport::TempDir;

namespace {

constexpr int ap = 256;
constexpr double sigma = 0.002;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string with_extensions(const Control& c, const std::string& settings) {
  std::string text = fitsynth::control_text(c);
  if (!settings.empty()) text += "begin_extensions\n" + settings + "end_extensions\n";
  return text;
}

// One strong Lorentzian line at point 150 whose tail reaches the points
// above it, fitted over 120 to 170.
Control tail_control(int noistr, int noistp) {
  Control c;
  c.ap = ap;
  c.noistr = noistr;
  c.noistp = noistp;
  c.steps = {"@ 3 256 1 1 0 1 1 0 1 0 200 2 1 120 170"};
  CtrlLine l;
  l.start = {2, 9.0, 150.5, 0.0, 0.0, 2.5};
  l.link[2] = 1;
  c.lines = {l};
  return c;
}

std::vector<std::string> json_warnings(const json& j) {
  std::vector<std::string> w;
  for (const auto& x : j["warnings"]) w.push_back(x.get<std::string>());
  return w;
}

}  // namespace

// The tail of a line 42 points away makes the imaginary channel's plain
// deviation several times the noise's; a quadratic removed from the region
// leaves the noise, and is then only noted. A region of noise alone raises
// no warning either way.
TEST(NoiseEstimate, ATrendInTheRegionIsRemovedAndNamed) {
  struct Case {
    const char* name;
    int noistr, noistp;
    const char* setting;
    bool near_truth;                     // both deviations within 10 % of the added noise's
    std::vector<std::string> warnings;   // beginnings, in order
  } cases[] = {
      {"noise alone, plain", ap, 2 * ap, "", true, {}},
      {"noise alone, detrended", ap, 2 * ap, "noise_estimate detrended\n", true, {}},
      {"a tail in the region, plain", 192, 256, "", false,
       {"noise region 192 to 256 : the plain deviations of the real part",
        "noise region 192 to 256 : its deviation about a fitted trend"}},
      {"a tail in the region, detrended", 192, 256, "noise_estimate detrended\n", true, {}},
  };
  const auto y = fitsynth::spectrum(ap, {{2, 10.0, 150.0, 0.0, 0.0, 3.0}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto data = fitsynth::samples(y, sigma, 5, c.noistp > ap ? ap : 0);
    testsupport::write_floats(dir.path() / "spec.dat", data);
    dir.write("fit.ctl", with_extensions(tail_control(c.noistr, c.noistp), c.setting));
    const auto run = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.out;
    // The deviation of the noise that was added to the region's points.
    double dev[2] = {0, 0};
    for (int part = 0; part < 2; ++part) {
      double sum = 0, sum2 = 0;
      for (int k = c.noistr; k < c.noistp; ++k) {
        const double truth = k < ap ? (part == 0 ? y[k].real() : y[k].imag()) : 0.0;
        const double e = data[2 * k + part] - truth;
        sum += e;
        sum2 += e * e;
      }
      const double n = c.noistp - c.noistr;
      dev[part] = std::sqrt(sum2 / n - (sum / n) * (sum / n));
    }
    const json j = json::parse(dir.read("spec.dat.json"));
    const double re = j["noise"]["sigma_re"], im = j["noise"]["sigma_im"];
    if (c.near_truth) {
      EXPECT_NEAR(re, dev[0], 0.1 * dev[0]);
      EXPECT_NEAR(im, dev[1], 0.1 * dev[1]);
    } else {
      EXPECT_GT(im, 3 * dev[1]);
    }
    if (c.noistp > ap) {
      EXPECT_NEAR(j["quality"]["fit_quality"].get<double>(), 1.0, 0.2);
    }
    const bool detrended = has(c.setting, "detrended");
    EXPECT_EQ(j["noise"]["estimate"], detrended ? "detrended" : "plain");
    EXPECT_EQ(has(dir.read("compact.par"), "noise_estimate detrended\n"), detrended);
    const auto w = json_warnings(j);
    ASSERT_EQ(w.size(), c.warnings.size()) << run.out;
    for (std::size_t k = 0; k < w.size(); ++k) {
      EXPECT_EQ(w[k].rfind(c.warnings[k], 0), 0u) << w[k];
      // Printed at verbos 0 as well, and listed in .fitres.
      EXPECT_TRUE(has(run.out, "warning : " + w[k])) << run.out;
      EXPECT_TRUE(has(dir.read("spec.dat.fitres"), w[k]));
    }
    // The detrended estimate has removed the tail: the run notes it, and a
    // fit whose figures are right is not marked as one with warnings.
    const bool noted = has(run.out, "note : noise region " + std::to_string(c.noistr) + " to " +
                                        std::to_string(c.noistp) + " : a fitted trend");
    EXPECT_EQ(noted, detrended && c.noistp <= ap) << run.out;
  }
}

TEST(NoiseEstimate, AnUnknownEstimateIsAFormatErrorNamingItsLine) {
  TempDir dir;
  testsupport::write_floats(dir.path() / "spec.dat",
                            fitsynth::samples(fitsynth::spectrum(ap, {{2, 10.0, 150.0, 0.0, 0.0, 3.0}}), sigma, 5, ap));
  dir.write("fit.ctl", with_extensions(tail_control(ap, 2 * ap), "noise_estimate smooth\n"));
  const auto run = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(has(run.out, "expected noise_estimate plain or noise_estimate detrended")) << run.out;
  EXPECT_FALSE(dir.exists("spec.dat.mat"));
}

// A sidecar that describes another axis than the control file's: the data
// check refuses the fit, naming both values, and writes nothing; with
// ignore_sidecar 1 the fit runs and each difference is a warning.
TEST(SidecarMismatch, IsADataCheckErrorUnlessIgnoredKnowingly) {
  const auto y = fitsynth::spectrum(ap, {{2, 10.0, 150.0, 0.0, 0.0, 3.0}});
  const std::string sidecar = R"({"sidecar_version": 1, "points": 512, "hz_per_point": 0.5})";
  for (const bool ignore : {false, true}) {
    SCOPED_TRACE(ignore);
    TempDir dir;
    // The file holds the 512 points the sidecar describes: twice n_pnts.
    testsupport::write_floats(dir.path() / "spec.dat", fitsynth::samples(y, sigma, 5, ap));
    dir.write("spec.dat.sidecar.json", sidecar);
    // The noise region inside the spectrum: the fit reads n_pnts points.
    dir.write("fit.ctl", with_extensions(tail_control(0, 64), ignore ? "ignore_sidecar 1\n" : ""));
    const auto run = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
    const std::string points = "describes 512 points, the control file n_pnts 256";
    const std::string hz = "gives 0.5 Hz per point, the control file Hz_p_p 1";
    EXPECT_TRUE(has(run.out, points)) << run.out;
    EXPECT_TRUE(has(run.out, hz)) << run.out;
    // The size of the data file is what the sidecar says: no guess about it.
    EXPECT_FALSE(has(run.out, "64-bit")) << run.out;
    if (!ignore) {
      EXPECT_EQ(run.status, 1);
      EXPECT_TRUE(has(run.out, "data check -> fatal error")) << run.out;
      EXPECT_EQ(dir.files(), (std::vector<std::string>{"fit.ctl", "spec.dat", "spec.dat.sidecar.json"}));
    } else {
      ASSERT_EQ(run.status, 0) << run.out;
      const auto w = json_warnings(json::parse(dir.read("spec.dat.json")));
      ASSERT_GE(w.size(), 3u);
      EXPECT_TRUE(has(w[0], points));
      EXPECT_TRUE(has(w[1], hz));
      // The length of the file is still said, without a guess at its cause.
      EXPECT_TRUE(has(w[2], "holds 4096 bytes (512 complex points), more than the 2048 bytes")) << w[2];
      EXPECT_TRUE(has(dir.read("compact.par"), "ignore_sidecar 1\n"));
    }
  }
}

// Two lines 6 points apart; the second's frequency range stops 2 points
// short of its truth, so the bounded fit holds it at the upper limit.
TEST(BoundsThatBind, AreAStatusAndAWarningNamingLineAndParameter) {
  Control c;
  c.ap = ap;
  c.noistr = ap;
  c.noistp = 2 * ap;
  c.ranges = 1;
  c.steps = {"@ 3 256 1 1 0 1 1 0 1 0 200 2 1 100 160"};
  CtrlLine a, b;
  a.start = {2, 0.9, 120.3, 0.0, 0.0, 2.6};
  b.start = {2, 0.5, 123.0, 0.0, 0.0, 2.6};
  a.link[2] = 1;
  b.link[2] = 2;
  b.link[3] = 1;
  const double limits[5][2] = {{0, 10}, {110, 130}, {0, 0}, {-180, 180}, {0.1, 20}};
  for (int j = 0; j < 5; ++j) {
    a.range[j][0] = b.range[j][0] = limits[j][0];
    a.range[j][1] = b.range[j][1] = limits[j][1];
  }
  b.range[1][1] = 124.0;
  c.lines = {a, b};
  TempDir dir;
  const auto y = fitsynth::spectrum(ap, {{2, 1.0, 120.0, 0.0, 0.0, 3.0}, {2, 0.6, 126.0, 0.0, 0.0, 3.0}});
  testsupport::write_floats(dir.path() / "spec.dat", fitsynth::samples(y, sigma, 7, ap));
  dir.write("fit.ctl", with_extensions(c, "name 2 Lip\n"));
  const auto run = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out;
  const json j = json::parse(dir.read("spec.dat.json"));
  const auto& lip = j["lines"][1]["parameters"];
  EXPECT_EQ(lip["frequency"]["status"], "on_upper_bound");
  EXPECT_NEAR(lip["frequency"]["value"].get<double>(), 124.0, 1e-6);
  EXPECT_EQ(lip["area"]["status"], "free");
  EXPECT_EQ(j["lines"][0]["parameters"]["frequency"]["status"], "free");
  const std::string words = "line 2 (Lip) : its frequency ended on its upper bound (124 Hz)";
  const auto w = json_warnings(j);
  ASSERT_EQ(w.size(), 1u) << run.out;
  EXPECT_EQ(w[0].rfind(words, 0), 0u) << w[0];
  EXPECT_TRUE(has(w[0], "neighbouring line"));
  EXPECT_TRUE(has(run.out, "warning : " + words)) << run.out;
  EXPECT_TRUE(has(dir.read("spec.dat.fitres"), words));
}

// A second control file on the same data replaces the first one's results
// and says so; a run of the same control file again says nothing.
TEST(ReplacedResults, AnotherControlFileIsNamedOnTheConsoleAndInFitres) {
  TempDir dir;
  testsupport::write_floats(dir.path() / "spec.dat",
                            fitsynth::samples(fitsynth::spectrum(ap, {{2, 10.0, 150.0, 0.0, 0.0, 3.0}}), sigma, 5, ap));
  const std::string text = with_extensions(tail_control(ap, 2 * ap), "");
  dir.write("first.ctl", text);
  dir.write("second.ctl", text);
  const auto one = testsupport::run_program({".", "spec.dat", "first.ctl"}, dir.path());
  ASSERT_EQ(one.status, 0) << one.out;
  EXPECT_FALSE(has(one.out, "note : "));
  const std::string first = (dir.path() / "first.ctl").lexically_normal().string();
  EXPECT_TRUE(has(dir.read("spec.dat.fitres"), "control file         : " + first + "\n"));

  const auto two = testsupport::run_program({".", "spec.dat", "second.ctl"}, dir.path());
  ASSERT_EQ(two.status, 0) << two.out;
  EXPECT_TRUE(has(two.out, "note : the results of ./spec.dat fitted with control file " + first +
                               " are replaced by those of "))
      << two.out;
  EXPECT_TRUE(has(dir.read("spec.dat.fitres"), "replaces the results of control file : " + first + "\n"));

  const auto again = testsupport::run_program({".", "spec.dat", "./second.ctl"}, dir.path());
  EXPECT_FALSE(has(again.out, "note : ")) << again.out;
  EXPECT_FALSE(has(dir.read("spec.dat.fitres"), "replaces the results"));
}
