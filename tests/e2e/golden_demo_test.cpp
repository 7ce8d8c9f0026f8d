// Regression guard for the speed work on the model and the minimisers: the
// demo fit's parameter matrix and error matrix must stay what the plain,
// unoptimised program wrote (committed under fixtures/golden), number by
// number, within rounding of the last digit printed in the golden copy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace {

std::vector<std::string> tokens_of(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string t; in >> t;) out.push_back(t);
  return out;
}

// A number as printed: its value and the size of one unit of its last
// printed digit ("1.25E+03" -> 10, "13920.3" -> 0.1, "42" -> 1).
struct Printed {
  bool is_number = false;
  double value = 0;
  double last_unit = 0;
};

Printed parse_printed(const std::string& t) {
  Printed p;
  char* end = nullptr;
  p.value = std::strtod(t.c_str(), &end);
  if (end == t.c_str() || *end != '\0') return p;
  p.is_number = true;
  const std::size_t e = t.find_first_of("eE");
  const std::string mantissa = t.substr(0, e);
  const int exponent = e == std::string::npos ? 0 : std::atoi(t.c_str() + e + 1);
  const std::size_t dot = mantissa.find('.');
  const int decimals = dot == std::string::npos ? 0 : static_cast<int>(mantissa.size() - dot - 1);
  p.last_unit = std::pow(10.0, exponent - decimals);
  return p;
}

void expect_matches_golden(const std::string& actual, const std::string& golden, const std::string& what) {
  const auto a = tokens_of(actual);
  const auto g = tokens_of(golden);
  ASSERT_FALSE(g.empty()) << what << ": golden copy missing or empty";
  ASSERT_EQ(a.size(), g.size()) << what << ":\n" << actual;
  for (std::size_t i = 0; i < g.size(); ++i) {
    const Printed pg = parse_printed(g[i]);
    const Printed pa = parse_printed(a[i]);
    SCOPED_TRACE(what + " token " + std::to_string(i) + ": golden " + g[i] + ", got " + a[i]);
    if (!pg.is_number) {
      EXPECT_EQ(a[i], g[i]);
      continue;
    }
    ASSERT_TRUE(pa.is_number);
    if (pg.value == 0.0) {
      EXPECT_EQ(pa.value, 0.0);
    } else {
      EXPECT_LE(std::fabs(pa.value - pg.value), 1.5 * pg.last_unit);
    }
  }
}

TEST(GoldenDemo, ReadingOfPrintedNumbers) {
  struct Case {
    const char* text;
    double value, unit;
  } cases[] = {{"1.99266761E+03", 1992.66761, 1e-5}, {"5.20527266E-02", 0.0520527266, 1e-10},
               {"13920.3", 13920.3, 0.1},             {"42", 42, 1},
               {"-3.5e1", -35, 1}};
  for (const auto& c : cases) {
    const Printed p = parse_printed(c.text);
    EXPECT_TRUE(p.is_number) << c.text;
    EXPECT_DOUBLE_EQ(p.value, c.value) << c.text;
    EXPECT_NEAR(p.last_unit, c.unit, c.unit * 1e-9) << c.text;
  }
  EXPECT_FALSE(parse_printed("Area").is_number);
  EXPECT_FALSE(parse_printed("1.5x").is_number);
}

TEST(GoldenDemo, DemoFitMatchesTheCommittedMatrixAndErrorFiles) {
  testsupport::TempDir dir;
  const std::string ex = MOLVANE_EXAMPLES;
  const std::string golden = std::string(MOLVANE_FIXTURES) + "/golden/";
  dir.write("demo.dat", testsupport::read_file(ex + "/demo.dat"));
  // the demo's control file as it was with conjugate-gradient steps
  dir.write("demo.par", testsupport::read_file(golden + "demo_algor2.par"));
  const auto run = testsupport::run_program({".", "demo.dat", "demo.par"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out;
  expect_matches_golden(dir.read("demo.dat.mat"), testsupport::read_file(golden + "demo.dat.mat"), "demo.dat.mat");
  expect_matches_golden(dir.read("demo.dat.err"), testsupport::read_file(golden + "demo.dat.err"), "demo.dat.err");
}

// The demo as the examples folder ships it, fitted by Levenberg-Marquardt
// steps: guards the Levenberg-Marquardt results of the demo.
TEST(GoldenDemo, LevenbergMarquardtDemoFitMatchesItsCommittedMatrixAndErrorFiles) {
  testsupport::TempDir dir;
  const std::string ex = MOLVANE_EXAMPLES;
  const std::string golden = std::string(MOLVANE_FIXTURES) + "/golden/";
  dir.write("demo.dat", testsupport::read_file(ex + "/demo.dat"));
  dir.write("demo.par", testsupport::read_file(ex + "/demo.par"));
  const auto run = testsupport::run_program({".", "demo.dat", "demo.par"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out;
  expect_matches_golden(dir.read("demo.dat.mat"), testsupport::read_file(golden + "demo_levmar.dat.mat"),
                        "demo.dat.mat");
  expect_matches_golden(dir.read("demo.dat.err"), testsupport::read_file(golden + "demo_levmar.dat.err"),
                        "demo.dat.err");
}

}  // namespace
