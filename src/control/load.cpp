#include "control/load.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "control/compact.h"
#include "control/legacy.h"
#include "control/units.h"
#include "core/console.h"
#include "core/limits.h"
#include "core/tokens.h"
#include "control/verbose.h"
#include "core/exit_request.h"
#include "core/usage_line.h"
#include "model/patterns.h"

namespace {

// Allocates the parameter arrays for the peeked counts. Counts that no
// file may ask for (they are reported by the reader as format errors) are
// allocated as empty, so that a malformed file cannot make the loader ask
// for an absurd amount of memory.
void allocate_for_counts(FitState& st) {
  if (!counts_within_limits(st.nLines, st.n_patterns, st.lsf_coefs)) {
    const int nl = st.nLines, np = st.n_patterns, nc = st.lsf_coefs;
    st.nLines = st.n_patterns = st.lsf_coefs = 0;
    allocate_parameter_arrays(st);
    st.nLines = nl;
    st.n_patterns = np;
    st.lsf_coefs = nc;
    return;
  }
  allocate_parameter_arrays(st);
}

// After a reader: the arrays were sized from the peek, and the peek and
// the reader need not agree (the reader takes a number off the front of a
// word such as "30molvane_spectrum_information", the peek sees one word).
// Counts that the arrays do not hold are a format error, so that nothing
// later addresses the arrays beyond their ends or sizes scratch by them.
void check_counts_after_reading(FitState& st) {
  // Patterns need a store of exactly their number of slots; fewer lines
  // or coefficients than the arrays were sized for are harmless (fit modes
  // 1 and 2 drop the coefficients the peek counted).
  const bool patterns_ok = st.n_patterns <= 0 || pattern_store_matches(st);
  if (arrays_hold_counts(st) && patterns_ok) return;
  if (st.file_corrupt == 1 && !counts_within_limits(st.nLines, st.n_patterns, st.lsf_coefs))
    return;  // the reader reported the broken limit
  console_printf("fatal error reading starting value / fit strategy file \n");
  const std::string limit = count_limit_message(st.nLines, st.n_patterns, st.lsf_coefs);
  if (!limit.empty()) {
    console_printf("%s", limit.c_str());
  } else {
    console_printf("the counts of lines (%d), patterns (%d) or lineshape coefficients (%d) read differ "
                "from the counts found first \n",
                st.nLines, st.n_patterns, st.lsf_coefs);
  }
  st.file_corrupt = 1;
}

}  // namespace

ControlLayout control_layout_of(const std::string& first_word) {
  if (first_word == "molvane_begin_of_file") return ControlLayout::verbose;
  if (first_word == "version_3") return ControlLayout::compact;
  return ControlLayout::legacy;
}

void load_control_layout(FitState& st, ControlLayout layout) {
  switch (layout) {
    case ControlLayout::verbose:
      console_printf("verbose starting value file \n");
      st.control_layout = "verbose";
      peep_fitcontrol_new(st.strtvalfnm, st.nLines, st.ap, st.lsf_coefs, st.n_patterns);
      allocate_for_counts(st);
      st.pattern_enable = 1;
      read_molvane_strtval_file(st);
      break;
    case ControlLayout::compact:
      st.control_layout = "compact";
      peep_f_cntl(st.strtvalfnm, st.nLines, st.ap, st.lsf_coefs, st.n_patterns);
      allocate_for_counts(st);
      st.pattern_enable = 1;
      read_f_cntl(st);
      break;
    case ControlLayout::legacy:
      console_printf("old file \n");
      st.control_layout = "legacy";
      peep_fitcontrol_old(st.strtvalfnm, st.nLines, st.ap, st.lsf_coefs);
      allocate_for_counts(st);
      read_fitcontrol_old(st);
      check_counts_after_reading(st);
      return;  // the legacy layout knows no patterns
  }
  check_counts_after_reading(st);
  // The patterns are loaded even after a format error, unless the counts
  // themselves were faulty and the pattern store does not match them.
  if (pattern_store_matches(st)) fetch_patterns(st);
}

void MakeInitValFile(FitState& st) {
  std::string first;
  {
    TokenReader in = TokenReader::from_file(st.strtvalfnm);
    if (!in.ok()) {
      console_printf("I/0 error : cannot open starting value file : %s\n\n", st.strtvalfnm.c_str());
      print_usage_line();
      end_run(-1);
    }
    in.word(first);
  }
  load_control_layout(st, control_layout_of(first));
}
