/*
 * Turns texts into lines of a CSV table. The formula check runs before the CSV quoting, so an
 * added quote mark ends up inside the quoted field.
 */
#include "batch/csv_cell.h"

#include <cmath>
#include <cstdlib>

#include "batch/manifest.h"

namespace batch {

namespace {

// A plain decimal number, as the table writes its figures.
bool plain_number(const std::string& s) {
  if (s.empty() || s.size() > 40) return false;
  // The character filter keeps out the hex, inf and nan forms strtod accepts. -1.5e-3 passes,
  // while -1+2 fails because strtod stops at the second sign.
  for (char c : s)
    if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')) return false;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size() && std::isfinite(v);
}

}  // namespace

std::string spreadsheet_safe(const std::string& text) {
  if (text.empty()) return text;
  const char c = text[0];
  const bool formula = c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
  if (!formula || plain_number(text)) return text;
  return "'" + text;
}

std::string table_cell(const std::string& text) { return csv_field(spreadsheet_safe(text)); }

std::string table_row(const std::vector<std::string>& cells) {
  std::string out;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += ',';
    out += table_cell(cells[i]);
  }
  out += '\n';
  return out;
}

}  // namespace batch
