// molvane-batch with the real molvane on small synthetic spectra of known
// lines: the table carries each fit's values and bounds as its own result
// files give them, close to the truth, and a control file that molvane does
// not fit (it exits 0) is a failure with the reason from its log.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "batch/manifest.h"
#include "batch_support/batch_tables.h"
#include "e2e/batch_run.h"
#include "batch_support/two_lines.h"
#include "e2e/fit_synthesis.h"
#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

using batchtest::csv_fields;

TEST(BatchFit, TheTableHoldsEachFitsValuesAndBounds) {
  testsupport::TempDir dir;
  const double areas[] = {1.0, 0.7, 1.3, 0.9};
  std::string manifest = "data_folder,data_file,control_file,name\n";
  fs::create_directories(dir.path() / "data");
  for (int i = 0; i < 4; ++i) {
    const std::string name = "v" + std::to_string(i);
    testsupport::write_floats(dir.path() / "data" / (name + ".dat"), batchspec::samples(areas[i], 100.0 + i, 11u + i));
    manifest += "data," + name + ".dat,fit.par," + name + "\n";
  }
  dir.write("fit.par", batchspec::control());
  dir.write("broken.par", batchspec::control(250));
  manifest += "data,v0.dat,broken.par,broken\n";
  dir.write("m.csv", manifest);

  const auto r = batchtest::run({"-o", "out", "-j", "3", "m.csv"}, dir.path());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("molvane-batch: 1 of 5 fits failed:"), std::string::npos) << r.err;
  const auto rows = batchtest::lines_of(dir.read("out/batch.csv"));
  ASSERT_EQ(rows.size(), 6u);
  const auto head = csv_fields(rows[0]);
  ASSERT_GE(head.size(), 8u + 20u);
  EXPECT_EQ(head[3], "warning_count");
  EXPECT_EQ(head[4], "warnings");
  EXPECT_EQ(head[8], "line_1_area");
  EXPECT_EQ(head[9], "line_1_area_bound");
  EXPECT_EQ(head[18], "line_2_area");
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("fit v" + std::to_string(i));
    const auto f = csv_fields(rows[1 + i]);
    ASSERT_EQ(f.size(), head.size());
    EXPECT_EQ(f[0], "v" + std::to_string(i));
    EXPECT_EQ(f[1], "fitted");
    EXPECT_EQ(f[3], "0");
    for (int col : {5, 6, 7}) EXPECT_FALSE(f[col].empty()) << head[col];
    const fs::path work = dir.path() / "out/fits" / ("v" + std::to_string(i));
    const auto mat = fitsynth::table(testsupport::read_file(work / ("v" + std::to_string(i) + ".dat.mat")));
    const auto err = fitsynth::table(testsupport::read_file(work / ("v" + std::to_string(i) + ".dat.err")));
    ASSERT_EQ(mat.size(), 2u);
    ASSERT_EQ(err.size(), 2u);
    for (int line = 0; line < 2; ++line)
      for (int k = 0; k < 5; ++k) {
        const std::size_t at = 8 + 10 * line + 2 * k;
        if (k == 2) {  // a Lorentzian line has no Gaussian width: empty, not 0
          EXPECT_EQ(f[at], "") << head[at];
          EXPECT_EQ(f[at + 1], "") << head[at + 1];
          continue;
        }
        const double value = std::stod(f[at]);
        const double bound = std::stod(f[at + 1]);
        // .mat and .err carry 9 significant digits.
        EXPECT_NEAR(value, mat[line][k], 1e-7 * std::max(1.0, std::fabs(mat[line][k]))) << head[at];
        EXPECT_NEAR(bound, err[line][k], 1e-7 * std::max(1.0, std::fabs(err[line][k])));
      }
    const double area = std::stod(f[8]), area_bound = std::stod(f[9]);
    EXPECT_NEAR(area, areas[i], 2.5 * area_bound);
    EXPECT_NEAR(std::stod(f[10]), 100.0 + i, 2.5 * std::stod(f[11]));
  }
  const auto broken = csv_fields(rows[5]);
  EXPECT_EQ(broken[0], "broken");
  EXPECT_EQ(broken[1], "not_fitted");
  EXPECT_EQ(broken[2], "fit_check_message -> fatal error : number of points n_pnts = 250 is not a power of 2");
}

// The endings molvane's own checks give, through the batch: a spectrum of
// zeros is refused by the data check (failed, with its message), and a
// file longer than the points read is fitted with its warning, so it ends
// as fitted_with_warnings with that warning as the reason.
TEST(BatchFit, DataTheRunWarnsAboutOrRefusesIsNotJustFitted) {
  testsupport::TempDir dir;
  fs::create_directories(dir.path() / "data");
  const auto good = batchspec::samples(1.0, 100.0, 11u);
  testsupport::write_floats(dir.path() / "data/zeros.dat", std::vector<float>(good.size(), 0.0f));
  auto padded = good;
  padded.insert(padded.end(), 64, 0.5f);
  testsupport::write_floats(dir.path() / "data/padded.dat", padded);
  dir.write("fit.par", batchspec::control());
  const auto r = batchtest::run({"-q", "-o", "out", "-c", "fit.par", "data/zeros.dat", "data/padded.dat"}, dir.path());
  EXPECT_EQ(r.status, 1) << r.err;
  const auto rows = batchtest::lines_of(dir.read("out/batch.csv"));
  ASSERT_EQ(rows.size(), 3u);
  const auto zeros = csv_fields(rows[1]), pad = csv_fields(rows[2]);
  EXPECT_EQ(zeros[1], "failed");
  EXPECT_NE(zeros[2].find("holds only zeros in the 256 complex points the fit reads"), std::string::npos) << zeros[2];
  EXPECT_EQ(pad[1], "fitted_with_warnings");
  EXPECT_NE(pad[2].find("more than the"), std::string::npos) << pad[2];
  EXPECT_EQ(pad[3], "1");
  EXPECT_EQ(pad[4], pad[2]);
}

}  // namespace
