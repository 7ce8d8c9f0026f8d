#include "model/phase1.h"

#include <algorithm>
#include <cmath>

#include "core/fit_state.h"
#include "model/fft.h"
#include "model/lineshape.h"

namespace {

constexpr double pi = 3.14159265358979323846;

void size_to(std::vector<double>& a, std::size_t n) {
  if (a.size() < n) a.assign(n, 0.0);
  std::fill_n(a.begin(), n, 0.0);
}

// (re, im) *= the derivative factor of t at every computed point, and add
// the product to (sre, sim).
void add_derivative(int N, int kmax, double phi_1, double f_eff, double G, double L,
                    const double* re, const double* im, double* sre, double* sim) {
  const double g2 = 2.0 * pi * pi * G * G;
  const double pl = pi * L;
  const double om = 2.0 * pi * f_eff;
  const double scale = 1.0 / (360.0 * N);
  const double delay = phi_1 / 360.0;
  for (int k = 0; k < kmax; ++k) {
    const double t = (k + delay) / N;
    const double a = (-g2 * t - pl) * scale, b = om * scale;  // factor a + i b
    sre[k] += a * re[k] - b * im[k];
    sim[k] += a * im[k] + b * re[k];
  }
}

// Spectrum of a time signal: halve point 0, forward transform scaled by
// 1/N, rotated by `shift`; into (re, im).
void to_spectrum(int N, const double* tre, const double* tim, int shift, const double* table,
                 FftPlan* plan, double* buf, double* re, double* im) {
  for (int k = 0; k < N; ++k) {
    buf[2 * k] = tre[k];
    buf[2 * k + 1] = tim[k];
  }
  buf[0] *= 0.5;
  buf[1] *= 0.5;
  if (plan && plan->fits(table, N))
    four2(buf, *plan, 1);
  else
    four2(buf, table, N, 1);
  for (int j = 0; j < N; ++j) {
    int src = j + shift;
    if (src >= N) src -= N;
    re[j] = buf[2 * src];
    im[j] = buf[2 * src + 1];
  }
}

}  // namespace

void phi1_column(FitState& st, const std::vector<double>& v, double* dre, double* dim,
                 Phi1Scratch& sc) {
  const int N = st.ap;
  if (N < 1) return;
  const std::size_t n = static_cast<std::size_t>(N);
  size_to(sc.re, n);
  size_to(sc.im, n);
  size_to(sc.lre, n);
  size_to(sc.lim, n);
  size_to(sc.pre, n);
  size_to(sc.pim, n);
  size_to(sc.sre, n);
  size_to(sc.sim, n);
  size_to(sc.buf, 2 * n);
  const LineContext c = line_context(st);
  const double pattern_delta = st.phi_1_moved;
  const int kmax = std::min(N, std::max(st.td_ap_trunc, 2));
  const int total = st.nLines + st.n_patterns;
  const int nl = std::min(total, static_cast<int>(v.size() / 5));
  bool any_pattern = false;
  for (int i = 1; i <= nl; ++i) {
    const std::size_t fi = static_cast<std::size_t>(par_index(i, 0));
    if (fi >= st.fixpar.size()) break;
    const int type = st.fixpar[fi].type;
    if (type < ltype::gauss || type > ltype::pattern) continue;
    const double* q = v.data() + par_index(i, 0);
    const double A = q[off::area], f = q[off::freq], p0 = q[off::phase];
    const double G = type == ltype::lorentz ? 0.0 : q[off::gwidth];
    const double L = type == ltype::gauss ? 0.0 : q[off::lwidth];
    // The time signal with every product the model applies; the derivative
    // factor commutes with all of them.
    Calculate_td_VoigtCurve(i, c, A, f, G, p0, L, sc.re.data(), sc.im.data());
    if (type == ltype::pattern) {
      Complex_Pattern_Multiply(N, i - st.nLines, sc.re.data(), sc.im.data(), st.pat);
      add_derivative(N, kmax, st.phi_1, f * st.frscl, G, L, sc.re.data(), sc.im.data(),
                     sc.pre.data(), sc.pim.data());
      for (int k = 0; k < kmax; ++k) {
        sc.sre[static_cast<std::size_t>(k)] += sc.re[static_cast<std::size_t>(k)];
        sc.sim[static_cast<std::size_t>(k)] += sc.im[static_cast<std::size_t>(k)];
      }
      any_pattern = true;
    } else {
      add_derivative(N, kmax, st.phi_1, f * st.frscl, G, L, sc.re.data(), sc.im.data(),
                     sc.lre.data(), sc.lim.data());
    }
  }
  // Lines: the transform with the rotation by N/2 that undoes their factor
  // (-1)^k; patterns carry it twice and are not rotated.
  to_spectrum(N, sc.lre.data(), sc.lim.data(), N / 2, c.table, c.plan, sc.buf.data(), dre, dim);
  if (!any_pattern) return;
  to_spectrum(N, sc.pre.data(), sc.pim.data(), 0, c.table, c.plan, sc.buf.data(), sc.re.data(),
              sc.im.data());
  to_spectrum(N, sc.sre.data(), sc.sim.data(), 0, c.table, c.plan, sc.buf.data(), sc.lre.data(),
              sc.lim.data());
  // d/dphi_1 of ramp(m) * Y(m): ramp * (dY + i 2 pi m / (360 N) * Y).
  const double w = 2.0 * pi / (360.0 * N);
  for (int m = 0; m < N; ++m) {
    const std::size_t u = static_cast<std::size_t>(m);
    sc.re[u] -= w * m * sc.lim[u];
    sc.im[u] += w * m * sc.lre[u];
  }
  pattern_phase_ramp(N, pattern_delta, sc.re.data(), sc.im.data());
  for (int m = 0; m < N; ++m) {
    dre[m] += sc.re[static_cast<std::size_t>(m)];
    dim[m] += sc.im[static_cast<std::size_t>(m)];
  }
}
