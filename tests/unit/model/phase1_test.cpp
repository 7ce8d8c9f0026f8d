/*
 * Checks the column phi1_column computes for a change of first-order phase against central
 * differences of the whole model, and the ramp that turns patterns against lines computed at a
 * raised phase. make_state builds a FitState for one case, vector_for makes a parameter vector
 * that fits it, and model_at sums the spectra of all lines and patterns at a chosen phase. The
 * helpers share one layout: numbers start at 1, lines come before patterns, and each has five
 * parameters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/fit_state.h"
#include "model/fft.h"
#include "model/lineshape.h"
#include "model/objective.h"
#include "model/phase1.h"
#include "model_test_util.h"

using namespace modeltest;

namespace {

// The cases are brace-initialised by position, so the order of the fields matters, and a field
// left out keeps the default that turns its feature off.
struct Phi1Case {
  std::string name;
  std::vector<int> types;  // line types; 4 entries become patterns
  int ref_line = 0;
  int lsf = 0;
  int trunc = 0;  // 0: no truncation
  int ignore = 0;
  // Phase by which the patterns stand away from the one they were built at; 0 leaves them
  // unturned.
  double pattern_delta = 0;
};

constexpr int n = 64;

FitState make_state(const Phi1Case& c) {
  FitState st;
  st.ap = n;
  // The conditional yields the counter itself, so += raises the right one. Types {voigt, pattern,
  // lorentz} give nLines 2, n_patterns 1 and npar 15.
  for (int t : c.types) (t == ltype::pattern ? st.n_patterns : st.nLines) += 1;
  st.npar = 5 * (st.nLines + st.n_patterns);
  st.lsf_coefs = c.lsf ? 3 : 0;
  st.td_ap_trunc = c.trunc ? c.trunc : n;
  st.ignore = c.ignore;
  st.ref_line = c.ref_line;
  st.phi_1 = 36.0;
  // The counts and sizes must be set before the two allocations, which get nothing but the state,
  // and the arrays are filled only afterwards.
  allocate_parameter_arrays(st);
  allocate_memory(st);
  create_lookup(st.lookup.data(), n, 1);
  // Lines first, then patterns, as the parameter layout has them.
  int i = 0;
  // Two passes over the types put patterns last whatever their place in the case: {voigt, pattern,
  // lorentz} becomes 1 voigt, 2 lorentz, 3 pattern.
  for (int pass = 0; pass < 2; ++pass)
    for (int t : c.types)
      if ((t == ltype::pattern) == (pass == 1)) {
        ++i;
        for (int j = 0; j < 5; ++j) st.fixpar[static_cast<std::size_t>(par_index(i, j))].type = t;
      }
  for (int p = 1; p <= st.n_patterns; ++p) {
    // A pattern of three damped lines, with the factor (-1)^k.
    for (int k = 0; k < n; ++k) {
      const double t = static_cast<double>(k) / n;
      std::complex<double> s = 0.0;
      // The frequencies depend on p so that two patterns differ: 10, 23.5 and 39 for the first,
      // 11, 23.5 and 38 for the second.
      const double fr[3] = {9.0 + p, 23.5, 40.0 - p};
      for (double f : fr) s += std::exp(std::complex<double>(-3.0 * t, 2.0 * pi * f * t + 0.3 * p));
      s *= (k % 2 ? -1.0 : 1.0);
      // The real part starts at 0 and the imaginary part at pattern_points, not at n, so the
      // offset stays the same for shorter signals.
      st.pat[static_cast<std::size_t>(p)][static_cast<std::size_t>(k)] = s.real();
      st.pat[static_cast<std::size_t>(p)][static_cast<std::size_t>(pattern_points + k)] = s.imag();
    }
  }
  if (c.ref_line) to_split(random_signal(n, 11), st.re_ref, st.im_ref);
  if (c.lsf) {
    to_split(random_signal(n, 12), st.r_lsf, st.i_lsf);
    for (int l = 1; l <= st.nLines + st.n_patterns; ++l) st.fit_lsf[static_cast<std::size_t>(l)] = 1;
  }
  return st;
}

std::vector<double> vector_for(const FitState& st) {
  std::vector<double> v(static_cast<std::size_t>(st.npar), 0.0);
  for (int i = 1; i <= st.nLines + st.n_patterns; ++i) {
    const bool pat = i > st.nLines;
    const double vals[5] = {1.0 + 0.2 * i, pat ? 0.7 * i - 1.0 : 8.0 + 9.3 * i, pat ? 0.8 : 1.1 + 0.2 * i,
                            20.0 * i, pat ? 0.5 : 1.5 + 0.3 * i};
    for (int j = 0; j < 5; ++j) v[static_cast<std::size_t>(par_index(i, j))] = vals[j];
  }
  return v;
}

// The model as the program computes it at first-order phase p1, with the
// patterns turned by the linear phase of p1 - p1_built.
cvec model_at(FitState st, const std::vector<double>& v, double p1, double p1_built) {
  // The state came in by value, so the caller's phase stays as it was. Both fields must move
  // together, or the difference quotient would miss the turn of the patterns.
  st.phi_1 = p1;
  st.phi_1_moved = p1 - p1_built;
  cvec sum(static_cast<std::size_t>(n));
  std::vector<double> re(static_cast<std::size_t>(n)), im(static_cast<std::size_t>(n));
  for (int i = 1; i <= st.nLines + st.n_patterns; ++i) {
    line_spectrum(st, v, i, re.data(), im.data());
    for (int k = 0; k < n; ++k)
      sum[static_cast<std::size_t>(k)] += std::complex<double>(re[static_cast<std::size_t>(k)], im[static_cast<std::size_t>(k)]);
  }
  return sum;
}

}  // namespace

TEST(Phase1, ColumnMatchesCentralDifferencesOfTheModel) {
  const std::vector<Phi1Case> cases = {
      {"gaussian", {ltype::gauss}},
      {"lorentzian", {ltype::lorentz}},
      {"voigt", {ltype::voigt}},
      {"mixed lines", {ltype::gauss, ltype::lorentz, ltype::voigt}},
      {"reference line shape", {ltype::voigt, ltype::lorentz}, 1},
      {"line-shape function", {ltype::voigt, ltype::gauss}, 0, 1},
      {"truncated", {ltype::voigt, ltype::lorentz}, 0, 0, 20},
      {"ignored points", {ltype::voigt, ltype::lorentz}, 0, 0, 0, 3},
      {"pattern at its own phase", {ltype::pattern}},
      {"pattern turned", {ltype::pattern, ltype::pattern}, 0, 0, 0, 0, 25.0},
      {"lines and a turned pattern, every product", {ltype::voigt, ltype::pattern, ltype::lorentz}, 1, 1, 40, 2, -60.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FitState st = make_state(c);
    st.phi_1_moved = c.pattern_delta;
    const std::vector<double> v = vector_for(st);
    // With a delta of 25 the patterns count as built at 36 - 25 = 11. That value is held fixed
    // while the phase steps by h to either side.
    const double p1 = st.phi_1, built = p1 - c.pattern_delta, h = 1e-3;
    const cvec up = model_at(st, v, p1 + h, built), down = model_at(st, v, p1 - h, built);
    cvec numeric(up.size());
    // The central difference has an error of order h squared, which leaves room for the relative
    // bound of 1e-7 below.
    for (std::size_t k = 0; k < up.size(); ++k) numeric[k] = (up[k] - down[k]) / (2.0 * h);
    std::vector<double> dre(n), dim(n);
    Phi1Scratch scratch;
    phi1_column(st, v, dre.data(), dim.data(), scratch);
    const cvec analytic = from_split(dre, dim);
    // The next bound is relative to this maximum, so it says something only if the model clearly
    // depends on the phase.
    ASSERT_GT(max_abs(numeric), 1e-6);
    EXPECT_LT(max_abs_diff(analytic, numeric), 1e-7 * max_abs(numeric));
    // A second call with the same scratch gives the same column.
    std::vector<double> again_re(n), again_im(n);
    phi1_column(st, v, again_re.data(), again_im.data(), scratch);
    EXPECT_EQ(again_re, dre);
    EXPECT_EQ(again_im, dim);
  }
}

TEST(Phase1, RampTurnsPatternContentAsTheLinesOwnDelayDoes) {
  // Undamped model lines at whole frequencies: at each line's point the
  // ramp by delta equals the line computed with phi_1 raised by delta.
  FitState st = make_state({"one", {ltype::voigt}});
  const LineContext c0 = line_context(st);
  const double delta = 48.0;
  const double freqs[3] = {5.0, 20.0, 51.0};
  std::vector<double> re(n), im(n), re2(n), im2(n);
  for (double f : freqs) {
    SCOPED_TRACE(f);
    // A fresh copy for each frequency keeps the raised phi_1 of one round from adding up in the
    // next.
    LineContext c = c0;
    Calculate_ifft_VoigtCurve(1, c, 1.0, f, 0.0, 10.0, 0.0, re.data(), im.data());
    pattern_phase_ramp(n, delta, re.data(), im.data());
    c.phi_1 += delta;
    Calculate_ifft_VoigtCurve(1, c, 1.0, f, 0.0, 10.0, 0.0, re2.data(), im2.data());
    // The frequencies are whole numbers, so the cast is exact and gives the point where the line
    // sits; other points are not compared.
    const auto m = static_cast<std::size_t>(f);
    EXPECT_NEAR(re[m], re2[m], 1e-12);
    EXPECT_NEAR(im[m], im2[m], 1e-12);
  }
  // Zero delta leaves the spectrum's bits alone.
  std::vector<double> a = re, b = im;
  pattern_phase_ramp(n, 0.0, a.data(), b.data());
  EXPECT_EQ(a, re);
  EXPECT_EQ(b, im);
}
