/*
 * Forwards the legacy control-file calls to the shared keyword-file code, with the layout fixed to
 * legacy.
 */
#include "control/legacy.h"

#include "control/keyword_layout.h"

void peep_fitcontrol_old(const std::string& name, int& nLines, int& ap, int& lsf_coefs) {
  // The shared peek demands this argument; the count is dropped here.
  int n_patterns = 0;
  peek_keyword_file(name, KeywordLayout::legacy, nLines, ap, lsf_coefs, n_patterns);
}

void read_fitcontrol_old(FitState& st) { read_keyword_file(st, KeywordLayout::legacy); }

bool write_fitcontrol_old(const FitState& st) { return write_fitcontrol_old(st, "compact.par"); }

bool write_fitcontrol_old(const FitState& st, const std::string& out_name) {
  return write_keyword_file(st, KeywordLayout::legacy, out_name);
}
