// Derivatives of a line's spectrum from the transforms of t^m times its
// time signal (m = 0, 1, 2).
#include "model/jacobian.h"

#include <algorithm>

#include "core/fit_state.h"
#include "model/vector_lib.h"

namespace {

constexpr double pi = 3.14159265358979323846;

void zero(int n, double* re, double* im) {
  if (re) std::fill_n(re, n, 0.0);
  if (im) std::fill_n(im, n, 0.0);
}

// (out_re, out_im) = factor * (re, im) for a real factor.
void scaled(int n, double factor, const double* re, const double* im, double* out_re, double* out_im) {
  for (int k = 0; k < n; ++k) {
    out_re[k] = factor * re[k];
    out_im[k] = factor * im[k];
  }
}

// (out_re, out_im) = i * factor * (re, im).
void scaled_i(int n, double factor, const double* re, const double* im, double* out_re, double* out_im) {
  for (int k = 0; k < n; ++k) {
    out_re[k] = -factor * im[k];
    out_im[k] = factor * re[k];
  }
}

// Time signal to spectrum as the model transforms it: lines are rotated by
// N/2 (Calculate_Spectrum); a pattern's stored signal cancels the factor
// (-1)^k, so its spectrum is not rotated, and the rotation is undone.
void to_spectrum(const LineContext& c, bool pattern, double* re, double* im) {
  Calculate_Spectrum(c.N, re, im, c.table, c.work, c.plan);
  if (pattern) {
    int s = c.N / 2;
    Rotate_Vector(c.N, s, re);
    s = c.N / 2;
    Rotate_Vector(c.N, s, im);
  }
}

}  // namespace

void LineDerivativeScratch::ensure(int n) {
  const std::size_t m = n > 0 ? static_cast<std::size_t>(n) : 0;
  for (auto* v : {&u_re, &u_im, &t1_re, &t1_im, &t2_re, &t2_im})
    if (v->size() < m) v->assign(m, 0.0);
}

void line_derivatives(const LineContext& c, int line, int type, int pattern, const double* v5,
                      const bool want[5], double* const d_re[5], double* const d_im[5],
                      LineDerivativeScratch& s) {
  const int N = c.N;
  if (N < 1) return;
  const bool is_pattern = type == ltype::pattern;
  // Every wanted output is written below, or zeroed when the model does not
  // read its parameter; a line the model cannot compute gets zeros.
  if ((type != ltype::gauss && type != ltype::lorentz && type != ltype::voigt && !is_pattern) ||
      (is_pattern && !c.pat)) {
    for (int j = 0; j < 5; ++j)
      if (want[j]) zero(N, d_re[j], d_im[j]);
    return;
  }
  s.ensure(N);

  const double A = v5[off::area], f = v5[off::freq], p0 = v5[off::phase];
  const double G = type == ltype::lorentz ? 0.0 : v5[off::gwidth];
  const double L = type == ltype::gauss ? 0.0 : v5[off::lwidth];
  const bool uses_g = type != ltype::lorentz, uses_l = type != ltype::gauss;
  const bool need0 = want[off::area] || want[off::phase];
  const bool need1 = want[off::freq] || (want[off::lwidth] && uses_l);
  const bool need2 = want[off::gwidth] && uses_g;
  if (want[off::gwidth] && !uses_g) zero(N, d_re[off::gwidth], d_im[off::gwidth]);
  if (want[off::lwidth] && !uses_l) zero(N, d_re[off::lwidth], d_im[off::lwidth]);
  if (!need0 && !need1 && !need2) return;

  // The unit-area time signal with every product of the model (reference,
  // line-shape function, pattern), truncation and ignored points applied.
  double* ur = s.u_re.data();
  double* ui = s.u_im.data();
  Calculate_td_VoigtCurve(line, c, 1.0, f, G, p0, L, ur, ui);
  if (is_pattern) Complex_Pattern_Multiply(N, pattern, ur, ui, *c.pat);

  // t_k = (k + phi_1 / 360) / N in units of the acquisition time.
  const double delay = c.phi_1 / 360.0;
  if (need1 || need2) {
    for (int k = 0; k < N; ++k) {
      const double t = (k + delay) / N;
      s.t1_re[k] = t * ur[k];
      s.t1_im[k] = t * ui[k];
      s.t2_re[k] = t * s.t1_re[k];
      s.t2_im[k] = t * s.t1_im[k];
    }
  }
  if (need1) to_spectrum(c, is_pattern, s.t1_re.data(), s.t1_im.data());
  if (need2) to_spectrum(c, is_pattern, s.t2_re.data(), s.t2_im.data());
  if (need0) to_spectrum(c, is_pattern, ur, ui);
  // A pattern turns by the linear phase of a fitted phi_1's move, as in the model.
  if (is_pattern && c.pattern_turn != 0.0) {
    if (need1) pattern_phase_ramp(N, c.pattern_turn, s.t1_re.data(), s.t1_im.data());
    if (need2) pattern_phase_ramp(N, c.pattern_turn, s.t2_re.data(), s.t2_im.data());
    if (need0) pattern_phase_ramp(N, c.pattern_turn, ur, ui);
  }

  // The signal is A exp(-pi^2 G^2 t^2 - pi L t) exp(i (2 pi f F t + pi p0 / 180 + ...)).
  if (want[off::area]) scaled(N, 1.0, ur, ui, d_re[off::area], d_im[off::area]);
  if (want[off::phase]) scaled_i(N, A * pi / 180.0, ur, ui, d_re[off::phase], d_im[off::phase]);
  if (want[off::freq])
    scaled_i(N, 2.0 * pi * c.frscl * A, s.t1_re.data(), s.t1_im.data(), d_re[off::freq], d_im[off::freq]);
  if (want[off::lwidth] && uses_l)
    scaled(N, -pi * A, s.t1_re.data(), s.t1_im.data(), d_re[off::lwidth], d_im[off::lwidth]);
  if (need2)
    scaled(N, -2.0 * pi * pi * G * A, s.t2_re.data(), s.t2_im.data(), d_re[off::gwidth], d_im[off::gwidth]);
}
