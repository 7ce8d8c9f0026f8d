// Helpers shared by the example generators: reproducible Gaussian noise,
// spectra as little-endian single-precision bytes, printf into a string,
// whole-file reading and writing, and numeric table rows. Independent of
// the program's own code.
#pragma once

#include <cmath>
#include <cstdarg>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace gen {

// Gaussian noise by Box-Muller from the 32-bit Mersenne Twister, so the
// same file comes out on every platform.
struct Noise {
  explicit Noise(std::uint32_t seed) : gen(seed) {}
  std::mt19937 gen;
  double next() {
    constexpr double pi = 3.14159265358979323846;
    const double u1 = (gen() + 0.5) / 4294967296.0;
    const double u2 = (gen() + 0.5) / 4294967296.0;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2 * pi * u2);
  }
};

// The spectrum y plus noise of deviation sigma on both channels, as
// interleaved little-endian floats on every host.
inline std::string noisy_bytes(const std::vector<std::complex<double>>& y, double sigma, Noise& noise) {
  std::string out;
  for (const auto& v : y) {
    float pair[2] = {static_cast<float>(v.real() + sigma * noise.next()),
                     static_cast<float>(v.imag() + sigma * noise.next())};
    unsigned char bytes[8];
    for (int q = 0; q < 2; ++q) {
      std::uint32_t u;
      std::memcpy(&u, &pair[q], 4);
      for (int b = 0; b < 4; ++b) bytes[4 * q + b] = static_cast<unsigned char>(u >> (8 * b));
    }
    out.append(reinterpret_cast<const char*>(bytes), 8);
  }
  return out;
}

// printf into a string.
[[gnu::format(printf, 2, 3)]] inline void put(std::string& out, const char* fmt, ...) {
  char buf[512];
  std::va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  out += buf;
}

inline bool write_file(const std::string& name, const std::string& content) {
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  return std::fclose(f) == 0 && ok;
}

inline std::string read_file(const std::string& name) {
  std::string out;
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// Rows of five numbers of a result table (.mat, .err).
inline std::vector<std::vector<double>> read_rows(const std::string& name) {
  std::vector<std::vector<double>> rows;
  std::FILE* f = std::fopen(name.c_str(), "r");
  if (!f) return rows;
  double v[5];
  while (std::fscanf(f, "%lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4]) == 5)
    rows.push_back({v[0], v[1], v[2], v[3], v[4]});
  std::fclose(f);
  return rows;
}

}  // namespace gen
