/*
 * The limits are decided in one place: counts are valid exactly when count_limit_message has
 * nothing to report. Both array checks test the counts first, because only then are their sizes
 * computed from non-negative numbers whose sum stays within max_lines.
 */
#include "core/limits.h"

#include <cstdio>

bool counts_within_limits(int nLines, int n_patterns, int lsf_coefs) {
  return count_limit_message(nLines, n_patterns, lsf_coefs).empty();
}

std::string count_limit_message(int nLines, int n_patterns, int lsf_coefs) {
  char buf[160];
  buf[0] = '\0';
  // Negative counts are ruled out first. The sum below is formed in long long, since two large
  // ints could overflow int before the comparison.
  if (nLines < 0) {
    std::snprintf(buf, sizeof buf, "number of lines is negative : %d \n", nLines);
  } else if (n_patterns < 0) {
    std::snprintf(buf, sizeof buf, "number of patterns is negative : %d \n", n_patterns);
  } else if (lsf_coefs < 0) {
    std::snprintf(buf, sizeof buf, "number of lineshape coefficients is negative : %d \n",
                  lsf_coefs);
  } else if (static_cast<long long>(nLines) + n_patterns > max_lines) {
    std::snprintf(buf, sizeof buf,
                  "more than %d lines and patterns : %lld \n", max_lines,
                  static_cast<long long>(nLines) + n_patterns);
  } else if (lsf_coefs > max_lsf_coefs) {
    std::snprintf(buf, sizeof buf, "more than %d lineshape coefficients : %d \n",
                  max_lsf_coefs, lsf_coefs);
  }
  return buf;
}

bool arrays_hold_counts(const FitState& st) {
  if (!counts_within_limits(st.nLines, st.n_patterns, st.lsf_coefs)) return false;
  // With 3 lines, 2 patterns and 4 coefficients, nrec is 25, nvec 33 and slots 3.
  const std::size_t nrec = 5 * static_cast<std::size_t>(st.nLines + st.n_patterns);
  const std::size_t nvec = nrec + 2 * static_cast<std::size_t>(st.lsf_coefs);
  const std::size_t slots = static_cast<std::size_t>(st.n_patterns) + 1;
  return st.par.size() >= nvec && st.fixpar.size() >= nrec && st.pat_name.size() >= slots;
}

bool pattern_store_matches(const FitState& st) {
  if (!counts_within_limits(st.nLines, st.n_patterns, st.lsf_coefs)) return false;
  const std::size_t slots = static_cast<std::size_t>(st.n_patterns) + 1;
  // The three pattern vectors must match exactly, while par may be larger.
  return st.pat.size() == slots && st.pat_name.size() == slots &&
         st.pattern_norm.size() == slots &&
         st.par.size() >= 5 * static_cast<std::size_t>(st.nLines + st.n_patterns);
}
