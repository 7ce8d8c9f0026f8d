#include "control/load.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "control/compact.h"
#include "control/legacy.h"
#include "control/units.h"
#include "core/limits.h"
#include "core/tokens.h"
#include "control/verbose.h"
#include "core/exit_request.h"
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

}  // namespace

void MakeInitValFile(FitState& st) {
  std::string first;
  {
    TokenReader in = TokenReader::from_file(st.strtvalfnm);
    if (!in.ok()) {
      std::printf("I/0 error : cannot open starting value file : %s\n\n", st.strtvalfnm.c_str());
      end_run(-1);
    }
    in.word(first);
  }
  if (first == "molvane_begin_of_file") {
    std::printf("verbose starting value file \n");
    st.control_layout = "verbose";
    peep_fitcontrol_new(st.strtvalfnm, st.nLines, st.ap, st.lsf_coefs, st.n_patterns);
    allocate_for_counts(st);
    st.pattern_enable = 1;
    read_molvane_strtval_file(st);
  } else if (first == "version_3") {
    st.control_layout = "compact";
    peep_f_cntl(st.strtvalfnm, st.nLines, st.ap, st.lsf_coefs, st.n_patterns);
    allocate_for_counts(st);
    st.pattern_enable = 1;
    read_f_cntl(st);
  } else {
    std::printf("old file \n");
    st.control_layout = "legacy";
    peep_fitcontrol_old(st.strtvalfnm, st.nLines, st.ap, st.lsf_coefs);
    allocate_for_counts(st);
    read_fitcontrol_old(st);
    return;  // the legacy layout knows no patterns
  }
  // The patterns are loaded even after a format error, unless the counts
  // themselves were faulty and the pattern store does not match them.
  if (pattern_store_matches(st)) fetch_patterns(st);
}
