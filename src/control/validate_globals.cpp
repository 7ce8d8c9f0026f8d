/*
 * Checks the baseline and fitted first-order phase settings of the strategy steps and prints a
 * fatal message for each conflict. check_global_settings goes through the setting slots, passes
 * over those that ask for neither term, and compares the others with the method, spectrum mode and
 * intervals of their step. It does not touch the verdict: it collects the result in ok, and
 * TestInitValueFile turns false into a fatal error.
 */
#include "control/validate_globals.h"

#include <algorithm>
#include <cstdio>

#include "core/console.h"
#include "core/fit_state.h"
#include "model/baseline.h"

namespace {

// Knots closer than this leave too few points to each spline function.
constexpr double min_knot_spacing_points = 4.0;

void header(int s) {
  console_printf("fit_check_message -> fatal error :\n");
  console_printf("fit strategy error in step %d\n", s);
}

// Points of the span of step s's intervals (first to last point).
int span_points(const FitState& st, int s) {
  // These starting values stand for an empty span, so a step without a usable interval gives 0.
  // Gaps count as part of the span: intervals 10 to 20 and 50 to 60 give 51 points.
  int first = st.ap, last = -1;
  for (int j = 1; j <= std::clamp(st.n_intervals[s], 0, max_intervals); ++j) {
    // An interval whose start lies above its end holds no points and must not widen the span.
    if (st.hxmin[s][j] > st.hxmax[s][j]) continue;
    first = std::min(first, st.hxmin[s][j]);
    last = std::max(last, st.hxmax[s][j]);
  }
  return last >= first ? last - first + 1 : 0;
}

}  // namespace

bool check_global_settings(const FitState& st) {
  bool ok = true;
  const int steps = std::clamp(st.n_fit_strat_steps, 0, max_strat_steps);
  // Runs over the setting slots and not just over the steps of the file; otherwise a baseline for
  // step 4 in a file with 2 steps would go unnoticed.
  for (int s = 1; s < strat_slots; ++s) {
    const BaselineSetting& b = st.baseline_setting[s];
    const bool base = b.kind != BaselineSetting::none;
    const bool phi1 = st.fit_phi1[s] != 0;
    if (!base && !phi1) continue;
    if (s > steps) {
      header(s);
      console_printf("\tthe extension block sets a baseline or fit_phi1 for step %d, but the file has %d steps\n", s,
                  steps);
      console_printf(">> give a step number between 1 and %d \n", steps);
      ok = false;
      // The tests below compare with the step's row in the strategy table, which the file did not
      // give for this step.
      continue;
    }
    if (st.min_method[s] != 3) {
      header(s);
      console_printf("\ta baseline and a fitted first-order phase need algorithm 3 (Levenberg-Marquardt)\n");
      console_printf(">> set algor 3 in step %d or remove its baseline and fit_phi1 settings \n", s);
      ok = false;
    }
    const int mode = st.user_fit_strat[s][9];
    if (mode < 0 || mode > 2) {
      header(s);
      console_printf("\ta baseline and a fitted first-order phase need the absorption, dispersion or complex\n");
      console_printf("\tspectrum, not cmplx %d\n", mode);
      console_printf(">> choose cmplx 0, 1 or 2 in step %d \n", s);
      ok = false;
    }
    if (b.kind == BaselineSetting::spline && b.spacing_in_ppm && !(st.spectrometer_mhz > 0.0)) {
      header(s);
      console_printf("\tthe knot spacing of the baseline is given in ppm, but the spectrometer frequency is unknown\n");
      console_printf(">> add spectrometer_mhz to the extension block or give the spacing in hz \n");
      ok = false;
    }
    // A ppm spacing without a spectrometer frequency was reported just above and cannot be turned
    // into points, so it is left out here.
    if (b.kind == BaselineSetting::spline && !(b.spacing_in_ppm && !(st.spectrometer_mhz > 0.0)) &&
        knot_spacing_points(b, st.Hz_pp, st.spectrometer_mhz) < min_knot_spacing_points) {
      header(s);
      console_printf("\tthe knot spacing of the baseline is %g points; it must be at least %g points\n",
                  knot_spacing_points(b, st.Hz_pp, st.spectrometer_mhz), min_knot_spacing_points);
      console_printf(">> choose a wider knot spacing \n");
      ok = false;
    }
    // A polynomial of order 3 has 4 coefficients and needs a span of at least 4 points. With an
    // empty span even order 0 is rejected.
    if (b.kind == BaselineSetting::poly && b.order + 1 > span_points(st, s)) {
      header(s);
      console_printf("\ta baseline polynomial of order %d has more coefficients than the step fits points (%d)\n",
                  b.order, span_points(st, s));
      console_printf(">> lower the order \n");
      ok = false;
    }
  }
  return ok;
}
