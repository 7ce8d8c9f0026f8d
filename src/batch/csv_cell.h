// The cells of batch.csv. Every cell and every header goes through
// table_cell() when the table is written: a text a spreadsheet would take
// for a formula (starting with =, +, -, @, a tab or a carriage return) is
// prefixed with a single quote, then the cell is quoted for CSV where it
// needs to be. Numbers the table writes itself (-1.5e-3) stay as they are.
#pragma once

#include <string>
#include <vector>

namespace batch {

// The text with a leading ' when a spreadsheet would run it as a formula.
std::string spreadsheet_safe(const std::string& text);

// One cell of the table: spreadsheet_safe, then CSV quoting.
std::string table_cell(const std::string& text);

// One line of the table: the cells through table_cell, joined by commas,
// ending in a newline.
std::string table_row(const std::vector<std::string>& cells);

}  // namespace batch
