// Makes a binary pattern (.bin) from a parametric pattern (.pat), without
// any of molvane's own code, so the two example files check each other.
//
//   make_binary_pattern write  input.pat output.bin points hz_per_point
//   make_binary_pattern verify input.pat file.bin   points hz_per_point
//
// The binary pattern is the spectrum P[j] = sum_k x[k] exp(-2 pi i j k / N)
// (a plain DFT) of the time signal x of the pattern's lines. For a line of
// area A, frequency f, Gaussian width G and Lorentzian width L (all in
// points) and phase p0 (degrees), with t = k / N:
//
//   x[k] = A exp(-pi^2 G^2 t^2 - pi L t) exp(i (2 pi f t + pi p0 / 180)).
//
// File frequencies and widths are in Hz and are converted with the spectral
// resolution: f = F / hz_pp, L = FWHM_L / hz_pp, G = FWHM_G / (1.67 hz_pp).
// Numbers are taken at single precision, as molvane reads them. Loaded into
// a run of the same points and resolution, the .bin and the .pat file give
// the same pattern (to single precision).
//
// `verify` checks that file.bin holds what `write` would write, to within
// a rounding margin, and exits with status 1 when it does not.
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double pi = 3.14159265358979323846;

struct Line {
  double area, freq, gwidth, phase, lwidth;  // file units: Hz and degrees
};

bool read_words(const char* name, std::vector<std::string>& words) {
  std::FILE* f = std::fopen(name, "r");
  if (!f) return false;
  std::string w;
  for (int c = std::fgetc(f);; c = std::fgetc(f)) {
    if (c == EOF || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      if (!w.empty()) words.push_back(w);
      w.clear();
      if (c == EOF) break;
    } else {
      w.push_back(static_cast<char>(c));
    }
  }
  std::fclose(f);
  return true;
}

bool single(const std::string& w, double& v) {
  char* end = nullptr;
  const float x = std::strtof(w.c_str(), &end);
  if (end == w.c_str() || *end != '\0') return false;
  v = static_cast<double>(x);
  return true;
}

// The line records of a parametric pattern file: the header words
// start_pattern, number_of_lines, the count, seven column words ending
// with lorentz_width, then the records.
bool read_pattern(const char* name, std::vector<Line>& lines) {
  std::vector<std::string> w;
  if (!read_words(name, w)) {
    std::printf("make_binary_pattern: cannot open %s\n", name);
    return false;
  }
  if (w.size() < 11 || w[0] != "start_pattern" || w[1] != "number_of_lines" || w[10] != "lorentz_width") {
    std::printf("make_binary_pattern: %s is no parametric pattern file\n", name);
    return false;
  }
  const long n = std::strtol(w[2].c_str(), nullptr, 10);
  std::size_t pos = 11;
  for (long i = 0; i < n; ++i) {
    if (pos + 2 > w.size()) break;
    const std::string& type = w[pos + 1];
    const std::size_t count = type == "voigt" ? 5 : 4;
    if ((type != "voigt" && type != "lorentz" && type != "gauss") || pos + 2 + count > w.size()) {
      std::printf("make_binary_pattern: bad line record %ld in %s\n", i + 1, name);
      return false;
    }
    double v[5] = {};
    for (std::size_t j = 0; j < count; ++j) {
      if (!single(w[pos + 2 + j], v[j])) {
        std::printf("make_binary_pattern: bad number in line record %ld of %s\n", i + 1, name);
        return false;
      }
    }
    if (type == "voigt") lines.push_back({v[0], v[1], v[2], v[3], v[4]});
    else if (type == "lorentz") lines.push_back({v[0], v[1], 0.0, v[2], v[3]});
    else lines.push_back({v[0], v[1], v[2], v[3], 0.0});
    pos += 2 + count;
  }
  if (static_cast<long>(lines.size()) != n) {
    std::printf("make_binary_pattern: %s holds fewer line records than it announces\n", name);
    return false;
  }
  return true;
}

// The spectrum of the pattern's lines as interleaved floats.
std::vector<float> pattern_spectrum(const std::vector<Line>& lines, int n, double hz_pp) {
  std::vector<std::complex<double>> x(n);
  for (const Line& l : lines) {
    const double f = l.freq / hz_pp, g = l.gwidth / (1.67 * hz_pp), w = l.lwidth / hz_pp;
    for (int k = 0; k < n; ++k) {
      const double t = static_cast<double>(k) / n;
      const double env = l.area * std::exp(-pi * pi * g * g * t * t - pi * w * t);
      x[k] += std::polar(env, 2 * pi * f * t + pi * l.phase / 180.0);
    }
  }
  // exp(-2 pi i m / n) for m = j k mod n: exact indices, one table.
  std::vector<std::complex<double>> e(n);
  for (int m = 0; m < n; ++m) e[m] = std::polar(1.0, -2 * pi * m / n);
  std::vector<float> out(2 * static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) {
    std::complex<double> p = 0.0;
    for (int k = 0; k < n; ++k)
      p += x[k] * e[static_cast<std::size_t>((static_cast<long long>(j) * k) % n)];
    out[2 * j] = static_cast<float>(p.real());
    out[2 * j + 1] = static_cast<float>(p.imag());
  }
  return out;
}

void put_le(float v, unsigned char* b) {
  std::uint32_t u;
  std::memcpy(&u, &v, 4);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(u >> (8 * i));
}

float get_le(const unsigned char* b) {
  std::uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<std::uint32_t>(b[i]) << (8 * i);
  float v;
  std::memcpy(&v, &u, 4);
  return v;
}

bool write_floats(const char* name, const std::vector<float>& v) {
  std::FILE* f = std::fopen(name, "wb");
  if (!f) return false;
  bool ok = true;
  for (float x : v) {
    unsigned char b[4];
    put_le(x, b);
    ok = ok && std::fwrite(b, 1, 4, f) == 4;
  }
  return std::fclose(f) == 0 && ok;
}

bool read_floats(const char* name, std::vector<float>& v) {
  std::FILE* f = std::fopen(name, "rb");
  if (!f) return false;
  unsigned char b[4];
  while (std::fread(b, 1, 4, f) == 4) v.push_back(get_le(b));
  std::fclose(f);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 || (std::strcmp(argv[1], "write") != 0 && std::strcmp(argv[1], "verify") != 0)) {
    std::printf("usage: make_binary_pattern write|verify input.pat file.bin points hz_per_point\n");
    return 2;
  }
  const int n = std::atoi(argv[4]);
  const double hz_pp = std::atof(argv[5]);
  if (n < 1 || n > 65536 || !(hz_pp > 0.0)) {
    std::printf("make_binary_pattern: points must be 1 to 65536 and hz_per_point above 0\n");
    return 2;
  }
  std::vector<Line> lines;
  if (!read_pattern(argv[2], lines)) return 1;
  const std::vector<float> want = pattern_spectrum(lines, n, hz_pp);

  if (std::strcmp(argv[1], "write") == 0) {
    if (!write_floats(argv[3], want)) {
      std::printf("make_binary_pattern: cannot write %s\n", argv[3]);
      return 1;
    }
    return 0;
  }
  std::vector<float> have;
  if (!read_floats(argv[3], have) || have.size() != want.size()) {
    std::printf("make_binary_pattern: %s is missing or not %zu floats long\n", argv[3], want.size());
    return 1;
  }
  double peak = 0.0;
  for (float v : want) peak = std::fmax(peak, std::fabs(static_cast<double>(v)));
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (std::fabs(static_cast<double>(have[i]) - static_cast<double>(want[i])) > 1e-6 * peak) {
      std::printf("make_binary_pattern: %s differs from what make_binary_pattern writes (number %zu)\n",
                  argv[3], i);
      return 1;
    }
  }
  return 0;
}
