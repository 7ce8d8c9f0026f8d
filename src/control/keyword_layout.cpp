/*
 * Reads and writes the keyword control file in two layouts, compact and legacy, which share one
 * header table and one body; the compact one adds a version word, f__tol, pattrn and the pattern
 * names. A peek runs the header alone to learn the counts, and the arrays must be allocated for
 * them before read_keyword_file reads the whole file, makes the starting values agree and converts
 * the units. Parsing goes by position, so the marker words serve as checks of alignment. Writing
 * uses one stream function for both a file and a text in memory.
 */
#include "control/keyword_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "control/extensions.h"
#include "control/layout_common.h"
#include "core/atomic_file.h"
#include "core/console.h"
#include "core/limits.h"
#include "control/units.h"
#include "core/tokens.h"
#include "core/cfile.h"
#include "core/exit_request.h"

namespace {

enum class Kind { integer, real, word };

struct HeaderField {
  const char* key;
  Kind kind;
};

// The keyword lines in file order; the legacy file lacks f__tol and pattrn.
constexpr HeaderField compact_header[] = {
    {"n_pnts", Kind::integer}, {"noistr", Kind::integer}, {"noistp", Kind::integer},
    {"nLines", Kind::integer}, {"lsfcfs", Kind::integer}, {"phi__1", Kind::real},
    {"Hz_p_p", Kind::real},    {"f__tol", Kind::real},    {"fit_mo", Kind::integer},
    {"verbos", Kind::integer}, {"showli", Kind::integer}, {"clcerr", Kind::integer},
    {"sg_idl", Kind::word},    {"ranges", Kind::integer}, {"ignore", Kind::integer},
    {"pattrn", Kind::integer}};

bool in_layout(const HeaderField& f, KeywordLayout layout) {
  if (layout == KeywordLayout::compact) return true;
  const std::string k = f.key;
  return k != "f__tol" && k != "pattrn";
}

// The last return catches any key not tested above, so a new integer line needs its own test or it
// would overwrite n_patterns. real_field falls back to ftol in the same way.
int* int_field(FitState& st, const std::string& key) {
  if (key == "n_pnts") return &st.ap;
  if (key == "noistr") return &st.noise_strt;
  if (key == "noistp") return &st.noise_stop;
  if (key == "nLines") return &st.nLines;
  if (key == "lsfcfs") return &st.lsf_coefs;
  if (key == "fit_mo") return &st.fitmode;
  if (key == "verbos") return &st.verbose;
  if (key == "showli") return &st.show_line;
  if (key == "clcerr") return &st.error_calc;
  if (key == "ranges") return &st.par_ranges;
  if (key == "ignore") return &st.ignore;
  return &st.n_patterns;  // pattrn
}

double* real_field(FitState& st, const std::string& key) {
  if (key == "phi__1") return &st.phi_1;
  if (key == "Hz_p_p") return &st.Hz_pp;
  return &st.ftol;  // f__tol
}

// Reads the keyword lines by position: each keyword is a word of up to six
// characters that is not compared, then its value. With apply_effects the
// fit_mo and sg_idl words take effect as they are read; an sg_idl word
// that names no convention is left in unknown_sg_idl.
void read_header(TokenReader& in, FitState& st, KeywordLayout layout, bool apply_effects,
                 std::string* unknown_sg_idl = nullptr) {
  std::string w;
  for (const HeaderField& f : compact_header) {
    if (!in_layout(f, layout)) continue;
    in.word(w, 6);
    const std::string key = f.key;
    switch (f.kind) {
      case Kind::integer:
        in.read_int(*int_field(st, key));
        if (key == "fit_mo" && apply_effects) apply_fit_mode(st);
        break;
      case Kind::real:
        in.read_real(*real_field(st, key));
        // T_acq is the inverse of Hz_pp: 0.5 gives 2. It is kept in step here because the unit
        // conversion after reading takes both.
        if (key == "Hz_p_p") st.T_acq = 1.0 / st.Hz_pp;
        break;
      case Kind::word: {
        std::string v;
        in.word(v);
        // With apply_effects false the word is consumed but apply_sg_idl is not called, so a peek
        // does not apply the convention.
        if (apply_effects && !apply_sg_idl(st, v) && unknown_sg_idl) *unknown_sg_idl = v;
        break;
      }
    }
  }
}

// Five parameters per line: 3 gives 15. The product is formed in 64 bits and clamped, so
// 1000000000 gives INT32_MAX instead of wrapping.
int npar_for(long long n) {
  long long v = 5LL * n;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int>(v);
}

void fail(FitState& st, const std::string& line) {
  print_format_error_head();
  console_printf("%s", line.c_str());
  st.file_corrupt = 1;
}

// A format error at the word the reader looked at last.
void fail_at(FitState& st, const std::string& line, const TokenReader& in) {
  fail(st, line);
  print_format_error_place(in);
}

// The printed lists repeat the order of compact_header by hand; a change of the table needs the
// same change here.
void header_error(FitState& st, KeywordLayout layout, const TokenReader& in) {
  print_format_error_head();
  console_printf("correct order of parameters are : \n\n");
  if (layout == KeywordLayout::legacy) {
    for (const char* s : {"n_pnts <integer>\n", "noistr <integer>\n", "noistp <integer>\n",
                          "nLines <integer>\n", "lsfcfs <integer>\n", "phi__1 <float>\n",
                          "Hz_p_p <float>\n", "fit_mo <integer>\n", "verbos <integer>\n",
                          "showli <integer>\n", "clcerr <integer>\n", "sg_idl <string>\n",
                          "ranges <integer>\n\n\n", "ignore <integer>\n\n\n"}) {
      console_printf("%s", s);
    }
  } else {
    for (const char* s : {"n_pnts <integer>\n", "noistr <integer>\n", "noistp <integer>\n",
                          "nLines <integer>\n", "lsfcfs <integer>\n", "phi__1 <float>\n",
                          "Hz_p_p <float>\n", "f__tol <float>\n", "fit_mo <integer>\n",
                          "verbos <integer>\n", "showli <integer>\n", "clcerr <integer>\n",
                          "sg_idl <string>\n", "ranges <integer>\n", "ignore <integer>\n",
                          "pattrn <integer>\n\n\n"}) {
      console_printf("%s", s);
    }
  }
  print_format_error_place(in);
  st.file_corrupt = 1;
}

void strategy_error(FitState& st, const TokenReader& in) {
  print_format_error_head();
  console_printf("file format error in fit strategy definition \n");
  console_printf("example of one legal fit strategy step is : \n\n");
  console_printf("@  1 1024  1  1  1  1  1  0  1  0  550  2   1  470 55O\n\n");
  print_format_error_place(in);
  st.file_corrupt = 1;
}

void line_parameter_error(FitState& st, KeywordLayout layout, const std::string& found,
                          const TokenReader& in) {
  print_format_error_head();
  console_printf("error in reading analytic lineshape parameters \n");
  console_printf("expected string to read : %s\n", "#1");
  console_printf("string found in file    : %s\n\n", found.c_str());
  console_printf("example of legal definition analytic lineshape parameters : \n");
  if (layout == KeywordLayout::legacy) {
    console_printf("number       area          frequency        width1           phase        width2 \n");
    console_printf("  1       1.81648529E+09  9.76587128E+02  7.99022544E-01  -5.15528738E+00 6.14323470E-01 \n");
  } else {
    console_printf("number     area          frequency      gausswidth         phase        lorentzwidth \n");
    console_printf("  1   1.81648529E+09  9.76587128E+02  7.99022544E-01  -5.15528738E+00 6.14323470E-01 \n");
  }
  print_format_error_place(in);
  st.file_corrupt = 1;
}

void marker_error(FitState& st, const char* what, const char* expected, const std::string& found,
                  const TokenReader& in) {
  print_format_error_head();
  console_printf("%s", what);
  console_printf("expected string to read : %s  \n", expected);
  console_printf("string found in file    : %s\n\n", found.c_str());
  print_format_error_place(in);
  st.file_corrupt = 1;
}

// Reads everything after the file is open; stops at the first format
// error, which it reports.
void read_body(FitState& st, TokenReader& in, KeywordLayout layout, std::string& unknown_sg_idl) {
  const bool compact = layout == KeywordLayout::compact;
  if (compact) in.skip_word();  // version word
  read_header(in, st, layout, true, &unknown_sg_idl);

  // The legacy header has no pattrn line, so n_patterns is not read from the file and counts as 0
  // here.
  const int npat = compact ? st.n_patterns : 0;
  // Both tests stand before the first indexed access: the counts must lie within the limits, and
  // the arrays, sized from the earlier peek, must still hold them in case the file was changed
  // between the two reads.
  const std::string limit = count_limit_message(st.nLines, npat, st.lsf_coefs);
  if (!limit.empty()) return fail(st, limit);
  if (!arrays_hold_counts(st)) {
    return fail(st, "the counts of lines, patterns or lineshape coefficients changed while the file was read \n");
  }
  const int n = st.nLines + npat;

  if (compact && st.n_patterns > 0) {
    if (st.verbose > 0) console_printf("fit uses following pattern references :\n");
    for (int p = 1; p <= st.n_patterns; ++p) {
      std::string name;
      in.word(name);
      if (name.size() >= static_cast<std::size_t>(pat_name_size)) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "name of pattern file %d is longer than %d characters \n",
                      p, pat_name_size - 1);
        return fail_at(st, buf, in);
      }
      st.pat_name[p] = name;
      if (st.verbose > 0) console_printf("%s\n", st.pat_name[p].c_str());
    }
  }

  std::string w;
  // First alignment check: a header with one word missing or extra puts another token here, and
  // the legal order is printed.
  in.word(w, 5);
  if (w != "algor") return header_error(st, layout, in);
  // The other 14 column titles, trunc to max, are stepped over as words.
  for (int k = 0; k < 14; ++k) in.skip_word();

  const std::string rows = read_strategy_rows(st, in);
  if (!rows.empty()) return fail_at(st, rows, in);

  w.clear();
  // After the last strategy row the parameter table must start with the word number; anything else
  // is reported as a strategy error.
  in.word(w, 6);
  if (w != "number") return strategy_error(st, in);
  for (int k = 0; k < 5; ++k) in.skip_word();

  for (int i = 0; i < n; ++i) {
    // The row number is read to move past it and is not used; rows go by position. The row at i =
    // 2 fills par[10] to par[14].
    int row = 0;
    in.read_int(row);
    for (int j = 0; j < 5; ++j) in.read_real(st.par[5 * i + j]);
    // The file's frequencies are divided by frscl here; the writer multiplies by it again.
    st.par[5 * i + off::freq] /= st.frscl;
  }
  compute_hrange(st);

  w.clear();
  in.word(w);
  // Only the first block's label is compared; the later ones are stepped over in the loop, which
  // therefore skips a label only from i = 2 on.
  if (w != "#1") return line_parameter_error(st, layout, w, in);

  for (int i = 1; i <= n; ++i) {
    if (i > 1) in.skip_word();  // "#i"
    in.skip_word();             // "lsffit"
    in.read_int(st.fit_lsf[i]);
    for (int j = 0; j < 5; ++j) {
      FixPar& r = st.fixpar[par_index(i, j)];
      in.read_int(r.type);
      read_prior_knowledge_row(st, in, j, r);
    }
  }

  w.clear();
  in.word(w);
  if (w != "lsf_coefs") {
    return marker_error(st, "error reading prior knowledge information \n", "lsf_coefs", w, in);
  }
  // The coefficients follow the 5 * n line parameters in par, two numbers for each: with n = 3 and
  // lsf_coefs = 2 they fill par[15] to par[18].
  for (int j = 0; j < 2 * st.lsf_coefs; ++j) in.read_real(st.par[5 * n + j]);

  w.clear();
  in.word(w);
  if (w != "end_of_lsf") {
    return marker_error(st, "error reading lsf fourier coefficients \n", "end_of_lsf", w, in);
  }
  // The result is dropped because the block is optional. It is read last, when nLines and
  // n_patterns are known to be within the limits.
  read_extension_block(st, in);
}

// The starting-value table wins over the values of the prior-knowledge
// blocks.
void make_values_consistent(FitState& st, int n, bool with_pattern) {
  for (int k = 0; k < 5 * n; ++k) {
    FixPar& r = st.fixpar[k];
    if (st.par[k] != r.value && st.verbose > 2) {
      console_printf("warning read initial value file inconsistency in ");
      console_printf("%s", line_type_label(r.type, with_pattern));
      console_printf("%d ", k / 5 + 1);
      console_printf("parameter %d : error corrected automatically\n", k);
    }
    r.value = st.par[k];
  }
}

// The overload is chosen by the type of the value: %3d for an int, ten decimals for a double. The
// key carries its own trailing blank.
void put(std::FILE* f, const char* key, int v) { std::fprintf(f, "%s", key), std::fprintf(f, "%3d", v), std::fprintf(f, "\n"); }
void put(std::FILE* f, const char* key, double v) { std::fprintf(f, "%s", key), std::fprintf(f, "%1.10E", v), std::fprintf(f, "\n"); }
void put(std::FILE* f, const char* key, const std::string& v) { std::fprintf(f, "%s", key), std::fprintf(f, "%s", v.c_str()), std::fprintf(f, "\n"); }

}  // namespace

void peek_keyword_file(const std::string& name, KeywordLayout layout, int& nLines, int& ap,
                       int& lsf_coefs, int& n_patterns) {
  TokenReader in = TokenReader::from_file(name);
  if (!in.ok()) {
    console_printf("I/O error : starting value file could not opened \n ");
    end_run(-1);
  }
  // The header goes into a scratch state, so that only the counts reach the caller.
  FitState tmp;
  tmp.nLines = nLines;
  tmp.ap = ap;
  tmp.lsf_coefs = lsf_coefs;
  tmp.n_patterns = n_patterns;
  if (layout == KeywordLayout::compact) in.skip_word();
  read_header(in, tmp, layout, false);
  nLines = tmp.nLines;
  ap = tmp.ap;
  lsf_coefs = tmp.lsf_coefs;
  if (layout == KeywordLayout::compact) n_patterns = tmp.n_patterns;
}

void read_keyword_file(FitState& st, KeywordLayout layout) {
  TokenReader in = TokenReader::from_file(st.strtvalfnm);
  if (!in.ok()) {
    console_printf(" I/O-error : starting value file could not be opened \n ");
    end_run(-1);
  }
  // Cleared before reading because the error functions only set it.
  st.file_corrupt = 0;
  std::string unknown_sg_idl;
  read_body(st, in, layout, unknown_sg_idl);
  // Only a file read without format errors has its sg_idl word where the
  // keyword stands; in a misaligned file it is some other token.
  if (st.file_corrupt == 0 && !unknown_sg_idl.empty()) warn_unknown_sg_idl(st, unknown_sg_idl);

  const long long count = static_cast<long long>(st.nLines) +
                          (layout == KeywordLayout::compact ? st.n_patterns : 0);
  // Counts beyond the limits were reported; nothing of them is addressed.
  const int n = counts_within_limits(st.nLines, layout == KeywordLayout::compact ? st.n_patterns : 0,
                                     st.lsf_coefs)
                    ? static_cast<int>(count)
                    : 0;
  // Skipped for a corrupt file, whose tables may be only partly filled. It runs before the unit
  // conversion, so par and fixpar enter it with equal values.
  if (st.file_corrupt == 0) make_values_consistent(st, n, layout == KeywordLayout::compact);
  // Runs for a corrupt file as well, with n = 0 when the counts are out of range.
  to_internal_units(n, st.par, st.fixpar, st.T_acq, st.Hz_pp);
  st.npar = npar_for(count);
}

namespace {

// Writes the whole file of st in the layout to the open stream f.
void write_keyword_stream(std::FILE* f, const FitState& st, KeywordLayout layout) {
  const bool compact = layout == KeywordLayout::compact;
  const int npat = compact ? std::max(st.n_patterns, 0) : 0;

  std::vector<double> o_par, o_err;
  std::vector<FixPar> o_fix;
  // Natural_Frequency fills arrays of this function, so st itself stays as it is.
  Natural_Frequency(st, npat, o_par, o_fix, o_err);
  // The line count comes from the array that is printed, at five values a line, so the loops below
  // cannot run past o_par.
  const int n = std::min(static_cast<int>(o_par.size() / 5), max_lines);
  // Both tables must show the same numbers, or the next read would find them inconsistent and
  // replace the prior-knowledge value.
  for (std::size_t k = 0; k < o_par.size(); ++k) o_fix[k].value = o_par[k];

  if (compact) std::fprintf(f, "version_3\n");
  // The order of these calls must match compact_header, since the reader goes by position and does
  // not compare the keywords.
  put(f, "n_pnts ", st.ap);
  put(f, "noistr ", st.noise_strt);
  put(f, "noistp ", st.noise_stop);
  put(f, "nLines ", st.nLines);
  put(f, "lsfcfs ", st.lsf_coefs);
  put(f, "phi__1 ", st.phi_1);
  put(f, "Hz_p_p ", st.Hz_pp);
  if (compact) put(f, "f__tol ", st.ftol);
  put(f, "fit_mo ", st.fitmode);
  put(f, "verbos ", st.verbose);
  put(f, "showli ", st.show_line);
  put(f, "clcerr ", st.error_calc);
  put(f, "sg_idl ", st.sage_idl);
  put(f, "ranges ", st.par_ranges);
  put(f, "ignore ", st.ignore);
  if (compact) {
    put(f, "pattrn ", st.n_patterns);
    for (int p = 1; p <= npat && p < static_cast<int>(st.pat_name.size()); ++p) {
      std::fprintf(f, "%s\n", st.pat_name[p].c_str());
    }
  }

  // The reader expects algor and then skips exactly 14 titles, so a title added here needs a
  // change in read_body.
  std::fprintf(f, "   algor trunc  ampli  frequ  width  phase  ");
  std::fprintf(f, "voigt  lsfft  wtype  convo  niter  cmplx   n_int   min   max\n");
  for (int s = 1; s <= st.n_fit_strat_steps && s <= max_strat_steps; ++s) {
    std::fprintf(f, "@ ");
    std::fprintf(f, "%4d   ", st.min_method[s]);
    std::fprintf(f, "%4d   ", st.var_ap_trunc[s]);
    for (int j = 0; j < n_user_switches; ++j) std::fprintf(f, "%4d   ", st.user_fit_strat[s][j]);
    std::fprintf(f, "%4d   ", st.n_intervals[s]);
    for (int k = 1; k <= st.n_intervals[s] && k <= max_intervals; ++k) {
      std::fprintf(f, "%4d   ", st.hxmin[s][k]);
      std::fprintf(f, "%4d   ", st.hxmax[s][k]);
    }
    std::fprintf(f, "\n");
  }

  if (compact) {
    std::fprintf(f, "number       area          frequency      gausswidth        phase        lorentzwidth \n");
  } else {
    std::fprintf(f, "number       area          frequency        width1           phase        width2 \n");
  }
  for (int i = 1; i <= n; ++i) {
    const int b = par_index(i, 0);
    std::fprintf(f, "%d\t", i);
    std::fprintf(f, "%1.8E\t", o_par[b + off::area]);
    std::fprintf(f, "%1.8E\t", o_par[b + off::freq] * st.frscl);
    std::fprintf(f, "%1.8E\t", std::fabs(o_par[b + off::gwidth]));
    std::fprintf(f, "%1.8E\t", o_par[b + off::phase]);
    std::fprintf(f, "%1.8E\t\n", o_par[b + off::lwidth]);
  }

  for (int i = 1; i <= n; ++i) {
    std::fprintf(f, "#%d\n", i);
    std::fprintf(f, "lsffit ");
    std::fprintf(f, "%d\n", st.fit_lsf[i]);
    for (int j = 0; j < 5; ++j) {
      const FixPar& r = o_fix[par_index(i, j)];
      double v = r.value, lo = r.min_value, hi = r.max_value;
      if (j == off::freq) {
        // Value and bounds are scaled together so that the range still fits the value.
        v *= st.frscl;
        lo *= st.frscl;
        hi *= st.frscl;
      }
      double shown = j == off::gwidth ? std::fabs(v) : v;
      // With par_ranges 1 the stored bounds are written; with 2 none are; with another value
      // default_range supplies them from v.
      if (st.par_ranges == 1) {
        if (j == off::gwidth && v != 0) {
          lo = std::fabs(lo);
          hi = std::fabs(hi);
        }
      } else {
        default_range(j, v, lo, hi);
      }
      std::fprintf(f, "%d\t", r.type);
      std::fprintf(f, "%d\t", r.link);
      std::fprintf(f, "%1.8E\t", shown);
      // A file that says "ranges 2" carries no ranges; writing them would
      // make it unreadable.
      if (st.par_ranges != 2) {
        std::fprintf(f, "%1.8E\t", lo);
        std::fprintf(f, "%1.8E\t", hi);
      }
      std::fprintf(f, "\n");
    }
  }

  std::fprintf(f, "lsf_coefs\n");
  const std::size_t base = 5 * static_cast<std::size_t>(n);
  // The coefficients come from st.par, behind the 5 * n line parameters; the second test stops the
  // loop at the end of a shorter array.
  for (int j = 0; j < 2 * st.lsf_coefs && base + j < st.par.size(); ++j) {
    std::fprintf(f, "%1.8E\n", st.par[base + j]);
  }
  std::fprintf(f, "end_of_lsf\n");
  // Has to follow end_of_lsf, because the reader looks for the block from there on.
  write_extension_block(f, st);

  std::fprintf(f, "\n\n-----------------------------------------------------------\n");
  std::fprintf(f, "File created at :  %s \n", time_stamp().c_str());
  if (compact) {
    std::fprintf(f, "User            :  %s \n", st.user.c_str());
    std::fprintf(f, "Host            :  %s \n", st.host.c_str());
    std::fprintf(f, "Domain          :  %s \n", st.domain.c_str());
    std::fprintf(f, "-----------------------------------------------------------\n");
  }
}

// A stream that collects what is written to it in memory.
class MemoryStream {
 public:
  // open_memstream keeps the addresses of buf_ and size_ and updates them on flush and close.
  MemoryStream() : f_(open_memstream(&buf_, &size_)) {}
  ~MemoryStream() {
    // Closing comes first because it may still write to the buffer; free then releases it, as
    // open_memstream leaves that to the caller. After take f_ is null, so the stream is not closed
    // twice.
    if (f_) std::fclose(f_);
    std::free(buf_);
  }
  // A copy would free the same buffer, and the stream would still point to the members of the
  // original.
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  std::FILE* get() const { return f_; }
  // Closes the stream and hands over what was written; false when it failed.
  bool take(std::string& text) {
    if (!f_) return false;
    // buf_ and size_ are final only after the close, so the text is copied after it. f_ becomes
    // null even when the close fails.
    const bool ok = std::fclose(f_) == 0;
    f_ = nullptr;
    if (ok && buf_) text.assign(buf_, size_);
    return ok && buf_;
  }

 private:
  // Declared before f_ so that these initialisers run before open_memstream gets the addresses; in
  // the other order they could wipe what it stored.
  char* buf_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* f_ = nullptr;
};

}  // namespace

bool write_keyword_file(const FitState& st, KeywordLayout layout, const std::string& out_name) {
  AtomicFile out(out_name);
  if (!out) {
    // A batch job has nobody to press a key; report and go on.
    console_printf(" error_hs : file not opened\n ");
    return false;
  }
  write_keyword_stream(out.get(), st, layout);
  return out.commit();
}

// Gives the same content as the file, time stamp included; text is left unchanged on failure.
bool keyword_file_text(const FitState& st, KeywordLayout layout, std::string& text) {
  MemoryStream mem;
  if (!mem.get()) return false;
  write_keyword_stream(mem.get(), st, layout);
  return mem.take(text);
}
