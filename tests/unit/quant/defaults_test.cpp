// The shipped constants are the ones data/relaxation_3t.csv lists, each
// with its source.
#include "quant/defaults.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

// Compares in both directions: each data row must be found in the built-in table, and the row
// count must equal the table's, so an extra entry on either side fails.
TEST(QuantDefaults, TableMatchesTheCsvInTheRepository) {
  std::ifstream in(std::string(MOLVANE_EXAMPLES) + "/../data/relaxation_3t.csv");
  ASSERT_TRUE(in);
  int n = 0;
  const QuantDefault* t = quant_defaults(n);
  std::string line;
  int rows = 0;
  std::getline(in, line);
  while (std::getline(in, line)) {
    // Blank lines, comments and the header row carry no constants and are not counted.
    if (line.empty() || line[0] == '#' || line.rfind("key,", 0) == 0) continue;
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string cell;
    for (int k = 0; k < 5 && std::getline(ss, cell, ','); ++k) f.push_back(cell);
    // Whatever follows the fifth cell is the source, read to the end of the line so that it may
    // contain commas.
    std::getline(ss, cell);
    ASSERT_EQ(f.size(), 5u) << line;
    bool found = false;
    for (int r = 0; r < n; ++r) {
      if (f[0] != t[r].key || f[1] != t[r].name) continue;
      found = true;
      // Only the first count values mean something; the cells after them are not compared.
      for (int v = 0; v < t[r].count; ++v) EXPECT_DOUBLE_EQ(std::stod(f[2 + v]), t[r].value[v]) << line;
      EXPECT_FALSE(cell.empty()) << "no source: " << line;
    }
    EXPECT_TRUE(found) << line;
    ++rows;
  }
  EXPECT_EQ(rows, n);
}

TEST(QuantDefaults, FillLeavesGivenValuesAndNamesTheSource) {
  QuantSettings s;
  s.water_t2 = {{0.1, 0.08, 0.5}, true, "control file"};
  fill_quant_defaults(s);
  EXPECT_EQ(s.water_t2.source, "control file");
  EXPECT_DOUBLE_EQ(s.water_t2.value[1], 0.08);
  EXPECT_NE(s.water_t1.source.find("defaults table"), std::string::npos);
  // Tissue fractions and echo time belong to the measurement, so they stay unset when not given.
  EXPECT_FALSE(s.tissue.set);
  EXPECT_FALSE(s.echo_time.set);
}
