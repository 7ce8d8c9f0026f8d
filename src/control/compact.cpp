/*
 * Binds the shared keyword-file reader and writer to the compact layout, so callers need not pass
 * one; a write without a file name goes to compact.par through the overload that takes one.
 */
#include "control/compact.h"

#include "control/keyword_layout.h"

void peep_f_cntl(const std::string& name, int& nLines, int& ap, int& lsf_coefs, int& n_patterns) {
  peek_keyword_file(name, KeywordLayout::compact, nLines, ap, lsf_coefs, n_patterns);
}

void read_f_cntl(FitState& st) { read_keyword_file(st, KeywordLayout::compact); }

bool write_f_cntl(const FitState& st) { return write_f_cntl(st, "compact.par"); }

bool write_f_cntl(const FitState& st, const std::string& out_name) {
  return write_keyword_file(st, KeywordLayout::compact, out_name);
}

bool compact_control_text(const FitState& st, std::string& text) {
  return keyword_file_text(st, KeywordLayout::compact, text);
}
