// Concentrations end to end: synthetic metabolite and water spectra of
// known concentrations, written by the test from the closed-form line
// formula, fitted by the built program; the bad water references and
// settings end as documented; a sum's bound against its Monte Carlo scatter.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/fit_synthesis.h"
#include "e2e/quant_phantom.h"
#include "support/run_program.h"

using fitsynth::Control;
using fitsynth::CtrlLine;
using fitsynth::Line;
using json = nlohmann::json;
using testsupport::RunResult;
using testsupport::TempDir;

namespace {

using quantphantom::Phantom;
using quantphantom::phantom_settings;

// Writes the phantom's three files into dir and fits them with dir as the working directory, so
// the data path is ".". The files are rewritten on each call, so a test that alters spec.dat,
// water.dat or fit.ctl has to do so afterwards and start the program again itself.
RunResult run_phantom(const TempDir& dir, const std::string& settings, int verbose = 0) {
  quantphantom::write_phantom(dir, settings, verbose);
  return testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
}

// Parsing is told not to throw: malformed text gives a discarded value, for which is_object() is
// false, so a test can fail on an assertion instead of an exception.
json summary(const TempDir& dir, const std::string& data = "spec.dat") {
  return json::parse(dir.read(data + ".json"), nullptr, false);
}

// Changes the first occurrence only and returns the text as it was when `from` is absent, so
// `from` must match the settings or control text to the letter, spaces and newline included.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  const std::size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

}  // namespace

// With k = 0.04 the creatine area is 0.04 * 3 * 10 * exp(-0.1875), about 0.995, and the water area
// about 2376. Undoing relaxation and proton counts leaves 0.4 for creatine and 2220.4 for water
// weighted by content, and 0.4 / 2220.4 * 55510 gives back 10 mM.
TEST(Quantification, CreatinePhantomComesOutAtTenMillimolar) {
  TempDir dir;
  const RunResult r = run_phantom(dir, phantom_settings);
  ASSERT_EQ(r.status, 0) << r.out;
  const json j = summary(dir);
  ASSERT_TRUE(j.is_object());
  const json& q = j["quantification"];
  ASSERT_TRUE(q.is_object()) << j.dump(1);
  // The reference is written as two lines holding 0.7 and 0.3 of the area, so this also checks
  // that their total is recovered and not just the larger one.
  EXPECT_NEAR(q["water"]["area"].get<double>(), Phantom().water_area(), 0.01 * Phantom().water_area());
  const json& cr = q["metabolites"][0];
  EXPECT_EQ(cr["name"], "Cr");
  ASSERT_TRUE(cr["concentration_mM"].is_number()) << q.dump(1);
  const double c = cr["concentration_mM"].get<double>(), sd = cr["concentration_mM_sd"].get<double>();
  // The first limit caps the error whatever the reported deviation is; the second demands that the
  // deviation explains the error, with 0.01 mM of slack.
  EXPECT_NEAR(c, 10.0, 0.2);
  EXPECT_NEAR(c, 10.0, 2 * sd + 0.01);
  // The settings give the echo time but no water T1, so the two constants must report different
  // sources.
  EXPECT_EQ(q["constants"]["echo_time_s"]["source"], "control file");
  EXPECT_NE(q["constants"]["water_t1_s"]["source"].get<std::string>().find("defaults table"), std::string::npos);
  // The covariance holds the free parameters by name, with unit diagonal correlation.
  const json& cov = j["covariance"];
  ASSERT_TRUE(cov.is_object());
  EXPECT_EQ(cov["names"][0], "Cr area");
  EXPECT_DOUBLE_EQ(cov["correlation"][0][0].get<double>(), 1.0);
  // The line's bound is two sigma while the matrix holds variances, so half the bound is compared
  // with the square root of the diagonal entry.
  const double area_sd = 0.5 * j["lines"][0]["parameters"]["area"]["bound_2sigma"].get<double>();
  EXPECT_NEAR(std::sqrt(cov["matrix"][0][0].get<double>()), area_sd, 1e-9 * area_sd);
}

TEST(Quantification, AnUnusableWaterReferenceLeavesResultsAndSaysWhy) {
  struct Case {
    const char* what;
    std::string settings;
    // Looked for in three places: the printed warning, the null reason of the concentration and
    // the list of warnings in the summary.
    const char* reason;
    // When true, water.dat is overwritten with zeros after the phantom is written, and the fit is
    // run a second time.
    bool break_water;
  } cases[] = {
      {"missing", replaced(phantom_settings, "water.dat", "nowater.dat"), "is missing or cannot be read", false},
      {"other points", replaced(phantom_settings, "water.dat", "water.dat water.ctl"), "has 512 points", false},
      {"other dwell", replaced(phantom_settings, "water.dat", "water.dat water2.ctl"), "256 points of 2 Hz", false},
      {"other field", replaced(phantom_settings, "name 1 Cr", "name 1 Cr\nspectrometer_mhz 123.2"),
       "acquired at 64 MHz, the spectrum at 123.2 MHz", false},
      {"no signal", phantom_settings, "no signal", true},
      {"no echo time", replaced(phantom_settings, "echo_time 0.030\n", ""), "the echo time is not known", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // These three files are present in every case. The control files matter only where the
    // settings name one after water.dat, and only the "other field" case sets a spectrometer
    // frequency for the spectrum to differ from the sidecar's 64 MHz.
    dir.write("water.ctl", "version_3\nn_pnts 512\nHz_p_p 1\n");
    dir.write("water2.ctl", "version_3\nn_pnts 256\nHz_p_p 2\n");
    dir.write("water.dat.sidecar.json", "{\"spectrometer_mhz\": 64}");
    RunResult r = run_phantom(dir, c.settings, 0);
    if (c.break_water) {
      // 512 floats are 256 complex points, the expected size, so the reference is rejected for its
      // lack of signal and not for its length. This must follow run_phantom, which writes a good
      // water.dat; the checks below see the second run.
      testsupport::write_floats(dir.path() / "water.dat", std::vector<float>(512, 0.0f));
      r = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
    }
    // A failed quantification does not fail the fit: the status stays 0 and the matrix file is
    // still written.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(dir.exists("spec.dat.mat"));
    EXPECT_NE(r.out.find("warning : quantification : "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
    const json j = summary(dir);
    const json& cr = j["quantification"]["metabolites"][0];
    EXPECT_TRUE(cr["concentration_mM"].is_null());
    EXPECT_NE(cr["concentration_mM_null_reason"].get<std::string>().find(c.reason), std::string::npos);
    // The warning is one of the run's warnings.
    bool listed = false;
    for (const auto& w : j["warnings"]) listed = listed || w.get<std::string>().find(c.reason) != std::string::npos;
    EXPECT_TRUE(listed);
  }
}

TEST(Quantification, TissueFractionsThatDoNotAddUpAreAnErrorNamingThem) {
  TempDir dir;
  // The fractions add up to 1.2. Unlike an unusable water reference, this stops the run before the
  // matrix file is written.
  const RunResult r = run_phantom(dir, replaced(phantom_settings, "tissue 0.6 0.4 0", "tissue 0.6 0.5 0.1"));
  EXPECT_NE(r.out.find("tissue fractions GM 0.6, WM 0.5, CSF 0.1"), std::string::npos) << r.out;
  EXPECT_FALSE(dir.exists("spec.dat.mat"));
}

// Two lines 3 Hz apart, wider than their spacing: their areas are strongly
// anti-correlated, so the bound of their sum is far below the members'
// bounds added. The sum's bound from the covariance must match the scatter
// of the summed areas over many noisy fits.
TEST(Quantification, BoundOfASumMatchesItsMonteCarloScatter) {
  // A standard deviation estimated from 150 runs is itself uncertain by about 1 / sqrt(2 * 150),
  // or 6 %, which the 15 % tolerance below has to cover. Fewer runs would need a wider one.
  const int ap = 128, runs = 150;
  const std::vector<Line> truth = {{2, 1.0, 60.0, 0.0, 0.0, 6.0}, {2, 0.8, 63.0, 0.0, 0.0, 6.0}};
  const auto y = fitsynth::spectrum(ap, truth);
  Control ctl;
  ctl.ap = ap;
  ctl.noistr = ap;
  ctl.noistp = ap + 512;
  ctl.steps = {"@ 2 128 1 1 1 1 1 0 1 0 200 2 1 0 127"};
  CtrlLine a, b;
  // Areas and frequencies start away from the truth, while the remaining values start exactly on
  // it.
  a.start = {2, 0.9, 60.5, 0.0, 0.0, 6.0};
  b.start = {2, 0.9, 62.5, 0.0, 0.0, 6.0};
  // The comparison adds 0 for a and 1 for b, so each line carries its own 1-based number in these
  // three entries.
  for (CtrlLine* l : {&a, &b}) l->link[2] = 1 + (l == &b), l->link[3] = 1 + (l == &b), l->link[4] = 1 + (l == &b);
  ctl.lines = {a, b};
  const std::string text = fitsynth::control_text(ctl) +
                           "begin_extensions\nname 1 A\nname 2 B\nprotons 1 1\nprotons 2 1\nsum AB A+B\n"
                           "end_extensions\n";
  TempDir dir;
  dir.write("fit.ctl", text);
  // Running totals over the fits: the summed area, its square, the reported deviation of the sum,
  // and the two members' deviations added together.
  double m = 0, m2 = 0, bound = 0, members = 0;
  int done = 0;
  for (int k = 0; k < runs; ++k) {
    // The changing third argument gives each fit its own noise, repeatable between test runs; the
    // 512 agrees with noistp = ap + 512.
    testsupport::write_floats(dir.path() / "spec.dat", fitsynth::samples(y, 0.01, 1000 + k, 512));
    dir.write("fit.ctl", text);
    const RunResult r = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    const json j = summary(dir);
    const json& s = j["quantification"]["sums"];
    ASSERT_EQ(s.size(), 1u) << j["quantification"].dump(1);
    const double sum = s[0]["area"].get<double>();
    m += sum;
    m2 += sum * sum;
    bound += s[0]["area_sd"].get<double>();
    members += j["quantification"]["metabolites"][0]["area_sd"].get<double>() +
               j["quantification"]["metabolites"][1]["area_sd"].get<double>();
    ++done;
  }
  // Mean of the squares minus square of the mean. Dividing by the number of runs and not by one
  // less changes the result by only about 0.3 % here.
  const double scatter = std::sqrt(m2 / done - (m / done) * (m / done));
  bound /= done;
  members /= done;
  EXPECT_NEAR(bound, scatter, 0.15 * scatter);
  // For example, two deviations of 1 with correlation -0.9 give sqrt(1 + 1 - 1.8) = 0.45 for the
  // sum, against 2 when added. Ignoring the covariance would give sqrt(2) = 1.41 and fail this
  // check.
  EXPECT_LT(2 * bound, members);  // the members' bounds added are far too wide
  RecordProperty("sum_bound", std::to_string(bound));
  RecordProperty("sum_scatter", std::to_string(scatter));
}

// The bundled demo quantifies against its water reference: every line's
// concentration within two of its bounds (a bound is two sigma, as in .err)
// of the truth table's.
TEST(Quantification, TheDemoGivesItsTruthTablesConcentrations) {
  TempDir dir;
  const std::string ex = MOLVANE_EXAMPLES;
  // The demo is copied because results are written beside the data, which would otherwise be the
  // examples folder.
  for (const char* f : {"demo.dat", "demo.par", "demo_water.dat"}) dir.write(f, testsupport::read_file(ex + "/" + f));
  const RunResult r = testsupport::run_program({".", "demo.dat", "demo.par"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string truth = testsupport::read_file(ex + "/demo_truth.txt");
  const std::size_t at = truth.find("# line  name  protons  concentration\n");
  ASSERT_NE(at, std::string::npos);
  std::istringstream rows(truth.substr(at));
  std::string line;
  // Drops the column header, so that the loop starts at the first row of the table.
  std::getline(rows, line);
  // Held by value: summary returns a temporary, and a reference into it would dangle.
  const json q = summary(dir, "demo.dat")["quantification"];
  ASSERT_TRUE(q.is_object());
  EXPECT_NEAR(q["water"]["area"].get<double>(), 4.0e6, 0.01 * 4.0e6);
  int seen = 0;
  while (std::getline(rows, line)) {
    // The first character is cut off before parsing, and rows that do not yield all four fields
    // are skipped. The line number k counts from 1, the metabolites array from 0.
    std::istringstream ls(line.substr(1));
    int k = 0;
    std::string name;
    double protons = 0, conc = 0;
    if (!(ls >> k >> name >> protons >> conc)) continue;
    const json& m = q["metabolites"][k - 1];
    SCOPED_TRACE(name);
    EXPECT_EQ(m["name"], name);
    ASSERT_TRUE(m["concentration_mM"].is_number()) << m.dump();
    // Two bounds of two sigma each make four standard deviations.
    EXPECT_NEAR(m["concentration_mM"].get<double>(), conc, 4 * m["concentration_mM_sd"].get<double>());
    ++seen;
  }
  // Guards against a table whose rows no longer parse, which would otherwise pass without
  // comparing anything.
  EXPECT_EQ(seen, 6);
}

// A pattern fit: a creatine-like pattern of two lines normalised to a total
// area of 1 for its 5 protons (CH3 0.6, CH2 0.4), so `protons 1 5`; the
// spectrum is the pattern times q, the water that of 10 mM with the tissue
// assumed (GM 0.5, WM 0.5) and no relaxation.
TEST(Quantification, PatternFitGivesItsConcentration) {
  const double q = 1.2, mm = 10.0;
  // The concentration formula solved for the water area: 2 * 0.24 * 55510 * 0.715 / 10, about
  // 1905. Dividing q by 5 gives the area per proton, matching `protons 1 5`.
  const double water = 2 * (q / 5) * 55510 * (0.5 * 0.78 + 0.5 * 0.65) / mm;
  TempDir dir;
  dir.write("cr.pat",
            "start_pattern\nnumber_of_lines 2\nparameters\nname line_type area frequency gauss_width zero_phase "
            "lorentz_width\nch3 voigt 0.6 80 3.34 0 3\nch2 voigt 0.4 140 3.34 0 3\nend_of_pattern\n");
  const int ap = 256;
  testsupport::write_floats(
      dir.path() / "spec.dat",
      fitsynth::samples(fitsynth::spectrum(ap, {{3, q * 0.6, 80, 2.0, 0, 3.0}, {3, q * 0.4, 140, 2.0, 0, 3.0}}),
                        0.002, 21, 1024));
  testsupport::write_floats(
      dir.path() / "water.dat",
      fitsynth::samples(fitsynth::spectrum(ap, {{3, 0.6 * water, 200, 3, 0, 4}, {3, 0.4 * water, 201.5, 2, 0, 3}}),
                        0.002, 22));
  // The point counts must agree with spec.dat: 256 points of spectrum, then noise up to 256 + 1024
  // = 1280. The extensions leave out tissue, water content, relaxation and echo time, so the
  // result rests on the program's defaults being those used for the water area above.
  std::string s = "version_3\nn_pnts 256\nnoistr 256\nnoistp 1280\nnLines 0\nlsfcfs 0\nphi__1 0\nHz_p_p 1\n"
                  "f__tol 1e-10\nfit_mo 1\nverbos 0\nshowli 1\nclcerr 1\nsg_idl none\nranges 0\nignore 0\npattrn 1\n"
                  "cr.pat\n"
                  "   algor trunc  ampli  frequ  width  phase  voigt  lsfft  wtype  convo  niter  cmplx   n_int   min   "
                  "max\n" +
                  quantphantom::full_step +
                  "\nnumber       area          frequency      gausswidth        phase        lorentzwidth \n"
                  "1 0.9 1 0 0 0\n#1\nlsffit 0\n4 0 0.9 0 0\n4 0 1 0 0\n4 1 0 0 0\n4 0 0 0 0\n4 1 0 0 0\n"
                  "lsf_coefs\nend_of_lsf\nbegin_extensions\nname 1 Cr\nprotons 1 5\nwater_reference water.dat\n"
                  "end_extensions\n";
  dir.write("fit.ctl", s);
  const RunResult r = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  const json j = summary(dir);
  const json& cr = j["quantification"]["metabolites"][0];
  ASSERT_TRUE(cr["concentration_mM"].is_number()) << j["quantification"].dump(1);
  EXPECT_NEAR(cr["area"].get<double>(), q, 4 * cr["area_sd"].get<double>());
  EXPECT_NEAR(cr["concentration_mM"].get<double>(), mm, 4 * cr["concentration_mM_sd"].get<double>());
  // Keeps the test meaningful if the reported deviation grows: the error may not exceed 0.2 mM
  // however wide the bound is.
  EXPECT_NEAR(cr["concentration_mM"].get<double>(), mm, 0.02 * mm);
}

// Without bounds (clcerr 0) a concentration has no standard deviation: null
// with the reason, not 0.
TEST(Quantification, WithoutBoundsTheStandardDeviationsAreNullNotZero) {
  TempDir dir;
  quantphantom::write_phantom(dir, phantom_settings);
  // Edited after write_phantom, which creates fit.ctl with the bounds switched on.
  dir.write("fit.ctl", replaced(dir.read("fit.ctl"), "clcerr 1", "clcerr 0"));
  const RunResult r = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  const json j = summary(dir);
  const json& cr = j["quantification"]["metabolites"][0];
  // The concentration needs only the fitted areas, so it must stay as accurate as with bounds;
  // just its deviation and the covariance are lost.
  EXPECT_NEAR(cr["concentration_mM"].get<double>(), 10.0, 0.2);
  EXPECT_TRUE(cr["concentration_mM_sd"].is_null());
  EXPECT_NE(cr["concentration_mM_sd_null_reason"].get<std::string>().find("no bound"), std::string::npos);
  EXPECT_TRUE(j["covariance"].is_null());
}
