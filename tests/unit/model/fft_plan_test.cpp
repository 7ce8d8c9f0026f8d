// The planned transform against the plain table-driven radix-2 recurrence
// it replaces: the same bits for every length and both scalings, and a
// plan that follows the table it is used with.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "model/fft.h"

namespace {

// The textbook in-place transform: bit reversal by swaps, then for each
// stage the twiddles by the two-term recurrence from the table, applied
// one twiddle at a time across the blocks.
void plain_transform(double* data, const double* table, int n, int flag) {
  for (int i = 0, j = 0; i < n; ++i) {
    if (j > i) {
      std::swap(data[2 * i], data[2 * j]);
      std::swap(data[2 * i + 1], data[2 * j + 1]);
    }
    int bit = n >> 1;
    while (bit >= 1 && (j & bit)) {
      j ^= bit;
      bit >>= 1;
    }
    j |= bit;
  }
  int stage = 0;
  for (int h = 1; h < n; h *= 2, ++stage) {
    const double a = table[2 * stage];
    const double b = table[2 * stage + 1];
    const double wpr = -2.0 * a * a;
    double wr = 1.0, wi = 0.0;
    for (int q = 0; q < h; ++q) {
      for (int i = q; i < n; i += 2 * h) {
        const int j = i + h;
        const double tr = wr * data[2 * j] - wi * data[2 * j + 1];
        const double ti = wr * data[2 * j + 1] + wi * data[2 * j];
        data[2 * j] = data[2 * i] - tr;
        data[2 * j + 1] = data[2 * i + 1] - ti;
        data[2 * i] += tr;
        data[2 * i + 1] += ti;
      }
      const double wtemp = wr;
      wr = wr * wpr - wi * b + wr;
      wi = wi * wpr + wtemp * b + wi;
    }
  }
  if (flag == 1)
    for (int k = 0; k < 2 * n; ++k) data[k] *= 1.0 / n;
}

std::vector<double> random_signal(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(2 * static_cast<std::size_t>(n));
  for (double& x : v) x = u(gen);
  return v;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(ModelFftPlan, GivesThePlainTransformsBitsForEveryLengthDirectionAndScaling) {
  for (int n = 1; n <= 16384; n *= 2) {
    for (int dir : {1, 0}) {
      for (int flag : {1, 0}) {
        SCOPED_TRACE("n " + std::to_string(n) + " table " + std::to_string(dir) + " flag " +
                     std::to_string(flag));
        std::array<double, 256> table{};
        create_lookup(table.data(), n, dir);
        const auto x = random_signal(n, 7u + static_cast<unsigned>(n));
        auto expected = x;
        plain_transform(expected.data(), table.data(), n, flag);
        FftPlan plan(table.data(), n);
        auto planned = x;
        four2(planned.data(), plan, flag);
        EXPECT_TRUE(same_bits(planned, expected));
        // The plan is reusable: a second call on the same input agrees.
        auto again = x;
        four2(again.data(), plan, flag);
        EXPECT_TRUE(same_bits(again, expected));
        auto wrapped = x;
        four2(wrapped.data(), table.data(), n, flag);
        EXPECT_TRUE(same_bits(wrapped, expected));
      }
    }
  }
}

// The baseline kernel and, where the processor runs it, the AVX2 one each
// give the plain transform's bits; a plan keeps its kernel when rebuilt.
TEST(ModelFftPlan, EveryKernelGivesThePlainTransformsBits) {
  std::vector<FftKernel> kernels = {FftKernel::baseline};
  if (best_fft_kernel() == FftKernel::avx2) kernels.push_back(FftKernel::avx2);
  for (FftKernel k : kernels) {
    FftPlan plan;
    ASSERT_TRUE(plan.set_kernel(k));
    for (int n = 1; n <= 16384; n *= 2) {
      for (int dir : {1, 0}) {
        for (int flag : {1, 0}) {
          SCOPED_TRACE("kernel " + std::to_string(static_cast<int>(k)) + " n " + std::to_string(n) +
                       " table " + std::to_string(dir) + " flag " + std::to_string(flag));
          std::array<double, 256> table{};
          create_lookup(table.data(), n, dir);
          const auto x = random_signal(n, 11u + static_cast<unsigned>(n));
          auto expected = x;
          plain_transform(expected.data(), table.data(), n, flag);
          auto got = x;
          four2(got.data(), plan_for(plan, table.data(), n), flag);
          EXPECT_EQ(plan.kernel(), k);
          EXPECT_TRUE(same_bits(got, expected));
        }
      }
    }
  }
  if (best_fft_kernel() == FftKernel::baseline) {
    FftPlan plan;
    EXPECT_FALSE(plan.set_kernel(FftKernel::avx2));
    EXPECT_EQ(plan.kernel(), FftKernel::baseline);
  }
}

// A plan left to choose runs the widest kernel, before and after it is built.
TEST(ModelFftPlan, APlanLeftToChooseRunsTheWidestKernel) {
  FftPlan plan;
  EXPECT_EQ(plan.kernel(), best_fft_kernel());
  std::array<double, 256> table{};
  create_lookup(table.data(), 64, 1);
  plan_for(plan, table.data(), 64);
  EXPECT_EQ(plan.kernel(), best_fft_kernel());
  ASSERT_TRUE(plan.set_kernel(FftKernel::baseline));
  ASSERT_TRUE(plan.set_kernel(FftKernel::best));
  EXPECT_EQ(plan.kernel(), best_fft_kernel());
}

TEST(ModelFftPlan, IsRebuiltWhenTheLengthOrTheTableChanges) {
  std::array<double, 256> fwd{}, bwd{};
  create_lookup(fwd.data(), 64, 1);
  create_lookup(bwd.data(), 64, 0);
  FftPlan plan;
  EXPECT_FALSE(plan.fits(fwd.data(), 64));
  plan_for(plan, fwd.data(), 64);
  EXPECT_TRUE(plan.fits(fwd.data(), 64));
  EXPECT_FALSE(plan.fits(bwd.data(), 64));
  EXPECT_FALSE(plan.fits(fwd.data(), 32));

  // Planned with the forward table, then used with the backward one: the
  // plan must follow the table, giving the positive-exponent transform.
  const auto x = random_signal(64, 3u);
  auto expected = x;
  plain_transform(expected.data(), bwd.data(), 64, 0);
  auto got = x;
  four2(got.data(), plan_for(plan, bwd.data(), 64), 0);
  EXPECT_TRUE(same_bits(got, expected));
  EXPECT_EQ(plan.size(), 64);
}

TEST(ModelFftPlan, LengthThatIsNoPowerOfTwoIsLeftUntouched) {
#ifdef NDEBUG
  std::array<double, 256> table{};
  create_lookup(table.data(), 8, 1);
  FftPlan plan(table.data(), 6);
  EXPECT_EQ(plan.size(), 0);
  auto x = random_signal(6, 5u);
  const auto before = x;
  four2(x.data(), plan, 1);
  EXPECT_TRUE(same_bits(x, before));
#else
  GTEST_SKIP() << "asserts the length in debug builds";
#endif
}

}  // namespace
