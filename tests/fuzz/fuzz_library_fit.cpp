// The library's fit call on any control text: the first byte chooses the
// spectrum's point count (a power of two from 64 to 2048, sometimes 0 or
// one that is not a power), the rest is the control file. Whatever the
// text, the call returns (it never ends the process), and a result that
// says fitted holds the summary and the result files.
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "api/fit.h"

namespace {

int points_of(std::uint8_t b) {
  switch (b % 8) {
    case 6: return 0;
    case 7: return 1000;
    default: return 64 << (b % 6);
  }
}

// Three Lorentzian lines and a little deterministic noise.
std::vector<std::complex<float>> spectrum(int n) {
  std::vector<std::complex<float>> s(static_cast<std::size_t>(n));
  unsigned seed = 12345u;
  for (int j = 0; j < n; ++j) {
    std::complex<double> v = 0;
    for (const double f : {0.3, 0.5, 0.62}) v += 50.0 / std::complex<double>(2.0, j - f * n);
    seed = seed * 1103515245u + 12345u;
    s[static_cast<std::size_t>(j)] = std::complex<float>(v + static_cast<double>(seed >> 16) * 1e-6);
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  molvane::FitRequest rq;
  rq.spectrum = spectrum(points_of(data[0]));
  rq.control_text.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  rq.folder = "/nonexistent-molvane-fuzz";  // patterns and references named in it are not found
  const molvane::FitResult r = molvane::fit(rq);
  if (r.fitted && (r.summary_json.empty() || r.files.empty())) __builtin_trap();
  return 0;
}
