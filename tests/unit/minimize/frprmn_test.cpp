// Conjugate gradients on the spectral objective of a fit state.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/fit_state.h"
#include "minimize/frprmn.h"
#include "minimize_fixture.h"
#include "model/objective.h"

using minfix::captured;

TEST(MinimizeFrprmn, RecoversAGaussianLineWhileFixedParametersKeepTheirBits) {
  FitState st;
  minfix::setup_state(st, 128, {{1, 1.0, 50.0, 4.0, 0.0, 0.0}, {2, 0.5, 80.0, 0.0, 10.0, 2.0}});
  const std::vector<double> truth = st.par;
  minfix::set_measured(st, truth);
  st.par[par_index(1, off::area)] = 0.6;
  st.par[par_index(1, off::freq)] = 51.2;
  st.par[par_index(1, off::gwidth)] = 5.0;
  const double fixed_area = 0.43;  // fixed away from the truth: must not move
  st.par[par_index(2, off::area)] = fixed_area;
  st.fixpar[par_index(2, off::area)].link = 2;
  st.amp_fit = st.freq_fit = st.width_fit = 1;
  st.ftol = 1e-12;
  st.itmax = 200;
  fnc(st, st.par);
  frprmn(st, st.npar, st.par);
  EXPECT_EQ(st.par[par_index(2, off::area)], fixed_area);
  EXPECT_EQ(st.par[par_index(2, off::lwidth)], 2.0);  // Lorentzian-width group off
  EXPECT_EQ(st.par[par_index(1, off::phase)], 0.0);   // phase group off
  // line 1 absorbs what line 2's wrong area leaves, so only its frequency
  // and width must come back exactly; its area moves toward the truth
  EXPECT_NEAR(st.par[par_index(1, off::freq)], 50.0, 2e-2);
  EXPECT_NEAR(st.par[par_index(1, off::gwidth)], 4.0, 0.1);
  EXPECT_NEAR(st.par[par_index(1, off::area)], 1.0, 0.05);
  EXPECT_GE(st.niter, 1);
  EXPECT_DOUBLE_EQ(st.minimum, fnc(st, st.par));
}

TEST(MinimizeFrprmn, NothingMovableLeavesParBitIdenticalAfterOneIteration) {
  // a zero search direction leaves par unchanged
  FitState st;
  minfix::setup_state(st, 64, {{2, 1.0, 20.0, 0.0, 0.0, 3.0}});
  std::vector<double> truth = st.par;
  truth[0] = 2.0;
  minfix::set_measured(st, truth);
  for (int j = 0; j < 5; ++j) st.fixpar[j].link = 1;  // every parameter fixed
  st.amp_fit = st.freq_fit = st.width_fit = st.phase_fit = st.voigt_fit = 1;
  st.verbose = 2;
  const double f0 = fnc(st, st.par);
  const std::vector<double> before = st.par;
  const std::string out = captured([&] { frprmn(st, st.npar, st.par); });
  EXPECT_EQ(st.par, before);
  EXPECT_EQ(st.niter, 1);
  EXPECT_EQ(st.minimum, f0);
  EXPECT_EQ(out.find("too many iterations"), std::string::npos);
  EXPECT_NE(out.find("\nfrprmn iteration step 1 of maximum 100 allowed steps \n"), std::string::npos);
}
