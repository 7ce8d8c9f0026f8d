#include "model/lineshape.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/console.h"
#include "core/fit_state.h"
#include "model/fft.h"
#include "model/vector_lib.h"

namespace {

constexpr double pi = 3.14159265358979323846;

// A transform buffer of 2n reals: the context's own, or `local` resized.
double* transform_buffer(const LineContext& c, std::vector<double>& local, int n,
                         const char* msg_a, const char* msg_b) {
  if (c.work) return c.work;
  try {
    local.assign(2 * static_cast<std::size_t>(n), 0.0);
  } catch (const std::bad_alloc&) {
    console_printf("%s", msg_a);
    console_printf("%s", msg_b);
    return nullptr;
  }
  return local.data();
}

// Forward transform (flag 1) of the interleaved buf of n points, with the
// plan when it was made for this length and table.
void transform(double* buf, const double* table, FftPlan* plan, int n) {
  if (plan && plan->fits(table, n))
    four2(buf, *plan, 1);
  else
    four2(buf, table, n, 1);
}

bool uses_lsf(const LineContext& c, int line) {
  return c.lsf_coefs != 0 && c.fit_lsf && line >= 0 && line < c.n_fit_lsf &&
         c.fit_lsf[line] == 1 && c.r_lsf && c.i_lsf;
}

// Constant phase of a line, radians.
double line_phase(const LineContext& c, double f, double p0) {
  const int N = c.N;
  return 2.0 * pi * (f * c.frscl + N / 2) * (c.phi_1 / 360.0) / N + pi * p0 / 180.0 -
         pi * c.phi_1 / 360.0;
}

// Number of time points that are computed: 0, 1 always, then up to T.
int computed_points(const LineContext& c) { return std::min(c.N, std::max(c.T, 2)); }

// The decay of time point k of a line with widths G and L: one
// exponential. The only place it is computed, kept or not.
inline double decay_at(int k, int N, double delay, double G, double L) {
  const double g2 = pi * pi * G * G;
  const double pl = pi * L;
  const double t = (k + delay) / N;
  return std::exp(-g2 * t * t - pl * t);
}

// The decay of the computed points of line `line` with widths G and L from
// the context's kept decays: the one made for the same values, or else the
// way that served longer ago, filled anew. Null without kept decays (or when
// its array cannot be had); the caller then computes each exponential.
const double* kept_decay(const LineContext& c, int line, double G, double L) {
  if (!c.decays || line < 0) return nullptr;
  Decays& d = *c.decays;
  const std::size_t at = 2 * static_cast<std::size_t>(line);
  if (at + 1 >= d.slot.size()) return nullptr;
  const int kmax = computed_points(c);
  const double delay = c.phi_1 / 360.0;
  auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  Decay* ways[2] = {&d.slot[at], &d.slot[at + 1]};
  for (Decay* e : ways) {
    if (e->valid && e->n == c.N && e->points == kmax && same(e->G, G) && same(e->L, L) &&
        same(e->delay, delay)) {
      e->used = ++d.clock;
      return e->values.data();
    }
  }
  Decay& e = ways[0]->used <= ways[1]->used ? *ways[0] : *ways[1];
  e.valid = false;
  if (e.values.size() < static_cast<std::size_t>(kmax)) {
    try {
      e.values.assign(static_cast<std::size_t>(c.N), 0.0);  // once per slot and length
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  for (int k = 0; k < kmax; ++k) e.values[static_cast<std::size_t>(k)] = decay_at(k, c.N, delay, G, L);
  e.G = G;
  e.L = L;
  e.delay = delay;
  e.n = c.N;
  e.points = kmax;
  e.valid = true;
  e.used = ++d.clock;
  return e.values.data();
}

// The Voigt time signal s_k times exp(i phase) of line `line`, handed point
// by point to put(k, re, im) for the computed points k < computed_points(c).
// One exponential per point (or its kept value); the rotation comes from
// the angle-addition recurrence.
template <class Put>
void voigt_points(const LineContext& c, int line, double A, double f, double G, double L,
                  double phase, Put&& put) {
  const int N = c.N;
  const int kmax = computed_points(c);
  const double w = 2.0 * pi * (f * c.frscl + N / 2) / N;
  const double cw = std::cos(w), sw = std::sin(w);
  const double delay = c.phi_1 / 360.0;
  const double* decay = kept_decay(c, line, G, L);
  double cr = std::cos(phase), ci = std::sin(phase);
  for (int k = 0; k < kmax; ++k) {
    const double e = A * (decay ? decay[k] : decay_at(k, N, delay, G, L));
    put(k, e * cr, e * ci);
    const double nr = cr * cw - ci * sw;
    ci = ci * cw + cr * sw;
    cr = nr;
  }
}

// The same into the interleaved buffer buf; points at and beyond the
// truncation point are 0.
void voigt_signal(const LineContext& c, int line, double A, double f, double G, double L,
                  double phase, double* buf) {
  voigt_points(c, line, A, f, G, L, phase, [buf](int k, double re, double im) {
    buf[2 * k] = re;
    buf[2 * k + 1] = im;
  });
  for (int k = 2 * computed_points(c); k < 2 * c.N; ++k) buf[k] = 0.0;
}

// (buf[2k] + i buf[2k+1]) *= (bre[k] + i bim[k]) for the computed points.
void multiply_interleaved(int n, double* buf, const double* bre, const double* bim) {
  for (int k = 0; k < n; ++k) {
    const double r = buf[2 * k], i = buf[2 * k + 1];
    buf[2 * k] = r * bre[k] - i * bim[k];
    buf[2 * k + 1] = r * bim[k] + i * bre[k];
  }
}

// Reference and line-shape products, then the leading points that are
// ignored.
void apply_products(const LineContext& c, int line, double* buf) {
  const int kmax = computed_points(c);
  if (c.ref_line == 1 && c.re_ref && c.im_ref) multiply_interleaved(kmax, buf, c.re_ref, c.im_ref);
  if (uses_lsf(c, line)) multiply_interleaved(kmax, buf, c.r_lsf, c.i_lsf);
}

void zero_ignored(const LineContext& c, double* buf) {
  const int I = std::clamp(c.ignore, 0, c.N);
  for (int k = 0; k < I; ++k) {
    buf[2 * k] = 0.0;
    buf[2 * k + 1] = 0.0;
  }
}

// out[j] = buf[(j + shift) mod n], deinterleaving.
void copy_out_rotated(int n, int shift, const double* buf, double* re, double* im) {
  for (int j = 0; j < n; ++j) {
    int src = j + shift;
    if (src >= n) src -= n;
    re[j] = buf[2 * src];
    im[j] = buf[2 * src + 1];
  }
}

}  // namespace

LineContext line_context(const FitState& st) {
  LineContext c;
  c.N = st.ap;
  c.T = st.td_ap_trunc;
  c.ref_line = st.ref_line;
  c.fit_lsf = st.fit_lsf.data();
  c.n_fit_lsf = static_cast<int>(st.fit_lsf.size());
  c.lsf_coefs = st.lsf_coefs;
  c.phi_1 = st.phi_1;
  c.pattern_turn = st.phi_1_moved;
  c.frscl = st.frscl;
  c.ignore = st.ignore;
  const std::size_t n = st.ap > 0 ? static_cast<std::size_t>(st.ap) : 0;
  if (st.re_ref.size() >= n && st.im_ref.size() >= n) {
    c.re_ref = st.re_ref.data();
    c.im_ref = st.im_ref.data();
  }
  if (st.r_lsf.size() >= n && st.i_lsf.size() >= n) {
    c.r_lsf = st.r_lsf.data();
    c.i_lsf = st.i_lsf.data();
  }
  c.table = st.lookup.data();
  c.pat = &st.pat;
  return c;
}

LineContext line_context(FitState& st) {
  LineContext c = line_context(static_cast<const FitState&>(st));
  const std::size_t need = 2 * static_cast<std::size_t>(st.ap > 0 ? st.ap : 0);
  if (st.mws.fft_buf.size() < need) st.mws.fft_buf.assign(need, 0.0);
  c.work = st.mws.fft_buf.data();
  if (st.ap >= 1) c.plan = &plan_for(st.mws.fft_plan, st.lookup.data(), st.ap);
  Decays& d = st.mws.decays;
  if (d.slot.size() != 2 * static_cast<std::size_t>(line_slots)) d.slot.assign(2 * static_cast<std::size_t>(line_slots), Decay{});
  c.decays = st.mws.reuse ? &d : nullptr;
  return c;
}

void Calculate_td_VoigtCurve(int line, const LineContext& c, double A, double f, double G,
                             double p0, double L, double* out_re, double* out_im) {
  const int N = c.N;
  if (N < 1) return;
  const int kmax = computed_points(c);
  voigt_points(c, line, A, f, G, L, line_phase(c, f, p0), [out_re, out_im](int k, double re, double im) {
    out_re[k] = re;
    out_im[k] = im;
  });
  for (int k = kmax; k < N; ++k) {
    out_re[k] = 0.0;
    out_im[k] = 0.0;
  }
  if (c.ref_line == 1 && c.re_ref && c.im_ref) Complex_Multiply(kmax, out_re, out_im, c.re_ref, c.im_ref);
  if (uses_lsf(c, line)) Complex_Multiply(kmax, out_re, out_im, c.r_lsf, c.i_lsf);
  const int I = std::clamp(c.ignore, 0, N);
  for (int k = 0; k < I; ++k) {
    out_re[k] = 0.0;
    out_im[k] = 0.0;
  }
}

void Calculate_ifft_VoigtCurve(int line, const LineContext& c, double A, double f, double G,
                               double p0, double L, double* out_re, double* out_im) {
  const int N = c.N;
  if (N < 1) return;
  std::vector<double> local;
  double* buf = transform_buffer(c, local, N, " Memory requested to store signal[] in",
                                 " Calculate_ifft_VoigtCurve() is not available\n");
  if (!buf) return;
  // The constant phase factor commutes with every step below, so it is
  // carried by the recurrence instead of a pass over the spectrum.
  voigt_signal(c, line, A, f, G, L, line_phase(c, f, p0), buf);
  apply_products(c, line, buf);
  buf[0] *= 0.5;
  buf[1] *= 0.5;
  zero_ignored(c, buf);
  transform(buf, c.table, c.plan, N);
  copy_out_rotated(N, N / 2, buf, out_re, out_im);
}

void Calculate_Spectrum(int n, double* re, double* im, const double* table, double* work,
                        FftPlan* plan) {
  if (n < 1) return;
  std::vector<double> local;
  double* buf = work;
  if (!buf) {
    try {
      local.assign(2 * static_cast<std::size_t>(n), 0.0);
    } catch (const std::bad_alloc&) {
      console_printf(" Memory requested to store signal[] in Calculate_Spectrum() not available");
      return;
    }
    buf = local.data();
  }
  for (int k = 0; k < n; ++k) {
    buf[2 * k] = re[k];
    buf[2 * k + 1] = im[k];
  }
  buf[0] *= 0.5;
  buf[1] *= 0.5;
  transform(buf, table, plan, n);
  copy_out_rotated(n, n / 2, buf, re, im);
}

void Complex_Pattern_Multiply(int n, int p, double* re, double* im,
                              const std::vector<std::vector<double>>& pat) {
  if (n < 1) return;
  const bool have = p >= 1 && static_cast<std::size_t>(p) < pat.size() &&
                    pat[static_cast<std::size_t>(p)].size() >= static_cast<std::size_t>(pattern_slot_reals);
  const int m = have ? std::min(n, pattern_points) : 0;
  if (m > 0) {
    const double* pr = pat[static_cast<std::size_t>(p)].data();
    Complex_Multiply(m, re, im, pr, pr + pattern_points);
  }
  // A pattern has no points beyond its slot.
  for (int k = m; k < n; ++k) {
    re[k] = 0.0;
    im[k] = 0.0;
  }
}

void Calculate_FD_Pattern(int p, int nLines, const LineContext& c, double A, double f, double G,
                          double p0, double L, double* out_re, double* out_im) {
  const int N = c.N;
  if (N < 1) return;
  std::vector<double> local;
  double* buf = transform_buffer(c, local, N, " Memory requested to store signal[] in",
                                 " Calculate_ifft_VoigtCurve() is not available\n");
  if (!buf) return;
  voigt_signal(c, nLines + p, A, f, G, L, line_phase(c, f, p0), buf);
  const int kmax = computed_points(c);
  const std::vector<std::vector<double>>* pat = c.pat;
  const bool have = pat && p >= 1 && static_cast<std::size_t>(p) < pat->size() &&
                    (*pat)[static_cast<std::size_t>(p)].size() >=
                        static_cast<std::size_t>(pattern_slot_reals);
  const int m = have ? std::min(kmax, pattern_points) : 0;
  if (m > 0) {
    const double* pr = (*pat)[static_cast<std::size_t>(p)].data();
    multiply_interleaved(m, buf, pr, pr + pattern_points);
  }
  for (int k = m; k < kmax; ++k) {
    buf[2 * k] = 0.0;
    buf[2 * k + 1] = 0.0;
  }
  apply_products(c, nLines + p, buf);
  buf[0] *= 0.5;
  buf[1] *= 0.5;
  zero_ignored(c, buf);
  // The stored pattern carries the factor (-1)^k, which cancels that of the
  // Voigt signal: no rotation.
  transform(buf, c.table, c.plan, N);
  copy_out_rotated(N, 0, buf, out_re, out_im);
  pattern_phase_ramp(N, c.pattern_turn, out_re, out_im);
}

void pattern_phase_ramp(int n, double delta_deg, double* re, double* im) {
  if (n < 1 || delta_deg == 0.0) return;
  const double w = 2.0 * pi * delta_deg / (360.0 * n);
  // The angle-addition recurrence, restarted from cos and sin every 64
  // points so that its rounding cannot grow.
  const double cw = std::cos(w), sw = std::sin(w);
  double c = 1.0, s = 0.0;
  for (int m = 0; m < n; ++m) {
    if (m % 64 == 0) {
      c = std::cos(w * m);
      s = std::sin(w * m);
    }
    const double r = re[m], i = im[m];
    re[m] = r * c - i * s;
    im[m] = r * s + i * c;
    const double nc = c * cw - s * sw;
    s = s * cw + c * sw;
    c = nc;
  }
}

void ParArrayToLineShapeFunction(int lsf_coefs, int N, int npar, double* par, double* r_lsf,
                                 double* i_lsf, const double* table, double* work,
                                 FftPlan* plan) {
  if (N < 1 || lsf_coefs <= 0) return;
  std::vector<double> local;
  double* buf = work;
  if (!buf) {
    try {
      local.assign(2 * static_cast<std::size_t>(N), 0.0);
    } catch (const std::bad_alloc&) {
      console_printf(" Memory requested to store c_lsf[] ");
      console_printf("in ParArrayToLineShapeFunction() is not available \n");
      return;
    }
    buf = local.data();
  }
  for (int k = 0; k < 2 * N; ++k) buf[k] = 0.0;
  const int M = lsf_coefs;
  // Coefficient m has index j = m - M/2; index j sits at N/2 + j before the
  // rotation by N/2, that is at j mod N after it. Coefficients that would
  // fall outside the N/2-centred array are left out.
  for (int m = 0; m < M; ++m) {
    const int j = m - M / 2;
    const int centred = N / 2 + j;
    if (centred < 0 || centred >= N) continue;
    int pos = centred + N / 2;
    if (pos >= N) pos -= N;
    buf[2 * pos] = par[npar + 2 * m];
    buf[2 * pos + 1] = par[npar + 2 * m + 1];
  }
  transform(buf, table, plan, N);
  const double r = std::sqrt(buf[0] * buf[0] + buf[1] * buf[1]);
  if (r == 0.0) {
    // A function that vanishes at its first point cannot be normalised;
    // it is used as it stands.
    for (int k = 0; k < N; ++k) {
      r_lsf[k] = buf[2 * k];
      i_lsf[k] = buf[2 * k + 1];
    }
    return;
  }
  const double ur = buf[0] / r, ui = -buf[1] / r;  // conjugate of h[0] / r
  for (int k = 0; k < N; ++k) {
    const double hr = buf[2 * k] / r, hi = buf[2 * k + 1] / r;
    r_lsf[k] = hr * ur - hi * ui;
    i_lsf[k] = hr * ui + hi * ur;
  }
  r_lsf[0] = 1.0;
  i_lsf[0] = 0.0;
  const double scale = 1.0 / (r * N);
  for (int m = 0; m < M; ++m) {
    const double cr = par[npar + 2 * m] * scale, ci = par[npar + 2 * m + 1] * scale;
    par[npar + 2 * m] = cr * ur - ci * ui;
    par[npar + 2 * m + 1] = cr * ui + ci * ur;
  }
}

void ParArrayToLineShapeFunction(FitState& st) {
  const std::size_t n = st.ap > 0 ? static_cast<std::size_t>(st.ap) : 0;
  if (st.r_lsf.size() < n || st.i_lsf.size() < n) return;
  if (st.par.size() < static_cast<std::size_t>(st.npar) + 2 * static_cast<std::size_t>(std::max(st.lsf_coefs, 0)))
    return;
  LineContext c = line_context(st);
  ParArrayToLineShapeFunction(st.lsf_coefs, st.ap, st.npar, st.par.data(), st.r_lsf.data(),
                              st.i_lsf.data(), st.lookup.data(), c.work, c.plan);
}
