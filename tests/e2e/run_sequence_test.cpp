// The run sequence of a fit call through the built program: a complete fit
// of the help's example control file on a synthetic spectrum, and the ways
// a run stops early (faulty control file, unusable point count, missing
// data file).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "driver/help.h"
#include "support/run_program.h"

namespace {

using testsupport::run_program;
using testsupport::TempDir;

constexpr int n_points = 2048;
constexpr double noise_sd = 0.5;

struct Lorentzian {
  double area, freq, fwhm;  // fwhm in points (Hz_p_p is 1)
};

// Closed-form complex Lorentzian spectrum plus reproducible Gaussian noise,
// interleaved as the data file stores it.
std::vector<float> synthetic_spectrum(const std::vector<Lorentzian>& lines) {
  std::mt19937 gen(12345);
  std::normal_distribution<double> noise(0.0, noise_sd);
  std::vector<float> v;
  for (int k = 0; k < n_points; ++k) {
    std::complex<double> z = 0;
    for (const auto& l : lines) z += l.area / std::complex<double>(l.fwhm / 2, k - l.freq);
    v.push_back(static_cast<float>(z.real() + noise(gen)));
    v.push_back(static_cast<float>(z.imag() + noise(gen)));
  }
  return v;
}

std::vector<std::vector<double>> read_table(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::vector<double> row;
    double x;
    while (ls >> x) row.push_back(x);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

// The example with some of its keyword lines replaced; each new line
// replaces the line of the same keyword.
std::string example_with(const std::vector<std::string>& keyword_lines) {
  std::string s = compact_control_example();
  for (const auto& line : keyword_lines) {
    const std::size_t at = s.find(line.substr(0, 7));
    const std::size_t end = s.find('\n', at);
    s.replace(at, end - at, line);
  }
  return s;
}

const char* const not_fitted_tail =
    "Program termination status : \n\n"
    "          data file: sig1  not fitted due to \n"
    "          errors in fit control file :  start.par\n\n\n\n";

bool ends_with(const std::string& s, const std::string& p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

}  // namespace

TEST(RunSequence, TheHelpExampleFitsTwoLorentzianLinesAndWritesItsResults) {
  TempDir dir;
  dir.write("start.par", compact_control_example());
  testsupport::write_floats(dir.path() / "sig1",
                            synthetic_spectrum({{1000, 951.3, 4.5}, {500, 1048.6, 6.5}}));
  const auto r = run_program({".", "sig1", "start.par"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  // verbos 2: the banner comes first.
  EXPECT_EQ(r.out.rfind(std::string(76, '*') + "\n", 0), 0u);

  for (const char* f : {"sig1.org", "sig1.cor", "sig1.fit", "sig1.res", "sig1.fit0", "sig1.nln0",
                        "sig1.mat", "sig1.err", "sig1.fitres", "sig1.exl", "compact.par"}) {
    SCOPED_TRACE(f);
    EXPECT_TRUE(dir.exists(f));
  }
  EXPECT_FALSE(dir.exists("lsf.bin"));  // no line-shape coefficients

  // The fitted parameters: frequency and width within a small fraction of a
  // point of the truth, the area ratio of the two lines kept.
  const auto mat = read_table(dir.read("sig1.mat"));
  ASSERT_EQ(mat.size(), 2u);
  ASSERT_EQ(mat[0].size(), 5u);
  EXPECT_NEAR(mat[0][1], 951.3, 0.05);
  EXPECT_NEAR(mat[1][1], 1048.6, 0.05);
  EXPECT_NEAR(mat[0][4], 4.5, 0.1);
  EXPECT_NEAR(mat[1][4], 6.5, 0.1);
  EXPECT_NEAR(mat[0][0] / mat[1][0], 2.0, 0.02);
  EXPECT_NEAR(mat[0][3], 0.0, 1.0);

  // The spreadsheet file starts with the command: every word and a tab.
  const std::string exl = dir.read("sig1.exl");
  EXPECT_EQ(exl.substr(0, exl.find('\n')), std::string(MOLVANE_EXE) + "\t.\tsig1\tstart.par\t");
}

TEST(RunSequence, AFaultyControlFileIsReportedAfterTheBannerAndNothingIsFitted) {
  TempDir dir;
  std::string text = example_with({"verbos   1"});
  text.replace(text.find("   algor"), 8, "   algol");  // the strategy title is not found
  dir.write("start.par", text);
  testsupport::write_floats(dir.path() / "sig1", synthetic_spectrum({{1000, 950, 4}}));
  const auto r = run_program({".", "sig1", "start.par"}, dir.path());
  EXPECT_EQ(r.status, 0);
  // The reader's complaint comes first, then the banner (printed once the
  // control file is read), then the termination lines.
  const std::size_t complaint = r.out.find("fatal error reading starting value / fit strategy file");
  const std::size_t banner = r.out.find(std::string(76, '*'));
  ASSERT_NE(complaint, std::string::npos) << r.out;
  ASSERT_NE(banner, std::string::npos) << r.out;
  EXPECT_LT(complaint, banner);
  EXPECT_TRUE(ends_with(r.out, not_fitted_tail)) << r.out;
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"sig1", "start.par"}));
}

TEST(RunSequence, VerbosityZeroSuppressesTheBanner) {
  TempDir dir;
  std::string text = example_with({"verbos   0"});
  text.replace(text.find("   algor"), 8, "   algol");
  dir.write("start.par", text);
  const auto r = run_program({".", "sig1", "start.par"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find('*'), std::string::npos) << r.out;
  EXPECT_TRUE(ends_with(r.out, not_fitted_tail)) << r.out;
}

TEST(RunSequence, APointCountTheTransformCannotHandleIsNotFitted) {
  struct Case {
    const char* line;
    const char* message;
  };
  const Case cases[] = {
      {"n_pnts 1000", "\tnumber of points n_pnts = 1000 is not a power of 2\n"},
      {"n_pnts 0", "\tnumber of points n_pnts = 0 is not a power of 2\n"},
      {"n_pnts -64", "\tnumber of points n_pnts = -64 is not a power of 2\n"},
      // a mistyped count must be refused before the arrays are allocated
      {"n_pnts 1073741824", "\tnumber of points n_pnts = 1073741824 exceeds the maximum of "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    dir.write("start.par", example_with({c.line, "verbos   0"}));
    const auto r = run_program({".", "sig1", "start.par"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_TRUE(ends_with(r.out, not_fitted_tail)) << r.out;
    EXPECT_EQ(dir.files(), std::vector<std::string>{"start.par"});
  }
}

TEST(RunSequence, AMissingDataFileEndsTheRunWithStatus1) {
  TempDir dir;
  dir.write("start.par", example_with({"verbos   0"}));
  const auto r = run_program({".", "sig1", "start.par"}, dir.path());
  EXPECT_EQ(r.status, 1);
  // The reader's message, then the usage line: a missing data file is
  // most often a wrong argument.
  EXPECT_TRUE(ends_with(r.out, "ERROR in filename './sig1', can't open !\n"
                               "usage : molvane datapath datafnm strtvalfnm   (molvane -h for help)\n")) << r.out;
  EXPECT_EQ(dir.files(), std::vector<std::string>{"start.par"});
}
