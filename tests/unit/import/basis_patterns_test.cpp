// Basis elements on the data's axis: resampling to another dwell time and a
// delayed first point against the closed form of the line, and the pattern
// file's spectrum against its plain DFT.
#include "import/basis_patterns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace {

using cd = std::complex<double>;
constexpr double pi = 3.14159265358979323846;

// A Lorentzian line nu Hz off the receiver, width lw Hz, at time t.
cd line(double t, double nu, double lw) { return std::exp(-pi * lw * t) * std::polar(1.0, 2 * pi * nu * t); }

}  // namespace

TEST(BasisPatterns, ResampledFidIsTheLineSampledAtTheDataTimes) {
  // Lines inside the data's band and one outside it (1500 Hz folds to
  // -500 Hz at a 2000 Hz band, as direct sampling folds it). Whole
  // multiples of the element's dwell time sample exactly; other ratios and
  // a delayed first point are interpolated: the interpolant of a signal
  // that starts at t = 0 rings after its start, by about a percent of the
  // first point 16 samples on (the signal there is a third of it).
  struct Case {
    double db, dt, delay, shift;
    int from;
    double tolerance;
  };
  const Case cases[] = {{0.00025, 0.0005, 0.0, 12.5, 0, 1e-12},
                        {0.0005, 0.0005, 0.0, -30.0, 0, 1e-12},
                        {0.0004, 0.0005, 0.0, 0.0, 16, 1.5e-2},
                        {0.00025, 0.0005, 0.37, -40.0, 16, 1e-2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.db << " " << c.delay);
    const int nb = 4096;
    auto signal = [&](double t, double shift) {
      return line(t, -310.0 + shift, 25.0) + 0.5 * line(t, 220.0 + shift, 30.0) +
             (c.delay == 0 && c.from == 0 ? 0.25 * line(t, 1500.0 + shift, 20.0) : cd(0, 0));
    };
    std::vector<cd> fid(nb);
    for (int k = 0; k < nb; ++k) fid[k] = signal(k * c.db, 0.0);
    PatternTarget t;
    t.points = 1024;
    t.acquired = 800;
    t.dwell_s = c.dt;
    t.delay = c.delay;
    t.shift_hz = c.shift;
    const std::vector<cd> y = resample_fid(fid, c.db, t);
    ASSERT_EQ(y.size(), 800u);
    double worst = 0;
    for (int k = c.from; k < 800; ++k) worst = std::max(worst, std::abs(y[k] - signal((k + c.delay) * c.dt, c.shift)));
    EXPECT_LT(worst, c.tolerance);
  }
}

TEST(BasisPatterns, PatternSpectrumIsThePlainDftOfTheShiftedFid) {
  const int n = 64, m = 48;
  const double d = 0.25;
  std::vector<cd> y(m);
  for (int k = 0; k < m; ++k) y[k] = cd(std::cos(0.3 * k), std::sin(0.11 * k * k));
  const std::vector<cd> p = pattern_spectrum(y, n, d);
  ASSERT_EQ(p.size(), static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) {
    cd want = 0;
    for (int k = 0; k < m; ++k) want += y[k] * std::polar(1.0, pi * (k + d)) * std::polar(1.0, -2 * pi * j * k / n);
    EXPECT_NEAR(std::abs(p[j] - want), 0, 1e-9) << j;
  }
}
