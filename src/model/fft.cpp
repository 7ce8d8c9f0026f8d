#include "model/fft.h"

#include <cassert>
#include <cmath>

// x86-64 compilers that take a target attribute get a second, AVX2 build
// of the butterflies, chosen at run time; elsewhere only the baseline one.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MOLVANE_FFT_AVX2 1
#else
#define MOLVANE_FFT_AVX2 0
#endif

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

namespace {

// Number of table reals a transform of n points reads: two per stage.
int table_reals(int n) {
  int count = 0;
  for (int h = 1; h < n && count < 256; h *= 2) count += 2;
  return count;
}

// Every helper of the transform is inlined into each kernel entry below, so
// that the kernel compiled for AVX2 runs them with four-lane vectors.
#define MOLVANE_INLINE [[gnu::always_inline]]

// The butterflies below all compute, for points i and j = i + h of a stage
// and twiddle w:
//   t = w x_j,  x_j = x_i - t,  x_i = x_i + t
// with the products and sums in exactly this order, so that every value
// matches the plain transform's. The working array holds the points in
// chunks of four (four real parts, then four imaginary parts): the four
// lanes of a chunk go through the same operations side by side, which the
// compiler turns into vector instructions, and a point's real and
// imaginary parts share a cache line.
constexpr int lanes = 4;
constexpr int chunk = 2 * lanes;  // reals per chunk

// Reals of the working array before point k.
MOLVANE_INLINE inline int chunk_pos(int k) {
  const unsigned u = static_cast<unsigned>(k);
  return static_cast<int>(chunk * (u / lanes) + u % lanes);
}

// The h butterflies of one block of a stage (h a multiple of four): lower
// half a, upper half b, twiddles w, all in chunks; a and b do not overlap.
MOLVANE_INLINE inline void block_butterflies(int h, double* __restrict a, double* __restrict b, const double* __restrict w) {
  for (int o = 0; o < 2 * h; o += chunk) {
    for (int u = 0; u < lanes; ++u) {
      const int r = o + u, i = o + lanes + u;
      const double tr = w[r] * b[r] - w[i] * b[i];
      const double ti = w[r] * b[i] + w[i] * b[r];
      b[r] = a[r] - tr;
      b[i] = a[i] - ti;
      a[r] = a[r] + tr;
      a[i] = a[i] + ti;
    }
  }
}

// One stage of half-size h (h >= 4) over n points.
MOLVANE_INLINE inline void radix2_stage(int n, int h, double* x, const double* w) {
  for (int b = 0; b < n; b += 2 * h) block_butterflies(h, x + 2 * b, x + 2 * (b + h), w);
}

// Two stages at once on one block of 4h points, half-sizes h and 2h: the
// points q, q+h, q+2h, q+3h (quarters p0 to p3) go through both stages
// while they are in registers. The butterflies are those of the two single
// stages: w1 for the first, w2lo and w2hi (the second stage's twiddles q and
// q + h) for the second.
MOLVANE_INLINE inline void block_two_stages(int h, double* __restrict p0, double* __restrict p1, double* __restrict p2,
                      double* __restrict p3, const double* __restrict w1, const double* __restrict w2lo,
                      const double* __restrict w2hi) {
  for (int o = 0; o < 2 * h; o += chunk) {
    for (int u = 0; u < lanes; ++u) {
      const int r = o + u, i = o + lanes + u;
      double ar = p0[r], ai = p0[i], br = p1[r], bi = p1[i];
      double cr = p2[r], ci = p2[i], dr = p3[r], di = p3[i];
      // First stage: (a, b) and (c, d) with w1[q].
      {
        const double tr = w1[r] * br - w1[i] * bi;
        const double ti = w1[r] * bi + w1[i] * br;
        br = ar - tr;
        bi = ai - ti;
        ar = ar + tr;
        ai = ai + ti;
      }
      {
        const double tr = w1[r] * dr - w1[i] * di;
        const double ti = w1[r] * di + w1[i] * dr;
        dr = cr - tr;
        di = ci - ti;
        cr = cr + tr;
        ci = ci + ti;
      }
      // Second stage: (a, c) with w2[q], (b, d) with w2[q + h].
      {
        const double tr = w2lo[r] * cr - w2lo[i] * ci;
        const double ti = w2lo[r] * ci + w2lo[i] * cr;
        p2[r] = ar - tr;
        p2[i] = ai - ti;
        p0[r] = ar + tr;
        p0[i] = ai + ti;
      }
      {
        const double tr = w2hi[r] * dr - w2hi[i] * di;
        const double ti = w2hi[r] * di + w2hi[i] * dr;
        p3[r] = br - tr;
        p3[i] = bi - ti;
        p1[r] = br + tr;
        p1[i] = bi + ti;
      }
    }
  }
}

// Stages of half-sizes h and 2h (h >= 4, 4h <= n) in one pass.
MOLVANE_INLINE inline void radix2_two_stages(int n, int h, double* x, const double* w1, const double* w2) {
  for (int b = 0; b < n; b += 4 * h)
    block_two_stages(h, x + 2 * b, x + 2 * (b + h), x + 2 * (b + 2 * h), x + 2 * (b + 3 * h), w1, w2,
                     w2 + 2 * h);
}

// One plain butterfly of lanes i and j of a chunk c.
MOLVANE_INLINE inline void lane_butterfly(double* c, int i, int j, double wr, double wi) {
  const double tr = wr * c[j] - wi * c[lanes + j];
  const double ti = wr * c[lanes + j] + wi * c[j];
  c[j] = c[i] - tr;
  c[lanes + j] = c[lanes + i] - ti;
  c[i] = c[i] + tr;
  c[lanes + i] = c[lanes + i] + ti;
}

// The stages of half-size 1 and 2, which work inside each chunk (with
// n = 2 only the first one, on half a chunk).
MOLVANE_INLINE inline void first_stages(int n, double* x, const double* w12) {
  if (n == 2) {
    lane_butterfly(x, 0, 1, w12[0], w12[1]);
    return;
  }
  for (int o = 0; o < 2 * n; o += chunk) {
    double* c = x + o;
    lane_butterfly(c, 0, 1, w12[0], w12[1]);
    lane_butterfly(c, 2, 3, w12[0], w12[1]);
    lane_butterfly(c, 0, 2, w12[2], w12[3]);
    lane_butterfly(c, 1, 3, w12[4], w12[5]);
  }
}

}  // namespace

void FftPlan::build(const double* table, int n) {
  // Callers transform only validated power-of-two lengths.
  assert(n >= 1 && (n & (n - 1)) == 0);
  // Any other length is left untransformed rather than addressed out of
  // range.
  if (n < 1 || (n & (n - 1)) != 0) n = 0;
  n_ = n;
  if (kernel_ == FftKernel::best) kernel_ = best_fft_kernel();
  const int reals = table_reals(n);
  key_.assign(table, table + reals);
  const std::size_t un = static_cast<std::size_t>(n);
  rev_.assign(un, 0);
  // The bit-reversal order, by the same counter the in-place swaps use.
  for (int i = 0, j = 0; i < n; ++i) {
    rev_[static_cast<std::size_t>(i)] = j;
    int bit = n >> 1;
    while (bit >= 1 && (j & bit)) {
      j ^= bit;
      bit >>= 1;
    }
    j |= bit;
  }
  // Twiddles of each stage by the two-term recurrence fed from the table:
  // w_0 = 1, w_{q+1} = w_q + w_q (-2 sin^2(theta/2)) + i w_q sin(theta).
  tw_.assign(2 * un + chunk, 0.0);
  int stage = 0;
  for (int h = 1; h < n && 2 * stage + 1 < reals; h *= 2, ++stage) {
    const double a = table[2 * stage];
    const double b = table[2 * stage + 1];
    const double wpr = -2.0 * a * a;
    double wr = 1.0, wi = 0.0;
    for (int q = 0; q < h; ++q) {
      if (h < lanes) {
        w12_[2 * (h - 1 + q)] = wr;
        w12_[2 * (h - 1 + q) + 1] = wi;
      } else {
        tw_[static_cast<std::size_t>(2 * h + chunk_pos(q))] = wr;
        tw_[static_cast<std::size_t>(2 * h + chunk_pos(q) + lanes)] = wi;
      }
      const double wtemp = wr;
      wr = wr * wpr - wi * b + wr;
      wi = wi * wpr + wtemp * b + wi;
    }
  }
  work_.assign(2 * un + chunk, 0.0);
}

bool FftPlan::fits(const double* table, int n) const {
  if (n != n_) return false;
  for (std::size_t k = 0; k < key_.size(); ++k)
    if (table[k] != key_[k]) return false;
  return true;
}

FftPlan& plan_for(FftPlan& plan, const double* table, int n) {
  if (!plan.fits(table, n)) plan.build(table, n);
  return plan;
}

void four2(double* data, const double* table, int n, int flag) {
  if (n < 1) return;
  FftPlan plan(table, n);
  four2(data, plan, flag);
}

namespace {

// The whole planned transform of n points: gather in bit-reversed order
// into the working array x, the stages, scatter with the scaling.
MOLVANE_INLINE inline void planned_transform(double* data, int n, double* x, const int* rev,
                                             const double* tw, const double* w12, int flag) {
  for (int k = 0; k < n; ++k) {
    const int s = rev[k];
    x[chunk_pos(k)] = data[2 * s];
    x[chunk_pos(k) + lanes] = data[2 * s + 1];
  }
  int h = 1;
  if (n >= 2) {
    first_stages(n, x, w12);
    h = 4;
  }
  for (; h < n; h *= 2) {
    if (4 * h <= n) {
      radix2_two_stages(n, h, x, tw + 2 * h, tw + 4 * h);
      h *= 2;
    } else {
      radix2_stage(n, h, x, tw + 2 * h);
    }
  }
  const double scale = 1.0 / n;
  for (int k = 0; k < n; ++k) {
    const double re = x[chunk_pos(k)], im = x[chunk_pos(k) + lanes];
    data[2 * k] = flag == 1 ? re * scale : re;
    data[2 * k + 1] = flag == 1 ? im * scale : im;
  }
}

void transform_baseline(double* data, int n, double* x, const int* rev, const double* tw,
                        const double* w12, int flag) {
  planned_transform(data, n, x, rev, tw, w12, flag);
}

#if MOLVANE_FFT_AVX2
// The same code for AVX2 alone: no FMA, so no product is fused into a sum.
__attribute__((target("avx2"))) void transform_avx2(double* data, int n, double* x, const int* rev,
                                                    const double* tw, const double* w12, int flag) {
  planned_transform(data, n, x, rev, tw, w12, flag);
}
#endif

}  // namespace

FftKernel best_fft_kernel() {
#if MOLVANE_FFT_AVX2
  // The processor's features are read once per process; this also holds for
  // a plan made before the library's own start-up code ran.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return FftKernel::avx2;
#endif
  return FftKernel::baseline;
}

FftKernel FftPlan::kernel() const { return kernel_ == FftKernel::best ? best_fft_kernel() : kernel_; }

bool FftPlan::set_kernel(FftKernel k) {
  if (k == FftKernel::best) k = best_fft_kernel();
  if (k == FftKernel::avx2 && best_fft_kernel() != FftKernel::avx2) return false;
  kernel_ = k;
  return true;
}

void four2(double* data, FftPlan& plan, int flag) {
  const int n = plan.n_;
  if (n < 1) return;
  double* x = plan.work_.data();
  const int* rev = plan.rev_.data();
  const double* tw = plan.tw_.data();
#if MOLVANE_FFT_AVX2
  if (plan.kernel_ == FftKernel::avx2) {
    transform_avx2(data, n, x, rev, tw, plan.w12_, flag);
    return;
  }
#endif
  transform_baseline(data, n, x, rev, tw, plan.w12_, flag);
}
