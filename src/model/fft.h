// The program's one complex FFT: an in-place radix-2 decimation-in-time
// transform of interleaved data whose stage sines come from a small table
// built once per run.
#pragma once

#include <vector>

#include "core/fft_plan.h"

// The widest FFT kernel this processor and its operating system run.
FftKernel best_fft_kernel();

// Fills table (256 reals) with log2(n) pairs sin(theta/2), sin(theta), one
// per stage, theta = -2pi/2^s for flag 1 and +2pi/2^s for any other flag.
// Nothing is written when 2n is 2 or less.
void create_lookup(double* table, int n, int flag);

// Rebuilds plan for (table, n) unless it already fits them; returns it.
FftPlan& plan_for(FftPlan& plan, const double* table, int n);

// In-place FFT of n interleaved complex points (n a power of two) with a
// table built for n points. Flag 1 scales the result by 1/n. Builds a plan
// for the call: hot paths keep a plan and use the overload below.
void four2(double* data, const double* table, int n, int flag);

// The same transform with a plan made for n = plan.size() points; allocates
// nothing. The result equals the plain transform's bit for bit.
void four2(double* data, FftPlan& plan, int flag);
