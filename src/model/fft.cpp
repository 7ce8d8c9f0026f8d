#include "model/fft.h"

#include <cassert>
#include <cmath>
#include <utility>

void create_lookup(double* table, int n, int flag) {
  constexpr double two_pi = 6.283185307179586;
  int pos = 0;
  // m counts reals of the interleaved buffer: m = 2^s for stage s.
  for (long long m = 2; 2LL * n > m && pos < 256; m *= 2) {
    double theta = two_pi / static_cast<double>(m);
    if (flag == 1) theta = -theta;
    table[pos++] = std::sin(0.5 * theta);
    table[pos++] = std::sin(theta);
  }
}

void four2(double* data, const double* table, int n, int flag) {
  // Callers transform only validated power-of-two lengths.
  assert(n >= 1 && (n & (n - 1)) == 0);
  if (n < 1) return;
  // Bit reversal of the point order.
  for (int i = 0, j = 0; i < n; ++i) {
    if (j > i) {
      std::swap(data[2 * i], data[2 * j]);
      std::swap(data[2 * i + 1], data[2 * j + 1]);
    }
    int bit = n >> 1;
    while (bit >= 1 && (j & bit)) {
      j ^= bit;
      bit >>= 1;
    }
    j |= bit;
  }
  // Butterfly stages; twiddle factors advance by a two-term recurrence fed
  // from the table, so no sin/cos is evaluated here.
  int stage = 0;
  for (int h = 1; h < n; h *= 2, ++stage) {
    const double a = table[2 * stage];
    const double b = table[2 * stage + 1];
    const double wpr = -2.0 * a * a;
    double wr = 1.0, wi = 0.0;
    for (int q = 0; q < h; ++q) {
      // i + h < n equals i < n for a power of two and keeps any other n in range.
      for (int i = q; i + h < n; i += 2 * h) {
        const int j = i + h;
        const double xr = data[2 * j], xi = data[2 * j + 1];
        const double tr = wr * xr - wi * xi;
        const double ti = wr * xi + wi * xr;
        data[2 * j] = data[2 * i] - tr;
        data[2 * j + 1] = data[2 * i + 1] - ti;
        data[2 * i] += tr;
        data[2 * i + 1] += ti;
      }
      const double wtemp = wr;
      wr = wr * wpr - wi * b + wr;
      wi = wi * wpr + wtemp * b + wi;
    }
  }
  if (flag == 1) {
    const double scale = 1.0 / n;
    for (int k = 0; k < 2 * n; ++k) data[k] *= scale;
  }
}
