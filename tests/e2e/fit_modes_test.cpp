// End-to-end runs of the fit modes and control-file layouts: the fitted
// line-shape function, the measured reference line, the amount of console
// output, the legacy and the verbose control file, and a data file that is
// too short. Every spectrum is synthesised from the closed-form time signal
// by a direct DFT (with the line-shape or reference factor applied in the
// time domain), so the fits are checked against an independent truth.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/fit_synthesis.h"
#include "support/run_program.h"

namespace fs = std::filesystem;
using fitsynth::Control;
using fitsynth::CtrlLine;
using fitsynth::Line;
using testsupport::RunResult;
using testsupport::TempDir;

namespace {

using cplx = std::complex<double>;

constexpr int ap = 256;
constexpr int n_noise = 512;
constexpr double sigma = 0.002;
constexpr double bounds_allowed = 2.5;

const std::string plain_step = "@ 2 256 1 1 1 1 1 0 1 0 200 2 1 0 255";

// Spectrum of the lines with their common time signal multiplied, point by
// point, by `factor` (the reference line or the line-shape function):
// point 0 halved, Y[j] = (1/N) sum_k s_k factor_k exp(-2 pi i j k / N).
std::vector<cplx> spectrum_times(int N, const std::vector<Line>& lines, const std::vector<cplx>& factor) {
  std::vector<cplx> s(N);
  for (const Line& l : lines) {
    const double G = l.type == 2 ? 0.0 : l.gwidth;
    const double L = l.type == 1 ? 0.0 : l.lwidth;
    for (int k = 0; k < N; ++k) {
      const double t = static_cast<double>(k) / N;
      const double env = l.area * std::exp(-fitsynth::pi * fitsynth::pi * G * G * t * t - fitsynth::pi * L * t);
      s[k] += std::polar(env, 2 * fitsynth::pi * l.freq * t + fitsynth::pi * l.phase / 180.0);
    }
  }
  for (int k = 0; k < N; ++k) s[k] *= factor[k];
  s[0] *= 0.5;
  std::vector<cplx> y(N);
  for (int j = 0; j < N; ++j) {
    cplx sum = 0;
    for (int k = 0; k < N; ++k)
      sum += s[k] * std::polar(1.0, -2 * fitsynth::pi * static_cast<double>((static_cast<long>(j) * k) % N) / N);
    y[j] = sum / static_cast<double>(N);
  }
  return y;
}

void replace_once(std::string& s, const std::string& from, const std::string& to) {
  const auto at = s.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  s.replace(at, from.size(), to);
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

// A compact control file with `coefs` (real, imaginary, ... in file order)
// as line-shape coefficients, `lsfcfs` as their announced count and every
// line marked as multiplied by the line-shape function.
std::string with_coefficients(const Control& c, int lsfcfs, const std::vector<double>& coefs) {
  std::string s = fitsynth::control_text(c);
  replace_once(s, "lsfcfs 0\n", "lsfcfs " + std::to_string(lsfcfs) + "\n");
  replace_all(s, "lsffit 0\n", "lsffit 1\n");
  std::string list;
  for (double x : coefs) list += fitsynth::num(x) + "\n";
  replace_once(s, "lsf_coefs\nend_of_lsf\n", "lsf_coefs\n" + list + "end_of_lsf\n");
  return s;
}

// The same content in the legacy layout: no version word, no f__tol and
// pattrn lines.
std::string legacy_text(const Control& c) {
  std::string s = fitsynth::control_text(c);
  replace_once(s, "version_3\n", "");
  replace_once(s, "f__tol 1e-10\n", "");
  replace_once(s, "pattrn 0\n", "");
  return s;
}

// The same content in the verbose layout (sections only, no comments).
std::string verbose_text(const Control& c) {
  std::string s = "molvane_begin_of_file\n# a fit of one spectrum\nmolvane_spectrum_information\n";
  s += std::to_string(c.ap) + " " + std::to_string(c.noistr) + " " + std::to_string(c.noistp) + " " +
       std::to_string(c.lines.size()) + " 0 " + fitsynth::num(c.phi1) + " " + fitsynth::num(c.hz_pp) + " 1e-10 " +
       std::to_string(c.ignore) + " 0\n";
  s += "molvane_fit_control\n" + std::to_string(c.fit_mo) + " " + std::to_string(c.verbose) + " " +
       std::to_string(c.showli) + " " + std::to_string(c.clcerr) + " " + c.sg_idl + " 0\n";
  for (const auto& r : c.steps) s += r + "\n";
  s += "molvane_starting_values\n";
  for (std::size_t i = 0; i < c.lines.size(); ++i) {
    double v[5];
    fitsynth::file_units(c.lines[i].start, c.hz_pp, v);
    s += std::to_string(i + 1);
    for (double x : v) s += " " + fitsynth::num(x);
    s += "\n";
  }
  s += "molvane_prior_knowledge\n";
  for (std::size_t i = 0; i < c.lines.size(); ++i) {
    double v[5];
    fitsynth::file_units(c.lines[i].start, c.hz_pp, v);
    s += std::to_string(i + 1) + " 0 " + std::to_string(c.lines[i].start.type) + "\n";
    for (int j = 0; j < 5; ++j) s += std::to_string(c.lines[i].link[j]) + " " + fitsynth::num(v[j]) + " 0 0\n";
  }
  s += "molvane_line_shape_function\nmolvane_end_of_file\n";
  return s;
}

Control one_line_control(const Line& start, int own_fixed_slot = -1) {
  Control c;
  c.ap = ap;
  c.noistr = ap;
  c.noistp = ap + n_noise;
  c.steps = {plain_step};
  CtrlLine l;
  l.start = start;
  if (own_fixed_slot >= 0) l.link[own_fixed_slot] = 1;
  c.lines = {l};
  return c;
}

void write_spectrum(const TempDir& dir, const std::string& rel, const std::vector<cplx>& y, unsigned seed = 3,
                    double noise = sigma) {
  testsupport::write_floats(dir.path() / rel, fitsynth::samples(y, noise, seed, n_noise));
}

// Truth of a line in the file units of .mat (Hz, degrees).
std::vector<double> truth_row(const Line& l) {
  double v[5];
  fitsynth::file_units(l, 1.0, v);
  return {v[0], v[1], v[2], v[3], v[4]};
}

// Every listed slot of the single fitted line lies within a few of its own
// bounds from the truth.
void expect_recovered(const TempDir& dir, const std::string& base, const Line& truth, std::initializer_list<int> slots) {
  auto mat = fitsynth::table(dir.read(base + ".mat"));
  auto err = fitsynth::table(dir.read(base + ".err"));
  ASSERT_EQ(mat.size(), 1u);
  ASSERT_EQ(err.size(), 1u);
  auto want = truth_row(truth);
  const char* names[5] = {"area", "frequency", "gausswidth", "phase", "lorentzwidth"};
  for (int j : slots) {
    SCOPED_TRACE(names[j]);
    EXPECT_GT(err[0][j], 0.0);
    EXPECT_NEAR(mat[0][j], want[j], bounds_allowed * err[0][j]);
  }
}

// The reals listed between "lsf_coefs" and "end_of_lsf" of a written file.
std::vector<double> written_coefficients(const std::string& text) {
  const auto a = text.find("lsf_coefs\n");
  const auto b = text.find("end_of_lsf\n");
  if (a == std::string::npos || b == std::string::npos || b < a) return {};
  std::vector<double> out;
  for (const auto& row : fitsynth::table(text.substr(a + 10, b - a - 10)))
    out.insert(out.end(), row.begin(), row.end());
  return out;
}

// A number printed after `label` in the run's output or a result file.
double value_after(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  if (at == std::string::npos) return std::nan("");
  return std::strtod(text.c_str() + at + label.size(), nullptr);
}

const Line lorentz_truth{2, 1.0, 100.0, 0.0, 10.0, 3.0};
const Line lorentz_start{2, 0.8, 101.5, 0.0, 0.0, 3.6};

}  // namespace

// Four coefficients (indices -2 .. 1); only index 0 is set, to 2.5: the
// line-shape function is 1 at every point, so the fit is the plain fit of a
// Lorentzian, lsf.bin holds that constant function and compact.par the
// coefficients brought back to the scale whose sum is 1. lsf.bin goes to
// the data directory, compact.par to the working directory.
TEST(FitModes, LineShapeCoefficientsOfIndexZeroAloneLeaveTheLineAsItIs) {
  TempDir dir;
  fs::create_directory(dir.path() / "data");
  write_spectrum(dir, "data/spec.dat", fitsynth::spectrum(ap, {lorentz_truth}));
  Control c = one_line_control(lorentz_start, 2);
  c.fit_mo = 3;
  c.verbose = 1;
  dir.write("fit.ctl", with_coefficients(c, 4, {0, 0, 0, 0, 2.5, 0, 0, 0}));
  auto run = testsupport::run_program({"data", "spec.dat", "fit.ctl"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("Fourier coefficient lineshape function fit active \n"), std::string::npos) << run.out;
  expect_recovered(dir, "data/spec.dat", lorentz_truth, {0, 1, 3, 4});

  EXPECT_FALSE(dir.exists("lsf.bin"));
  auto lsf = testsupport::read_floats(dir.path() / "data" / "lsf.bin");
  ASSERT_EQ(lsf.size(), 2u * ap);
  for (int k = 0; k < ap; ++k) {
    EXPECT_NEAR(lsf[2 * k], 1.0f, 1e-6f) << k;
    EXPECT_NEAR(lsf[2 * k + 1], 0.0f, 1e-6f) << k;
  }
  const std::string par = dir.read("compact.par");
  EXPECT_NE(par.find("lsfcfs   4\n"), std::string::npos) << par;
  auto coefs = written_coefficients(par);
  const std::vector<double> want = {0, 0, 0, 0, 1, 0, 0, 0};
  ASSERT_EQ(coefs.size(), want.size()) << par;
  for (std::size_t m = 0; m < want.size(); ++m) EXPECT_NEAR(coefs[m], want[m], 1e-7) << m;
}

// A Lorentzian multiplied by a known line-shape function, h = (1 + 0.3
// exp(-2 pi i k / N)) / 1.3 (coefficients of index 0 and +1 in the ratio
// 1 : 0.3). With the line's frequency and widths held (a free width and a
// free set of coefficients can trade one for the other), fitting the
// coefficients together with area and phase brings back the coefficients,
// the function in lsf.bin and the line, and the fit is as good as the plain
// fit of a plain Lorentzian. Shares one and two points apart are hard to
// tell apart on a line three points wide, so the noise is kept low.
TEST(FitModes, FittedLineShapeCoefficientsRecoverAKnownLineShape) {
  std::vector<cplx> h(ap);
  for (int k = 0; k < ap; ++k) h[k] = (1.0 + 0.3 * std::polar(1.0, -2 * fitsynth::pi * k / ap)) / 1.3;
  TempDir shaped, plain;
  constexpr double low_noise = 1e-4;
  write_spectrum(shaped, "spec.dat", spectrum_times(ap, {lorentz_truth}, h), 3, low_noise);
  write_spectrum(plain, "spec.dat", fitsynth::spectrum(ap, {lorentz_truth}), 3, low_noise);
  const Line start{2, 0.8, 100.0, 0.0, 0.0, 3.0};
  Control c = one_line_control(start);
  for (int j : {1, 2, 4}) c.lines[0].link[j] = 1;
  c.fit_mo = 3;
  c.steps = {"@ 2 256 1 0 0 1 0 1 1 0 200 2 1 0 255"};
  shaped.write("fit.ctl", with_coefficients(c, 4, {0, 0, 0, 0, 1, 0, 0, 0}));
  Control p = c;
  p.fit_mo = 1;
  p.steps = {"@ 2 256 1 0 0 1 0 0 1 0 200 2 1 0 255"};
  plain.write("fit.ctl", fitsynth::control_text(p));
  auto run = testsupport::run_program({".", "spec.dat", "fit.ctl"}, shaped.path());
  auto run_plain = testsupport::run_program({".", "spec.dat", "fit.ctl"}, plain.path());
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_EQ(run_plain.status, 0) << run_plain.out;

  auto mat = fitsynth::table(shaped.read("spec.dat.mat"));
  auto err_plain = fitsynth::table(plain.read("spec.dat.err"));
  ASSERT_EQ(mat.size(), 1u);
  ASSERT_EQ(err_plain.size(), 1u);
  auto want = truth_row(lorentz_truth);
  // h is 1 at time 0, so the area is the line's own; the bounds of the plain
  // fit give the scale of what the noise allows.
  for (int j : {0, 3}) EXPECT_NEAR(mat[0][j], want[j], 2 * bounds_allowed * err_plain[0][j]) << j;

  auto coefs = written_coefficients(shaped.read("compact.par"));
  ASSERT_EQ(coefs.size(), 8u);
  const std::vector<double> wcoef = {0, 0, 0, 0, 1 / 1.3, 0, 0.3 / 1.3, 0};
  for (std::size_t m = 0; m < wcoef.size(); ++m) EXPECT_NEAR(coefs[m], wcoef[m], 0.01) << m;
  auto lsf = testsupport::read_floats(shaped.path() / "lsf.bin");
  ASSERT_EQ(lsf.size(), 2u * ap);
  for (int k = 0; k < ap; k += 17) {
    EXPECT_NEAR(lsf[2 * k], h[k].real(), 0.01) << k;
    EXPECT_NEAR(lsf[2 * k + 1], h[k].imag(), 0.01) << k;
  }
  const std::string label = "Chi-square after  (UNWEIGHTED) least square fit : ";
  const double chi = value_after(shaped.read("spec.dat.fitres"), label);
  const double chi_plain = value_after(plain.read("spec.dat.fitres"), label);
  ASSERT_TRUE(std::isfinite(chi));
  ASSERT_TRUE(std::isfinite(chi_plain));
  EXPECT_LT(chi, 1.1 * chi_plain);
}

// Fit modes 1 and 2 drop the announced coefficients: the list in the file
// must then be empty, the fit is a plain one, no lsf.bin is written and the
// rewritten file announces none.
TEST(FitModes, FitModeOneIgnoresAnnouncedCoefficients) {
  TempDir dir;
  write_spectrum(dir, "spec.dat", fitsynth::spectrum(ap, {lorentz_truth}));
  Control c = one_line_control(lorentz_start, 2);
  c.fit_mo = 1;
  c.verbose = 1;
  dir.write("fit.ctl", with_coefficients(c, 4, {}));
  auto run = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.find("Fourier coefficient lineshape function fit active"), std::string::npos);
  EXPECT_FALSE(dir.exists("lsf.bin"));
  expect_recovered(dir, "spec.dat", lorentz_truth, {0, 1, 3, 4});
  const std::string par = dir.read("compact.par");
  EXPECT_NE(par.find("lsfcfs   0\n"), std::string::npos) << par;
  EXPECT_TRUE(written_coefficients(par).empty());
  EXPECT_NE(par.find("lsf_coefs\nend_of_lsf\n"), std::string::npos);
}

// Fit mode 2: the line's time signal is multiplied by the measured reference
// shape of datapath/datafnm.ref, here an extra Lorentzian decay of 1.5
// points with a small phase turn. The fit returns the line's own width, not
// the broadened one.
TEST(FitModes, ReferenceLineShapeIsFittedBackToTheTrueLine) {
  std::vector<cplx> ref(ap);
  std::vector<float> ref_file;
  for (int k = 0; k < ap; ++k) {
    ref[k] = std::polar(std::exp(-fitsynth::pi * 1.5 * k / ap), 0.15 * k / ap);
    ref_file.push_back(static_cast<float>(ref[k].real()));
    ref_file.push_back(static_cast<float>(ref[k].imag()));
  }
  TempDir dir;
  fs::create_directory(dir.path() / "data");
  write_spectrum(dir, "data/spec.dat", spectrum_times(ap, {lorentz_truth}, ref));
  testsupport::write_floats(dir.path() / "data" / "spec.dat.ref", ref_file);
  Control c = one_line_control(lorentz_start, 2);
  c.fit_mo = 2;
  c.verbose = 1;
  dir.write("fit.ctl", fitsynth::control_text(c));
  auto run = testsupport::run_program({"data", "spec.dat", "fit.ctl"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("using reference line file                  : data/spec.dat.ref\n"), std::string::npos)
      << run.out;
  expect_recovered(dir, "data/spec.dat", lorentz_truth, {0, 1, 3, 4});
  EXPECT_FALSE(fs::exists(dir.path() / "data" / "lsf.bin"));
}

TEST(FitModes, MissingReferenceLineFileEndsTheRunWithoutResults) {
  TempDir dir;
  write_spectrum(dir, "spec.dat", fitsynth::spectrum(ap, {lorentz_truth}));
  Control c = one_line_control(lorentz_start, 2);
  c.fit_mo = 2;
  dir.write("fit.ctl", fitsynth::control_text(c));
  auto run = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("ERROR in filename './spec.dat.ref', can't open !\n"), std::string::npos) << run.out;
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"fit.ctl", "spec.dat"}));
}

// verbose 0 with no first-order phase and no bounds prints nothing at all;
// verbose 3 ends with the number of model evaluations.
TEST(FitModes, ConsoleOutputFollowsTheVerboseLevel) {
  struct Row {
    int verbose;
    bool silent;
  };
  for (const Row& r : {Row{0, true}, Row{3, false}}) {
    SCOPED_TRACE(r.verbose);
    TempDir dir;
    write_spectrum(dir, "spec.dat", fitsynth::spectrum(ap, {lorentz_truth}));
    Control c = one_line_control(lorentz_start, 2);
    c.verbose = r.verbose;
    c.clcerr = 0;
    c.steps = {"@ 2 256 1 1 0 1 1 0 1 0 200 2 1 0 255"};
    dir.write("fit.ctl", fitsynth::control_text(c));
    auto run = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(dir.exists("spec.dat.mat"));
    if (r.silent) {
      EXPECT_EQ(run.out, "");
      continue;
    }
    const std::string label = "Model evaluations of the whole fit         : ";
    const auto at = run.out.find(label);
    ASSERT_NE(at, std::string::npos) << run.out;
    const auto eol = run.out.find('\n', at);
    ASSERT_NE(eol, std::string::npos);
    const std::string n = run.out.substr(at + label.size(), eol - at - label.size());
    ASSERT_FALSE(n.empty());
    EXPECT_EQ(n.find_first_not_of("0123456789"), std::string::npos) << n;
    EXPECT_GT(std::stoll(n), 0);
  }
}

// A legacy control file fits, is rewritten as compact.par in the legacy
// layout (no verbose file), and that file loads and fits again.
TEST(FitModes, LegacyControlFileFitsAndIsRewrittenInItsOwnLayout) {
  TempDir dir, again;
  write_spectrum(dir, "spec.dat", fitsynth::spectrum(ap, {lorentz_truth}));
  write_spectrum(again, "spec.dat", fitsynth::spectrum(ap, {lorentz_truth}));
  Control c = one_line_control(lorentz_start, 2);
  dir.write("fit.ctl", legacy_text(c));
  auto run = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.rfind("old file \n", 0), 0u) << run.out;
  expect_recovered(dir, "spec.dat", lorentz_truth, {0, 1, 3, 4});
  for (const auto& f : dir.files()) EXPECT_EQ(f.find("_verbose.par"), std::string::npos) << f;

  const std::string par = dir.read("compact.par");
  EXPECT_EQ(par.rfind("n_pnts 256\n", 0), 0u) << par;
  EXPECT_EQ(par.find("version_3"), std::string::npos);
  EXPECT_EQ(par.find("f__tol"), std::string::npos);
  EXPECT_EQ(par.find("pattrn"), std::string::npos);
  EXPECT_EQ(par.find("User"), std::string::npos);
  EXPECT_NE(par.find("number       area          frequency        width1           phase        width2 \n"),
            std::string::npos);

  again.write("next.ctl", par);
  auto run2 = testsupport::run_program({".", "spec.dat", "next.ctl"}, again.path());
  ASSERT_EQ(run2.status, 0) << run2.out;
  EXPECT_EQ(run2.out.rfind("old file \n", 0), 0u) << run2.out;
  expect_recovered(again, "spec.dat", lorentz_truth, {0, 1, 3, 4});
}

// A verbose control file in a subdirectory: the fit writes
// <name>_verbose.par next to it and compact.par in the working directory,
// and a refit from the written verbose file stays where the first fit was.
TEST(FitModes, VerboseControlFileFitsAndItsRewriteReproducesTheFit) {
  TempDir dir, again;
  write_spectrum(dir, "spec.dat", fitsynth::spectrum(ap, {lorentz_truth}));
  write_spectrum(again, "spec.dat", fitsynth::spectrum(ap, {lorentz_truth}));
  fs::create_directory(dir.path() / "ctl");
  Control c = one_line_control(lorentz_start, 2);
  dir.write("ctl/fit.par", verbose_text(c));
  auto run = testsupport::run_program({".", "spec.dat", "ctl/fit.par"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.rfind("verbose starting value file \n", 0), 0u) << run.out;
  expect_recovered(dir, "spec.dat", lorentz_truth, {0, 1, 3, 4});
  ASSERT_TRUE(dir.exists("ctl/fit_verbose.par"));
  EXPECT_FALSE(dir.exists("fit_verbose.par"));
  EXPECT_EQ(dir.read("compact.par").rfind("version_3\n", 0), 0u);
  EXPECT_FALSE(dir.exists("ctl/compact.par"));

  const std::string written = dir.read("ctl/fit_verbose.par");
  EXPECT_EQ(written.rfind("molvane_begin_of_file\n", 0), 0u);
  again.write("refit.par", written);
  auto run2 = testsupport::run_program({".", "spec.dat", "refit.par"}, again.path());
  ASSERT_EQ(run2.status, 0) << run2.out;
  auto m1 = fitsynth::table(dir.read("spec.dat.mat"));
  auto e1 = fitsynth::table(dir.read("spec.dat.err"));
  auto m2 = fitsynth::table(again.read("spec.dat.mat"));
  ASSERT_EQ(m1.size(), 1u);
  ASSERT_EQ(m2.size(), 1u);
  for (int j : {0, 1, 3, 4}) EXPECT_NEAR(m2[0][j], m1[0][j], 0.05 * e1[0][j]) << j;
  EXPECT_EQ(m2[0][2], m1[0][2]);
}

// A data file that holds only the first 200 of 256 points: the reader's two
// messages name the numbers read and wanted, the missing points are zero in
// the fitted data, and the run completes.
TEST(FitModes, ShortDataFileIsReportedAndItsMissingPointsAreZero) {
  TempDir dir;
  auto samples = fitsynth::samples(fitsynth::spectrum(ap, {lorentz_truth}), sigma, 3, 0);
  samples.resize(2 * 200);
  testsupport::write_floats(dir.path() / "spec.dat", samples);
  Control c = one_line_control(lorentz_start, 2);
  c.noistr = 180;
  c.noistp = 200;
  dir.write("fit.ctl", fitsynth::control_text(c));
  auto run = testsupport::run_program({".", "spec.dat", "fit.ctl"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("... error reading data ... exit...cnt  400 512 \n"), std::string::npos) << run.out;
  auto org = testsupport::read_floats(dir.path() / "spec.dat.org");
  ASSERT_EQ(org.size(), 2u * ap);
  for (int k = 0; k < 400; ++k) EXPECT_NEAR(org[k], samples[k], 1e-5f * (std::fabs(samples[k]) + 1e-3f)) << k;
  for (int k = 400; k < 2 * ap; ++k) EXPECT_NEAR(org[k], 0.0f, 1e-9f) << k;
  auto mat = fitsynth::table(dir.read("spec.dat.mat"));
  ASSERT_EQ(mat.size(), 1u);
  for (double v : mat[0]) EXPECT_TRUE(std::isfinite(v));
  EXPECT_TRUE(dir.exists("compact.par"));
}

// A Levenberg-Marquardt step (algor 3) in each of the three layouts: the
// fit recovers the line, every rewritten control file keeps algor 3, and
// .fitres ends with why the step stopped.
TEST(FitModes, LevenbergMarquardtStepsFitInEveryLayoutAndAreWrittenBack) {
  struct Layout {
    const char* name;
    std::string (*text)(const Control&);
    const char* rewritten;  // the file that must carry the step back
    const char* row_start;  // how that writer starts the step's row
  };
  const Layout layouts[] = {
      {"compact", [](const Control& c) { return fitsynth::control_text(c); }, "compact.par", "@    3   "},
      {"verbose", verbose_text, "fit_verbose.par", "@    3  "},
      {"legacy", legacy_text, "compact.par", "@    3   "},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    TempDir dir;
    write_spectrum(dir, "spec.dat", fitsynth::spectrum(ap, {lorentz_truth}));
    Control c = one_line_control(lorentz_start, 2);
    c.steps = {"@ 3 256 1 1 1 1 1 0 1 0 50 2 1 0 255"};
    dir.write("fit.par", l.text(c));
    auto run = testsupport::run_program({".", "spec.dat", "fit.par"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.out;
    expect_recovered(dir, "spec.dat", lorentz_truth, {0, 1, 3, 4});
    EXPECT_NE(dir.read(l.rewritten).find(l.row_start), std::string::npos) << dir.read(l.rewritten);
    const std::string fitres = dir.read("spec.dat.fitres");
    const auto at = fitres.find("\nFit strategy steps\n");
    ASSERT_NE(at, std::string::npos) << fitres;
    EXPECT_NE(fitres.find("   1  Levenberg-Marquardt   ", at), std::string::npos) << fitres.substr(at);
    EXPECT_NE(fitres.find("  converged: ", at), std::string::npos) << fitres.substr(at);
  }
}

// With ranges 1 a Levenberg-Marquardt step keeps the frequency inside a
// range that excludes the truth; it ends on the bound, and the console and
// .fitres both say so.
TEST(FitModes, ALevenbergMarquardtParameterOnItsBoundIsReportedInFitres) {
  TempDir dir;
  write_spectrum(dir, "spec.dat", fitsynth::spectrum(ap, {lorentz_truth}));
  Control c = one_line_control(lorentz_start, 2);
  c.ranges = 1;
  c.verbose = 1;
  c.steps = {"@ 3 256 1 1 1 1 1 0 1 0 50 2 1 0 255"};
  std::string text = fitsynth::control_text(c);
  // prior-knowledge rows: area, frequency (true 100 Hz lies below), width
  // (fixed), phase, Lorentzian width
  const char* ranges[5] = {" 0.1 10\n", " 100.4 102\n", " 0 0\n", " -90 90\n", " 0.5 20\n"};
  std::size_t at = text.find("lsffit 0\n") + 9;
  for (const char* r : ranges) {
    const std::size_t end = text.find(" 0 0\n", at);
    text.replace(end, 5, r);
    at = text.find('\n', end) + 1;
  }
  dir.write("fit.par", text);
  auto run = testsupport::run_program({".", "spec.dat", "fit.par"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string words = "step 1: line 1 frequency on its lower bound 1.004000E+02";
  EXPECT_NE(run.out.find("Levenberg-Marquardt " + words + "\n"), std::string::npos) << run.out;
  EXPECT_NE(dir.read("spec.dat.fitres").find("\non a bound: " + words + "\n"), std::string::npos);
  auto mat = fitsynth::table(dir.read("spec.dat.mat"));
  ASSERT_EQ(mat.size(), 1u);
  EXPECT_NEAR(mat[0][1], 100.4, 1e-4);
}
