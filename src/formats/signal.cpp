/*
 * Turns a character offset, clamped to the text, into a line number from 1.
 */
#include "formats/signal.h"

#include <algorithm>

int line_of(const std::string& text, std::size_t pos) {
  pos = std::min(pos, text.size());
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
}
