/*
 * Converts a whole basis set of spectra into time-domain signals. The header is read first,
 * because its point count fixes how many numbers each element must hold and its dwell time and
 * frequency are copied into every signal. Elements then follow one after another, with pos handed
 * from step to step as the shared reading position. Each spectrum is unrolled, inverse transformed
 * and conjugated, in that order, before its Signal is appended.
 */
#include "formats/lcmodel_basis.h"

#include <array>
#include <cctype>
#include <cmath>

#include "formats/lcmodel_raw.h"
#include "formats/namelist.h"
#include "model/fft.h"

namespace {

constexpr double pi = 3.14159265358979323846;
// Elements whose length is not a power of 2 go through a plain DFT.
constexpr long long max_plain_dft_points = 16384;

std::string at(const std::string& path, int line) { return path + ", line " + std::to_string(line) + ": "; }

// An absent key is accepted and leaves v unchanged, so callers set their defaults beforehand.
bool number_key(const NamelistGroup& g, const char* key, double& v, bool positive, const std::string& path,
                std::string& error) {
  auto it = g.values.find(key);
  if (it == g.values.end()) return true;
  if (!namelist_number(it->second, v) || (positive && !(v > 0))) {
    error = at(path, g.line) + key + " must be a " + (positive ? "positive " : "") + "number, not \"" +
            it->second.substr(0, 40) + "\"";
    return false;
  }
  return true;
}

// (1/N) sum_j X_j exp(+2 pi i j k / N): the FID of a spectrum in transform order.
std::vector<std::complex<double>> inverse_dft(const std::vector<std::complex<double>>& x) {
  const int n = static_cast<int>(x.size());
  std::vector<std::complex<double>> out(x.size());
  // A power of 2 shares no bit with the number below it: 4096 & 4095 is 0, while 3000 & 2999 is
  // not.
  if ((n & (n - 1)) == 0) {
    std::vector<double> buf(2 * x.size());
    for (int j = 0; j < n; ++j) {
      // Real and imaginary parts are interleaved, so point j sits at 2j and 2j + 1.
      buf[2 * j] = x[j].real();
      buf[2 * j + 1] = x[j].imag();
    }
    std::array<double, 256> table{};
    create_lookup(table.data(), n, 0);
    four2(buf.data(), table.data(), n, 0);
    for (int k = 0; k < n; ++k) out[k] = std::complex<double>(buf[2 * k], buf[2 * k + 1]) / double(n);
    return out;
  }
  for (int k = 0; k < n; ++k) {
    std::complex<double> s = 0;
    // Taking j * k modulo n keeps the angle within one turn, which preserves precision. For n = 6,
    // j = 4, k = 5 the product 20 becomes 2, the same phase.
    for (int j = 0; j < n; ++j) s += x[j] * std::polar(1.0, 2 * pi * double((static_cast<long long>(j) * k) % n) / n);
    out[k] = s / double(n);
  }
  return out;
}

// The header groups before the first element: field, dwell and points.
struct BasisHeader {
  double mhz = 0, dwell = 0, points = 0;
};

bool read_header(const std::string& text, const std::string& path, std::size_t& pos, BasisHeader& h,
                 std::string& error) {
  bool have_basis1 = false;
  while (namelist_group_follows(text, pos)) {
    const std::size_t before = pos;
    NamelistGroup g;
    // Messages from the namelist functions already start with "line N: ", so only the path is put
    // in front.
    if (!read_namelist_group(text, pos, g, error)) {
      error = path + ", " + error;
      return false;
    }
    // This group belongs to the first element. Reading it moved pos past it, so pos is put back
    // for read_element to read it again.
    if (g.name == "NMUSED" || g.name == "BASIS") {
      pos = before;
      break;
    }
    if (!number_key(g, "HZPPPM", h.mhz, true, path, error) || !number_key(g, "BADELT", h.dwell, true, path, error) ||
        !number_key(g, "NDATAB", h.points, true, path, error))
      return false;
    have_basis1 = have_basis1 || g.name == "BASIS1";
  }
  if (!have_basis1) {
    error = at(path, 1) + "no $BASIS1 group: not an LCModel .BASIS file";
    return false;
  }
  // A missing NDATAB leaves points at 0 and is caught here too.
  if (!(h.points >= 1 && h.points <= double(max_signal_points) && h.points == std::floor(h.points))) {
    error = at(path, 1) + "NDATAB must give the points of every element (1 to " + std::to_string(max_signal_points) + ")";
    return false;
  }
  const long long n = static_cast<long long>(h.points);
  if ((n & (n - 1)) != 0 && n > max_plain_dft_points) {
    error = at(path, 1) + "NDATAB " + std::to_string(n) + " is not a power of 2; such elements may hold at most " +
            std::to_string(max_plain_dft_points) + " points";
    return false;
  }
  return true;
}

// One element: its groups and its numbers.
bool read_element(const std::string& text, const std::string& path, std::size_t& pos, const BasisHeader& h, Signal& s,
                  std::string& error) {
  NamelistGroup g;
  // Groups before $BASIS are read and discarded. The loop stops at $BASIS, or when no further
  // group follows, which the next check reports.
  do {
    if (!read_namelist_group(text, pos, g, error)) {
      error = path + ", " + error;
      return false;
    }
  } while (g.name != "BASIS" && namelist_group_follows(text, pos));
  if (g.name != "BASIS") {
    error = at(path, g.line) + "an element without its $BASIS group";
    return false;
  }
  double conc = 1, tramp = 1, volume = 1, ishift = 0;
  if (!number_key(g, "CONC", conc, true, path, error) || !number_key(g, "TRAMP", tramp, true, path, error) ||
      !number_key(g, "VOLUME", volume, true, path, error) || !number_key(g, "ISHIFT", ishift, false, path, error))
    return false;
  auto name = g.values.find("METABO");
  // METABO takes precedence; ID is used only when METABO is absent.
  if (name == g.values.end()) name = g.values.find("ID");
  s.name = name == g.values.end() ? "" : name->second;
  while (!s.name.empty() && s.name.back() == ' ') s.name.pop_back();
  const std::size_t n = static_cast<std::size_t>(h.points);
  s.data_line = line_after_space(text, pos);
  std::vector<double> v;
  // Passing 2 * n as the limit makes surplus numbers an error here; a shortfall is caught by the
  // size check below.
  if (!read_free_numbers(text, pos, v, 2 * n, error)) {
    error = path + ", " + error + " (element " + s.name + " holds " + std::to_string(2 * n) + ")";
    return false;
  }
  if (v.size() != 2 * n) {
    error = at(path, s.data_line) + "element " + s.name + " holds " + std::to_string(v.size()) +
            " numbers; NDATAB says " + std::to_string(2 * n);
    return false;
  }
  // Undo the roll by ISHIFT points, then back to the time domain and to
  // the NIfTI-MRS sense of rotation.
  std::vector<std::complex<double>> spec(n);
  const long long shift = std::llround(ishift);
  for (std::size_t j = 0; j < n; ++j) {
    // The remainder can be negative, so n is added before the second modulo. With n = 8 and shift
    // = 3, j = 6 reads point 1; with shift = -3, j = 0 reads point 5.
    const long long from = ((static_cast<long long>(j) + shift) % static_cast<long long>(n) + n) % n;
    spec[j] = {v[2 * from], v[2 * from + 1]};
  }
  s.fid = inverse_dft(spec);
  for (auto& x : s.fid) x = std::conj(x);
  s.dwell_s = h.dwell;
  s.spectrometer_mhz = h.mhz;
  // The three keys must be positive when present and default to 1, so the divisor is not a missing
  // or zero entry. TRAMP 2, VOLUME 1 and CONC 4 give 0.5.
  s.scale = tramp / (volume * conc);
  return true;
}

}  // namespace

bool read_lcmodel_basis(const std::string& text, const std::string& path, std::vector<Signal>& out,
                        std::string& error) {
  out.clear();
  std::size_t pos = 0;
  BasisHeader h;
  if (!read_header(text, path, pos, h, error)) return false;
  while (namelist_group_follows(text, pos)) {
    if (out.size() >= 200) {
      error = at(path, line_of(text, pos)) + "more than 200 elements";
      return false;
    }
    Signal s;
    if (!read_element(text, path, pos, h, s, error)) return false;
    out.push_back(std::move(s));
  }
  // Number reading ends only at the end of the text or at a new group, so text left over here can
  // only directly follow the header groups.
  if (pos < text.size()) {
    std::size_t p = pos;
    while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
    if (p < text.size()) {
      error = at(path, line_of(text, p)) + "text after the last element";
      return false;
    }
  }
  if (out.empty()) {
    error = at(path, line_of(text, pos)) + "the file holds no element";
    return false;
  }
  return true;
}
