/*
 * Turns words and rows found in control files into fit state, and supplies the default ranges,
 * time stamp and error text that go with them. Strategy rows must be read before the fit ranges
 * are computed, because that step works on the stored step count, interval counts and limits.
 * Steps and intervals are both indexed from 1. An unknown word or broken table limit goes back to
 * the caller as false or as a message text.
 */
#include "control/layout_common.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "core/console.h"
#include "core/warnings.h"

void apply_fit_mode(FitState& st) {
  if (st.fitmode == 1) {
    st.lsf_coefs = 0;
  } else if (st.fitmode == 2) {
    st.ref_line = 1;
    st.lsf_coefs = 0;
  }
}

bool apply_sg_idl(FitState& st, const std::string& word) {
  // Tested first, so a word equal to the current sage_idl gives 1 even if it is "sage" or "none".
  if (word == st.sage_idl) {
    st.sageidl = 1;
  } else if (word == "sage") {
    st.sageidl = 2;
    st.sage_idl = "sage";
  } else if (word == "none") {
    st.sageidl = 3;
    st.sage_idl = "none";
  } else {
    return false;
  }
  return true;
}

void warn_unknown_sg_idl(FitState& st, const std::string& word) {
  report_warning(st, "unknown data convention sg_idl %s : %s is used ", word.c_str(), st.sage_idl.c_str());
}

std::string read_strategy_rows(FitState& st, TokenReader& in) {
  char buf[160];
  st.n_fit_strat_steps = 0;
  while (in.next_nonblank() == '@') {
    // Checked before the increment: max_strat_steps is the last index used, and a refused row is
    // not counted.
    if (st.n_fit_strat_steps >= max_strat_steps) {
      std::snprintf(buf, sizeof buf, "more than %d fit strategy steps \n", max_strat_steps);
      return buf;
    }
    const int s = ++st.n_fit_strat_steps;
    in.read_int(st.min_method[s]);
    in.read_int(st.var_ap_trunc[s]);
    for (int j = 0; j < n_user_switches; ++j) in.read_int(st.user_fit_strat[s][j]);
    int n = st.n_intervals[s];
    in.read_int(n);
    if (n < 0 || n > max_intervals) {
      std::snprintf(buf, sizeof buf,
                    "number of intervals in fit strategy step %d is %d : allowed are 0 to %d \n",
                    s, n, max_intervals);
      return buf;
    }
    // Stored only after the range check, so a refused count leaves the step's earlier n_intervals
    // in place.
    st.n_intervals[s] = n;
    for (int k = 1; k <= n; ++k) {
      in.read_int(st.hxmin[s][k]);
      in.read_int(st.hxmax[s][k]);
    }
  }
  // The loop has consumed the character that ended it; the next reader needs it back.
  in.unget();
  return std::string();
}

void read_prior_knowledge_row(const FitState& st, TokenReader& in, int j, FixPar& r) {
  in.read_int(r.link);
  in.read_real(r.value);
  if (st.par_ranges != 2) {
    in.read_real(r.min_value);
    in.read_real(r.max_value);
  }
  if (j == off::freq) {
    r.value /= st.frscl;
    r.min_value /= st.frscl;
    r.max_value /= st.frscl;
  }
}

void compute_hrange(FitState& st) {
  for (int s = 1; s <= st.n_fit_strat_steps && s <= max_strat_steps; ++s) {
    // Summed in 64 bits and clamped, so extreme limits cannot overflow the int. Intervals 1 to 100
    // and 201 to 250 give 99 + 49 = 148.
    long long sum = 0;
    for (int k = 1; k <= st.n_intervals[s] && k <= max_intervals; ++k) {
      sum += static_cast<long long>(st.hxmax[s][k]) - st.hxmin[s][k];
    }
    if (sum > INT32_MAX) sum = INT32_MAX;
    if (sum < INT32_MIN) sum = INT32_MIN;
    st.hrange[s] = static_cast<int>(sum);
  }
}

void default_range(int j, double v, double& lo, double& hi) {
  constexpr double eps = 1e-08;
  if (j == off::phase) {
    lo = v - 20.0;
    hi = v + 20.0;
    return;
  }
  double rel = 0.1;
  if (j == off::area) rel = 0.5;
  else if (j == off::freq) rel = 0.01;
  // fabs keeps lo below hi for negative values: an area of -2 gives about -3 to -1. For v = 0 eps
  // alone keeps the range open.
  lo = v - rel * std::fabs(v) - eps;
  hi = v + rel * std::fabs(v) + eps;
}

std::string time_stamp() {
  // "%H:%M:%S %Z %A %B %d 20%y": the two-digit year is appended by hand
  // behind the fixed century.
  char buf[81];
  std::time_t now = std::time(nullptr);
  // localtime_r: fits on other threads may stamp their files at the same time.
  std::tm local{};
  const std::tm* t = ::localtime_r(&now, &local);
  if (t == nullptr) return std::string();
  // Two bytes are held back for the year digits appended below.
  std::size_t len = std::strftime(buf, sizeof buf - 2, "%H:%M:%S %Z %A %B %d 20", t);
  if (len == 0) return std::string();
  // Adding 100 keeps the remainder non-negative for years before 1900: tm_year -1 gives 99.
  std::snprintf(buf + len, sizeof buf - len, "%02d", (t->tm_year % 100 + 100) % 100);
  return buf;
}

const char* line_type_label(int t, bool with_pattern) {
  switch (t) {
    case ltype::gauss: return "  Gauss line ";
    case ltype::lorentz: return "Lorentz line ";
    case ltype::voigt: return "  Voigt line ";
    case ltype::pattern: return with_pattern ? "  Pattern    " : "";
    default: return "";
  }
}

void print_format_error_head() {
  console_printf("fatal error reading starting value / fit strategy file \n");
  console_printf("reading terminated before eof was reached \n");
}

void print_format_error_place(const TokenReader& in) {
  const std::size_t at = in.last_token_start();
  const std::string word = in.word_at(at);
  console_printf("found in line %d of the file : %s\n", in.line_at(at),
              word.empty() ? "end of file" : word.c_str());
}
