// Batch tables as the tests read them back: the hand-written summary of a
// two-line fit, and the cells of CSV lines taken apart by molvane-batch's
// own CSV reader (a line that does not parse fails the test).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "batch/manifest.h"
#include "batch/table.h"

namespace batchtest {

// The summary fixture batch/summary_two_lines.json, in the documented shape.
inline nlohmann::json two_line_summary() {
  nlohmann::json j;
  std::string err;
  EXPECT_TRUE(batch::read_summary_file(std::filesystem::path(MOLVANE_FIXTURES) / "batch/summary_two_lines.json", j,
                                       err))
      << err;
  return j;
}

// The cells of one CSV line.
inline std::vector<std::string> csv_fields(const std::string& row) {
  std::vector<std::string> f;
  std::string err;
  EXPECT_TRUE(batch::split_csv_line(row, f, err)) << row << ": " << err;
  return f;
}

// The cells of every line of a table; a last line without its newline counts.
inline std::vector<std::vector<std::string>> csv_rows(const std::string& table) {
  std::vector<std::vector<std::string>> rows;
  std::size_t at = 0;
  while (at < table.size()) {
    std::size_t end = table.find('\n', at);
    if (end == std::string::npos) end = table.size();
    rows.push_back(csv_fields(table.substr(at, end - at)));
    at = end + 1;
  }
  return rows;
}

}  // namespace batchtest
