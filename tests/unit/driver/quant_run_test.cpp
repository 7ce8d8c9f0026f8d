// The covariance of the reported areas from that of the free parameters:
// tied areas follow their master by the ratio, pattern areas lose their
// normalisation, fixed areas have none.
#include "driver/quant_run.h"

#include <gtest/gtest.h>

TEST(AreaCovariance, TiesPatternsAndFixedAreasAsTheirParametersSay) {
  FitState st;
  st.nLines = 3;  // line 2 follows line 1's area, line 3's area is fixed
  st.n_patterns = 1;
  st.npar = 20;
  st.par.assign(20, 0.0);
  st.fixpar.assign(20, FixPar{});
  st.par[par_index(1, off::area)] = 2.0;
  st.par[par_index(2, off::area)] = 0.5;
  st.fixpar[par_index(2, off::area)].link = 1;
  st.fixpar[par_index(3, off::area)].link = 3;
  st.pattern_norm = {1.0, 4.0};
  // Free parameters: line 1's area and frequency, the pattern's area.
  st.cov_par = {par_index(1, off::area), par_index(1, off::freq), par_index(4, off::area)};
  st.cov = {9.0, 1.0, 2.0,  //
            1.0, 5.0, 0.0,  //
            2.0, 0.0, 16.0};
  const std::vector<double> c = area_covariance(st);
  ASSERT_EQ(c.size(), 16u);
  const double rho = 0.25;  // line 2 / line 1
  const double want[16] = {9.0,       9.0 * rho,       0, 2.0 / 4,       //
                           9.0 * rho, 9.0 * rho * rho, 0, 2.0 * rho / 4,  //
                           0,         0,               0, 0,              //
                           2.0 / 4,   2.0 * rho / 4,   0, 16.0 / 16};
  for (int k = 0; k < 16; ++k) EXPECT_DOUBLE_EQ(c[k], want[k]) << k;
  st.cov.clear();
  EXPECT_TRUE(area_covariance(st).empty());
}
