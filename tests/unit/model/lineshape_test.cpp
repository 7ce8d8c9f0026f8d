/*
 * Checks the line-shape routines against references worked out separately: a closed geometric
 * series, a time signal written from its definition and the direct transform of the test helpers.
 * A Ctx owns the buffers and the LineContext that points into them; a test changes fields of that
 * context and then asks spectrum() or time_signal() for a single line. Several tests check both
 * routines side by side, so a cut or a factor applied in one path has to show up in the other. The
 * last tests cover the line-shape coefficients kept behind the parameters, and the stored
 * patterns.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "core/fit_state.h"
#include "model/fft.h"
#include "model/lineshape.h"
#include "model_test_util.h"

using namespace modeltest;

namespace {

// Allowed absolute error for values that went through a transform; comparisons made directly on
// the time signal use a tighter 1e-13.
constexpr double tol_line = 1e-11;

// The run-wide inputs of a line without reference or line-shape function.
struct Ctx {
  int n;
  std::array<double, 256> table{};
  // Indexed by the 1-based line number. It starts as all zeros, so no line uses the line-shape
  // function until a test sets its entry.
  std::array<int, 50> fit_lsf{};
  std::vector<double> re_ref, im_ref, r_lsf, i_lsf, work;
  // Holds raw pointers into the arrays and vectors of this same object. A copied Ctx would still
  // point at the buffers of the first one, so it has to stay where it was built.
  LineContext c;
  explicit Ctx(int n_) : n(n_), re_ref(n_), im_ref(n_), r_lsf(n_), i_lsf(n_), work(2 * n_) {
    create_lookup(table.data(), n, 1);
    c.N = n;
    // T equal to N cuts nothing off the end of the time signal.
    c.T = n;
    c.table = table.data();
    c.fit_lsf = fit_lsf.data();
    c.n_fit_lsf = 50;
    c.re_ref = re_ref.data();
    c.im_ref = im_ref.data();
    c.r_lsf = r_lsf.data();
    c.i_lsf = i_lsf.data();
  }
};

// The line's time signal written from its definition: A exp(-pi^2 G^2 t^2
// - pi L t) exp(i (2 pi f t + pi k + pi p0 / 180)), t = (k + p1/360) / n.
cvec voigt_time(int n, double A, double f, double G, double p0, double L, double p1) {
  cvec s(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    // A first-order phase of 360 degrees moves the time axis by one point; p1 = 90 with n = 128
    // gives t = (k + 0.25) / 128.
    const double t = (k + p1 / 360.0) / n;
    // The pi k term is a factor (-1)^k, which shifts the spectrum by n/2 bins. The rotation by n/2
    // in model_spectrum_of takes this back, so a line of frequency f peaks at index f.
    s[static_cast<std::size_t>(k)] = A * std::exp(-pi * pi * G * G * t * t - pi * L * t) *
                                     std::polar(1.0, 2 * pi * f * t + pi * k + pi * p0 / 180.0);
  }
  return s;
}

// Uses whatever the test has set in x.c. The line number selects the fit_lsf entry, so the default
// of 1 looks at fit_lsf[1].
cvec spectrum(Ctx& x, double A, double f, double G, double p0, double L, int line = 1) {
  std::vector<double> re(static_cast<std::size_t>(x.n)), im(static_cast<std::size_t>(x.n));
  Calculate_ifft_VoigtCurve(line, x.c, A, f, G, p0, L, re.data(), im.data());
  return from_split(re, im);
}

// Stops before the transform: the first point still has its full height, and halving it is left to
// Calculate_Spectrum.
cvec time_signal(Ctx& x, double A, double f, double G, double p0, double L, int line = 1) {
  std::vector<double> re(static_cast<std::size_t>(x.n)), im(static_cast<std::size_t>(x.n));
  Calculate_td_VoigtCurve(line, x.c, A, f, G, p0, L, re.data(), im.data());
  return from_split(re, im);
}

// Full width at half height of the real part around its peak at index m,
// by linear interpolation between points.
double fwhm(const cvec& s, int m) {
  // Both walks go outward until the next point is at or below half height and have no bound of
  // their own, so the peak must fall that far on each side before the ends of s.
  const double half = s[static_cast<std::size_t>(m)].real() / 2;
  auto at = [&](int k) { return s[static_cast<std::size_t>(k)].real(); };
  int r = m;
  while (at(r + 1) > half) ++r;
  int l = m;
  while (at(l - 1) > half) --l;
  // With 0.6 at r, 0.4 at r + 1 and half = 0.5, the crossing lies at r + 0.5.
  const double right = r + (at(r) - half) / (at(r) - at(r + 1));
  const double left = l - (at(l) - half) / (at(l) - at(l - 1));
  return right - left;
}

// The strict comparison keeps the first of equal maxima. Looking at the real part alone finds the
// line position only when the line is in absorption phase.
int peak_index(const cvec& s) {
  int best = 0;
  for (std::size_t k = 1; k < s.size(); ++k)
    if (s[k].real() > s[static_cast<std::size_t>(best)].real()) best = static_cast<int>(k);
  return best;
}

}  // namespace

TEST(ModelLineShape, LorentzianMatchesClosedFormGeometricSeries) {
  const int n = 256;
  Ctx x(n);
  const double A = 1.0, f = 100.0, L = 2.0;
  const cvec s = spectrum(x, A, f, 0.0, 0.0, L);
  // The halved-first-point transform of z^k is ((1 - q^n)/(1 - q) - 1/2)/n
  // with q = z exp(-2 pi i m / n).
  for (int m = 0; m < n; ++m) {
    // The decay keeps |q| below 1, so 1 - q is not zero even on the peak. At m = 100, q is about
    // 0.9758 and q^n is exp(-2 pi) = 0.0019, which gives a value near 0.159.
    const std::complex<double> q = std::exp(-pi * L / n) * std::polar(1.0, 2 * pi * (f - m) / n);
    const std::complex<double> want = A * ((1.0 - std::pow(q, n)) / (1.0 - q) - 0.5) / double(n);
    EXPECT_LT(std::abs(s[static_cast<std::size_t>(m)] - want), tol_line) << m;
  }
  EXPECT_EQ(peak_index(s), 100);
  // L is a full width in spectrum points, so 2 is expected; the wide tolerance leaves room for the
  // straight-line interpolation between points.
  EXPECT_NEAR(fwhm(s, 100), 2.0, 0.02);
  // The time-signal path and one transform give the same spectrum.
  std::vector<double> re, im;
  to_split(time_signal(x, A, f, 0.0, 0.0, L), re, im);
  // Works in place. The match below needs it to halve the first point, scale by 1/n and rotate by
  // n/2, as the spectrum routine does.
  Calculate_Spectrum(n, re.data(), im.data(), x.table.data());
  EXPECT_LT(max_abs_diff(from_split(re, im), s), tol_line);
}

TEST(ModelLineShape, GaussianAndVoigtMatchDirectTransformOfTheirDefinition) {
  const int n = 128;
  Ctx x(n);
  struct Case { double A, f, G, p0, L, p1; };
  // In turn: a pure Gaussian, a Voigt line between two points with a phase, a line at negative
  // frequency whose time axis starts one point late, and a pure Lorentzian delayed by a quarter
  // point.
  for (Case c : {Case{1.0, 40.0, 3.0, 0.0, 0.0, 0.0}, Case{2.0, 70.5, 2.0, 30.0, 1.5, 0.0},
                 Case{0.5, -10.0, 1.0, -45.0, 3.0, 360.0}, Case{1.0, 20.0, 0.0, 10.0, 4.0, 90.0}}) {
    SCOPED_TRACE(testing::Message() << c.f << " " << c.G << " " << c.L << " " << c.p1);
    x.c.phi_1 = c.p1;
    const cvec want = model_spectrum_of(voigt_time(n, c.A, c.f, c.G, c.p0, c.L, c.p1), n / 2);
    EXPECT_LT(max_abs_diff(spectrum(x, c.A, c.f, c.G, c.p0, c.L), want), tol_line);
    std::vector<double> re, im;
    to_split(time_signal(x, c.A, c.f, c.G, c.p0, c.L), re, im);
    Calculate_Spectrum(n, re.data(), im.data(), x.table.data());
    EXPECT_LT(max_abs_diff(from_split(re, im), want), tol_line);
  }
}

TEST(ModelLineShape, GaussianHasClosedFormWidthAndPeak) {
  const int n = 256;
  Ctx x(n);
  const double G = 4.0;
  // The decay exponent reaches about pi^2 * 16 = 158 at the end of the signal, so it has died out
  // long before and no cutoff ripple disturbs the width.
  const cvec s = spectrum(x, 1.0, 128.0, G, 0.0, 0.0);
  EXPECT_EQ(peak_index(s), 128);
  // Setting exp(-(nu/G)^2) to 1/2 gives nu = G sqrt(ln 2), so the full width is 2 * 0.8326 * 4 =
  // 6.66 points.
  EXPECT_NEAR(fwhm(s, 128), 2.0 * std::sqrt(std::log(2.0)) * G, 0.05);
  // exp(-(nu/G)^2) shape: point 4 away is 1/e of the peak.
  EXPECT_NEAR(s[132].real() / s[128].real(), std::exp(-1.0), 1e-3);
}

TEST(ModelLineShape, PhaseNinetyTurnsAbsorptionIntoDispersion) {
  Ctx x(128);
  const cvec s0 = spectrum(x, 1.0, 50.0, 1.0, 0.0, 2.0);
  // A phase of 90 degrees is a factor i on the whole time signal. The transform is linear, so
  // every complex point must turn by i, and the new real part is minus the old imaginary part.
  const cvec s90 = spectrum(x, 1.0, 50.0, 1.0, 90.0, 2.0);
  for (std::size_t k = 0; k < s0.size(); ++k)
    EXPECT_LT(std::abs(s90[k] - std::complex<double>(0, 1) * s0[k]), tol_line);
}

TEST(ModelLineShape, FirstOrderPhaseOfOneTurnDelaysTheTimeAxis) {
  const int n = 64;
  Ctx x(n);
  x.c.phi_1 = 360.0;
  // The delay also turns the oscillation, so only magnitudes are compared. At k = 0 the value is
  // exp(-3 pi / 64) = 0.863 and not the full amplitude 1.
  const cvec s = time_signal(x, 1.0, 12.0, 0.0, 0.0, 3.0);
  // Envelope at t = (k + 1)/n.
  for (int k = 0; k < n; ++k)
    EXPECT_NEAR(std::abs(s[static_cast<std::size_t>(k)]), std::exp(-pi * 3.0 * (k + 1.0) / n), 1e-13);
}

TEST(ModelLineShape, NegativeFrequencyPeaksFromTheTopEnd) {
  Ctx x(128);
  // Spectrum indices wrap around, so -10 lands on -10 + 128 = 118.
  EXPECT_EQ(peak_index(spectrum(x, 1.0, -10.0, 0.0, 0.0, 2.0)), 118);
}

TEST(ModelLineShape, TruncationAndIgnoredPointsZeroTheTimeSignal) {
  const int n = 64;
  struct Case { int T, I; };
  // T does not cut the first two points, so T = 0 and T = 1 both leave k = 0 and 1. The ignore
  // count overrides this: I = 3 removes them too. T = 20 with I = 5 keeps k = 5 to 19, and I = 100
  // is beyond n and clears the whole signal.
  for (Case c : {Case{1, 0}, Case{0, 0}, Case{10, 0}, Case{64, 3}, Case{20, 5}, Case{64, 100}}) {
    SCOPED_TRACE(testing::Message() << "T " << c.T << " I " << c.I);
    Ctx x(n);
    x.c.T = c.T;
    x.c.ignore = c.I;
    const cvec s = time_signal(x, 1.0, 5.0, 1.0, 20.0, 1.0);
    const cvec full = voigt_time(n, 1.0, 5.0, 1.0, 20.0, 1.0, 0.0);
    for (int k = 0; k < n; ++k) {
      const bool kept = k >= c.I && (k < 2 || k < c.T);
      const std::complex<double> want = kept ? full[static_cast<std::size_t>(k)] : 0.0;
      EXPECT_LT(std::abs(s[static_cast<std::size_t>(k)] - want), 1e-13) << k;
    }
    // The spectrum path applies the same cuts before its transform.
    cvec cut = full;
    for (int k = 0; k < n; ++k)
      if (!(k >= c.I && (k < 2 || k < c.T))) cut[static_cast<std::size_t>(k)] = 0.0;
    EXPECT_LT(max_abs_diff(spectrum(x, 1.0, 5.0, 1.0, 20.0, 1.0), model_spectrum_of(cut, n / 2)), tol_line);
  }
}

TEST(ModelLineShape, ReferenceAndLineShapeFunctionMultiplyTheTimeSignal) {
  const int n = 64;
  Ctx x(n);
  const cvec ref = random_signal(n, 1), lsf = random_signal(n, 2);
  to_split(ref, x.re_ref, x.im_ref);
  to_split(lsf, x.r_lsf, x.i_lsf);
  // to_split resizes its targets, which may move their storage, so the context takes the pointers
  // again.
  x.c.re_ref = x.re_ref.data();
  x.c.im_ref = x.im_ref.data();
  x.c.r_lsf = x.r_lsf.data();
  x.c.i_lsf = x.i_lsf.data();
  const cvec plain = voigt_time(n, 1.0, 9.0, 1.0, 0.0, 2.0, 0.0);
  struct Case { int ref_line, fit_lsf, lsf_coefs; bool use_ref, use_lsf; };
  for (Case c : {Case{1, 0, 3, true, false}, Case{0, 1, 3, false, true}, Case{1, 1, 3, true, true},
                 Case{0, 1, 0, false, false}}) {
    SCOPED_TRACE(testing::Message() << c.ref_line << c.fit_lsf << c.lsf_coefs);
    x.c.ref_line = c.ref_line;
    x.fit_lsf[2] = c.fit_lsf;
    x.c.lsf_coefs = c.lsf_coefs;
    cvec want = plain;
    for (std::size_t k = 0; k < want.size(); ++k) {
      if (c.use_ref) want[k] *= ref[k];
      if (c.use_lsf) want[k] *= lsf[k];
    }
    EXPECT_LT(max_abs_diff(time_signal(x, 1.0, 9.0, 1.0, 0.0, 2.0, /*line=*/2), want), 1e-13);
    EXPECT_LT(max_abs_diff(spectrum(x, 1.0, 9.0, 1.0, 0.0, 2.0, 2), model_spectrum_of(want, n / 2)), tol_line);
  }
}

TEST(ModelLineShape, LineShapeFunctionIsNormalisedAndStable) {
  // The M coefficients lie behind the npar parameters as pairs of real and imaginary part.
  // Position m stands for index m - M/2, so positions 0 to 4 are the indices -2 to 2.
  const int n = 64, M = 5, npar = 5;
  std::array<double, 256> table{};
  create_lookup(table.data(), n, 1);
  std::vector<double> r(n), i(n);
  // Starting set: index 0 (position M/2) real 1, all others 0 -> h = 1.
  std::vector<double> par(npar + 2 * M, 0.0);
  par[npar + 2 * (M / 2)] = 1.0;
  const std::vector<double> start = par;
  ParArrayToLineShapeFunction(M, n, npar, par.data(), r.data(), i.data(), table.data());
  // h(0) is already 1 here, so normalising must leave the parameters exactly equal.
  EXPECT_EQ(par, start);
  for (int k = 0; k < n; ++k) {
    EXPECT_NEAR(r[static_cast<std::size_t>(k)], 1.0, 1e-15);
    EXPECT_NEAR(i[static_cast<std::size_t>(k)], 0.0, 1e-15);
  }
  // A general set: h(t) = sum_m c_m exp(-2 pi i j t / n), normalised so that
  // h(0) = 1; the coefficients then sum to 1 and a second call changes nothing.
  const cvec c = random_signal(M, 9);
  for (int m = 0; m < M; ++m) {
    // The factor 5 goes into the parameters but not into the h computed below, so the comparison
    // holds only if the division by h(0) removes it.
    par[static_cast<std::size_t>(npar + 2 * m)] = 5.0 * c[static_cast<std::size_t>(m)].real();
    par[static_cast<std::size_t>(npar + 2 * m + 1)] = 5.0 * c[static_cast<std::size_t>(m)].imag();
  }
  ParArrayToLineShapeFunction(M, n, npar, par.data(), r.data(), i.data(), table.data());
  cvec h(n);
  for (int t = 0; t < n; ++t)
    for (int m = 0; m < M; ++m) h[static_cast<std::size_t>(t)] += c[static_cast<std::size_t>(m)] * std::polar(1.0, -2 * pi * (m - M / 2) * t / n);
  const std::complex<double> h0 = h[0];
  std::complex<double> sum = 0.0;
  for (int m = 0; m < M; ++m) sum += std::complex<double>(par[static_cast<std::size_t>(npar + 2 * m)], par[static_cast<std::size_t>(npar + 2 * m + 1)]);
  EXPECT_LT(std::abs(sum - 1.0), 1e-14);
  for (int t = 0; t < n; ++t)
    EXPECT_LT(std::abs(std::complex<double>(r[static_cast<std::size_t>(t)], i[static_cast<std::size_t>(t)]) - h[static_cast<std::size_t>(t)] / h0), 1e-13);
  const std::vector<double> once = par, r1 = r, i1 = i;
  ParArrayToLineShapeFunction(M, n, npar, par.data(), r.data(), i.data(), table.data());
  // After the first call the sum may miss 1 by a rounding error, so the second result is compared
  // within a tolerance and not for equality.
  for (std::size_t k = 0; k < par.size(); ++k) EXPECT_NEAR(par[k], once[k], 1e-15);
  for (int t = 0; t < n; ++t) EXPECT_NEAR(r[static_cast<std::size_t>(t)], r1[static_cast<std::size_t>(t)], 1e-14);
  // A zero function is left unnormalised instead of being divided by zero.
  std::fill(par.begin() + npar, par.end(), 0.0);
  ParArrayToLineShapeFunction(M, n, npar, par.data(), r.data(), i.data(), table.data());
  for (int t = 0; t < n; ++t) EXPECT_EQ(r[static_cast<std::size_t>(t)], 0.0);
  for (std::size_t k = npar; k < par.size(); ++k) EXPECT_EQ(par[k], 0.0);
}

TEST(ModelLineShape, CoefficientOfIndexPlusOneMovesLinesOnePointDown) {
  const int n = 64, M = 3, npar = 5;
  Ctx x(n);
  std::vector<double> par(npar + 2 * M, 0.0);
  par[npar + 2 * 2] = 1.0;  // m = 2 is index +1
  ParArrayToLineShapeFunction(M, n, npar, par.data(), x.r_lsf.data(), x.i_lsf.data(), x.table.data());
  // Taken while fit_lsf[1] is still 0, so the function already stored in r_lsf and i_lsf does not
  // enter.
  const cvec plain = spectrum(x, 1.0, 20.0, 1.0, 0.0, 2.0);
  x.c.lsf_coefs = M;
  x.fit_lsf[1] = 1;
  const cvec moved = spectrum(x, 1.0, 20.0, 1.0, 0.0, 2.0);
  // The factor exp(-2 pi i t / n) lowers each frequency by one point, which moves the peak from 20
  // to 19; the modulo joins the last point to the first.
  for (int m = 0; m < n; ++m)
    EXPECT_LT(std::abs(moved[static_cast<std::size_t>(m)] - plain[static_cast<std::size_t>((m + 1) % n)]), tol_line) << m;
  EXPECT_EQ(peak_index(moved), 19);
}

TEST(ModelLineShape, PatternWithNeutralAttributesIsItsStoredSpectrum) {
  const int n = 64;
  Ctx x(n);
  std::vector<std::vector<double>> pat(2, std::vector<double>(pattern_slot_reals, 0.0));
  // Stored pattern: a Lorentzian line at 10 points, carrying (-1)^k.
  const cvec line = voigt_time(n, 1.0, 10.0, 0.0, 0.0, 2.0, 0.0);  // includes (-1)^k
  for (int k = 0; k < n; ++k) {
    pat[1][static_cast<std::size_t>(k)] = line[static_cast<std::size_t>(k)].real();
    pat[1][static_cast<std::size_t>(pattern_points + k)] = line[static_cast<std::size_t>(k)].imag();
  }
  x.c.pat = &pat;
  std::vector<double> re(n), im(n);
  // Area 1 and zeros elsewhere are the neutral values. The stored signal already carries (-1)^k,
  // so the routine must not apply it again: a second factor would move the line by 32 points, from
  // 10 to 42.
  Calculate_FD_Pattern(1, 3, x.c, 1.0, 0.0, 0.0, 0.0, 0.0, re.data(), im.data());
  EXPECT_LT(max_abs_diff(from_split(re, im), spectrum(x, 1.0, 10.0, 0.0, 0.0, 2.0)), tol_line);
  // Attributes act as on a line: area 2, shift 3, extra Lorentzian 1, phase 30.
  Calculate_FD_Pattern(1, 3, x.c, 2.0, 3.0, 0.0, 30.0, 1.0, re.data(), im.data());
  // Areas multiply, while frequencies and Lorentzian widths add: 1 * 2 = 2, 10 + 3 = 13 and 2 + 1
  // = 3.
  EXPECT_LT(max_abs_diff(from_split(re, im), spectrum(x, 2.0, 13.0, 0.0, 30.0, 3.0)), tol_line);
  // A slot that does not exist contributes nothing and is not read.
  Calculate_FD_Pattern(5, 3, x.c, 1.0, 0.0, 0.0, 0.0, 0.0, re.data(), im.data());
  // re still held the previous spectrum, so zeros show that the output is overwritten and not just
  // left alone.
  for (int k = 0; k < n; ++k) EXPECT_EQ(re[static_cast<std::size_t>(k)], 0.0);
}

TEST(ModelLineShape, ComplexPatternMultiplyUsesRealThenImaginaryHalvesOfTheSlot) {
  std::vector<std::vector<double>> pat(2, std::vector<double>(pattern_slot_reals, 0.0));
  pat[1][0] = 2.0;
  pat[1][pattern_points] = 1.0;  // 2 + i
  pat[1][1] = 0.0;
  pat[1][pattern_points + 1] = -1.0;  // -i
  std::vector<double> re{1.0, 3.0}, im{1.0, 0.0};
  Complex_Pattern_Multiply(2, 1, re.data(), im.data(), pat);
  EXPECT_EQ(re, (std::vector<double>{1.0, 0.0}));   // (1+i)(2+i) = 1 + 3i ; 3 * -i = -3i
  EXPECT_EQ(im, (std::vector<double>{3.0, -3.0}));
  // Slot 0 with no patterns stored must clear the data instead of leaving the last product in
  // place.
  Complex_Pattern_Multiply(2, 0, re.data(), im.data(), std::vector<std::vector<double>>{});
  EXPECT_EQ(re, (std::vector<double>{0.0, 0.0}));
}
