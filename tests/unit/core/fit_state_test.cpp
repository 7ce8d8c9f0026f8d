/*
 * Checks a FitState from its defaults through allocation to release, and the index rule for its
 * parameter values. The allocators take their sizes from counts already stored in the state, so
 * each test sets these first. Arrays must come back zeroed. The tests share no state.
 */
#include "core/fit_state.h"

#include <gtest/gtest.h>

TEST(FitStateTest, DefaultsAreThoseOfAFreshRun) {
  FitState st;
  EXPECT_EQ(st.sage_idl, "sage_idl");
  EXPECT_EQ(st.sageidl, 1);
  EXPECT_EQ(st.verbose, 2);
  EXPECT_EQ(st.show_line, 1);
  EXPECT_EQ(st.td_ap_trunc, 1024);
  EXPECT_EQ(st.itmax, 100);
  EXPECT_EQ(st.brent_itmax, 100);
  EXPECT_EQ(st.Hz_pp, 1.0);
  EXPECT_EQ(st.frscl, 1.0);
  EXPECT_EQ(st.T_acq, 0.5);
  EXPECT_EQ(st.ftol, 1.0e-7);
  EXPECT_EQ(st.deriv_p, 1.0e7);
  EXPECT_EQ(st.complex, 2);
  EXPECT_EQ(st.weighting_type, 1);
  EXPECT_EQ(st.nLines, 0);
  EXPECT_EQ(st.n_fit_strat_steps, 0);
  for (int v : st.fit_lsf) EXPECT_EQ(v, 0);
  for (int v : st.min_method) EXPECT_EQ(v, 0);
}

TEST(FitStateTest, ParameterArraysAreSizedByLinesPatternsAndCoefficients) {
  struct Case { int lines, patterns, coefs; };
  for (Case c : {Case{3, 0, 0}, Case{2, 1, 0}, Case{1, 2, 4}, Case{0, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.lines << " " << c.patterns << " " << c.coefs);
    FitState st;
    st.nLines = c.lines;
    st.n_patterns = c.patterns;
    st.lsf_coefs = c.coefs;
    allocate_parameter_arrays(st);
    // One line, two patterns and four coefficients give 5 * 3 + 2 * 4 = 23 values, but only 15
    // fixpar records, since coefficients have no prior knowledge.
    const std::size_t n = 5 * (c.lines + c.patterns) + 2 * c.coefs;
    for (auto* v : {&st.par, &st.errpar, &st.par_bu, &st.par_copy, &st.pcom, &st.xicom}) {
      EXPECT_EQ(v->size(), n);
      for (double x : *v) EXPECT_EQ(x, 0.0);
    }
    EXPECT_EQ(st.fixpar.size(), static_cast<std::size_t>(5 * (c.lines + c.patterns)));
    // Patterns are numbered from 1, so slot 0 exists even without a pattern.
    EXPECT_EQ(st.pat.size(), static_cast<std::size_t>(c.patterns + 1));
    EXPECT_EQ(st.pat[0].size(), static_cast<std::size_t>(pattern_slot_reals));
    EXPECT_EQ(st.pat_name.size(), static_cast<std::size_t>(c.patterns + 1));
    EXPECT_EQ(st.pattern_norm.size(), static_cast<std::size_t>(c.patterns + 1));
  }
}

TEST(FitStateTest, SpectrumArraysHoldApZeroedPoints) {
  FitState st;
  st.ap = 64;
  allocate_memory(st);
  for (auto* v : {&st.xre, &st.xim, &st.shifted_xre, &st.shifted_xim, &st.yre, &st.yim, &st.wre,
                  &st.re_ref, &st.im_ref, &st.wim, &st.r_lsf, &st.i_lsf, &st.xre_copy, &st.xim_copy}) {
    ASSERT_EQ(v->size(), 64u);
    for (double x : *v) EXPECT_EQ(x, 0.0);
  }
  free_memory(st);
  EXPECT_TRUE(st.xre.empty());
}

TEST(FitStateTest, ParIndexFollowsTheFiveSlotLayout) {
  EXPECT_EQ(par_index(1, off::area), 0);
  EXPECT_EQ(par_index(2, off::freq), 6);
  EXPECT_EQ(par_index(3, off::lwidth), 14);
}
