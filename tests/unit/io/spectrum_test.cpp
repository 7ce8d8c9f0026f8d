/*
 * Checks how a spectrum file is loaded into a fit state: the points themselves, the noise
 * deviations taken from a region of them, and the removal of leading time points. The tests build
 * a state on a small file with known values, set the noise bounds or the ignore count, call
 * InputSpectrumToFit and check the state against values worked out here. The noise region may
 * reach beyond the fitted points and even beyond the file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>

#include "core/fit_state.h"
#include "io/spectrum.h"
#include "model/fft.h"
#include "support/run_program.h"

using testsupport::TempDir;

namespace {

constexpr double pi = 3.14159265358979323846;

// A fit state of ap points whose data file, in dir, holds n_file points:
// point k = (k + 1, -(k % 5)).
FitState state_with_file(const TempDir& dir, int ap, int n_file) {
  FitState st;
  st.ap = ap;
  st.verbose = 0;
  st.path = dir.path().string() + "/";
  st.sdffnm = "data.bin";
  // The order matters: ap is set before the allocation, and create_lookup writes into the lookup
  // array that the allocation provides.
  allocate_memory(st);
  create_lookup(st.lookup.data(), ap, 1);
  std::vector<float> v(2 * static_cast<std::size_t>(n_file));
  for (int k = 0; k < n_file; ++k) {
    // Whole numbers this small are exact in float, so tests can compare the loaded values with
    // EXPECT_EQ.
    v[static_cast<std::size_t>(2 * k)] = static_cast<float>(k + 1);
    v[static_cast<std::size_t>(2 * k + 1)] = static_cast<float>(-(k % 5));
  }
  testsupport::write_floats(dir.path() / "data.bin", v);
  return st;
}

// Population deviation of f(k) over k = lo .. hi - 1.
template <class F>
double deviation(int lo, int hi, F&& f) {
  // Two passes, the mean first, then squared distances divided by the count, not the count minus
  // one: values 1 and 2 give 0.5. Needs lo < hi, as an empty range divides zero by zero.
  double m = 0;
  for (int k = lo; k < hi; ++k) m += f(k);
  m /= (hi - lo);
  double s = 0;
  for (int k = lo; k < hi; ++k) s += (f(k) - m) * (f(k) - m);
  return std::sqrt(s / (hi - lo));
}

}  // namespace

TEST(IoSpectrum, NoiseStatisticsForEachKindOfRegion) {
  struct Case {
    int strt, stop, ap_noise;
    double sigma, sigma_im;
  };
  const auto re = [](int k) { return static_cast<double>(k + 1); };
  const auto im = [](int k) { return static_cast<double>(-(k % 5)); };
  // ap_noise is stop minus strt, so 12..4 gives -8. Point 7 holds (8, -2), hence the magnitudes 8
  // and 2 for a region of one point, where a deviation would be 0.
  const Case cases[] = {
      {10, 10, 0, 1.0, 0.0},                                        // empty region
      {5, 6, 1, 6.0, 0.0},                                          // one point: |re|, |im|
      {7, 8, 1, 8.0, 2.0},
      {12, 4, -8, 0.0, 0.0},                                        // end before start
      {2, 30, 28, deviation(2, 30, re), deviation(2, 30, im)},
      {40, 60, 20, deviation(40, 60, re), deviation(40, 60, im)},   // past ap: extra points
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.strt << ".." << c.stop);
    TempDir dir;
    // The fit has 32 points and the file 64, so region 40..60 lies beyond the fitted points but
    // still inside the file.
    FitState st = state_with_file(dir, 32, 64);
    st.noise_strt = c.strt;
    st.noise_stop = c.stop;
    InputSpectrumToFit(st);
    EXPECT_EQ(st.ap_noise, c.ap_noise);
    EXPECT_NEAR(st.sigma, c.sigma, 1e-12);
    EXPECT_NEAR(st.sigma_im, c.sigma_im, 1e-12);
    ASSERT_EQ(st.xre.size(), 32u);
    for (int k = 0; k < 32; ++k) {
      EXPECT_EQ(st.xre[static_cast<std::size_t>(k)], re(k));
      EXPECT_EQ(st.xim[static_cast<std::size_t>(k)], im(k));
    }
  }
}

TEST(IoSpectrum, ConstantNoiseGivesZeroDeviation) {
  TempDir dir;
  FitState st = state_with_file(dir, 16, 16);
  // Replaces the ramp with 16 points of (2.5, 2.5). These values and their small sums are exact in
  // binary, so the deviation can be required to be exactly 0.
  testsupport::write_floats(dir.path() / "data.bin", std::vector<float>(32, 2.5f));
  st.noise_strt = 3;
  st.noise_stop = 12;
  InputSpectrumToFit(st);
  EXPECT_EQ(st.sigma, 0.0);
  EXPECT_EQ(st.sigma_im, 0.0);
}

TEST(IoSpectrum, NoiseRegionOutsideTheFileIsNeverReadOutOfBounds) {
  // Bounds that validation rejects later: statistics count missing points
  // as zeros and never index outside the buffer.
  struct Case { int strt, stop; };
  // The last pair spans 4000000000 points, more than a 32-bit int can hold, so a plain int
  // difference would overflow.
  for (Case c : {Case{-4, 4}, Case{-1000000, -999990}, Case{20, 40}, Case{-2000000000, 2000000000}}) {
    SCOPED_TRACE(testing::Message() << c.strt << ".." << c.stop);
    TempDir dir;
    FitState st = state_with_file(dir, 16, 16);
    st.noise_strt = c.strt;
    st.noise_stop = c.stop;
    testing::internal::CaptureStdout();
    InputSpectrumToFit(st);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::isfinite(st.sigma));
    EXPECT_TRUE(std::isfinite(st.sigma_im));
  }
  TempDir dir;
  FitState st = state_with_file(dir, 16, 16);
  // The region reads 0, 0, 0, 0, 1, 2, 3, 4: mean 1.25 and deviation sqrt(2.1875), about 1.479.
  st.noise_strt = -4;
  st.noise_stop = 4;  // points -4..-1 count as zeros
  InputSpectrumToFit(st);
  EXPECT_NEAR(st.sigma, deviation(-4, 4, [](int k) { return k < 0 ? 0.0 : k + 1.0; }), 1e-12);
}

TEST(IoSpectrum, ConsoleLinesAndShortFileMessageWhenNoiseRunsPastTheFile) {
  TempDir dir;
  FitState st = state_with_file(dir, 8, 8);
  st.verbose = 1;
  st.noise_strt = 6;
  // Reading up to point 10 takes 20 floats or 80 bytes, while the file's 8 points give 16 floats
  // or 64 bytes; the messages below quote these counts.
  st.noise_stop = 10;
  testing::internal::CaptureStdout();
  InputSpectrumToFit(st);
  std::fflush(stdout);
  // Points 6, 7 from the file, 8 and 9 missing: zeros.
  const double want_re = deviation(6, 10, [](int k) { return k < 8 ? k + 1.0 : 0.0; });
  const double want_im = deviation(6, 10, [](int k) { return k < 8 ? -(k % 5) : 0.0; });
  char sig[128];
  std::snprintf(sig, sizeof sig, "%g\nstandard deviation dispersion              : %g\n", want_re, want_im);
  const std::string plain = "data file " + st.path +
                            "data.bin holds 64 bytes (8 complex points), fewer than the 80 bytes (10 complex points) the fit reads : "
                            "the missing points are taken as 0";
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            std::string("number of complex data  points             : 8\n"
                        "number of complex noise points             : 4\n"
                        "... error reading data ... exit...cnt  16 20 \n") +
                "warning : " + plain + "\n" + "standard deviation absorption              : " + sig);
  // The stored warning is the bare text; the console line adds the prefix and the newline.
  EXPECT_EQ(st.warnings, std::vector<std::string>{plain});
}

TEST(IoSpectrum, IgnoredTimePointsAreRemovedButTheCopyKeepsTheFile) {
  const int n = 32;
  // With 0 the spectrum must come back as filed; 3 exercises the removal.
  for (int ignore : {0, 3}) {
    SCOPED_TRACE(ignore);
    TempDir dir;
    FitState st = state_with_file(dir, n, n);
    st.ignore = ignore;
    InputSpectrumToFit(st);
    // Direct reference: inverse DFT, zero the first points, forward DFT.
    std::vector<std::complex<double>> y(n);
    // The factor 1 / n sits in this inverse sum only, so the forward sum below restores the input
    // when nothing is zeroed.
    for (int t = 0; t < n; ++t) {
      for (int k = 0; k < n; ++k)
        y[static_cast<std::size_t>(t)] += std::complex<double>(k + 1.0, -(k % 5)) * std::polar(1.0, 2 * pi * k * t / n) / double(n);
    }
    for (int t = 0; t < ignore; ++t) y[static_cast<std::size_t>(t)] = 0.0;
    for (int k = 0; k < n; ++k) {
      std::complex<double> X = 0.0;
      for (int t = 0; t < n; ++t) X += y[static_cast<std::size_t>(t)] * std::polar(1.0, -2 * pi * k * t / n);
      EXPECT_NEAR(st.xre[static_cast<std::size_t>(k)], X.real(), 1e-11);
      EXPECT_NEAR(st.xim[static_cast<std::size_t>(k)], X.imag(), 1e-11);
      // The copy holds the filed values exactly and in file order, even when time points were
      // removed from xre and xim.
      EXPECT_EQ(st.shifted_xre[static_cast<std::size_t>(k)], k + 1.0);
      EXPECT_EQ(st.shifted_xim[static_cast<std::size_t>(k)], -(k % 5));
    }
  }
}
