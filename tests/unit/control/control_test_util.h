// Helpers of the control-file tests: fixture paths, loading with standard
// output captured and the end of the run caught.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "control/compact.h"
#include "control/legacy.h"
#include "control/load.h"
#include "control/verbose.h"
#include "core/exit_request.h"
#include "core/fit_state.h"

namespace control_test {

inline std::string fixture(const std::string& name) {
  return std::string(MOLVANE_FIXTURES) + "/control/" + name;
}

struct Outcome {
  std::string out;      // captured standard output
  int status = 0;       // status of end_run, when the run was ended
  bool ended = false;   // true when end_run was called
};

// Runs f with standard output captured.
template <class F>
Outcome captured(F&& f) {
  Outcome o;
  testing::internal::CaptureStdout();
  try {
    f();
  } catch (const ExitRequest& e) {
    o.ended = true;
    o.status = e.status;
  }
  o.out = testing::internal::GetCapturedStdout();
  return o;
}

enum class Layout { compact, verbose, legacy };

// Peek, allocation and reader of one layout, without loading patterns.
inline Outcome read_layout(FitState& st, const std::string& path, Layout layout) {
  st.strtvalfnm = path;
  return captured([&] {
    switch (layout) {
      case Layout::compact:
        peep_f_cntl(path, st.nLines, st.ap, st.lsf_coefs, st.n_patterns);
        allocate_parameter_arrays(st);
        read_f_cntl(st);
        break;
      case Layout::verbose:
        peep_fitcontrol_new(path, st.nLines, st.ap, st.lsf_coefs, st.n_patterns);
        allocate_parameter_arrays(st);
        read_molvane_strtval_file(st);
        break;
      case Layout::legacy:
        peep_fitcontrol_old(path, st.nLines, st.ap, st.lsf_coefs);
        allocate_parameter_arrays(st);
        read_fitcontrol_old(st);
        break;
    }
  });
}

// Relative tolerances: a number parsed at single precision, and one that
// went through a six-digit "%1.6E" text.
constexpr double tol_single = 2e-7;
constexpr double tol_six_digits = 1e-6;

inline void expect_single_near(double want, double got, const std::string& what,
                               double rel = tol_single) {
  const double tol = rel * std::max(1.0, std::fabs(want));
  EXPECT_NEAR(want, got, tol) << what;
}

// Everything a reader sets, compared at single precision.
inline void expect_same_state(const FitState& a, const FitState& b, double rel = tol_single) {
  EXPECT_EQ(a.ap, b.ap);
  EXPECT_EQ(a.noise_strt, b.noise_strt);
  EXPECT_EQ(a.noise_stop, b.noise_stop);
  EXPECT_EQ(a.nLines, b.nLines);
  EXPECT_EQ(a.n_patterns, b.n_patterns);
  EXPECT_EQ(a.lsf_coefs, b.lsf_coefs);
  EXPECT_EQ(a.npar, b.npar);
  expect_single_near(a.phi_1, b.phi_1, "phi_1");
  expect_single_near(a.Hz_pp, b.Hz_pp, "Hz_pp");
  expect_single_near(a.ftol, b.ftol, "ftol");
  EXPECT_EQ(a.fitmode, b.fitmode);
  EXPECT_EQ(a.ref_line, b.ref_line);
  EXPECT_EQ(a.verbose, b.verbose);
  EXPECT_EQ(a.show_line, b.show_line);
  EXPECT_EQ(a.error_calc, b.error_calc);
  EXPECT_EQ(a.sageidl, b.sageidl);
  EXPECT_EQ(a.sage_idl, b.sage_idl);
  EXPECT_EQ(a.par_ranges, b.par_ranges);
  EXPECT_EQ(a.ignore, b.ignore);
  EXPECT_EQ(a.file_corrupt, b.file_corrupt);
  EXPECT_EQ(a.n_fit_strat_steps, b.n_fit_strat_steps);
  EXPECT_EQ(a.min_method, b.min_method);
  EXPECT_EQ(a.var_ap_trunc, b.var_ap_trunc);
  EXPECT_EQ(a.user_fit_strat, b.user_fit_strat);
  EXPECT_EQ(a.n_intervals, b.n_intervals);
  EXPECT_EQ(a.hxmin, b.hxmin);
  EXPECT_EQ(a.hxmax, b.hxmax);
  EXPECT_EQ(a.hrange, b.hrange);
  EXPECT_EQ(a.fit_lsf, b.fit_lsf);
  EXPECT_EQ(a.pat_name, b.pat_name);
  ASSERT_EQ(a.par.size(), b.par.size());
  for (std::size_t k = 0; k < a.par.size(); ++k) {
    expect_single_near(a.par[k], b.par[k], "par[" + std::to_string(k) + "]", rel);
  }
  ASSERT_EQ(a.fixpar.size(), b.fixpar.size());
  for (std::size_t k = 0; k < a.fixpar.size(); ++k) {
    const std::string at = "fixpar[" + std::to_string(k) + "]";
    EXPECT_EQ(a.fixpar[k].type, b.fixpar[k].type) << at;
    EXPECT_EQ(a.fixpar[k].link, b.fixpar[k].link) << at;
    expect_single_near(a.fixpar[k].value, b.fixpar[k].value, at + ".value", rel);
    expect_single_near(a.fixpar[k].min_value, b.fixpar[k].min_value, at + ".min_value", rel);
    expect_single_near(a.fixpar[k].max_value, b.fixpar[k].max_value, at + ".max_value", rel);
  }
}

}  // namespace control_test
