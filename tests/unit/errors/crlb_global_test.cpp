#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/fit_state.h"
#include "errors/crlb.h"
#include "errors/crlb_global.h"
#include "model/baseline.h"
#include "model/fft.h"
#include "model/lineshape.h"
#include "support/capture.h"

namespace {

constexpr int n = 128;

// Lorentzian lines, every parameter free unless fixed below, weights 1 on
// points 20 .. 107, noise deviation 0.5.
FitState make_state(int lines) {
  FitState st;
  st.ap = n;
  st.nLines = lines;
  st.npar = 5 * lines;
  st.td_ap_trunc = n;
  allocate_parameter_arrays(st);
  allocate_memory(st);
  create_lookup(st.lookup.data(), n, 1);
  for (int i = 1; i <= lines; ++i) {
    for (int j = 0; j < 5; ++j) st.fixpar[static_cast<std::size_t>(par_index(i, j))].type = ltype::lorentz;
    const double v[5] = {2.0 * i, 40.0 + 25.0 * i, 0.0, 10.0, 3.0};
    for (int j = 0; j < 5; ++j) st.par[static_cast<std::size_t>(par_index(i, j))] = v[j];
    st.fixpar[static_cast<std::size_t>(par_index(i, off::gwidth))].link = i;
  }
  for (int k = 20; k < 108; ++k) st.wre[static_cast<std::size_t>(k)] = st.wim[static_cast<std::size_t>(k)] = 1.0;
  st.spec = 1;
  st.sigma = 0.5;
  st.complex = 2;
  return st;
}

}  // namespace

TEST(CrlbGlobal, WithoutGlobalTermsTheBoundsAreThoseOfTheLines) {
  FitState a = make_state(2);
  FitState b = make_state(2);
  EXPECT_FALSE(has_global_terms(a));
  testsupport::captured([&] { ncr_mvb(a); });
  testsupport::captured([&] { ncr_mvb_global(b); });
  ASSERT_EQ(a.nfitted, b.nfitted);
  for (int i = 0; i < a.npar; ++i)
    EXPECT_NEAR(b.errpar[static_cast<std::size_t>(i)], a.errpar[static_cast<std::size_t>(i)],
                1e-6 * (1e-12 + a.errpar[static_cast<std::size_t>(i)])) << i;
}

TEST(CrlbGlobal, BaselineCoefficientsEnterTheFisherMatrix) {
  // One line whose area alone is free, on a straight baseline in the
  // absorption mode: the Fisher matrix of area, offset and slope, summed
  // over the admitted points by hand from the line's own spectrum.
  FitState st = make_state(1);
  st.complex = 0;
  for (int j = 1; j < 5; ++j) st.fixpar[static_cast<std::size_t>(j)].link = 1;
  ASSERT_TRUE(build_poly_basis(20, 107, 1, st.base_basis));
  st.base_mode = 0;
  st.base_coef = {0.1, 0.05};
  EXPECT_TRUE(has_global_terms(st));
  std::vector<double> re(n), im(n);
  const LineContext c = line_context(st);
  Calculate_ifft_VoigtCurve(1, c, 1.0, st.par[1], 0.0, st.par[3], st.par[4], re.data(), im.data());
  double F[3][3] = {};
  for (int k = 20; k < 108; ++k) {
    const double x = (k - 63.5) / 43.5;
    const double col[3] = {re[static_cast<std::size_t>(k)], 1.0, x};
    for (int r = 0; r < 3; ++r)
      for (int q = 0; q < 3; ++q) F[r][q] += col[r] * col[q];
  }
  // The (0, 0), (1, 1) and (2, 2) elements of the inverse by cofactors.
  const double det = F[0][0] * (F[1][1] * F[2][2] - F[1][2] * F[2][1]) - F[0][1] * (F[1][0] * F[2][2] - F[1][2] * F[2][0]) +
                     F[0][2] * (F[1][0] * F[2][1] - F[1][1] * F[2][0]);
  const double v_area = (F[1][1] * F[2][2] - F[1][2] * F[2][1]) / det;
  const double v_off = (F[0][0] * F[2][2] - F[0][2] * F[2][0]) / det;
  const double v_slope = (F[0][0] * F[1][1] - F[0][1] * F[1][0]) / det;
  std::string out = testsupport::captured([&] { ncr_mvb_global(st); });
  EXPECT_NE(out.find("calculating errors for absorption channal case"), std::string::npos);
  EXPECT_EQ(st.nfitted, 3);
  EXPECT_NEAR(st.errpar[0], 2 * 0.5 * std::sqrt(v_area), 1e-5 * st.errpar[0]);
  ASSERT_EQ(st.base_coef_err.size(), 2u);
  EXPECT_NEAR(st.base_coef_err[0], 2 * 0.5 * std::sqrt(v_off), 1e-9);
  EXPECT_NEAR(st.base_coef_err[1], 2 * 0.5 * std::sqrt(v_slope), 1e-9);
  // The baseline's freedom widens the area's bound.
  FitState plain = make_state(1);
  plain.complex = 0;
  for (int j = 1; j < 5; ++j) plain.fixpar[static_cast<std::size_t>(j)].link = 1;
  testsupport::captured([&] { ncr_mvb(plain); });
  EXPECT_GT(st.errpar[0], 1.05 * plain.errpar[0]);
}

// A parameter the model does not read (the Gaussian width of a Lorentzian
// line, left free) is named in the same words with a baseline in the
// model as without one.
TEST(CrlbGlobal, AnUndeterminedParameterIsNamedAsInTheBoundsOfTheLines) {
  FitState with = make_state(1), without = make_state(1);
  for (FitState* st : {&with, &without}) {
    st->complex = 0;
    st->fixpar[static_cast<std::size_t>(off::gwidth)].link = 0;
  }
  ASSERT_TRUE(build_poly_basis(20, 107, 1, with.base_basis));
  with.base_mode = 0;
  with.base_coef = {0.1, 0.05};
  testsupport::captured([&] { ncr_mvb_global(with); });
  testsupport::captured([&] { ncr_mvb(without); });
  const std::string words =
      "bounds : the Gaussian width of line 1 (parameter 2) is not determined (the fitted points do not depend on it)";
  ASSERT_EQ(with.warnings.size(), 1u);
  ASSERT_EQ(without.warnings.size(), 1u);
  EXPECT_EQ(with.warnings[0].rfind(words, 0), 0u) << with.warnings[0];
  EXPECT_EQ(without.warnings[0].rfind(words, 0), 0u) << without.warnings[0];
}

// With a baseline, a free parameter the model does not use (the Gaussian
// width of a Lorentzian line) is named as the lines-only bounds name it,
// and gets no bound.
TEST(CrlbGlobal, AnUnusedParameterIsNamedByLineAndKind) {
  FitState st = make_state(2);
  st.fixpar[static_cast<std::size_t>(par_index(2, off::gwidth))].link = 0;
  ASSERT_TRUE(build_poly_basis(20, 107, 1, st.base_basis));
  st.complex = 0;
  st.base_mode = 0;
  st.base_coef = {0.1, 0.05};
  testsupport::captured([&] { ncr_mvb_global(st); });
  ASSERT_EQ(st.warnings.size(), 1u);
  EXPECT_EQ(st.warnings[0].rfind("bounds : the Gaussian width of line 2 (parameter 7) is not determined", 0), 0u)
      << st.warnings[0];
  EXPECT_TRUE(std::isnan(st.errpar[static_cast<std::size_t>(par_index(2, off::gwidth))]));
  EXPECT_GT(st.errpar[static_cast<std::size_t>(par_index(2, off::area))], 0.0);
}
