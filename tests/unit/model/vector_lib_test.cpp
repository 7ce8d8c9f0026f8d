/*
 * Checks the vector and spectrum routines against results written out by hand or computed from
 * their direct definition. Rotations run on arrays whose values equal their indices, so each
 * output entry names the place it came from. Truncation and shift are compared with
 * via_time_domain, which makes the same change to the time signal between two plain DFTs. Several
 * routines work in place, so the order of calls within a test matters where one result feeds the
 * next.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numeric>

#include "model/fft.h"
#include "model/vector_lib.h"
#include "model_test_util.h"

using namespace modeltest;

namespace {

std::vector<double> iota_vec(int n) {
  std::vector<double> v(static_cast<std::size_t>(n));
  std::iota(v.begin(), v.end(), 0.0);
  return v;
}

// The array has a fixed 256 entries, and the callers here ask for n = 64. Entries that
// create_lookup does not write stay zero.
std::array<double, 256> table_for(int n) {
  std::array<double, 256> t{};
  create_lookup(t.data(), n, 1);
  return t;
}

// Inverse DFT, then a change of the time signal, then the forward DFT: the
// direct definition of what the spectrum operations do.
template <class F>
cvec via_time_domain(const cvec& X, F&& change) {
  // The factor 1/n sits on the inverse transform alone, so a change that does nothing gives X
  // back.
  const int n = static_cast<int>(X.size());
  cvec y = naive_dft(X, +1, 1.0 / n);
  change(y);
  return naive_dft(y, -1, 1.0);
}

}  // namespace

TEST(ModelVector, ElementWiseOperationsAllowOutputToAliasInput) {
  std::vector<double> a{1, 2, 3}, b{4, -5, 6};
  // Here the output is the first input; in the Multiply_Vector call below it is the second. The
  // difference then undoes the sum, which brings a back to 1, 2, 3.
  Sum_Vector(3, a.data(), a.data(), b.data());
  EXPECT_EQ(a, (std::vector<double>{5, -3, 9}));
  Dif_Vector(3, a.data(), a.data(), b.data());
  EXPECT_EQ(a, (std::vector<double>{1, 2, 3}));
  Multiply_Vector(3, b.data(), a.data(), b.data());
  EXPECT_EQ(b, (std::vector<double>{4, -10, 18}));
  std::vector<double> re{3, 1}, im{4, -1}, out(2);
  Absolute_Vector(2, re.data(), im.data(), out.data());
  EXPECT_DOUBLE_EQ(out[0], 5.0);
  EXPECT_DOUBLE_EQ(out[1], std::sqrt(2.0));
  // (3 + 4i)(2 - i) = 10 + 5i ; (1 - i)(i) = 1 + i
  std::vector<double> bre{2, 0}, bim{-1, 1};
  // The product replaces the first factor. Both new parts need both old ones: 3 * 2 - 4 * (-1) =
  // 10 and 3 * (-1) + 4 * 2 = 5, so the old real part must survive until the imaginary part is
  // done.
  Complex_Multiply(2, re.data(), im.data(), bre.data(), bim.data());
  EXPECT_EQ(re, (std::vector<double>{10, 1}));
  EXPECT_EQ(im, (std::vector<double>{5, 1}));
  Copy_Vector(2, re.data(), out.data());
  EXPECT_EQ(out, re);
  Zero_Vector(2, out.data());
  EXPECT_EQ(out, (std::vector<double>{0, 0}));
}

TEST(ModelVector, MaxVectorTakesFirstOfEqualMaximaAndLeavesIndexForEmpty) {
  // The maximum 7 stands at 1 and at 3, and index 1 must win.
  std::vector<double> v{1, 7, 3, 7, -2};
  int index = -5;
  double max = 0;
  Max_Vector(5, v.data(), index, max);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(max, 7.0);
  // Reset to a value no search could return, to show that an empty vector leaves the index alone
  // while the maximum falls to -1e200.
  index = -5;
  Max_Vector(0, v.data(), index, max);
  EXPECT_EQ(index, -5);
  EXPECT_EQ(max, -1e200);
}

TEST(ModelVector, RotateVectorMovesByShiftAndWritesBackNegativeShift) {
  const int n = 8;
  struct Case { int shift; int written_back; };
  // The shift comes back reduced to 0 up to n - 1: -1 becomes 7 and -8 becomes 0.
  for (Case c : {Case{0, 0}, Case{3, 3}, Case{n / 2, n / 2}, Case{-1, n - 1}, Case{-n, 0}}) {
    SCOPED_TRACE(c.shift);
    std::vector<double> v = iota_vec(n);
    int s = c.shift;
    Rotate_Vector(n, s, v.data());
    EXPECT_EQ(s, c.written_back);
    // Entry j holds what stood at j + shift, wrapped round. The remainder of a negative number is
    // negative in C++, hence the added n: j = 0 with shift -1 gives -1, then 7.
    for (int j = 0; j < n; ++j)
      EXPECT_EQ(v[static_cast<std::size_t>(j)], static_cast<double>(((j + c.shift) % n + n) % n));
  }
}

TEST(ModelVector, RotateConvVectorMovesSourceTowardsHigherIndices) {
  const int n = 6;
  const std::vector<double> src = iota_vec(n);
  // The direction is opposite to that of Rotate_Vector: with s = 1, dst[1] takes src[0] and dst[0]
  // takes src[5]; with s = -2, dst[0] takes src[2].
  for (int s : {0, 1, 5, -2}) {
    SCOPED_TRACE(s);
    // The fill of -1 is no source value, so an entry left unwritten would show.
    std::vector<double> dst(n, -1.0);
    Rotate_Conv_Vector(n, s, src.data(), dst.data());
    for (int k = 0; k < n; ++k)
      EXPECT_EQ(dst[static_cast<std::size_t>(k)], src[static_cast<std::size_t>(((k - s) % n + n) % n)]);
  }
}

TEST(ModelVector, ConvolutionIsCrossCorrelationAroundTheMiddle) {
  const int n = 16, lo = -3, hi = 2;
  const cvec r1 = random_signal(n, 1), r2 = random_signal(n, 2);
  // The output starts at 9 so that entries outside the range of shifts must be written as zero,
  // not just left alone.
  std::vector<double> a(n), b(n), out(n, 9.0);
  for (int k = 0; k < n; ++k) {
    a[static_cast<std::size_t>(k)] = r1[static_cast<std::size_t>(k)].real();
    b[static_cast<std::size_t>(k)] = r2[static_cast<std::size_t>(k)].real();
  }
  Convolution(n, lo, hi, a.data(), b.data(), out.data());
  for (int m = 0; m < n; ++m) {
    // Entry m belongs to shift m - 8, so shifts -3 to 2 fill entries 5 to 10.
    const int s = m - n / 2;
    double want = 0.0;
    if (s >= lo && s <= hi)
      for (int k = 0; k < n; ++k) want += a[static_cast<std::size_t>(((k - s) % n + n) % n)] * b[static_cast<std::size_t>(k)];
    EXPECT_NEAR(out[static_cast<std::size_t>(m)], want, 1e-12) << m;
  }
}

TEST(ModelVector, ConvolutionPeaksAtMiddleForSelfAndAtLowEndForConstant) {
  const int n = 32;
  std::vector<double> spike(n, 0.0), out(n);
  // A single spike overlaps itself only at shift 0, which gives 2 * 2 = 4 at entry 16.
  spike[5] = 2.0;
  Convolution(n, -n / 16, n / 16 - 1, spike.data(), spike.data(), out.data());
  int index = -1;
  double max = 0;
  Max_Vector(n, out.data(), index, max);
  EXPECT_EQ(index, n / 2);
  std::vector<double> flat(n, 1.0);
  Convolution(n, -n / 16, n / 16 - 1, flat.data(), flat.data(), out.data());
  Max_Vector(n, out.data(), index, max);
  // With constant input each shift from -2 to 1 sums to 32. The first of the equal maxima is
  // reported, at entry 16 - 2 = 14.
  EXPECT_EQ(index, n / 2 - n / 16);
  // Shifts whose entry would fall outside the array are skipped.
  Convolution(n, -n, n, flat.data(), flat.data(), out.data());
  EXPECT_EQ(out[0], static_cast<double>(n));
}

TEST(ModelVector, TruncateSpectrumKeepsLeadingTimePoints) {
  const int n = 64;
  auto table = table_for(n);
  const cvec X = random_signal(n, 42);
  // Counts of 0 or less clear everything, and counts of 64 or more leave the spectrum as it was.
  for (int trunc : {-1, 0, 1, 5, 63, 64, 100}) {
    SCOPED_TRACE(trunc);
    std::vector<double> re, im;
    to_split(X, re, im);
    Truncate_Spectrum(n, trunc, re.data(), im.data(), table.data());
    const cvec want = via_time_domain(X, [&](cvec& y) {
      for (int t = std::max(trunc, 0); t < n; ++t) y[static_cast<std::size_t>(t)] = 0.0;
    });
    EXPECT_LT(max_abs_diff(from_split(re, im), want), 1e-12);
  }
  // trunc 1: every point equals the first time point.
  std::vector<double> re, im;
  to_split(X, re, im);
  Truncate_Spectrum(n, 1, re.data(), im.data(), table.data());
  // The first time point is the mean of the spectrum, and a signal that is zero after it
  // transforms to that constant.
  std::complex<double> first = 0.0;
  for (const auto& v : X) first += v;
  first /= n;
  for (int k = 0; k < n; ++k) EXPECT_LT(std::abs(std::complex<double>(re[static_cast<std::size_t>(k)], im[static_cast<std::size_t>(k)]) - first), 1e-13);
}

TEST(ModelVector, ShiftOriginalMovesSpectrumDownByShiftInPlaceOrNot) {
  const int n = 64;
  auto table = table_for(n);
  const cvec X = random_signal(n, 7);
  // 2.5 moves the spectrum by a fraction of a point, which no copying of entries could do.
  for (double shift : {0.0, 1.0, -3.0, 2.5}) {
    SCOPED_TRACE(shift);
    const cvec want = via_time_domain(X, [&](cvec& y) {
      for (int t = 0; t < n; ++t) y[static_cast<std::size_t>(t)] *= std::polar(1.0, -2.0 * pi * shift * t / n);
    });
    std::vector<double> re, im, dre(n), dim(n);
    to_split(X, re, im);
    Shift_Original(n, re.data(), im.data(), shift, dre.data(), dim.data(), table.data());
    EXPECT_LT(max_abs_diff(from_split(dre, dim), want), 1e-12);
    EXPECT_EQ(max_abs_diff(from_split(re, im), X), 0.0);  // source untouched
    // This call overwrites the source, so it has to follow the check that the source was left
    // untouched.
    Shift_Original(n, re.data(), im.data(), shift, re.data(), im.data(), table.data());
    EXPECT_LT(max_abs_diff(from_split(re, im), want), 1e-12);
    if (shift == 1.0) {
      // Entry k takes the value from k + 1, and the last entry wraps round to X[0].
      EXPECT_NEAR(re[0], X[1].real(), 1e-12);
      EXPECT_NEAR(re[n - 1], X[0].real(), 1e-12);
    }
  }
}

TEST(ModelVector, CorrectZoPhaseRemovesZeroAndFirstOrderPhase) {
  const int n = 16;
  std::vector<double> re(n, 2.0), im(n, 0.0);
  // A phase of 90 degrees is taken away, so the real value 2 turns into -2i.
  Correct_Zo_Phase(0, n, 90.0, 0.0, re.data(), im.data());
  for (int k = 0; k < n; ++k) {
    EXPECT_NEAR(re[static_cast<std::size_t>(k)], 0.0, 1e-15);
    EXPECT_NEAR(im[static_cast<std::size_t>(k)], -2.0, 1e-15);
  }
  const cvec X = random_signal(n, 3);
  std::vector<double> xr, xi;
  to_split(X, xr, xi);
  Correct_Zo_Phase(0, n, 30.0, 45.0, xr.data(), xi.data());
  for (int k = 0; k < n; ++k) {
    // The first-order part grows with k / n: at k = 8 of 16 the angle removed is 30 + 22.5 = 52.5
    // degrees.
    const std::complex<double> want = X[static_cast<std::size_t>(k)] * std::polar(1.0, -(30.0 + 45.0 * k / n) * pi / 180.0);
    EXPECT_LT(std::abs(std::complex<double>(xr[static_cast<std::size_t>(k)], xi[static_cast<std::size_t>(k)]) - want), 1e-14);
  }
}

TEST(ModelVector, CorrectZoPhasePrintsItsAnglesWhenVerbose) {
  std::vector<double> re(2, 1.0), im(2, 0.0);
  testing::internal::CaptureStdout();
  Correct_Zo_Phase(1, 2, 1.5, -2.0, re.data(), im.data());
  // Pushes text still held in the stdio buffer out to the captured stream before it is read.
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "correcting zero  order phase [degrees]      : 1.500000E+00 \n"
            "correcting first order phase [degrees]      : -2.000000E+00 \n");
}
