// Constrained random search inside the parameter ranges of the prior
// knowledge: a uniform scan of the ranges, then cycles of shrinking random
// perturbations of the best point with partial undos of single moves.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

struct FitState;

// The portable linear congruential generator of C, uniform integers 0..32767.
// Local to one search so that every run repeats bit for bit.
class PortableRand {
 public:
  explicit PortableRand(unsigned seed = 1) : next_(seed) {}
  void seed(unsigned s) { next_ = s; }
  int next() {
    next_ = next_ * 1103515245u + 12345u;
    return static_cast<int>((next_ / 65536u) % 32768u);
  }
  // Uniform real in [0, 1).
  double uniform() { return next() / 32768.0; }

 private:
  std::uint32_t next_;
};

// Range table of one search: (min, max) per element of the parameter vector.
using ParRanges = std::vector<std::pair<double, double>>;

// How a random search ended: its cycles, and whether its last level ended
// by the cap on cycles per level while still improving.
struct RandomOutcome {
  int cycles = 0;
  bool capped = false;
};

// Runs the random search with N trials per cycle and the level limit itmax;
// par holds the best point on return, par_bu a copy of it.
RandomOutcome Ran_ML_Minimize(FitState& st, int N, int itmax);

// Stages of the search, exposed for testing.
// Fills the range table (fixpar ranges, (-2, 2) for the line-shape
// coefficients) and prints the line and pattern ranges.
void InitParRange(const FitState& st, ParRanges& range);
// Checks the start values against their ranges; ends the run with status 1
// after its messages when one fails.
void CheckPar(const FitState& st, const ParRanges& range);
// True when element i of the parameter vector takes part in the search.
bool takes_part(const FitState& st, int i);
// Prints a vector of npar + 2 * lsf_coefs elements.
void ShowVector(const FitState& st, const std::vector<double>& v);
// Copies the first n elements of src into dst.
void CopyVector(int n, const std::vector<double>& src, std::vector<double>& dst);
// Re-centres the range of every dependent line or pattern parameter on its
// value in par, with the width of its own record.
void Change_ranges(FitState& st);
