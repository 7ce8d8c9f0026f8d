#include "import/basis_patterns.h"

#include <array>
#include <cmath>

#include "import/fid_to_spectrum.h"
#include "model/fft.h"

namespace {

constexpr double pi = 3.14159265358979323846;
using cd = std::complex<double>;

// X_f / Nb = (1/Nb) sum_n x_n exp(-2 pi i f n / Nb).
std::vector<cd> scaled_dft(const std::vector<cd>& x) {
  const int n = static_cast<int>(x.size());
  std::vector<cd> out(x.size());
  if ((n & (n - 1)) == 0) {
    std::vector<double> buf(2 * x.size());
    for (int k = 0; k < n; ++k) {
      buf[2 * k] = x[k].real();
      buf[2 * k + 1] = x[k].imag();
    }
    std::array<double, 256> table{};
    create_lookup(table.data(), n, 1);
    four2(buf.data(), table.data(), n, 1);
    for (int k = 0; k < n; ++k) out[k] = {buf[2 * k], buf[2 * k + 1]};
    return out;
  }
  for (int f = 0; f < n; ++f) {
    cd s = 0;
    for (int k = 0; k < n; ++k) s += x[k] * std::polar(1.0, -2 * pi * double((static_cast<long long>(f) * k) % n) / n);
    out[f] = s / double(n);
  }
  return out;
}

}  // namespace

std::vector<cd> resample_fid(const std::vector<cd>& fid, double dwell_s, const PatternTarget& t) {
  std::vector<cd> y(static_cast<std::size_t>(t.acquired), cd(0, 0));
  const double w = 2 * pi * t.shift_hz * t.dwell_s;
  // A whole number of element samples per data sample: take every r-th.
  const double ratio = t.dwell_s / dwell_s;
  const long long r = std::llround(ratio);
  if (r >= 1 && std::fabs(ratio - double(r)) <= 1e-9 * ratio && t.delay == 0) {
    for (std::size_t k = 0; k < y.size() && k * static_cast<std::size_t>(r) < fid.size(); ++k)
      y[k] = fid[k * static_cast<std::size_t>(r)] * std::polar(1.0, w * double(k));
    return y;
  }
  // Otherwise the element's band-limited interpolant at the data's times.
  const std::vector<cd> X = scaled_dft(fid);
  const int nb = static_cast<int>(fid.size());
  for (int f = 0; f < nb; ++f) {
    if (X[f] == cd(0, 0)) continue;
    const double nu = (f < (nb + 1) / 2 ? f : f - nb) / (nb * dwell_s) + t.shift_hz;
    // exp(2 pi i nu t_k) by a recurrence, restarted every 64 points.
    const double step = 2 * pi * nu * t.dwell_s;
    const cd z = std::polar(1.0, step);
    cd e;
    for (std::size_t k = 0; k < y.size(); ++k) {
      if (k % 64 == 0) e = std::polar(1.0, step * (double(k) + t.delay));
      y[k] += X[f] * e;
      e *= z;
    }
  }
  return y;
}
std::vector<cd> pattern_spectrum(const std::vector<cd>& y, int n_points, double delay) {
  // The data file's spectrum is (1/N) times this sum with s_0 halved.
  std::vector<cd> p = fid_to_spectrum(y, n_points, delay);
  const cd half_first = y.empty() ? cd(0, 0) : 0.5 * y[0] * std::polar(1.0, pi * delay);
  for (cd& v : p) v = v * double(n_points) + half_first;
  return p;
}
