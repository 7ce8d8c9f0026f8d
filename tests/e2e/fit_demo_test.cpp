// The demo of the examples folder: the committed spectrum, fitted with its
// committed control file, must give back the truth table it was made from.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/fit_synthesis.h"
#include "support/run_program.h"

namespace {

// Rows "line name type area frequency gausswidth phase lorentzwidth" of
// demo_truth.txt; comment lines start with '#'.
struct TruthRow {
  int type;
  double v[5];
};

std::vector<TruthRow> read_truth(const std::string& text) {
  std::vector<TruthRow> rows;
  for (const auto& line : fitsynth::lines_of(text)) {
    if (line.empty() || line[0] == '#') continue;
    TruthRow r{};
    int number = 0;
    char name[32];
    if (std::sscanf(line.c_str(), "%d %31s %d %lf %lf %lf %lf %lf", &number, name, &r.type, &r.v[0], &r.v[1],
                    &r.v[2], &r.v[3], &r.v[4]) == 8)
      rows.push_back(r);
  }
  return rows;
}

}  // namespace

TEST(FitDemo, TheExampleSpectrumGivesBackItsTruthTableWithinTwoBounds) {
  testsupport::TempDir dir;
  const std::string ex = MOLVANE_EXAMPLES;
  dir.write("demo.dat", testsupport::read_file(ex + "/demo.dat"));
  dir.write("demo.par", testsupport::read_file(ex + "/demo.par"));
  auto truth = read_truth(testsupport::read_file(ex + "/demo_truth.txt"));
  ASSERT_EQ(truth.size(), 6u);
  auto run = testsupport::run_program({".", "demo.dat", "demo.par"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out;
  auto mat = fitsynth::table(dir.read("demo.dat.mat"));
  auto err = fitsynth::table(dir.read("demo.dat.err"));
  ASSERT_EQ(mat.size(), truth.size());
  ASSERT_EQ(err.size(), truth.size());
  int with_bound = 0;
  for (std::size_t i = 0; i < truth.size(); ++i) {
    for (int j = 0; j < 5; ++j) {
      if (truth[i].type == 2 && j == 2) continue;  // no Gaussian width
      SCOPED_TRACE("line " + std::to_string(i + 1) + " slot " + std::to_string(j));
      ASSERT_GT(err[i][j], 0.0);
      ++with_bound;
      EXPECT_NEAR(mat[i][j], truth[i].v[j], 2.0 * err[i][j]);
    }
  }
  EXPECT_EQ(with_bound, 27);
  // The demo has a first-order phase: the dead-time corrected areas are
  // reported for all six lines.
  EXPECT_NE(run.out.find("Dead_time corrected area[6] = "), std::string::npos);
}
