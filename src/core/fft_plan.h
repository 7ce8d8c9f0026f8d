// The plan record of the program's FFT: the bit-reversed order and twiddle
// factors of one transform length, kept in the model workspace so that a
// transform allocates nothing. The transform itself lives in model/fft.
#pragma once

#include <vector>

class FftPlan;
void four2(double* data, FftPlan& plan, int flag);

// The instruction sets the butterflies can be compiled for. Both do the
// same products and sums in the same order, without fused multiply-adds,
// so they give the same bits; avx2 does four lanes at a time. best stands
// for the widest one the processor runs, which the transform works out.
enum class FftKernel { baseline, avx2, best };

// What four2 can work out once for a length and a table instead of at every
// call: the bit-reversed order of the points and every stage's twiddle
// factors (produced by the same recurrence from the same table values, so a
// planned transform gives the same bits as the plain one), plus the scratch
// arrays the butterflies run in. A plan belongs to one caller at a time.
class FftPlan {
 public:
  FftPlan() = default;
  // A plan for n points (a power of two) with a table built for n points.
  FftPlan(const double* table, int n) { build(table, n); }
  void build(const double* table, int n);
  // True when the plan was built for n points from these table values.
  bool fits(const double* table, int n) const;
  int size() const { return n_; }
  // The kernel the transforms of this plan run with, the widest one the
  // processor runs unless set_kernel chose another one it runs (it returns
  // whether it did). A plan keeps its kernel across rebuilds.
  FftKernel kernel() const;
  bool set_kernel(FftKernel k);

 private:
  friend void four2(double* data, FftPlan& plan, int flag);
  int n_ = 0;
  FftKernel kernel_ = FftKernel::best;  // resolved when the plan is built
  std::vector<double> key_;  // the table values the twiddles come from
  std::vector<int> rev_;     // point k of the transform comes from input point rev_[k]
  // Twiddles and working array in chunks of four complex numbers, four
  // real parts then four imaginary parts (one cache line): stage of
  // half-size h >= 4 at reals 2h .. 4h-1 of tw_; those of the stages of
  // half-size 1 and 2 in w12_ (w_0 of h = 1, then w_0 and w_1 of h = 2).
  std::vector<double> tw_;
  double w12_[6] = {1, 0, 1, 0, 1, 0};
  std::vector<double> work_;  // 2n reals (at least 8)
};

