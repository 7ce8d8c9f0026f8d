/*
 * Reads a text export line by line into one Signal per dataset. The header is first collected as
 * raw strings, then the few keys needed are converted and range-checked, and only then are the
 * data lines read. A line starting with "Signal" opens a new entry in out, and each following line
 * adds one point to the last entry. The counter row must advance with every getline, since the
 * messages and data_line depend on it.
 */
#include "formats/jmrui_text.h"

#include <cctype>
#include <cmath>
#include <map>
#include <sstream>

#include "formats/lcmodel_raw.h"
#include "formats/namelist.h"

namespace {

std::string trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

std::string at(const std::string& path, int line) { return path + ", line " + std::to_string(line) + ": "; }

struct Header {
  std::map<std::string, std::string> keys;
  int data_start = 0;  // line of "Signal and FFT"
};

// A header value as a number; `required` ones must be there.
bool header_number(const Header& h, const char* key, double& v, bool required, const std::string& path,
                   std::string& error) {
  // An optional key that is missing or blank leaves v at the caller's default, so DatasetsInFile
  // falls back to 1.
  auto it = h.keys.find(key);
  if (it == h.keys.end() || trim(it->second).empty()) {
    if (required) error = at(path, h.data_start) + "the header has no " + key;
    return !required;
  }
  if (!namelist_number(it->second, v)) {
    error = path + ": " + key + " \"" + it->second.substr(0, 40) + "\" is not a number";
    return false;
  }
  return true;
}

// The "Key: value" lines up to "Signal and FFT".
bool read_header(std::stringstream& in, const std::string& path, int& row, Header& h, std::string& error) {
  std::string line;
  while (std::getline(in, line)) {
    ++row;
    if (trim(line) == "Signal and FFT") {
      h.data_start = row;
      return true;
    }
    // Only the first colon splits the line, so "Time: 10:30" keeps the value "10:30". Lines
    // without a colon are skipped, and a repeated key keeps its last value.
    const auto colon = line.find(':');
    if (colon != std::string::npos) h.keys[trim(line.substr(0, colon))] = trim(line.substr(colon + 1));
  }
  error = at(path, row) + "no line \"Signal and FFT\": not a jMRUI text file";
  return false;
}

// Empty pieces are dropped: "NAA; Cr;" gives the two names "NAA" and "Cr". The reader compares
// this count with the number of signals.
std::vector<std::string> split_names(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string part;
  while (std::getline(ss, part, ';'))
    if (!trim(part).empty()) out.push_back(trim(part));
  return out;
}

// The two first numbers of a data line.
bool data_pair(const std::string& line, double& re, double& im) {
  // Columns after the second are left unread. Both words must be complete finite numbers,
  // otherwise the line is rejected.
  std::stringstream ss(line);
  std::string a, b;
  return (ss >> a >> b) && namelist_number(a, re) && namelist_number(b, im);
}

}  // namespace

bool looks_like_jmrui_text(const std::string& text) {
  const std::string head = text.substr(0, 4096);
  // rfind with position 0 tests only the start of the text. The second test needs a newline before
  // the key, so it matches only at the start of a later line.
  return head.rfind("jMRUI Data Textfile", 0) == 0 || head.find("\nPointsInDataset:") != std::string::npos;
}

bool read_jmrui_text(const std::string& text, const std::string& path, std::vector<Signal>& out, std::string& error) {
  out.clear();
  std::stringstream in(text);
  std::string line;
  int row = 0;
  Header h;
  if (!read_header(in, path, row, h, error)) return false;
  double points = 0, datasets = 1, interval_ms = 0, hz = 0;
  if (!header_number(h, "PointsInDataset", points, true, path, error) ||
      !header_number(h, "DatasetsInFile", datasets, false, path, error) ||
      !header_number(h, "SamplingInterval", interval_ms, true, path, error) ||
      !header_number(h, "TransmitterFrequency", hz, false, path, error))
    return false;
  // These checks come before the casts to whole numbers below. A count such as 1024.5 fails the
  // floor comparison, and more than 4096 datasets are refused.
  if (!(points >= 1 && points <= double(max_signal_points) && points == std::floor(points)) ||
      !(datasets >= 1 && datasets <= 4096 && datasets == std::floor(datasets))) {
    error = path + ": PointsInDataset and DatasetsInFile must be whole numbers of at least 1";
    return false;
  }
  const auto names = split_names(h.keys.count("SignalNames") ? h.keys["SignalNames"] : "");
  std::getline(in, line);  // column titles
  ++row;
  const std::size_t n = static_cast<std::size_t>(points);
  while (std::getline(in, line)) {
    ++row;
    const std::string t = trim(line);
    if (t.empty()) continue;
    // Only the leading word is tested; the numbers N and M in the line are not read, so signals
    // are counted by their order in the file.
    if (t.rfind("Signal", 0) == 0) {
      if (out.size() >= static_cast<std::size_t>(datasets)) {
        error = at(path, row) + "more signals than DatasetsInFile (" + std::to_string(out.size()) + ")";
        return false;
      }
      // A signal's length can be judged only when the next one starts. The last signal has no
      // successor and is checked after the loop.
      if (!out.empty() && out.back().fid.size() != n) {
        error = at(path, out.back().data_line) + "signal " + std::to_string(out.size()) + " holds " +
                std::to_string(out.back().fid.size()) + " points; PointsInDataset says " + std::to_string(n);
        return false;
      }
      Signal s;
      // The points are expected from the line after this title; a later message about a short
      // signal points there.
      s.data_line = row + 1;
      s.dwell_s = interval_ms * 1e-3;
      s.spectrometer_mhz = hz * 1e-6;
      out.push_back(std::move(s));
      continue;
    }
    double re = 0, im = 0;
    // The empty test comes first because the code below uses out.back().
    if (out.empty() || !data_pair(t, re, im)) {
      error = at(path, row) + (out.empty() ? "data before the first \"Signal N out of M in file\" line"
                                           : "expected the real and imaginary part of a point");
      return false;
    }
    if (out.back().fid.size() >= n) {
      error = at(path, row) + "signal " + std::to_string(out.size()) + " holds more points than PointsInDataset (" +
              std::to_string(n) + ")";
      return false;
    }
    out.back().fid.emplace_back(re, im);
  }
  // datasets is at least 1, so an empty out already fails the first comparison and out.back() is
  // not reached.
  if (out.size() != static_cast<std::size_t>(datasets) || out.back().fid.size() != n) {
    error = at(path, row) + "the file holds " + std::to_string(out.size()) + " signals, the last of " +
            std::to_string(out.empty() ? 0 : out.back().fid.size()) + " points; the header says " +
            std::to_string(static_cast<long long>(datasets)) + " of " + std::to_string(n);
    return false;
  }
  if (!(interval_ms > 0)) {
    error = path + ": SamplingInterval must be positive, not " + h.keys["SamplingInterval"];
    return false;
  }
  // Names are assigned by position only when the counts match; with 3 names for 4 signals, no
  // signal gets one.
  for (std::size_t i = 0; i < out.size(); ++i)
    if (names.size() == out.size()) out[i].name = names[i];
  return true;
}
