/*
 * Builds a mask of ones and zeros from the inclusive index intervals of one step, first clearing
 * both arrays; a step outside 1 .. strat_slots - 1 leaves them all zero.
 */
#include "model/weighting.h"

#include <algorithm>

#include "core/fit_state.h"
#include "model/vector_lib.h"

void Create_Weighting_Function(FitState& st, int step) {
  // The shortest of ap and the two array sizes limits every write; a negative ap counts as 0.
  const int n = static_cast<int>(std::min({static_cast<std::size_t>(std::max(st.ap, 0)),
                                           st.wre.size(), st.wim.size()}));
  Zero_Vector(n, st.wre.data());
  Zero_Vector(n, st.wim.data());
  if (step < 1 || step >= strat_slots) return;
  const std::size_t s = static_cast<std::size_t>(step);
  const int count = std::min(st.n_intervals[s], max_intervals);
  for (int j = 1; j <= count; ++j) {
    // Bounds outside the spectrum are clamped, never used as indices.
    const int lo = std::max(st.hxmin[s][static_cast<std::size_t>(j)], 0);
    // With n = 1024, bounds -5 and 2000 become 0 and 1023. An interval wholly outside ends up with
    // lo > hi and sets nothing; overlapping ones still give 1.
    const int hi = std::min(st.hxmax[s][static_cast<std::size_t>(j)], n - 1);
    for (int k = lo; k <= hi; ++k) {
      st.wre[static_cast<std::size_t>(k)] = 1.0;
      st.wim[static_cast<std::size_t>(k)] = 1.0;
    }
  }
}
