// Validation of a loaded control file: every check with its message, grade
// and effect on the verdict.
#include <gtest/gtest.h>

#include <functional>

#include "control/validate.h"
#include "control_test_util.h"

using namespace control_test;

namespace {

// F1 and F2, like W1 and W2, differ by a space before the line end. The test compares the complete
// output, so each expectation needs the right one of the pair.
const std::string F1 = "fit_check_message -> fatal error :\n";
const std::string F2 = "fit_check_message -> fatal error : \n";
const std::string W1 = "fit_check_message -> warning :\n";
const std::string W2 = "fit_check_message -> warning : \n";
const std::string NOTE = "fit_check_message -> note :\n";
const std::string DONE = "testing input parameter values             : done \n";

// Resizes the parameter arrays to the counts of st; every line gets type t
// (patterns type 4) and consistent values.
void lay_out(FitState& st, int t = 1) {
  // The counts in st must be set before this call, since the arrays and the loop below follow
  // them.
  allocate_parameter_arrays(st);
  for (int i = 1; i <= st.nLines + st.n_patterns; ++i) {
    for (int j = 0; j < 5; ++j) {
      const int k = par_index(i, j);
      st.par[k] = 10.0 * i + j;
      st.fixpar[k] = FixPar{i > st.nLines ? 4 : t, 0, st.par[k], 0, 0};
    }
  }
  // The coefficients follow the npar line and pattern parameters as pairs of numbers, real part
  // first. The middle one gets 1.0 (for 3 coefficients that is npar + 2), so that they do not add
  // up to 0, which would be a fatal error.
  if (st.lsf_coefs > 0) st.par[st.npar + 2 * (st.lsf_coefs / 2)] = 1.0;
}

// Lays the lines out again as type 1, overwriting earlier types and links. A case that wants
// another type or a link has to set it after this call.
void set_counts(FitState& st, int lines, int patterns, int coefs) {
  st.nLines = lines;
  st.n_patterns = patterns;
  st.lsf_coefs = coefs;
  st.npar = 5 * (lines + patterns);
  lay_out(st);
}

// Two Voigt lines, 64 points, one conjugate-gradient step fitting all.
FitState valid_state() {
  FitState st;
  st.ap = 64;
  st.Hz_pp = 1.0;
  st.noise_strt = 40;
  st.noise_stop = 60;
  st.verbose = 0;
  st.n_fit_strat_steps = 1;
  st.min_method[1] = 2;
  st.var_ap_trunc[1] = 64;
  // Slots 0 to 6 switch parameter groups on, such as the area in slot 0 and the Gaussian width in
  // slot 2. Slot 7 is the convolution choice, slot 8 the number of iterations and slot 9 the
  // spectrum mode.
  st.user_fit_strat[1] = {1, 1, 1, 1, 1, 1, 1, 0, 50, 2};
  st.n_intervals[1] = 1;
  st.hxmin[1][1] = 5;
  st.hxmax[1][1] = 30;
  // The range is the difference of the bounds, 30 - 5 = 25.
  st.hrange[1] = 25;
  set_counts(st, 2, 0, 0);
  // Replaces the Gaussian type from set_counts by Voigt, which uses both widths, so fitting both
  // raises no warning.
  lay_out(st, 3);
  return st;
}

// Copies step 1 as it is at the time of the call: changes made to it earlier reach the new steps,
// later ones do not.
void add_steps(FitState& st, int n) {
  for (int s = 2; s <= n; ++s) {
    st.min_method[s] = st.min_method[1];
    st.var_ap_trunc[s] = st.var_ap_trunc[1];
    st.user_fit_strat[s] = st.user_fit_strat[1];
    st.n_intervals[s] = st.n_intervals[1];
    st.hxmin[s] = st.hxmin[1];
    st.hxmax[s] = st.hxmax[1];
    st.hrange[s] = st.hrange[1];
  }
  st.n_fit_strat_steps = n;
}

// Ends with the table of types, so one bad record prints six lines; the cases below repeat the
// whole block for each report they expect.
std::string unknown_type(int line, int type) {
  return F2 + "line " + std::to_string(line) + "  has an unknown lineshape type : \n" +
         std::to_string(type) + "\n" +
         ">> available analytic lineshape types : 1 = Gaussian   \n"
         "                                        2 = Lorentzian \n"
         "                                        3 = Voigt      \n"
         "                                        4 = Pattern    \n";
}

std::string step_error(int s) { return F1 + "fit strategy error in step " + std::to_string(s) + "\n"; }

// A case changes a state that passes without output, so what is printed comes from that change.
// out is the complete output, not a part of it, and verdict is 1 when the file may be fitted, also
// with warnings, and 0 after a fatal error.
struct Case {
  const char* name;
  std::function<void(FitState&)> change;
  std::string out;
  int verdict;
};

}  // namespace

TEST(ControlValidate, EveryCheckPrintsItsMessageAndGrade) {
  // Printed whenever the start is above the end, so it also follows the message about a negative
  // end, where 0 > -1.
  const std::string noise_order =
      F1 + "starting spectral point number of noise region is higher than ending point number\n"
           ">> interchange starting and ending point\n";
  // The limits are tested on both sides. 45 + 4 = 49 lines and patterns with 25 coefficients make
  // 5 * 49 + 2 * 25 = 295 parameters and pass; 49 + 1 = 50 is one too many. 40 lines, 9 patterns
  // and 53 coefficients make 200 + 45 + 106 = 351, one above the maximum of 350.
  const Case cases[] = {
      {"valid", [](FitState&) {}, "", 1},
      {"valid, verbose 1", [](FitState& st) { st.verbose = 1; }, DONE, 1},
      {"no line", [](FitState& st) { set_counts(st, 0, 0, 0); },
       "fit_check_message -> fatal error :\n\tprogram cannot fit less than one line\n", 0},
      {"49 lines and patterns", [](FitState& st) { set_counts(st, 45, 4, 25); }, "", 1},
      {"50 lines and patterns", [](FitState& st) { set_counts(st, 49, 1, 0); },
       "fit_check_message -> fatal error :\n\tprogram cannot fit more than 49 lines and patterns\n", 0},
      {"351 parameters", [](FitState& st) { set_counts(st, 40, 9, 53); },
       "fit_check_message -> implementation restriction :\n"
       "\t total number of model parameters exceeds maximum 350 # line     parameters : 200\n"
       " # pattern  parameters : 45\n # lsf      parameters : 106\n"
       ">> reduce number of lines to fit or \n   reduce number of lineshape coefficients \n",
       0},
      {"negative coefficients", [](FitState& st) { st.lsf_coefs = -1; },
       F1 + "\tprogram cannot fit a negative number of lineshape coefficients \n", 0},
      {"noise end negative",
       [](FitState& st) {
         st.noise_strt = 0;
         st.noise_stop = -1;
       },
       F1 + "spectral point number end of noise interval < 0 \n >> enter a positiv number \n" + noise_order, 0},
      {"noise start negative", [](FitState& st) { st.noise_strt = -5; },
       F1 + "spectral point number start of noise interval < 0 \n>> enter a positiv number \n", 0},
      {"noise 25 to 1",
       [](FitState& st) {
         st.noise_strt = 25;
         st.noise_stop = 1;
       },
       noise_order, 0},
      {"noise 0 to 0", [](FitState& st) { st.noise_strt = st.noise_stop = 0; }, "", 1},
      {"negative acquisition delay", [](FitState& st) { st.phi_1 = -10.0; },
       W1 + "the first order phase due to acquisition  d e l a y  is a  positive number\n"
            "acquisition delay -1.000000E+01 : degrees which means that acquisition start before t=0 \n"
            ">> is this wanted ? \n",
       1},
      {"no step",
       [](FitState& st) {
         st.n_fit_strat_steps = 0;
         st.user_fit_strat[1][0] = 0;  // would warn if steps were checked
       },
       F1 + "number of fit strategy steps should at least be 1\n>> add at least one line starting with @ \n"
            "   e.g.: \n   @ 2 1024  1  1  1  1  1  0  1  0  550   2  1  1 1023 \n",
       0},
      {"truncation 0 and range 0",
       [](FitState& st) {
         // Zero is accepted without a message for both, while the next two cases show that -1 and
         // 65 are refused for a 64-point spectrum.
         st.var_ap_trunc[1] = 0;
         st.hrange[1] = 0;
       },
       "", 1},
      {"negative truncation", [](FitState& st) { st.var_ap_trunc[1] = -1; },
       step_error(1) + "spectrum cannot be truncated after a negative number of points>> choose a positive number \n", 0},
      {"truncation past the points", [](FitState& st) { st.var_ap_trunc[1] = 65; },
       step_error(1) + "spectrum cannot be truncated after a point number \n  bigger than the number of points sampled : (64)\n"
                       ">> choose a number between 1 and 64 \n",
       0},
      {"random search, verbose 3",
       [](FitState& st) {
         st.min_method[1] = 1;
         // The note on the iteration limit needs verbose 3; the next case has the same step with
         // verbose 2 and expects the closing line alone.
         st.verbose = 3;
       },
       NOTE + "maximum number of iterations is limited\nin random fit strategy step 1 by software to 20\n" + DONE, 1},
      {"random search, verbose 2",
       [](FitState& st) {
         st.min_method[1] = 1;
         st.verbose = 2;
       },
       DONE, 1},
      {"Levenberg-Marquardt", [](FitState& st) { st.min_method[1] = 3; }, "", 1},
      {"unknown method", [](FitState& st) { st.min_method[1] = 4; },
       step_error(1) + "illegal minimization method\n>> three possibilities : 1: random minimization \n"
                       "                         2: conjugate gradients \n"
                       "                         3: Levenberg-Marquardt \n",
       0},
      {"method 0", [](FitState& st) { st.min_method[1] = 0; },
       step_error(1) + "illegal minimization method\n>> three possibilities : 1: random minimization \n"
                       "                         2: conjugate gradients \n"
                       "                         3: Levenberg-Marquardt \n",
       0},
      {"fit range too large", [](FitState& st) { st.hrange[1] = 70; },
       step_error(1) + "illegal fit range (i.e. total # of fd points) : 70\n>> value is sum over sub ranges and its value\n"
                       "   should be between 1 and 64\n",
       0},
      {"201 iterations, verbose 3",
       [](FitState& st) {
         st.user_fit_strat[1][8] = 201;
         // As with the random search, this warning appears at verbose 3 and not at 2, and it
         // leaves the verdict at 1.
         st.verbose = 3;
       },
       W2 + "number of iterations allowed in fit strategy step 1 is very large namely : 201 \n" + DONE, 1},
      {"201 iterations, verbose 2",
       [](FitState& st) {
         st.user_fit_strat[1][8] = 201;
         st.verbose = 2;
       },
       DONE, 1},
      {"0 iterations", [](FitState& st) { st.user_fit_strat[1][8] = 0; },
       F2 + "illegal number of iterations in fit strategy step 1  \n", 0},
      {"convolution 2", [](FitState& st) { st.user_fit_strat[1][7] = 2; },
       F2 + "range error in convolution/no convolution \nchoice in fit strategy step 1 \n"
            ">> value is either 1 (convolution before fit)\n                or 0 (no convolution before fit)\n",
       0},
      {"spectrum mode 4", [](FitState& st) { st.user_fit_strat[1][9] = 4; }, "", 1},
      {"spectrum mode -1", [](FitState& st) { st.user_fit_strat[1][9] = -1; },
       F2 + "illegal spectrum mode fit is wanted in fit strategy step 1  \n"
            ">> allowed spectrum mode fits : 0 = absorption spectrum fit\n"
            "                                1 = dispersion spectrum fit\n"
            "                                2 = complex    spectrum fit\n"
            "                                3 = magnitude  spectrum fit\n"
            "                                4 = power      spectrum fit\n",
       0},
      {"no area fitted", [](FitState& st) { st.user_fit_strat[1][0] = 0; },
       W2 + "area parameters will not be fitted \n", 1},
      {"no area fitted after an early fatal error",
       [](FitState& st) {
         // The case before shows that this switch alone prints a warning. Here the noise error
         // comes first and the warning must stay away.
         st.user_fit_strat[1][0] = 0;
         st.noise_strt = 25;
         st.noise_stop = 1;
       },
       noise_order, 0},
      {"nothing but phases fitted, verbose 3",
       [](FitState& st) {
         // Slots 1, 2, 4 and 5 are off and give the four warnings. The area in slot 0 stays on, so
         // its warning does not appear.
         st.user_fit_strat[1] = {1, 0, 0, 1, 0, 0, 1, 0, 50, 2};
         st.verbose = 3;
       },
       W2 + "lsf parameters will not be  fitted \n" + W2 + "frequency parameters will not be fitted \n" + W2 +
           "gaussian linewidth  parameters will not be fitted \n" + W2 +
           "lorentzian decay parameters will not be fitted \n" + DONE,
       1},
      {"only Lorentzian lines, Gaussian widths fitted in steps 1 and 3",
       [](FitState& st) {
         lay_out(st, 2);
         add_steps(st, 3);
         // Has to come after add_steps, which would overwrite step 2. With the width switched off
         // there, the list of steps must read 1 3.
         st.user_fit_strat[2][2] = 0;
       },
       W2 + "only lorentzian lineshapes in model :\nGaussian decay time constant fit wanted in \n"
            " fit strategy step(s) : 1 3 \n",
       1},
      {"only Gaussian lines, Lorentzian widths fitted, verbose 3",
       [](FitState& st) {
         lay_out(st, 1);
         st.verbose = 3;
       },
       W2 + "only Gaussian lineshapes in model :\nLorentzian decay time constant fit wanted in \n"
            " fit strategy step(s) : 1 \n" + DONE,
       1},
      // The patterns' widths are fitted: neither warning applies.
      {"patterns only, every width fitted, verbose 3",
       [](FitState& st) {
         // Two patterns without a line pass, so the demand for at least one line is met by
         // patterns too.
         set_counts(st, 0, 2, 0);
         st.verbose = 3;
       },
       DONE, 1},
      {"Lorentzian lines and a pattern, Gaussian widths fitted",
       [](FitState& st) {
         set_counts(st, 2, 1, 0);
         // Turns the two lines Lorentzian while the pattern keeps type 4. Lorentzian lines alone
         // do warn at this verbose level, so the empty output shows that the pattern silences the
         // warning.
         lay_out(st, 2);
       },
       "", 1},
      {"a Voigt line silences both",
       [](FitState& st) {
         lay_out(st, 1);
         st.verbose = 3;
         for (int j = 0; j < 5; ++j) st.fixpar[5 + j].type = 3;
       },
       DONE, 1},
      {"ap 0 checks no step",
       [](FitState& st) {
         // The truncation of 64 would be past the 0 points and give a step error if the steps were
         // still checked, so its absence from the output is what this case tests.
         st.ap = 0;
         st.noise_strt = st.noise_stop = 0;
       },
       F1 + "\tnumber of spectral points n_pnts = 0 is not a positive power of 2\n"
            ">> enter the number of complex points of the spectrum, e.g. 1024 \n",
       0},
      {"line with five records of type 0",
       [](FitState& st) {
         // Type 0 is reported once for each of the line's five records, whereas type 5 in the next
         // case is reported once for the whole line. Both give verdict 0.
         for (int j = 0; j < 5; ++j) st.fixpar[5 + j].type = 0;
       },
       unknown_type(2, 0) + unknown_type(2, 0) + unknown_type(2, 0) + unknown_type(2, 0) +
           unknown_type(2, 0),
       0},
      {"type 5 is reported while the verdict holds",
       [](FitState& st) {
         for (int j = 0; j < 5; ++j) st.fixpar[5 + j].type = 5;
       },
       unknown_type(2, 5), 0},
      {"starting value differs from its prior knowledge", [](FitState& st) { st.fixpar[6].value = 1.0; },
       "WARNING tsts  initial value file inconsistency in   Voigt line 2 parameter 6\n", 1},
      {"Gaussian width of line 3 tied to line 1 of another type",
       [](FitState& st) {
         set_counts(st, 3, 0, 0);
         for (int j = 0; j < 5; ++j) st.fixpar[j].type = 2, st.fixpar[10 + j].type = 3;
         st.fixpar[12].link = 1;
         st.fixpar[14].link = 1;
       },
       "illegal linewidth prior knowledge line 1 and line 3 : linetype mismatch\n"
       "illegal linewidth prior knowledge line 1 and line 3  : linetype mismatch\n",
       0},
      {"a link to a later line is not checked",
       [](FitState& st) {
         set_counts(st, 3, 0, 0);
         for (int j = 0; j < 5; ++j) st.fixpar[j].type = 2, st.fixpar[10 + j].type = 3;
         st.fixpar[2].link = 3;
       },
       "", 1},
      // Checks that keep the model from addressing storage out of range.
      {"points not a power of 2", [](FitState& st) { st.ap = 100; },
       F1 + "\tnumber of spectral points n_pnts = 100 is not a positive power of 2\n"
            ">> enter the number of complex points of the spectrum, e.g. 1024 \n",
       0},
      {"resolution 0", [](FitState& st) { st.Hz_pp = 0; },
       F1 + "\tspectral resolution Hz_p_p = 0.000000E+00 Hz per point is not positive\n"
            ">> enter the spectral width in Hz divided by the number of points \n",
       0},
      {"patterns with more than 4096 points",
       [](FitState& st) {
         // 8192 is a power of 2, so the check of the point count passes and the limit for patterns
         // is the one error left.
         st.ap = 8192;
         set_counts(st, 1, 1, 0);
       },
       F1 + "\tpatterns hold at most 4096 points, the spectrum has 8192 points\n"
            ">> fit this spectrum without patterns or reduce its number of points \n",
       0},
      {"interval past the last point", [](FitState& st) { st.hxmax[1][1] = 64; },
       step_error(1) + "\tinterval 1 from point 5 to point 64 lies outside the points 0 to 63\n"
                       ">> choose interval bounds between 0 and 63 \n",
       0},
      {"link to no line", [](FitState& st) { st.fixpar[7].link = 3; },
       F1 + "\tparameter 3 of line 2 is linked to line 3, which does not exist\n"
            ">> enter 0 (free), the line's own number (fixed) or a line number from 1 to 2 \n",
       0},
      {"negative link", [](FitState& st) { st.fixpar[0].link = -1; },
       F1 + "\tparameter 1 of line 1 is linked to line -1, which does not exist\n"
            ">> enter 0 (free), the line's own number (fixed) or a line number from 1 to 2 \n",
       0},
      {"line to show does not exist", [](FitState& st) { st.show_line = 3; },
       F1 + "\tline to show (showli) 3 is no line of the model\n>> choose a line number between 1 and 2 \n", 0},
      {"coefficients that add up to 0",
       [](FitState& st) {
         set_counts(st, 2, 0, 3);
         // Clears the 1.0 that lay_out put at index 12. The real parts lie at 10, 12 and 14, so
         // the sum becomes 1 - 1 + 0 = 0 although two coefficients are not 0.
         std::fill(st.par.begin() + 10, st.par.end(), 0.0);
         st.par[10] = 1.0;
         st.par[12] = -1.0;
       },
       F1 + "\tthe lineshape coefficients add up to 0 : the lineshape function cannot be normalised\n"
            ">> give the coefficient of index 0 a real value of 1.0 \n",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FitState st = valid_state();
    c.change(st);
    // Copied after the change and before the check, so the last comparison sees just what the
    // check itself did to the parameters.
    const FitState before = st;
    // Neither verdict is -1, so a check that never returns a value cannot pass by accident.
    int verdict = -1;
    Outcome o = captured([&] { verdict = TestInitValueFile(st); });
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(verdict, c.verdict);
    EXPECT_EQ(st.par, before.par);  // the checks change nothing
  }
}
