// The JSON summary of a fit, parsed and checked against the .mat, .err and
// .nln0 files and the data of the same fit; the HTML report and SVG plot
// written beside it, and MOLVANE_NO_REPORT turning those two off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/version.h"
#include "e2e/fit_synthesis.h"
#include "results/report_data.h"
#include "support/run_program.h"

using nlohmann::json;

namespace {

const char* const par_keys[5] = {"area", "frequency", "gauss_width", "phase", "lorentz_width"};

// The demo fit, run once for every test of the suite.
class DemoSummary : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir;
    const std::string ex = MOLVANE_EXAMPLES;
    dir_->write("demo.dat", testsupport::read_file(ex + "/demo.dat"));
    dir_->write("demo.par", testsupport::read_file(ex + "/demo.par"));
    dir_->write("demo_water.dat", testsupport::read_file(ex + "/demo_water.dat"));
    status_ = testsupport::run_program({".", "demo.dat", "demo.par"}, dir_->path()).status;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static json summary() { return json::parse(dir_->read("demo.dat.json")); }
  static testsupport::TempDir* dir_;
  static int status_;
};
testsupport::TempDir* DemoSummary::dir_ = nullptr;
int DemoSummary::status_ = -1;

// Relative agreement of a double with a number printed by "%1.8E".
void expect_printed(double printed, double v, const std::string& what) {
  EXPECT_NEAR(v, printed, 1e-8 * std::max(1e-300, std::fabs(printed)) + 1e-300) << what;
}

}  // namespace

TEST_F(DemoSummary, ParsesAndCarriesTheSchemaProgramAndInputs) {
  ASSERT_EQ(status_, 0);
  const json j = summary();
  EXPECT_EQ(j["schema_version"], 1);
  EXPECT_EQ(j["program"]["name"], "molvane");
  EXPECT_EQ(j["program"]["version"], MOLVANE_VERSION_STRING);
  EXPECT_EQ(j["run"]["status"], "fitted");
  EXPECT_GT(j["run"]["wall_time_s"].get<double>(), 0.0);
  EXPECT_EQ(j["run"]["date"].get<std::string>().size(), std::string("2026-12-18T19:05:00+0000").size());
  EXPECT_EQ(j["inputs"]["data_file"], "demo.dat");
  EXPECT_EQ(j["inputs"]["data_path"], ".");
  EXPECT_EQ(j["inputs"]["control_file"], "demo.par");
  EXPECT_EQ(j["inputs"]["control_layout"], "compact");
  EXPECT_TRUE(j["inputs"]["patterns"].empty());
  EXPECT_EQ(j["acquisition"]["points"], 2048);
  EXPECT_EQ(j["acquisition"]["hz_per_point"], 1.0);
  EXPECT_EQ(j["acquisition"]["spectral_width_hz"], 2048.0);
  EXPECT_EQ(j["acquisition"]["phi_1_deg"], 36.0);
  EXPECT_TRUE(j["acquisition"]["spectrometer_mhz"].is_null());
  EXPECT_TRUE(j["acquisition"]["spectrometer_mhz_null_reason"].is_string());
  EXPECT_TRUE(j["acquisition"]["ppm_reference"].is_null());
  EXPECT_TRUE(j["warnings"].is_array());
  EXPECT_TRUE(j["warnings"].empty());
}

TEST_F(DemoSummary, EveryParameterMatchesTheMatrixAndErrorFiles) {
  ASSERT_EQ(status_, 0);
  const json j = summary();
  const auto mat = fitsynth::table(dir_->read("demo.dat.mat"));
  const auto err = fitsynth::table(dir_->read("demo.dat.err"));
  ASSERT_EQ(mat.size(), 6u);
  ASSERT_EQ(j["lines"].size(), 6u);
  const char* names[6] = {"NAA", "Cr", "Cho", "Cr2", "mI", "Glx"};
  const char* types[6] = {"voigt", "lorentzian", "lorentzian", "lorentzian", "voigt", "voigt"};
  for (int i = 0; i < 6; ++i) {
    const json& L = j["lines"][i];
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(L["number"], i + 1);
    EXPECT_EQ(L["name"], names[i]);  // from the control file's extension block
    EXPECT_EQ(L["type"], types[i]);
    EXPECT_TRUE(L["pattern_file"].is_null());
    for (int p = 0; p < 5; ++p) {
      const json& q = L["parameters"][par_keys[p]];
      SCOPED_TRACE(par_keys[p]);
      expect_printed(mat[i][p], q["value"].get<double>(), "value");
      expect_printed(err[i][p], q["bound_2sigma"].get<double>(), "bound_2sigma");
      EXPECT_DOUBLE_EQ(q["sigma"].get<double>(), 0.5 * q["bound_2sigma"].get<double>());
      if (mat[i][p] != 0.0) {
        EXPECT_NEAR(q["relative_bound_percent"].get<double>(), 50.0 * err[i][p] / std::fabs(mat[i][p]),
                    1e-6 * std::fabs(q["relative_bound_percent"].get<double>()));
      } else {
        // Not a number: null, with its reason beside it.
        EXPECT_TRUE(q["relative_bound_percent"].is_null());
        EXPECT_EQ(q["relative_bound_percent_null_reason"], "the value is 0");
      }
    }
  }
  // Prior knowledge of demo.par: line 4's frequency and Lorentzian width
  // follow line 2, the Gaussian width of a Lorentzian line is fixed, the
  // phases of lines 2 to 6 follow line 1.
  const json& cr2 = j["lines"][3]["parameters"];
  EXPECT_EQ(cr2["frequency"]["status"], "tied");
  EXPECT_EQ(cr2["frequency"]["tied_to"], 2);
  EXPECT_EQ(cr2["gauss_width"]["status"], "fixed");
  EXPECT_TRUE(cr2["gauss_width"]["tied_to"].is_null());
  EXPECT_FALSE(cr2["gauss_width"]["used_by_line_type"].get<bool>());
  EXPECT_EQ(cr2["phase"]["tied_to"], 1);
  EXPECT_EQ(j["lines"][0]["parameters"]["area"]["status"], "free");
  EXPECT_EQ(j["lines"][0]["parameters"]["area"]["unit"], "a.u.");
  EXPECT_EQ(j["lines"][0]["parameters"]["phase"]["unit"], "deg");
}

TEST_F(DemoSummary, NoiseSnrAndLinewidthFollowTheirDefinitions) {
  ASSERT_EQ(status_, 0);
  const json j = summary();
  // Noise deviation of the real channel over points 1700 .. 2047 of the data.
  const std::vector<float> raw = testsupport::read_floats(dir_->path() / "demo.dat");
  double mean = 0, sq = 0;
  for (int k = 1700; k < 2048; ++k) mean += raw[2 * k];
  mean /= 348;
  for (int k = 1700; k < 2048; ++k) sq += (raw[2 * k] - mean) * (raw[2 * k] - mean);
  const double sigma = std::sqrt(sq / 348);
  EXPECT_NEAR(j["noise"]["sigma_re"].get<double>(), sigma, 1e-9 * sigma);
  EXPECT_EQ(j["noise"]["region"], json::array({1700, 2047}));

  // The largest line is NAA; its peak height is the largest magnitude of its
  // own spectrum in the .nln0 file.
  const std::vector<float> lines = testsupport::read_floats(dir_->path() / "demo.dat.nln0");
  ASSERT_EQ(lines.size(), 6u * 2 * 2048);
  int largest = 0;
  double best = 0;
  for (int i = 0; i < 6; ++i)
    for (int k = 0; k < 2048; ++k) {
      const double m = std::hypot(lines[2 * (2048 * i + k)], lines[2 * (2048 * i + k) + 1]);
      if (m > best) best = m, largest = i + 1;
    }
  const json& q = j["quality"];
  EXPECT_EQ(largest, 1);
  EXPECT_EQ(q["linewidth_line"], largest);
  EXPECT_NEAR(q["snr"].get<double>(), best / sigma, 1e-5 * best / sigma);
  EXPECT_TRUE(q["snr_definition"].is_string());
  EXPECT_TRUE(q["linewidth_definition"].is_string());
  // NAA is a Voigt line: Gaussian FWHM 2 sqrt(ln 2) G with G = width / 1.67
  // at 1 Hz per point, Lorentzian FWHM its width.
  const auto mat = fitsynth::table(dir_->read("demo.dat.mat"));
  const double fg = 2.0 * std::sqrt(std::log(2.0)) * mat[0][2] / 1.67, fl = mat[0][4];
  EXPECT_NEAR(q["linewidth_fwhm_hz"].get<double>(), voigt_fwhm(fg, fl), 1e-6);
  EXPECT_GT(q["linewidth_fwhm_hz"].get<double>(), std::max(fg, fl));
  EXPECT_LT(q["linewidth_fwhm_hz"].get<double>(), fg + fl);

  // The figures of merit of the .fitres file.
  const std::string fitres = dir_->read("demo.dat.fitres");
  auto figure = [&](const std::string& label) {
    const std::size_t at = fitres.find(label);
    EXPECT_NE(at, std::string::npos) << label;
    return at == std::string::npos ? 0.0 : std::strtod(fitres.c_str() + at + label.size(), nullptr);
  };
  auto rel = [](double a, double b) { return std::fabs(a - b) / std::max(std::fabs(b), 1e-300); };
  EXPECT_LT(rel(q["fit_quality"].get<double>(), figure("Fit quality number after fit                    : ")), 1e-6);
  EXPECT_LT(rel(q["chi_square_weighted"].get<double>(), figure("Chi-square after  (weighted) least square fit   : ")), 1e-6);
  EXPECT_LT(rel(q["chi_square_unweighted"].get<double>(), figure("Chi-square after  (UNWEIGHTED) least square fit : ")), 1e-6);
}

TEST_F(DemoSummary, StepsAreReportedInOrderWithTheirEvaluations) {
  ASSERT_EQ(status_, 0);
  const json j = summary();
  ASSERT_EQ(j["steps"].size(), 2u);
  long long sum = 0;
  for (int s = 0; s < 2; ++s) {
    const json& st = j["steps"][s];
    EXPECT_EQ(st["step"], s + 1);
    // the demo fits with Levenberg-Marquardt steps, which say why they stopped
    EXPECT_EQ(st["algorithm"], 3);
    EXPECT_EQ(st["algorithm_name"], "levenberg-marquardt");
    EXPECT_EQ(st["stop_reason"].get<std::string>().rfind("converged", 0), 0u) << st["stop_reason"];
    EXPECT_GT(st["iterations"].get<int>(), 0);
    EXPECT_GT(st["evaluations"].get<long long>(), 0);
    EXPECT_EQ(st["intervals"], json::array({json::array({600, 1400})}));
    sum += st["evaluations"].get<long long>();
  }
  EXPECT_LT(sum, j["quality"]["model_evaluations"].get<long long>());
}

TEST_F(DemoSummary, ReportPageAndPlotAreSelfContained) {
  ASSERT_EQ(status_, 0);
  const std::string html = dir_->read("demo.dat.html");
  const std::string svg = dir_->read("demo.dat.svg");
  ASSERT_FALSE(html.empty());
  ASSERT_FALSE(svg.empty());
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(html.find("<svg"), std::string::npos);
  for (const char* no : {"<script", "src=", "href=", "@import", "url("}) EXPECT_EQ(html.find(no), std::string::npos) << no;
  // The only address is the SVG namespace.
  EXPECT_EQ(html.find("http"), html.find("http://www.w3.org/2000/svg"));
  for (const char* name : {"NAA", "Cr2", "Glx"}) {
    EXPECT_NE(html.find(name), std::string::npos) << name;
    EXPECT_NE(svg.find(name), std::string::npos) << name;
  }
}

// A small synthetic fit: a Gaussian line (the largest) and a Lorentzian
// line with a ppm axis, run with and without the report.
TEST(RunSummary, TurningTheReportOffKeepsTheJsonAndGaussianWidthIsItsFwhm) {
  const int N = 256;
  fitsynth::Line g{1, 4000.0, 90.0, 3.0, 0.0, 0.0}, l{2, 1500.0, 150.0, 0.0, 0.0, 4.0};
  fitsynth::Control c;
  c.ap = N;
  c.noistr = N;
  c.noistp = 2 * N;
  c.hz_pp = 2.0;
  c.steps = {"@ 2 256 1 1 1 1 1 0 1 0 60 2 1 20 230"};
  c.lines = {{g, {0, 0, 0, 0, 0}}, {l, {0, 0, 2, 0, 0}}};
  const std::string control = fitsynth::control_text(c) +
                              "begin_extensions\nname 1 Gauss_A\nspectrometer_mhz 123.2\nppm_reference 0 4.7\nend_extensions\n";
  for (bool off : {false, true}) {
    SCOPED_TRACE(off);
    testsupport::TempDir dir;
    testsupport::write_floats(dir.path() / "spec.dat",
                              fitsynth::samples(fitsynth::spectrum(N, {g, l}), 0.5, 7, N));
    dir.write("fit.ctl", control);
    if (off) setenv("MOLVANE_NO_REPORT", "1", 1);
    const auto run = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
    unsetenv("MOLVANE_NO_REPORT");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(dir.exists("spec.dat.html"), !off);
    EXPECT_EQ(dir.exists("spec.dat.svg"), !off);
    ASSERT_TRUE(dir.exists("spec.dat.json"));
    const json j = json::parse(dir.read("spec.dat.json"));
    EXPECT_EQ(j["lines"][0]["name"], "Gauss_A");
    EXPECT_EQ(j["lines"][1]["name"], "line 2");
    EXPECT_EQ(j["acquisition"]["spectrometer_mhz"], 123.2);
    EXPECT_EQ(j["acquisition"]["ppm_reference"]["ppm"], 4.7);
    const auto mat = fitsynth::table(dir.read("spec.dat.mat"));
    ASSERT_EQ(mat.size(), 2u);
    EXPECT_EQ(j["quality"]["linewidth_line"], 1);
    // Full width at half maximum of exp(-(nu/G)^2) with G = width / 1.67.
    EXPECT_NEAR(j["quality"]["linewidth_fwhm_hz"].get<double>(), 2.0 * std::sqrt(std::log(2.0)) * mat[0][2] / 1.67,
                1e-6 * mat[0][2]);
    if (!off) {
      EXPECT_NE(dir.read("spec.dat.svg").find("chemical shift [ppm]"), std::string::npos);
    }
  }
}

// The Voigt approximation against the width of a numerically convolved
// profile, found by bisection.
TEST(RunSummary, VoigtFwhmAgreesWithANumericalConvolution) {
  constexpr double pi = 3.14159265358979323846;
  auto profile = [&](double x, double fg, double fl) {
    const double s = fg / (2.0 * std::sqrt(2.0 * std::log(2.0))), gam = fl / 2.0;
    double sum = 0;
    const int n = 20000;
    const double span = 12 * s, h = 2 * span / n;
    for (int i = 0; i <= n; ++i) {
      const double t = -span + i * h;
      sum += std::exp(-t * t / (2 * s * s)) * gam / (pi * ((x - t) * (x - t) + gam * gam)) * (i == 0 || i == n ? 0.5 : 1.0);
    }
    return sum * h;
  };
  for (auto [fg, fl] : {std::pair{3.0, 0.5}, std::pair{2.0, 2.0}, std::pair{1.0, 4.0}}) {
    SCOPED_TRACE(fg);
    const double half = profile(0, fg, fl) / 2;
    double a = 0, b = 4 * (fg + fl);
    for (int it = 0; it < 60; ++it) {
      const double m = (a + b) / 2;
      (profile(m, fg, fl) > half ? a : b) = m;
    }
    EXPECT_NEAR(voigt_fwhm(fg, fl), 2 * a, 5e-4 * 2 * a);
  }
  EXPECT_EQ(voigt_fwhm(3.0, 0.0), 3.0);
  EXPECT_EQ(voigt_fwhm(0.0, 4.0), 4.0);
}

// A pattern is named after its file, its area is the .mat factor, and the
// report's model of it carries the pattern's normalisation: its peak
// height is that of its spectrum in .nln0. A pattern has no single width.
TEST(RunSummary, APatternIsNamedAfterItsFileAndModelledAsInTheLinesFile) {
  testsupport::TempDir dir;
  dir.write("m.pat",
            "start_pattern\nnumber_of_lines 2\nparameters\nname line_type area frequency gauss_width zero_phase "
            "lorentz_width\nch3 voigt 1.0 80 3.34 0 3\nch2 voigt 0.5 140 3.34 0 3\nend_of_pattern\n");
  testsupport::write_floats(dir.path() / "spec.dat",
                            fitsynth::samples(fitsynth::spectrum(256, {{3, 1.2, 83, 2.0, 10, 3.0}, {3, 0.6, 143, 2.0, 10, 3.0}}),
                                              0.002, 11, 1024));
  dir.write("fit.ctl",
            "version_3\nn_pnts 256\nnoistr 256\nnoistp 1280\nnLines 0\nlsfcfs 0\nphi__1 0\nHz_p_p 1\nf__tol 1e-10\n"
            "fit_mo 1\nverbos 0\nshowli 1\nclcerr 1\nsg_idl none\nranges 0\nignore 0\npattrn 1\nm.pat\n"
            "   algor trunc  ampli  frequ  width  phase  voigt  lsfft  wtype  convo  niter  cmplx   n_int   min   max\n"
            "@ 2 256 1 1 1 1 1 0 1 0 200 2 1 0 255\n"
            "number       area          frequency      gausswidth        phase        lorentzwidth \n"
            "1 0.9 1.0 0 0 0\n#1\nlsffit 0\n4 0 0.9 0 0\n4 0 1.0 0 0\n4 1 0 0 0\n4 0 0 0 0\n4 1 0 0 0\n"
            "lsf_coefs\nend_of_lsf\n");
  const auto run = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out;
  const json j = json::parse(dir.read("spec.dat.json"));
  const json& p = j["lines"][0];
  EXPECT_EQ(p["name"], "m");
  EXPECT_EQ(p["type"], "pattern");
  EXPECT_EQ(p["pattern_file"], "m.pat");
  EXPECT_EQ(j["inputs"]["patterns"], json::array({"m.pat"}));
  EXPECT_EQ(p["parameters"]["area"]["unit"], "factor");
  const auto mat = fitsynth::table(dir.read("spec.dat.mat"));
  ASSERT_EQ(mat.size(), 1u);
  expect_printed(mat[0][0], p["parameters"]["area"]["value"].get<double>(), "area");
  const std::vector<float> nln0 = testsupport::read_floats(dir.path() / "spec.dat.nln0");
  ASSERT_EQ(nln0.size(), 512u);
  double peak = 0;
  for (int k = 0; k < 256; ++k) peak = std::max(peak, std::hypot(double{nln0[2 * k]}, double{nln0[2 * k + 1]}));
  EXPECT_NEAR(p["peak_height"].get<double>(), peak, 1e-5 * peak);
  EXPECT_EQ(j["quality"]["linewidth_line"], 1);
  EXPECT_TRUE(j["quality"]["linewidth_fwhm_hz"].is_null());
  EXPECT_TRUE(j["quality"]["linewidth_fwhm_hz_null_reason"].is_string());
  EXPECT_NEAR(j["quality"]["snr"].get<double>(), peak / j["noise"]["sigma_re"].get<double>(), 1e-5 * j["quality"]["snr"].get<double>());
}

// A malformed extension block is a format error: the run ends without a fit
// and leaves no summary; an unknown setting is a warning that the summary
// carries.
TEST(RunSummary, TheExtensionBlockDecidesWhetherTheRunFitsAndItsWarningsAreKept) {
  const int N = 256;
  fitsynth::Line l{2, 1500.0, 150.0, 0.0, 0.0, 4.0};
  fitsynth::Control c;
  c.ap = N;
  c.noistr = N;
  c.noistp = 2 * N;
  c.steps = {"@ 2 256 1 1 0 1 1 0 1 0 30 2 1 20 230"};
  c.lines = {{l, {0, 0, 1, 0, 0}}};
  struct Case {
    const char* block;
    bool fitted;
  } cases[] = {{"begin_extensions\nspectrometer_mhz many\nend_extensions\n", false},
               {"begin_extensions\nshim_quality good\nend_extensions\n", true}};
  // The setting stands on the line after begin_extensions.
  const std::string text = fitsynth::control_text(c);
  const std::string line = std::to_string(std::count(text.begin(), text.end(), '\n') + 2);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.block);
    testsupport::TempDir dir;
    testsupport::write_floats(dir.path() / "spec.dat", fitsynth::samples(fitsynth::spectrum(N, {l}), 0.5, 3, N));
    dir.write("fit.ctl", text + k.block);
    const auto run = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(dir.exists("spec.dat.json"), k.fitted);
    EXPECT_EQ(dir.exists("spec.dat.mat"), k.fitted);
    if (!k.fitted) {
      EXPECT_NE(run.out.find("extension block, line " + line + " of the control file"), std::string::npos) << run.out;
      EXPECT_NE(run.out.find("not fitted due to"), std::string::npos);
      continue;
    }
    const json j = json::parse(dir.read("spec.dat.json"));
    ASSERT_EQ(j["warnings"].size(), 1u);
    EXPECT_EQ(j["warnings"][0], "control file line " + line + " : unknown setting shim_quality in the extension block is ignored");
  }
}

// A bound the data cannot determine (the free Gaussian width of a
// Lorentzian line, which the model never uses) is null, with the bounds'
// own reason beside it; every other number stays a number.
TEST(RunSummary, AnUndeterminedBoundIsNullWithItsReason) {
  const int N = 256;
  fitsynth::Line l{2, 1500.0, 150.0, 0.0, 0.0, 4.0};
  fitsynth::Control c;
  c.ap = N;
  c.noistr = N;
  c.noistp = 2 * N;
  c.steps = {"@ 2 256 1 1 0 1 1 0 1 0 30 2 1 20 230"};
  c.lines = {{l, {0, 0, 0, 0, 0}}};
  testsupport::TempDir dir;
  testsupport::write_floats(dir.path() / "spec.dat", fitsynth::samples(fitsynth::spectrum(N, {l}), 0.5, 5, N));
  dir.write("fit.ctl", fitsynth::control_text(c));
  const auto run = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string text = dir.read("spec.dat.json");
  const json j = json::parse(text);  // a parser meets no NaN
  const json& g = j["lines"][0]["parameters"]["gauss_width"];
  EXPECT_TRUE(g["bound_2sigma"].is_null());
  EXPECT_TRUE(g["sigma"].is_null());
  EXPECT_EQ(g["bound_2sigma_null_reason"].get<std::string>().rfind("not determined", 0), 0u) << g.dump();
  EXPECT_TRUE(j["lines"][0]["parameters"]["area"]["bound_2sigma"].is_number());
  EXPECT_EQ(text.find("NaN"), std::string::npos);
}
