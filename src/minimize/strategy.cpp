// One fit strategy step: current-step settings, alignment by magnitude
// correlation, weighting spectrum and the chosen minimiser.
#include "minimize/strategy.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "core/alloc.h"
#include "core/console.h"
#include "core/fit_state.h"
#include "core/warnings.h"
#include "minimize/frprmn.h"
#include "minimize/levmar.h"
#include "minimize/random_search.h"
#include "model/vector_lib.h"
#include "model/weighting.h"

namespace {

// Everything later in the step, including the minimisers, reads these settings from st and not
// from sw, so this must run before anything else. The meaning of each sw element is fixed by its
// position here: 0 to 5 switch the parameter groups, and 6 to 9 carry the other settings.
void set_current_step(FitState& st, int trunc, const std::array<int, 10>& sw) {
  st.td_ap_trunc = trunc;
  st.amp_fit = sw[0];
  st.freq_fit = sw[1];
  st.width_fit = sw[2];
  st.phase_fit = sw[3];
  st.voigt_fit = sw[4];
  st.lsf_fit_enable = sw[5];
  st.weighting_type = sw[6];
  st.convolute = sw[7];
  st.itmax = sw[8];
  st.complex = sw[9];
}

// Shifts every line and pattern frequency, and the range of its record, by
// shift points; the record's reference value stays.
void shift_frequencies(FitState& st, int shift) {
  // Dividing by frscl turns points into the unit par uses for frequencies: a shift of 6 points
  // with frscl 2 moves each frequency by 3.
  const double d = shift / st.frscl;
  const int n_lp = st.nLines + st.n_patterns;
  // Numbering starts at 1 and runs through the lines first, then the patterns.
  for (int m = 1; m <= n_lp; ++m) {
    const int i = par_index(m, off::freq);
    // Stops at the first index missing from either vector, so a frequency and its range move
    // together or not at all.
    if (i >= static_cast<int>(st.par.size()) || i >= static_cast<int>(st.fixpar.size())) break;
    st.par[i] += d;
    // Both bounds move by the same amount as the value, which keeps the range's width and the
    // start value's place in it. Otherwise an aligned start value could fail the range check of
    // the random search.
    st.fixpar[i].min_value += d;
    st.fixpar[i].max_value += d;
  }
}

// Aligns the model with the measured spectrum over the step's intervals and
// truncates the measured spectrum to the step's truncation point.
void align_by_correlation(FitState& st, int step) {
  const int ap = st.ap;
  std::vector<double> xabs, yabs, conv_weighting, conv;
  alloc_zeroed(xabs, ap, " Memory requested to store xabs[] in void Fit_Strategy_Step is  not available\n");
  alloc_zeroed(yabs, ap, " Memory requested to store yabs[] in void Fit_Strategy_Step is  not available\n");
  alloc_zeroed(conv_weighting, ap,
               " Memory requested to store conv_weighting[] in void Fit_Strategy_Step is  not available\n");
  alloc_zeroed(conv, ap, " Memory requested to store conv[] in void Fit_Strategy_Step is  not available\n");

  // A step number outside the table marks no interval, so the mask stays zero.
  if (step >= 1 && step < strat_slots) {
    const int n_int = std::min(st.n_intervals[step], max_intervals);
    for (int j = 1; j <= n_int; ++j) {
      // Interval ends are inclusive and clipped to the spectrum. An inverted interval marks
      // nothing, and overlapping ones still give 1 because the value is assigned, not added.
      const int lo = std::max(st.hxmin[step][j], 0);
      const int hi = std::min(st.hxmax[step][j], ap - 1);
      for (int i = lo; i <= hi; ++i) conv_weighting[i] = 1.0;
    }
  }
  // If any of the four spectra is shorter than ap, both magnitudes stay zero and the correlation
  // has nothing to align by.
  const bool spectra_ok = static_cast<int>(st.xre_copy.size()) >= ap && static_cast<int>(st.xim_copy.size()) >= ap &&
                          static_cast<int>(st.yre.size()) >= ap && static_cast<int>(st.yim.size()) >= ap;
  if (spectra_ok && ap > 0) {
    Absolute_Vector(ap, st.xre_copy.data(), st.xim_copy.data(), xabs.data());
    Absolute_Vector(ap, st.yre.data(), st.yim.data(), yabs.data());
    // Both magnitudes get the same mask, so peaks outside the step's intervals cannot pull the
    // shift.
    Multiply_Vector(ap, xabs.data(), xabs.data(), conv_weighting.data());
    Multiply_Vector(ap, yabs.data(), yabs.data(), conv_weighting.data());
  }
  bool found = false;
  const int shift = correlation_shift(ap, xabs, yabs, conv, &found);
  if (!found && st.verbose > 1)
    console_printf("no correlation between measured and model spectrum in the fitted intervals: shift 0\n");
  shift_frequencies(st, shift);
  // Truncation does not depend on whether a shift was found. It works on xre and xim, while the
  // correlation above used the copies.
  if (ap > 0 && static_cast<int>(st.xre.size()) >= ap && static_cast<int>(st.xim.size()) >= ap)
    Truncate_Spectrum(ap, st.td_ap_trunc, st.xre.data(), st.xim.data(), st.lookup.data());
}

void print_groups(const FitState& st) {
  auto yes_no = [](int on) { return on != 0 ? " yes \n" : " no  \n"; };
  console_printf("\nStarting next fit step ... \n\n");
  console_printf("amplitude fit :  ");
  console_printf("%s", yes_no(st.amp_fit));
  console_printf("frequency fit :  ");
  console_printf("%s", yes_no(st.freq_fit));
  console_printf("width     fit :  ");
  console_printf("%s", yes_no(st.width_fit));
  console_printf("phase     fit :  ");
  console_printf("%s", yes_no(st.phase_fit));
  console_printf("voigt     fit :  ");
  console_printf("%s", st.voigt_fit != 0 ? " yes \n\n" : " no  \n\n");
}

// Must follow the dispatch in run_minimiser, where any method other than 1 and 3 means conjugate
// gradients.
const char* algorithm_words(int method) {
  switch (method) {
    case 1: return "random search";
    case 3: return "Levenberg-Marquardt";
    default: return "conjugate gradients";
  }
}

// Runs the step's minimiser on par and records how it ended in rep.
void run_minimiser(FitState& st, int method, int step, int n, int random_trials, StepReport& rep) {
  if (method == 1) {
    const RandomOutcome ro = Ran_ML_Minimize(st, random_trials, st.itmax);
    rep.iterations = ro.cycles;
    // capped describes only the last level finished; an earlier level that hit the cap does not
    // count as reaching the limit.
    rep.limit_reached = ro.capped;
    rep.stop_reason = ro.capped ? "iteration limit: the last level still improved after its most cycles"
                                : "highest step-size level niter finished";
  } else if (method == 3) {
    LevmarOutcome lo = levmar_minimize(st, step);
    rep.iterations = lo.iterations;
    rep.limit_reached = lo.limit_reached;
    rep.stop_reason = lo.stop_reason;
    // lo is local to this branch, so its vectors are moved into the report instead of copied.
    rep.on_bound = std::move(lo.on_bound);
    rep.bound_hits = std::move(lo.bound_hits);
    rep.optimal = lo.optimal ? 1 : 0;
  } else {
    // Only this branch needs n; the random search works out the vector length itself.
    const CgOutcome co = frprmn(st, n, st.par);
    rep.limit_reached = co.stop == CgStop::limit;
    // At the limit the count comes from itmax and not from niter, with a negative limit reported
    // as 0.
    rep.iterations = rep.limit_reached ? std::max(st.itmax, 0) : co.niter;
    switch (co.stop) {
      case CgStop::ftol: rep.stop_reason = "converged: relative change of chi-square below f__tol"; break;
      case CgStop::zero_direction: rep.stop_reason = "converged: no search direction left"; break;
      case CgStop::zero_gradient: rep.stop_reason = "converged: gradient zero"; break;
      case CgStop::limit: rep.stop_reason = "iteration limit niter reached"; break;
    }
  }
  // Placed after the branches so that all three minimisers share one warning.
  if (rep.limit_reached)
    report_warning(st, "fit step %d (%s) stopped at its iteration limit (niter %d) before converging", step,
                   algorithm_words(method), st.itmax);
}

}  // namespace

int correlation_shift(int ap, const std::vector<double>& xabs, const std::vector<double>& yabs,
                      std::vector<double>& conv, bool* found) {
  // Cleared first so that every early return leaves it correct; found may be null.
  if (found) *found = false;
  if (ap <= 0 || static_cast<int>(xabs.size()) < ap || static_cast<int>(yabs.size()) < ap) return 0;
  if (static_cast<int>(conv.size()) < ap) conv.resize(ap);
  Zero_Vector(ap, conv.data());
  // With ap = 1024 the shifts tried are -64 to 63. Below 16 points the range is empty, from 0 to
  // -1.
  const int lo = -(ap / 16), hi = ap / 16 - 1;
  Convolution(ap, lo, hi, xabs.data(), yabs.data(), conv.data());
  int imax = 0;
  double cmax = 0.0;
  Max_Vector(ap, conv.data(), imax, cmax);
  // Written as a negation so that a maximum that is not a number also counts as nothing found.
  if (!(cmax > 0.0)) return 0;
  if (found) *found = true;
  // Index ap/2 stands for no shift. With ap = 1024, a maximum at index 500 gives a shift of 12 and
  // one at 520 gives -8.
  return ap / 2 - imax;
}

namespace {
void run_step(FitState& st, int method, int trunc, int step, const std::array<int, 10>& sw, StepReport& rep);
}  // namespace

// Wraps run_step so that each of its return paths still leaves exactly one report in step_reports.
// The reason set here remains when run_step returns without setting its own.
void Fit_Strategy_Step(FitState& st, int method, int trunc, int step, const std::array<int, 10>& sw) {
  StepReport rep;
  rep.step = step;
  rep.algorithm = method;
  rep.stop_reason = "nothing minimised";
  // n_evals is a running total over the steps, so the step's own count is the difference.
  const std::int64_t evals_before = st.n_evals;
  run_step(st, method, trunc, step, sw, rep);
  rep.evaluations = st.n_evals - evals_before;
  st.step_reports.push_back(std::move(rep));
}

namespace {

void run_step(FitState& st, int method, int trunc, int step, const std::array<int, 10>& sw, StepReport& rep) {
  set_current_step(st, trunc, sw);
  if (st.verbose > 1) console_printf("weighting_type = %d\n", st.weighting_type);

  // Comes before the test of the groups, so a step with every group off can still align the model.
  // It also comes before the weighting is built.
  if (st.convolute == 1) align_by_correlation(st, step);

  // Summed wide: the switches come unchecked from the control file.
  const long long groups = 0LL + sw[0] + sw[1] + sw[2] + sw[3] + sw[4] + sw[5];
  if (groups == 0) {
    rep.stop_reason = st.convolute == 1 ? "no parameter group switched on: aligned only"
                                        : "no parameter group switched on: nothing minimised";
    return;
  }

  Create_Weighting_Function(st, step);
  // The report keeps its initial reason here, although the weighting has already been built.
  if (st.lsf_coefs < 0) return;
  // Each line-shape coefficient takes two elements after the line and pattern parameters: npar 10
  // with 3 coefficients gives 16.
  const int n = st.npar + 2 * st.lsf_coefs;
  const int n_lp = st.nLines + st.n_patterns;

  // A huge niter is what the user asked for, but a run that seems to hang
  // should say what it is doing.
  const bool minimises = st.lsf_fit_enable == 0 || (st.lsf_fit_enable == 1 && st.lsf_coefs >= 1);
  // minimises repeats the conditions of the two branches below; change them together.
  if (minimises && st.verbose > 0)
    console_printf("fit step %d : iteration limit niter = %d\n", step, st.itmax);

  if (st.lsf_fit_enable == 0) {
    st.single_line = 0;
    if (st.verbose > 1) print_groups(st);
    console_flush();
    if (method == 1) {
      console_printf("Performing random fit step ... \n");
      // This test also protects the division by n_lp below.
      if (n_lp <= 0) {
        console_printf("Random fit step skipped: the model has no lines or patterns \n");
        rep.stop_reason = "skipped: the model has no lines or patterns";
      } else {
        // Integer division throughout: 4 lines and npar 20 give 50 / 4 = 12 plus 60 / 2 = 30, so
        // 42 trials per cycle.
        const int N = 50 / n_lp + (3 * st.npar) / 2;
        run_minimiser(st, method, step, n, N, rep);
      }
    } else {
      run_minimiser(st, method, step, n, 0, rep);
    }
    if (st.verbose > 0) console_printf("\nFit step performed no line shape function \n\n");
    return;
  }
  if (st.lsf_fit_enable == 1 && st.lsf_coefs >= 1) {
    st.single_line = 0;
    if (method == 1) console_printf("\nStarting next random fit step ... \n");
    // The trial count here grows with the coefficients and has no share per line: npar 20 and 4
    // coefficients give 72 / 2 = 36.
    run_minimiser(st, method, step, n, (3 * (st.npar + st.lsf_coefs)) / 2, rep);
    if (st.verbose > 0) console_printf("\nFit step performed with line shape function \n");
    return;
  }
  // Any other switch value, or the line-shape group on without coefficients
  // (fit modes 1 and 2 drop them): nothing is minimised. Say so, so that a
  // result equal to the starting values is not mistaken for a fit.
  rep.stop_reason = "line shape function fit switched on without line shape coefficients: nothing minimised";
  report_warning(st,
                 "fit step %d performed no minimization : line shape function fit "
                 "switched on (%d) without line shape coefficients (%d) ",
                 step, st.lsf_fit_enable, st.lsf_coefs);
}

}  // namespace
