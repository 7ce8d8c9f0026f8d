/*
 * Loads a whole file into memory, then turns its bytes into complex points by one of two parsers,
 * chosen by the format. Both append nothing beyond the point limit and report the first problem
 * through the error string. The entry function clears the output first and rejects an empty result
 * last, so neither parser checks for that.
 */
#include "import/plain_fid.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "import/prior_csv.h"

namespace {

bool fid_from_text(const std::string& path, const std::string& bytes, std::vector<std::complex<double>>& fid,
                   std::string& error) {
  std::stringstream ss(bytes);
  std::string line;
  int row = 0;
  while (std::getline(ss, line)) {
    // Blank and comment lines count too, so the reported number matches the file.
    ++row;
    const auto hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    // Separators become spaces, so "1.5;-2" and "1.5, -2" both give 1.5 and -2.
    for (char& c : line)
      if (c == ',' || c == ';' || c == '\t' || c == '\r') c = ' ';
    std::stringstream ls(line);
    std::string a, b, extra;
    if (!(ls >> a)) continue;
    double re = 0, im = 0;
    // A third word fails the line, as does a number with trailing characters or a non-finite
    // value.
    if (!(ls >> b) || (ls >> extra) || !parse_number(a, re) || !parse_number(b, im)) {
      error = path + ", line " + std::to_string(row) + ": expected two numbers (real, imaginary)";
      return false;
    }
    if (fid.size() >= static_cast<std::size_t>(max_fid_points)) {
      error = path + " holds more than " + std::to_string(max_fid_points) + " points";
      return false;
    }
    fid.emplace_back(re, im);
  }
  return true;
}

bool fid_from_binary(const std::string& path, const std::string& bytes, const std::string& format,
                     std::vector<std::complex<double>>& fid, std::string& error) {
  const std::size_t word = format == "float64" ? 8 : 4;
  // A float64 pair takes 16 bytes: 48 bytes give 3 points, 50 are refused.
  if (bytes.size() % (2 * word) != 0) {
    error = path + " is " + std::to_string(bytes.size()) + " bytes long, not a whole number of " + format + " pairs";
    return false;
  }
  const std::size_t n = bytes.size() / (2 * word);
  if (n > static_cast<std::size_t>(max_fid_points)) {
    error = path + " holds more than " + std::to_string(max_fid_points) + " points";
    return false;
  }
  fid.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    double v[2];
    for (int q = 0; q < 2; ++q) {
      // For float64, the imaginary part of point 1 starts at byte (2 + 1) * 8 = 24.
      const char* p = bytes.data() + (2 * k + q) * word;
      if (word == 8) {
        std::memcpy(&v[q], p, 8);
      } else {
        float f;
        std::memcpy(&f, p, 4);
        v[q] = f;
      }
      if (!std::isfinite(v[q])) {
        error = path + " holds numbers that are not finite";
        return false;
      }
    }
    fid[k] = {v[0], v[1]};
  }
  return true;
}

}  // namespace

bool read_plain_fid(const std::string& path, const std::string& format, std::vector<std::complex<double>>& fid,
                    std::string& error) {
  fid.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const bool ok = format == "text" ? fid_from_text(path, bytes, fid, error)
                                   : fid_from_binary(path, bytes, format, fid, error);
  // After a failure fid may still hold the points read before it.
  if (!ok) return false;
  // Reached by a zero-length binary file or a text of only comments.
  if (fid.empty()) {
    error = path + " holds no points";
    return false;
  }
  return true;
}
