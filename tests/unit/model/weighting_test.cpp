/*
 * Checks that the intervals of a step turn into weights of one inside and zero outside, equal for
 * the real and imaginary parts, and that out-of-range steps or interval counts are handled.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "core/fit_state.h"
#include "model/weighting.h"

TEST(ModelWeighting, IntervalsBecomeAMaskOfOnes) {
  struct Case {
    std::vector<std::pair<int, int>> intervals;
    int admitted;
  };
  // Both ends count, so 200 to 456 admits 257 points. After clamping, -5 to 3 leaves 0 to 3 and
  // 500 to 900 leaves 500 to 511.
  const Case cases[] = {
      {{{200, 456}}, 257},
      {{{10, 20}, {15, 30}}, 21},        // overlapping
      {{{40, 30}}, 0},                   // first after last: nothing
      {{{-5, 3}, {500, 900}}, 4 + 12},   // bounds clamped to the spectrum
      {{}, 0},
  };
  for (const Case& c : cases) {
    FitState st;
    st.ap = 512;
    allocate_memory(st);
    // Old values of 7 would show up at any point the function failed to write.
    std::fill(st.wre.begin(), st.wre.end(), 7.0);
    std::fill(st.wim.begin(), st.wim.end(), 7.0);
    st.n_intervals[3] = static_cast<int>(c.intervals.size());
    for (std::size_t j = 0; j < c.intervals.size(); ++j) {
      // Interval slots are filled from 1, hence j + 1.
      st.hxmin[3][j + 1] = c.intervals[j].first;
      st.hxmax[3][j + 1] = c.intervals[j].second;
    }
    Create_Weighting_Function(st, 3);
    int count = 0;
    for (int k = 0; k < 512; ++k) {
      const double w = st.wre[static_cast<std::size_t>(k)];
      EXPECT_TRUE(w == 0.0 || w == 1.0);
      EXPECT_EQ(w, st.wim[static_cast<std::size_t>(k)]);
      count += w == 1.0;
    }
    EXPECT_EQ(count, c.admitted);
  }
}

TEST(ModelWeighting, OutOfRangeStepOrIntervalCountIsNeverIndexed) {
  FitState st;
  st.ap = 64;
  allocate_memory(st);
  st.n_intervals[2] = 99;
  for (int j = 1; j < interval_slots; ++j) {
    st.hxmin[2][static_cast<std::size_t>(j)] = 0;
    st.hxmax[2][static_cast<std::size_t>(j)] = 1;
  }
  Create_Weighting_Function(st, 2);
  EXPECT_EQ(st.wre[1], 1.0);
  // A step out of range must also clear the mask left by the call before.
  Create_Weighting_Function(st, 25);
  EXPECT_EQ(std::accumulate(st.wre.begin(), st.wre.end(), 0.0), 0.0);
}
