/*
 * Tests a loaded FitState before any fitting and prints what it finds to the console.
 * TestInitValueFile runs the checks in a fixed order on one Checker, whose verdict starts at 1 and
 * can only drop to 0, so a later check cannot undo an earlier fatal error. Counts, spectrum, noise
 * and step table are tested in full even after a fault, while the switch columns and the
 * comparison of line types with the strategy are examined only as long as the verdict is 1. The
 * counts under test may themselves be bad, so loops over steps, intervals and records take their
 * bounds from the clamping helpers. The width flags set by check_step_switches are handed on to
 * check_types_against_strategy.
 */
#include "control/validate.h"

#include <algorithm>
#include <cstdio>

#include "control/validate_globals.h"
#include "core/console.h"

namespace {

const char* const F1 = "fit_check_message -> fatal error :\n";
const char* const F2 = "fit_check_message -> fatal error : \n";
const char* const W1 = "fit_check_message -> warning :\n";
const char* const W2 = "fit_check_message -> warning : \n";
const char* const N = "fit_check_message -> note :\n";
const char* const R = "fit_check_message -> implementation restriction :\n";

// A power of two has a single bit set, so n & (n - 1) clears it and leaves 0: 1024 & 1023 is 0,
// while 1000 & 999 is 992. The test n >= 1 is needed because 0 would pass the bit test too.
bool power_of_two(int n) { return n >= 1 && (n & (n - 1)) == 0; }

// Number of strategy steps and intervals that may be addressed.
int steps_in_table(const FitState& st) { return std::clamp(st.n_fit_strat_steps, 0, max_strat_steps); }
// s must already be a valid slot, since n_intervals[s] is read before the clamp. A count of -2
// gives 0, so a caller's loop from 1 does not run.
int intervals_in_table(const FitState& st, int s) { return std::clamp(st.n_intervals[s], 0, max_intervals); }

// Number of FixPar records that may be addressed for n lines and patterns.
int records_in_table(const FitState& st, long long n) {
  long long want = 5 * std::max(0LL, n);
  return static_cast<int>(std::min<long long>(want, static_cast<long long>(st.fixpar.size())));
}

// Carries the state under test and the one verdict shared by the checks. Nothing sets the verdict
// back to 1, so it also serves as the gate for checks that run only while no fatal error has been
// found.
struct Checker {
  FitState& st;
  int verdict = 1;
  void fatal() { verdict = 0; }
  // Searches column j of the strategy table, with steps counted from 1. When the table has no
  // steps the answer is false, the same as for a switch that is off everywhere.
  bool any_step_switch(int j, int value) const {
    for (int s = 1; s <= steps_in_table(st); ++s) {
      if (st.user_fit_strat[s][j] == value) return true;
    }
    return false;
  }
};

void check_counts(Checker& c) {
  const FitState& st = c.st;
  // Widened before the addition, so that two large counts cannot overflow int and slip past the
  // limits below.
  const long long lines = static_cast<long long>(st.nLines) + st.n_patterns;
  if (lines < 1) {
    console_printf("fit_check_message -> fatal error :\n\tprogram cannot fit less than one line\n");
    c.fatal();
  }
  if (lines > max_lines) {
    console_printf("fit_check_message -> fatal error :\n\tprogram cannot fit more than 49 lines and patterns\n");
    c.fatal();
  }
  if (st.lsf_coefs < 0) {
    console_printf("%s", F1);
    console_printf("\tprogram cannot fit a negative number of lineshape coefficients \n");
    c.fatal();
  }
  // Each line or pattern takes 5 parameters and each lineshape coefficient 2, its real and
  // imaginary part. 49 lines with 52 coefficients need 245 + 104 = 349 and pass; one more
  // coefficient makes 351 and is fatal.
  if (5 * lines + 2LL * st.lsf_coefs > 350) {
    console_printf("%s", R);
    console_printf("\t total number of model parameters exceeds maximum 350");
    console_printf(" # line     parameters : %lld\n", 5LL * st.nLines);
    console_printf(" # pattern  parameters : %lld\n", 5LL * st.n_patterns);
    console_printf(" # lsf      parameters : %lld\n", 2LL * st.lsf_coefs);
    console_printf(">> reduce number of lines to fit or \n   reduce number of lineshape coefficients \n");
    c.fatal();
  }
}

// Faults that would make the transform, the units or the pattern store
// meaningless.
void check_spectrum(Checker& c) {
  const FitState& st = c.st;
  if (!power_of_two(st.ap)) {
    console_printf("%s", F1);
    console_printf("\tnumber of spectral points n_pnts = %d is not a positive power of 2\n", st.ap);
    console_printf(">> enter the number of complex points of the spectrum, e.g. 1024 \n");
    c.fatal();
  }
  // The negated comparison also catches a NaN, which Hz_pp <= 0 would let through.
  if (!(st.Hz_pp > 0)) {
    console_printf("%s", F1);
    console_printf("\tspectral resolution Hz_p_p = %E Hz per point is not positive\n", st.Hz_pp);
    console_printf(">> enter the spectral width in Hz divided by the number of points \n");
    c.fatal();
  }
  // The limit binds only models with patterns; the same spectrum passes when n_patterns is 0.
  if (st.n_patterns > 0 && st.ap > pattern_points) {
    console_printf("%s", F1);
    console_printf("\tpatterns hold at most %d points, the spectrum has %d points\n", pattern_points,
                st.ap);
    console_printf(">> fit this spectrum without patterns or reduce its number of points \n");
    c.fatal();
  }
}

// The three tests of the interval are independent of each other: a start of 5 with an end of -1 is
// reported twice, once for the negative end and once for the wrong order. Equal bounds pass.
void check_noise(Checker& c) {
  const FitState& st = c.st;
  if (st.noise_stop < 0) {
    console_printf("%s", F1);
    console_printf("spectral point number end of noise interval < 0 \n ");
    console_printf(">> enter a positiv number \n");
    c.fatal();
  }
  if (st.noise_strt < 0) {
    console_printf("%s", F1);
    console_printf("spectral point number start of noise interval < 0 \n");
    console_printf(">> enter a positiv number \n");
    c.fatal();
  }
  if (st.noise_stop < st.noise_strt) {
    console_printf("%s", F1);
    console_printf("starting spectral point number of noise region is higher than ending point number\n");
    console_printf(">> interchange starting and ending point\n");
    c.fatal();
  }
  // Only a warning: a negative first-order phase leaves the verdict as it is.
  if (st.phi_1 < 0) {
    console_printf("%s", W1);
    console_printf("the first order phase due to acquisition  d e l a y  is a  positive number\n");
    console_printf("acquisition delay %E : degrees which means that acquisition start before t=0 \n",
                st.phi_1);
    console_printf(">> is this wanted ? \n");
  }
}

// Common opening of the step messages. It only prints; the caller has to call fatal() itself to
// change the verdict.
void step_header(int s) {
  console_printf("%s", F1);
  console_printf("fit strategy error in step %d\n", s);
}

// Truncation, method, fit range and interval bounds of every step.
void check_step_table(Checker& c) {
  // Separate loops over the steps group the messages by kind of fault: truncation first, then
  // method, fit range and interval bounds. A fault does not end a loop, so faults in later steps
  // are reported in the same run.
  const FitState& st = c.st;
  for (int s = 1; s <= steps_in_table(st); ++s) {
    if (st.var_ap_trunc[s] < 0) {
      step_header(s);
      console_printf("spectrum cannot be truncated after a negative number of points");
      console_printf(">> choose a positive number \n");
      c.fatal();
    }
    if (st.var_ap_trunc[s] > st.ap) {
      step_header(s);
      console_printf("spectrum cannot be truncated after a point number \n  bigger than");
      console_printf(" the number of points sampled : (%d)\n", st.ap);
      console_printf(">> choose a number between 1 and %d \n", st.ap);
      c.fatal();
    }
  }
  for (int s = 1; s <= steps_in_table(st); ++s) {
    if (st.min_method[s] != 1 && st.min_method[s] != 2 && st.min_method[s] != 3) {
      step_header(s);
      console_printf("illegal minimization method\n");
      console_printf(">> three possibilities : 1: random minimization \n");
      console_printf("                         2: conjugate gradients \n");
      console_printf("                         3: Levenberg-Marquardt \n");
      c.fatal();
    } else if (st.min_method[s] == 1 && st.verbose > 2) {
      console_printf("%s", N);
      console_printf("maximum number of iterations is limited\n");
      console_printf("in random fit strategy step %d by software to 20\n", s);
    }
  }
  for (int s = 1; s <= steps_in_table(st); ++s) {
    if (st.hrange[s] < 0 || st.hrange[s] > st.ap) {
      step_header(s);
      console_printf("illegal fit range (i.e. total # of fd points) : %d\n", st.hrange[s]);
      console_printf(">> value is sum over sub ranges and its value\n");
      console_printf("   should be between 1 and %d\n", st.ap);
      c.fatal();
    }
  }
  // The weighting mask addresses the points of every interval.
  for (int s = 1; s <= steps_in_table(st); ++s) {
    // Points count from 0, so with ap = 1024 the last valid bound is 1023 and 1024 is fatal. The
    // loop limit is clamped because a count from the file could otherwise lead past the end of
    // hxmin and hxmax.
    for (int k = 1; k <= intervals_in_table(st, s); ++k) {
      const int lo = st.hxmin[s][k], hi = st.hxmax[s][k];
      if (lo < 0 || lo > st.ap - 1 || hi < 0 || hi > st.ap - 1) {
        step_header(s);
        console_printf("\tinterval %d from point %d to point %d lies outside the points 0 to %d\n", k,
                    lo, hi, st.ap - 1);
        console_printf(">> choose interval bounds between 0 and %d \n", st.ap - 1);
        c.fatal();
      }
    }
  }
}

// Switch columns of the strategy; each check runs only while no fatal
// error has been found. Sets the width flags used by the line-type check.
void check_step_switches(Checker& c, bool& gauss_fit, bool& lorentz_fit) {
  // Columns 0 to 5 switch the fit of area, frequency, Gaussian width, zero order phase, Lorentzian
  // width and lsf parameters; 7 holds convolution, 8 the iterations and 9 the spectrum mode. The
  // verdict is tested anew before each block, so a bad convolution value also silences the
  // iteration and mode checks.
  const FitState& st = c.st;
  const int steps = steps_in_table(st);
  if (c.verdict == 1 && !c.any_step_switch(5, 1) && st.verbose > 2) {
    console_printf("%s", W2);
    console_printf("lsf parameters will not be  fitted \n");
  }
  if (c.verdict == 1) {
    int convolutions = 0;
    // The verdict is tested before this loop and not inside it, so every step with a bad value is
    // named before the later blocks are shut off.
    for (int s = 1; s <= steps; ++s) {
      const int v = st.user_fit_strat[s][7];
      if (v != 0 && v != 1) {
        console_printf("%s", F2);
        console_printf("range error in convolution/no convolution \n");
        console_printf("choice in fit strategy step %d \n", s);
        console_printf(">> value is either 1 (convolution before fit)\n");
        console_printf("                or 0 (no convolution before fit)\n");
        c.fatal();
      }
      if (v == 1) ++convolutions;
    }
    if (convolutions > 1 && st.verbose > 2) {
      console_printf("%s", W2);
      console_printf("convolution is used in more than one fit strategy step \n");
    }
  }
  if (c.verdict == 1) {
    for (int s = 1; s <= steps; ++s) {
      const int it = st.user_fit_strat[s][8];
      if (it < 1) {
        console_printf("%s", F2);
        console_printf("illegal number of iterations in fit strategy step %d  \n", s);
        // A high count is no fault: 200 iterations pass silently, and 201 bring a warning only
        // when verbose is above 2.
        c.fatal();
      } else if (it > 200 && st.verbose > 2) {
        console_printf("%s", W2);
        console_printf("number of iterations allowed in fit strategy step %d", s);
        console_printf(" is very large namely : %d \n", it);
      }
    }
  }
  if (c.verdict == 1) {
    for (int s = 1; s <= steps; ++s) {
      const int mode = st.user_fit_strat[s][9];
      if (mode < 0 || mode > 4) {
        console_printf("%s", F2);
        console_printf("illegal spectrum mode fit is wanted in fit strategy step %d  \n", s);
        console_printf(">> allowed spectrum mode fits : 0 = absorption spectrum fit\n");
        console_printf("                                1 = dispersion spectrum fit\n");
        console_printf("                                2 = complex    spectrum fit\n");
        console_printf("                                3 = magnitude  spectrum fit\n");
        console_printf("                                4 = power      spectrum fit\n");
        c.fatal();
      }
    }
  }
  // Unlike the warnings for the other parameter kinds, this one does not depend on verbose.
  if (c.verdict == 1 && !c.any_step_switch(0, 1)) {
    console_printf("%s", W2);
    console_printf("area parameters will not be fitted \n");
  }
  if (c.verdict == 1 && !c.any_step_switch(1, 1) && st.verbose > 2) {
    console_printf("%s", W2);
    console_printf("frequency parameters will not be fitted \n");
  }
  // When the verdict is already 0 the flag keeps the caller's value. That does no harm, because
  // check_types_against_strategy, which uses it, returns at once in that case.
  if (c.verdict == 1) {
    gauss_fit = c.any_step_switch(2, 1);
    if (!gauss_fit && st.verbose > 2) {
      console_printf("%s", W2);
      console_printf("gaussian linewidth  parameters will not be fitted \n");
    }
  }
  if (c.verdict == 1 && !c.any_step_switch(3, 1) && st.verbose > 2) {
    console_printf("%s", W2);
    console_printf("zero order phase parameters will not be fitted \n");
  }
  if (c.verdict == 1) {
    lorentz_fit = c.any_step_switch(4, 1);
    if (!lorentz_fit && st.verbose > 2) {
      console_printf("%s", W2);
      console_printf("lorentzian decay parameters will not be fitted \n");
    }
  }
}

void check_line_types(Checker& c) {
  const FitState& st = c.st;
  // Patterns are included here, since their records follow those of the lines in fixpar.
  const int nrec = records_in_table(st, static_cast<long long>(st.nLines) + st.n_patterns);
  for (int k = 0; k < nrec; ++k) {
    const int t = st.fixpar[k].type;
    // A type of 0 or below is reported at any time, a type above 4 only while the verdict is 1.
    // The first bad type sets the verdict to 0, so types 7, 9 and 0 in a row give messages for 7
    // and 0. Each record is tested, so a line can be named up to five times.
    if (t <= 0 || (t > 4 && c.verdict == 1)) {
      console_printf("%s", F2);
      console_printf("line %d ", k / 5 + 1);
      console_printf(" has an unknown lineshape type : \n");
      console_printf("%d\n", t);
      console_printf(">> available analytic lineshape types : 1 = Gaussian   \n");
      console_printf("                                        2 = Lorentzian \n");
      console_printf("                                        3 = Voigt      \n");
      console_printf("                                        4 = Pattern    \n");
      c.fatal();
    }
  }
}

// Tests for the value 1 exactly, as any_step_switch does for the width flags, so at least one step
// is listed whenever the matching flag is true.
void list_steps_with_switch(const FitState& st, int j) {
  console_printf(" fit strategy step(s) : ");
  for (int s = 1; s <= steps_in_table(st); ++s) {
    if (st.user_fit_strat[s][j] == 1) console_printf("%d ", s);
  }
  console_printf("\n");
}

void check_types_against_strategy(Checker& c, bool gauss_fit, bool lorentz_fit) {
  const FitState& st = c.st;
  if (c.verdict != 1) return;
  // Both flags start as true and each is cleared by a type that contradicts it; a Voigt line has
  // both widths and clears both. With nLines = 0 both stay true, but then there are either
  // patterns, which suppress the warnings, or no lines at all, which check_counts has made fatal.
  bool only_lorentz = true, only_gauss = true;
  // Only the records of the lines are looked at; patterns are handled by the flag further down.
  const int nrec = records_in_table(st, st.nLines);
  for (int k = 0; k < nrec; ++k) {
    const int t = st.fixpar[k].type;
    if (t == ltype::gauss || t == ltype::voigt) only_lorentz = false;
    if (t == ltype::lorentz || t == ltype::voigt) only_gauss = false;
  }
  // The patterns' widths are fitted too: with patterns in the model the
  // strategy's width switches are never without a line to act on.
  const bool patterns = st.n_patterns > 0;
  if (gauss_fit && only_lorentz && !patterns) {
    console_printf("%s", W2);
    console_printf("only lorentzian lineshapes in model :\n");
    console_printf("Gaussian decay time constant fit wanted in \n");
    list_steps_with_switch(st, 2);
  }
  if (lorentz_fit && only_gauss && !patterns && st.verbose > 2) {
    console_printf("%s", W2);
    console_printf("only Gaussian lineshapes in model :\n");
    console_printf("Lorentzian decay time constant fit wanted in \n");
    list_steps_with_switch(st, 4);
  }
}

// Compares each starting value in par with the value kept in its fixpar record. It takes the state
// and not the Checker, so a difference is printed but cannot change the verdict.
void check_consistency(const FitState& st) {
  // The loop reads par and fixpar side by side, so the shorter of the two sets the bound.
  const int nrec = std::min<int>(records_in_table(st, static_cast<long long>(st.nLines) + st.n_patterns),
                                 static_cast<int>(st.par.size()));
  for (int k = 0; k < nrec; ++k) {
    // The comparison is exact, without a tolerance, so both copies must have gone through the same
    // unit conversion to count as equal.
    if (st.par[k] == st.fixpar[k].value) continue;
    console_printf("WARNING tsts  initial value file inconsistency in ");
    switch (st.fixpar[k].type) {
      case ltype::gauss: console_printf("  Gauss line "); break;
      case ltype::lorentz: console_printf("Lorentz line "); break;
      case ltype::voigt: console_printf("  Voigt line "); break;
      default: break;
    }
    console_printf("%d ", k / 5 + 1);
    console_printf("parameter %d\n", k);
  }
}

void check_width_links(Checker& c) {
  const FitState& st = c.st;
  // Dividing by 5 leaves whole lines only, so the indexes formed below stay inside fixpar even
  // when it is shorter than the line count demands.
  const int lines = records_in_table(st, st.nLines) / 5;
  for (int slot : {static_cast<int>(off::gwidth), static_cast<int>(off::lwidth)}) {
    for (int u = 1; u <= lines; ++u) {
      // v starts above u, so only links to a line with a lower number are compared here. A link of
      // 0 (free) or to the line itself (fixed) matches no u in this loop and passes.
      for (int v = u + 1; v <= lines; ++v) {
        const FixPar& rv = st.fixpar[par_index(v, slot)];
        if (rv.link != u || rv.type == st.fixpar[par_index(u, slot)].type) continue;
        if (slot == off::gwidth) {
          console_printf("illegal linewidth prior knowledge line %d and line %d : linetype mismatch\n", u, v);
        } else {
          console_printf("illegal linewidth prior knowledge line %d and line %d  : linetype mismatch\n", u, v);
        }
        c.fatal();
      }
    }
  }
}

// Links are used as line numbers by the model; one that names no line
// would address storage out of range.
void check_links(Checker& c) {
  const FitState& st = c.st;
  const long long lines = static_cast<long long>(st.nLines) + st.n_patterns;
  const int nrec = records_in_table(st, lines);
  for (int k = 0; k < nrec; ++k) {
    const int link = st.fixpar[k].link;
    // 0 means free and the line's own number means fixed, so both ends of the range are valid. In
    // a model of 4 lines and patterns a link of 4 passes, while 5 and -1 are fatal.
    if (link >= 0 && link <= lines) continue;
    console_printf("%s", F1);
    console_printf("\tparameter %d of line %d is linked to line %d, which does not exist\n", k % 5 + 1,
                k / 5 + 1, link);
    console_printf(">> enter 0 (free), the line's own number (fixed) or a line number from 1 to %lld \n",
                lines);
    c.fatal();
  }
}

void check_show_line(Checker& c) {
  const FitState& st = c.st;
  const long long lines = static_cast<long long>(st.nLines) + st.n_patterns;
  // Without a line in the model check_counts has already reported the fault, and a choice between
  // 1 and 0 would tell the user nothing.
  if (lines < 1 || (st.show_line >= 0 && st.show_line <= lines)) return;
  console_printf("%s", F1);
  console_printf("\tline to show (showli) %d is no line of the model\n", st.show_line);
  console_printf(">> choose a line number between 1 and %lld \n", lines);
  c.fatal();
}

// The line-shape function at t = 0 is the sum of the coefficients; it is
// normalised by that value, which must not be 0.
void check_line_shape_coefficients(Checker& c) {
  const FitState& st = c.st;
  if (st.lsf_coefs <= 0) return;
  // The coefficients stand behind the parameters of all lines and patterns, as pairs of real and
  // imaginary part. With 3 lines the first pair is at par[15] and par[16].
  const long long base = 5LL * (static_cast<long long>(st.nLines) + st.n_patterns);
  // When par cannot hold the coefficients, the sum is skipped, so that nothing is read past its
  // end.
  if (base < 0 || base + 2LL * st.lsf_coefs > static_cast<long long>(st.par.size())) return;
  double re = 0, im = 0;
  for (int m = 0; m < st.lsf_coefs; ++m) {
    re += st.par[base + 2 * m];
    im += st.par[base + 2 * m + 1];
  }
  // Only a sum of exactly 0 in both parts is fatal. Real coefficients 1 and -1 cancel and are
  // rejected; a remaining imaginary part is enough to pass.
  if (re != 0 || im != 0) return;
  console_printf("%s", F1);
  console_printf("\tthe lineshape coefficients add up to 0 : the lineshape function cannot be normalised\n");
  console_printf(">> give the coefficient of index 0 a real value of 1.0 \n");
  c.fatal();
}

}  // namespace

int TestInitValueFile(FitState& state) {
  // The Checker keeps a reference, so the caller's state must outlive it and no copy is made.
  Checker c{state};
  const FitState& st = state;
  check_counts(c);
  check_spectrum(c);
  check_noise(c);

  bool gauss_fit = false, lorentz_fit = false;
  // Without a step there is no table to examine, so both width flags stay false and the step
  // checks are left out.
  if (st.n_fit_strat_steps < 1) {
    console_printf("%s", F1);
    console_printf("number of fit strategy steps should at least be 1\n");
    console_printf(">> add at least one line starting with @ \n");
    console_printf("   e.g.: \n");
    console_printf("   @ 2 1024  1  1  1  1  1  0  1  0  550   2  1  1 1023 \n");
    c.fatal();
  } else if (st.ap >= 1) {
    // Reached only with ap of at least 1, because the bounds tested here are built from ap and ap
    // - 1. A smaller ap has already been made fatal by check_spectrum.
    check_step_table(c);
    check_step_switches(c, gauss_fit, lorentz_fit);
  }

  // Must come before the comparison with the strategy: an unknown type sets the verdict to 0, and
  // the comparison is then skipped.
  check_line_types(c);
  check_types_against_strategy(c, gauss_fit, lorentz_fit);
  check_consistency(st);
  check_width_links(c);
  check_links(c);
  check_show_line(c);
  check_line_shape_coefficients(c);
  // The global settings are checked whatever the verdict is by now, so their messages appear along
  // with the earlier ones.
  if (!check_global_settings(st)) c.fatal();

  if (st.verbose > 0) console_printf("testing input parameter values             : done \n");
  return c.verdict;
}
