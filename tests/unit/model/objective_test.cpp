/*
 * Tests the objective function fnc, the weighted sum of squares between the measured spectrum
 * (xre, xim) and the model (yre, yim). make_state builds a state and the test sets parameters and
 * ties; fnc then resolves the ties inside the vector it is given, renews the model and keeps the
 * vector in par_copy. With spec = 0 the stored model is used as it stands. With single_line set,
 * fnc updates the model for one changed line, which needs yre, yim and par_copy to belong together
 * from an earlier call. Expected values come from sums written out by hand and from the line
 * routines called one at a time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "core/exit_request.h"
#include "core/fit_state.h"
#include "model/fft.h"
#include "model/lineshape.h"
#include "model/objective.h"
#include "model/weighting.h"
#include "model_test_util.h"

using namespace modeltest;

namespace {

constexpr double tol_model = 1e-11;

// A fit state of n points with the given line types (prior knowledge all
// free), weights 1, model computed from the vector.
FitState make_state(int n, const std::vector<int>& types, int lsf_coefs = 0) {
  FitState st;
  st.ap = n;
  st.nLines = static_cast<int>(types.size());
  st.lsf_coefs = lsf_coefs;
  st.npar = 5 * st.nLines;
  st.td_ap_trunc = n;
  // The counts above must be set first, as both allocation calls get nothing but the state to take
  // their sizes from.
  allocate_parameter_arrays(st);
  allocate_memory(st);
  create_lookup(st.lookup.data(), n, 1);
  for (int i = 1; i <= st.nLines; ++i)
    for (int j = 0; j < 5; ++j) st.fixpar[static_cast<std::size_t>(par_index(i, j))].type = types[static_cast<std::size_t>(i - 1)];
  std::fill(st.wre.begin(), st.wre.end(), 1.0);
  std::fill(st.wim.begin(), st.wim.end(), 1.0);
  // Makes fnc compute the model from the vector; tests of the summing alone set it back to 0 and
  // fill yre and yim themselves.
  st.spec = 1;
  return st;
}

// The values go in parameter order: area, frequency, Gaussian width, phase, Lorentzian width. The
// line number i starts at 1.
void set_line(std::vector<double>& v, int i, double A, double f, double G, double p0, double L) {
  const double vals[5] = {A, f, G, p0, L};
  for (int j = 0; j < 5; ++j) v[static_cast<std::size_t>(par_index(i, j))] = vals[j];
}

// Sum of the lines' spectra, each computed alone by its line procedure.
cvec lines_by_hand(FitState& st, const std::vector<double>& v) {
  // Does no tying of its own, so v must be a vector that fnc has already gone through if the state
  // has ties.
  const LineContext c = line_context(st);
  const int n = st.ap;
  cvec sum(static_cast<std::size_t>(n));
  std::vector<double> re(static_cast<std::size_t>(n)), im(static_cast<std::size_t>(n));
  for (int i = 1; i <= st.nLines; ++i) {
    const double* p = v.data() + par_index(i, 0);
    const int type = st.fixpar[static_cast<std::size_t>(par_index(i, 0))].type;
    // One Voigt routine serves all types: the width a type does not have is set to 0, whatever the
    // vector holds. A type that is neither Lorentzian nor Gaussian is treated as Voigt here, even
    // an unknown one.
    const double G = type == ltype::lorentz ? 0.0 : p[2];
    const double L = type == ltype::gauss ? 0.0 : p[4];
    Calculate_ifft_VoigtCurve(i, c, p[0], p[1], G, p[3], L, re.data(), im.data());
    for (int k = 0; k < n; ++k) sum[static_cast<std::size_t>(k)] += std::complex<double>(re[static_cast<std::size_t>(k)], im[static_cast<std::size_t>(k)]);
  }
  return sum;
}

cvec model(const FitState& st) { return from_split(st.yre, st.yim); }

void fill_random(std::vector<double>& a, std::vector<double>& b, unsigned seed) {
  to_split(random_signal(static_cast<int>(a.size()), seed), a, b);
}

int stop_status(const std::function<void()>& f, std::string& out) {
  // Stays at -100 when f returns without an ExitRequest, so a missing stop cannot be taken for a
  // real status.
  int status = -100;
  testing::internal::CaptureStdout();
  try {
    f();
  } catch (const ExitRequest& e) {
    status = e.status;
  }
  // Text written through C stdio may still sit in its buffer; without the flush the captured
  // output could come out short.
  std::fflush(stdout);
  out = testing::internal::GetCapturedStdout();
  return status;
}

}  // namespace

TEST(ModelObjective, SumOfSquaresInEveryModeAndWeightingType) {
  const int n = 16;
  FitState st = make_state(n, {});
  // The model stays the random signal filled in below, so only the summing is under test.
  st.spec = 0;
  fill_random(st.xre, st.xim, 1);
  fill_random(st.yre, st.yim, 2);
  for (int k = 0; k < n; ++k) {
    st.wre[static_cast<std::size_t>(k)] = 0.5 + k % 3;
    st.wim[static_cast<std::size_t>(k)] = 1.5 - k % 2;
  }
  st.wre[4] = 1.0;  // weights summing to zero leave the point out
  // Mode 0 looks only at wre, which is 1 here, yet the point must still drop out: what counts is
  // the sum wre + wim.
  st.wim[4] = -1.0;
  using Term = std::function<double(int)>;
  const auto x = [&](int k) { return std::complex<double>(st.xre[static_cast<std::size_t>(k)], st.xim[static_cast<std::size_t>(k)]); };
  const auto y = [&](int k) { return std::complex<double>(st.yre[static_cast<std::size_t>(k)], st.yim[static_cast<std::size_t>(k)]); };
  const auto wr = [&](int k) { return st.wre[static_cast<std::size_t>(k)]; };
  const auto wi = [&](int k) { return st.wim[static_cast<std::size_t>(k)]; };
  const auto sq = [](double d) { return d * d; };
  const auto d7 = [&](int k) { return 1.0 + std::norm(x(k)); };
  struct Case { int mode, wtype; Term term; };
  // Modes 0 to 2 weigh the real part, the imaginary part or both. Modes 3 and 4 compare magnitudes
  // and powers without a weight factor; the weights only decide whether a point takes part.
  // Weighting type 7 divides by 1 + |x|^2, and there modes 1 and 3 are expected to give the
  // real-part term.
  const Case cases[] = {
      {0, 1, [&](int k) { return wr(k) * sq((x(k) - y(k)).real()); }},
      {1, 1, [&](int k) { return wi(k) * sq((x(k) - y(k)).imag()); }},
      {2, 1, [&](int k) { return wr(k) * sq((x(k) - y(k)).real()) + wi(k) * sq((x(k) - y(k)).imag()); }},
      {3, 1, [&](int k) { return sq(std::abs(x(k)) - std::abs(y(k))); }},
      {4, 1, [&](int k) { return sq(std::norm(x(k)) - std::norm(y(k))); }},
      {2, 7, [&](int k) { return (wr(k) * sq((x(k) - y(k)).real()) + wi(k) * sq((x(k) - y(k)).imag())) / d7(k); }},
      {1, 7, [&](int k) { return wr(k) * sq((x(k) - y(k)).real()) / d7(k); }},
      {3, 7, [&](int k) { return wr(k) * sq((x(k) - y(k)).real()) / d7(k); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " weighting " << c.wtype);
    st.complex = c.mode;
    st.weighting_type = c.wtype;
    double want = 0.0;
    for (int k = 0; k < n; ++k)
      if (k != 4) want += c.term(k);
    std::vector<double> v;
    EXPECT_NEAR(fnc(st, v), want, 1e-12 * want);
  }
}

TEST(ModelObjective, IllegalModePrintsOncePerAdmittedPointAndCountsNothing) {
  FitState st = make_state(8, {});
  st.spec = 0;
  st.complex = 5;
  // Both weights are zero at point 2, which leaves 7 of the 8 points and so seven messages.
  st.wre[2] = 0.0;
  st.wim[2] = 0.0;
  fill_random(st.xre, st.xim, 3);
  std::vector<double> v;
  std::string out;
  testing::internal::CaptureStdout();
  const double s = fnc(st, v);
  std::fflush(stdout);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(s, 0.0);
  std::string want;
  for (int k = 0; k < 7; ++k) want += "illegal complex value\n";
  EXPECT_EQ(out, want);
}

TEST(ModelObjective, WeightingTypeThreeTakesTheModelAsWeights) {
  FitState st = make_state(64, {ltype::lorentz});
  set_line(st.par, 1, 1.0, 20.0, 0.0, 0.0, 3.0);
  st.n_intervals[1] = 1;
  st.hxmin[1][1] = 30;
  st.hxmax[1][1] = 40;
  // Prepares weights for the interval 30 to 40, so the equality checks after fnc show that they
  // were replaced by the model.
  Create_Weighting_Function(st, 1);
  st.weighting_type = 3;
  fill_random(st.xre, st.xim, 4);
  const double s = fnc(st, st.par);
  EXPECT_EQ(st.wre, st.yre);
  EXPECT_EQ(st.wim, st.yim);
  double want = 0.0;
  for (int k = 0; k < 64; ++k) {
    const std::size_t u = static_cast<std::size_t>(k);
    if (st.yre[u] + st.yim[u] == 0.0) continue;
    // The imaginary part of the model changes sign across the line, so weights can be negative and
    // so could the total; the tolerance below therefore uses fabs.
    want += st.yre[u] * std::pow(st.xre[u] - st.yre[u], 2) + st.yim[u] * std::pow(st.xim[u] - st.yim[u], 2);
  }
  EXPECT_NEAR(s, want, 1e-12 * std::fabs(want));
  // Points outside the interval take part: the line's peak at 20 has weight.
  EXPECT_GT(st.wre[20], 0.0);
}

TEST(ModelObjective, WithSpecZeroTheVectorIsNotLookedAt) {
  FitState st = make_state(32, {ltype::gauss});
  st.spec = 0;
  fill_random(st.xre, st.xim, 5);
  fill_random(st.yre, st.yim, 6);
  std::vector<double> a(5, 0.0), b{3.0, 4.0, 5.0, 6.0, 7.0};
  const std::vector<double> b0 = b;
  const std::int64_t before = st.n_evals;
  EXPECT_EQ(fnc(st, a), fnc(st, b));
  EXPECT_EQ(b, b0);
  // Both calls count as evaluations although neither computed a model.
  EXPECT_EQ(st.n_evals, before + 2);
}

TEST(ModelObjective, NoLinesGiveZeroModelAndTheMeasuredSumOfSquares) {
  FitState st = make_state(16, {});
  fill_random(st.xre, st.xim, 7);
  // Random values in the model arrays show that fnc clears an old model; starting from zeros, the
  // last check would prove nothing.
  fill_random(st.yre, st.yim, 8);
  double want = 0.0;
  for (int k = 0; k < 16; ++k) want += std::norm(std::complex<double>(st.xre[static_cast<std::size_t>(k)], st.xim[static_cast<std::size_t>(k)]));
  std::vector<double> v;
  EXPECT_NEAR(fnc(st, v), want, 1e-13);
  EXPECT_EQ(max_abs(model(st)), 0.0);
}

TEST(ModelObjective, FullModelIsTheSumOfItsLinesWithOneSharedTransform) {
  const int n = 128;
  FitState st = make_state(n, {ltype::gauss, ltype::lorentz, ltype::voigt, ltype::voigt, 9});
  st.phi_1 = 20.0;
  st.ignore = 2;
  st.td_ap_trunc = 100;
  set_line(st.par, 1, 1.0, 20.0, 2.0, 10.0, 5.0);
  set_line(st.par, 2, 2.0, 40.0, 7.0, -20.0, 2.0);
  set_line(st.par, 3, 0.5, 60.5, 1.5, 45.0, 1.0);
  set_line(st.par, 4, 1.5, -30.0, 3.0, 0.0, 0.5);
  set_line(st.par, 5, 9.0, 10.0, 1.0, 0.0, 1.0);  // unknown type: contributes nothing
  std::vector<double> v = st.par;
  fnc(st, v);
  st.nLines = 4;  // the reference leaves the unknown-type line out
  // The transform is linear, so adding the separate spectra must give the same result as
  // transforming the summed time signals.
  EXPECT_LT(max_abs_diff(model(st), lines_by_hand(st, v)), tol_model);
  std::vector<double> re(n), im(n);
  // The full count is restored because ParToSignal, too, has to skip the unknown type by itself.
  st.nLines = 5;
  ParToSignal(st, v, re.data(), im.data());
  EXPECT_LT(max_abs_diff(from_split(re, im), model(st)), tol_model);
  EXPECT_EQ(st.par_copy, v);
}

TEST(ModelObjective, MagnitudeModeIgnoresACommonPhaseAndPowerComparesPowers) {
  FitState st = make_state(64, {ltype::lorentz, ltype::gauss});
  fill_random(st.xre, st.xim, 9);
  set_line(st.par, 1, 1.0, 20.0, 0.0, 10.0, 3.0);
  set_line(st.par, 2, 2.0, 40.0, 2.0, -30.0, 0.0);
  std::vector<double> turned = st.par;
  // The same 77 degrees on both lines is one factor of modulus 1 on the whole model. Turning one
  // line alone would change how the two add up, and with it the magnitude.
  turned[static_cast<std::size_t>(par_index(1, off::phase))] += 77.0;
  turned[static_cast<std::size_t>(par_index(2, off::phase))] += 77.0;
  for (int mode : {3, 4}) {
    st.complex = mode;
    std::vector<double> a = st.par, b = turned;
    EXPECT_NEAR(fnc(st, a), fnc(st, b), 1e-10) << mode;
  }
  st.complex = 2;
  std::vector<double> a = st.par, b = turned;
  EXPECT_GT(std::fabs(fnc(st, a) - fnc(st, b)), 1e-3);
}

TEST(ModelObjective, TiedParametersKeepRatiosAndDifferences) {
  FitState st = make_state(64, {ltype::voigt, ltype::voigt, ltype::voigt});
  auto fx = [&](int i, int j) -> FixPar& { return st.fixpar[static_cast<std::size_t>(par_index(i, j))]; };
  // Line 2 tied to line 1 in every parameter; line 3's frequency fixed,
  // its Gaussian width tied to line 1.
  const double v1[5] = {2.0, 10.0, 1.0, 5.0, 1.0}, v2[5] = {1.0, 13.0, 1.5, 25.0, 3.0};
  // link names the line that a parameter follows, and value holds the starting numbers from which
  // the ratio or difference is taken.
  for (int j = 0; j < 5; ++j) {
    fx(1, j).value = v1[j];
    fx(2, j).value = v2[j];
    fx(2, j).link = 1;
  }
  // A link to the line's own number marks a fixed parameter, not a tie.
  fx(3, off::freq).link = 3;
  fx(3, off::gwidth).link = 1;
  fx(3, off::gwidth).value = 1.25;
  std::vector<double> v(15, 0.0);
  set_line(v, 1, 6.0, 20.0, -2.0, 45.0, 4.0);
  set_line(v, 2, 0.0, 0.0, 0.0, 0.0, 0.0);
  set_line(v, 3, 1.0, 33.3, 0.0, 0.0, 1.0);
  fnc(st, v);
  // Areas keep their ratio, 1 / 2. Frequency, phase and Lorentzian width keep their difference: 20
  // + (13 - 10) = 23, 45 + (25 - 5) = 65 and 4 + (3 - 1) = 6.
  EXPECT_DOUBLE_EQ(v[static_cast<std::size_t>(par_index(2, off::area))], 6.0 * 1.0 / 2.0);
  EXPECT_DOUBLE_EQ(v[static_cast<std::size_t>(par_index(2, off::freq))], 23.0);
  // The difference D is 1.5 - 1 = 0.5. Subtracting it from a negative reference makes the
  // magnitude grow by 0.5, just as adding it does on the positive side.
  EXPECT_DOUBLE_EQ(v[static_cast<std::size_t>(par_index(2, off::gwidth))], -2.5);  // v(r) < 0: v(r) - D
  EXPECT_DOUBLE_EQ(v[static_cast<std::size_t>(par_index(2, off::phase))], 65.0);
  EXPECT_DOUBLE_EQ(v[static_cast<std::size_t>(par_index(2, off::lwidth))], 6.0);
  EXPECT_EQ(v[static_cast<std::size_t>(par_index(3, off::freq))], 33.3);  // fixed: bit-identical
  EXPECT_DOUBLE_EQ(v[static_cast<std::size_t>(par_index(3, off::gwidth))], -2.25);
  EXPECT_EQ(st.par_copy, v);
  // Moving the reference by 3 points moves the dependent line by 3 points.
  v[static_cast<std::size_t>(par_index(1, off::freq))] += 3.0;
  // A positive reference takes the other branch, 2 + 0.5 = 2.5. The vector still holds the
  // resolved values of the first call, so the frequency goes from 23 to 26.
  v[static_cast<std::size_t>(par_index(1, off::gwidth))] = 2.0;
  fnc(st, v);
  EXPECT_DOUBLE_EQ(v[static_cast<std::size_t>(par_index(2, off::freq))], 26.0);
  EXPECT_DOUBLE_EQ(v[static_cast<std::size_t>(par_index(2, off::gwidth))], 2.5);
  EXPECT_LT(max_abs_diff(model(st), lines_by_hand(st, v)), tol_model);
}

TEST(ModelObjective, InconsistentGaussianPriorKnowledgeStopsWithStatusOne) {
  FitState st = make_state(32, {ltype::gauss, ltype::gauss});
  st.fixpar[static_cast<std::size_t>(par_index(1, off::gwidth))].value = 3.0;
  st.fixpar[static_cast<std::size_t>(par_index(2, off::gwidth))].value = 2.0;
  st.fixpar[static_cast<std::size_t>(par_index(2, off::gwidth))].link = 1;
  set_line(st.par, 1, 1.0, 5.0, 3.0, 0.0, 0.0);
  set_line(st.par, 2, 1.0, 9.0, 2.0, 0.0, 0.0);
  const std::string head =
      "program terminated due to prior knowledge inconsistency : \n"
      "gaussian linewidth of : \n"
      "fixed line 2 < than linewidth 1 \n "
      "it depends on. Because this  M A Y  cause prior knowledge\n"
      "violation during minimization the fit is terminated.\n\n\n"
      "How to fix: \n Interchange dependent and free line prior knowledge \n";
  std::string out;
  std::vector<double> v = st.par;
  EXPECT_EQ(stop_status([&] { fnc(st, v); }, out), 1);
  EXPECT_EQ(out, head + "\nGood luck ... \n");
  // The incremental path stops the same way, with its shorter ending.
  st.par_copy = st.par;
  // The incremental path starts from par_copy, which is why it was set by hand just before.
  st.single_line = 1;
  v = st.par;
  v[static_cast<std::size_t>(par_index(1, off::area))] = 1.5;
  EXPECT_EQ(stop_status([&] { fnc(st, v); }, out), 1);
  EXPECT_EQ(out, head);
}

TEST(ModelObjective, IncrementalUpdateEqualsFullEvaluation) {
  const int n = 128;
  FitState st = make_state(n, {ltype::lorentz, ltype::gauss, ltype::voigt, ltype::lorentz, ltype::voigt}, 3);
  st.npar = 25;
  st.fit_lsf[2] = 1;
  st.fit_lsf[4] = 1;
  st.phi_1 = 15.0;
  auto fx = [&](int i, int j) -> FixPar& { return st.fixpar[static_cast<std::size_t>(par_index(i, j))]; };
  // Lines 2 and 4 depend on line 1; line 5 is fixed in area.
  fx(1, off::freq).value = 10.0;
  fx(2, off::freq).value = 14.0;
  fx(2, off::freq).link = 1;
  fx(1, off::area).value = 2.0;
  fx(4, off::area).value = 1.0;
  fx(4, off::area).link = 1;
  fx(5, off::area).link = 5;
  set_line(st.par, 1, 2.0, 10.0, 0.0, 5.0, 2.0);
  set_line(st.par, 2, 1.0, 14.0, 2.0, -5.0, 0.0);
  set_line(st.par, 3, 0.7, 60.0, 1.0, 0.0, 1.0);
  set_line(st.par, 4, 1.0, 90.0, 0.0, 10.0, 3.0);
  set_line(st.par, 5, 0.3, 110.0, 1.5, 0.0, 0.5);
  // Behind the 25 line parameters come the real parts of the coefficients with index -1, 0 and 1.
  // They sum to 1.3, so fnc scales the middle one to 1 / 1.3 = 0.769.
  st.par[25] = 0.1;
  st.par[27] = 1.0;
  st.par[29] = 0.2;
  std::vector<double> base = st.par;
  fnc(st, base);  // yre, yim now belong to par_copy
  struct Case { int line, j; double delta; };
  for (Case c : {Case{1, off::area, 0.3}, Case{1, off::freq, -2.0}, Case{3, off::gwidth, 0.4},
                 Case{5, off::phase, 20.0}, Case{2, off::lwidth, 1.0}}) {
    SCOPED_TRACE(testing::Message() << "line " << c.line << " parameter " << c.j);
    FitState inc = st;
    // Taken from par_copy and not from st.par, because ties and coefficient scaling are already
    // applied there. After the next line v then differs from par_copy in one value only.
    std::vector<double> v = inc.par_copy;
    v[static_cast<std::size_t>(par_index(c.line, c.j))] += c.delta;
    std::vector<double> w = v;
    inc.single_line = c.line;
    const double s_inc = fnc(inc, v);
    // st itself has no single_line set, so this copy takes the full path for the same vector.
    FitState full = st;
    const double s_full = fnc(full, w);
    EXPECT_LT(max_abs_diff(model(inc), model(full)), tol_model);
    EXPECT_NEAR(s_inc, s_full, 1e-9 * s_full);
    for (std::size_t k = 0; k < v.size(); ++k) EXPECT_NEAR(v[k], w[k], 1e-14) << k;
    EXPECT_EQ(inc.par_copy, v);
  }
}

TEST(ModelObjective, LineShapeCoefficientsAreRenormalisedIntoTheVector) {
  FitState st = make_state(64, {ltype::lorentz}, 3);
  st.fit_lsf[1] = 1;
  set_line(st.par, 1, 1.0, 20.0, 0.0, 0.0, 2.0);
  st.par[5 + 2] = 5.0;  // index 0 coefficient, scaled by 5
  std::vector<double> v = st.par;
  fnc(st, v);
  EXPECT_NEAR(v[7], 1.0, 1e-15);
  EXPECT_EQ(st.par_copy, v);
  // A lone coefficient of index 0 makes a constant function, so dividing by h(0) = 5 must leave 1
  // at every point.
  for (int k = 0; k < 64; ++k) EXPECT_NEAR(st.r_lsf[static_cast<std::size_t>(k)], 1.0, 1e-14);
}

TEST(ModelObjective, FuncEvaluatesAlongTheSearchDirection) {
  FitState st = make_state(32, {ltype::lorentz});
  fill_random(st.xre, st.xim, 10);
  st.pcom = {1.0, 5.0, 0.0, 0.0, 2.0};
  st.xicom = {0.5, 1.0, 0.0, 3.0, 0.0};
  st.ncom = 5;
  // The point pcom + 2 * xicom: 1 + 2 * 0.5 = 2, 5 + 2 * 1 = 7, 0 + 2 * 3 = 6; the other two stay
  // at 0 and 2.
  std::vector<double> at{2.0, 7.0, 0.0, 6.0, 2.0};
  const double want = fnc(st, at);
  const std::int64_t before = st.n_evals;
  // Equality can be exact because these products and sums have no rounding in binary, so both
  // calls see the same vector.
  EXPECT_EQ(func(st, 2.0), want);
  EXPECT_EQ(st.n_evals, before + 1);
  EXPECT_EQ(st.par_copy, at);
}
