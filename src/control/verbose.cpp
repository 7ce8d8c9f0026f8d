/*
 * Reads and writes the starting value file in its form with named sections.
 * read_molvane_strtval_file goes from word to word and hands each known section to its reader,
 * which takes values from the same TokenReader in file order and stores them in the shared
 * FitState. The spectrum information sets the counts that the readers of starting values, prior
 * knowledge, coefficients and pattern names loop over, so it has to come before them. Values are
 * read in file units and converted together at the end; the writer converts copies back.
 * peep_fitcontrol_new extracts the counts alone.
 */
#include "control/verbose.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "control/extensions.h"
#include "control/layout_common.h"
#include "core/console.h"
#include "core/limits.h"
#include "control/units.h"
#include "control/verbose_comments.h"
#include "core/atomic_file.h"

namespace {

const char* const kw_spectrum = "molvane_spectrum_information";
const char* const kw_patterns = "molvane_pattern_references";
const char* const kw_fit_control = "molvane_fit_control";
const char* const kw_starting = "molvane_starting_values";
const char* const kw_prior = "molvane_prior_knowledge";
const char* const kw_lsf = "molvane_line_shape_function";
const char* const kw_end = "molvane_end_of_file";

// The verbose reader reads on after a fault, so that everything it can see
// is reported; a fault that would address storage out of range marks the
// file as corrupt.
void report(FitState& st, const std::string& line) {
  console_printf("fatal error reading starting value / fit strategy file \n");
  console_printf("%s", line.c_str());
  st.file_corrupt = 1;
}

// True when the parameter arrays can take the counts of st. Counts beyond
// the limits were reported with the spectrum information and stay silent
// here; arrays smaller than sane counts are reported.
bool storage_ready(FitState& st, const char* section) {
  if (!counts_within_limits(st.nLines, st.n_patterns, st.lsf_coefs)) return false;
  if (arrays_hold_counts(st)) return true;
  char buf[200];
  std::snprintf(buf, sizeof buf,
                "section %s : the counts of lines, patterns or lineshape coefficients changed while the file was read \n",
                section);
  report(st, buf);
  return false;
}

// Lines and patterns share one numbering, lines first. The readers call this after storage_ready
// has accepted the counts.
int line_count(const FitState& st) { return st.nLines + st.n_patterns; }

void read_line_shape_function(FitState& st, TokenReader& in) {
  if (st.lsf_coefs <= 0 || !storage_ready(st, kw_lsf)) return;
  // The coefficients follow the 5 parameters of each line and pattern: 3 lines and 1 pattern put
  // the first one at par[20]. Real and imaginary parts alternate from there.
  const std::size_t base = 5 * static_cast<std::size_t>(line_count(st));
  for (int j = 0; j < 2 * st.lsf_coefs; ++j) in.read_real(st.par[base + j]);
}

void read_pattern_references(FitState& st, TokenReader& in) {
  if (st.n_patterns <= 0 || !storage_ready(st, kw_patterns)) return;
  for (int p = 1; p <= st.n_patterns; ++p) {
    std::string name;
    if (!in.word(name)) return;
    // A name of exactly pat_name_size characters is already too long; the longest one accepted has
    // one character less.
    if (name.size() >= static_cast<std::size_t>(pat_name_size)) {
      char buf[160];
      std::snprintf(buf, sizeof buf, "name of pattern file %d is longer than %d characters \n", p,
                    pat_name_size - 1);
      report(st, buf);
      print_format_error_place(in);
      // The name has been consumed, so going on with the next p keeps the following names in their
      // own slots.
      continue;
    }
    st.pat_name[p] = name;
  }
}

void write_block(std::FILE* f, const char* const* lines) {
  // The table of lines must end with a null pointer, which stops the loop. Printing through %s
  // keeps percent signs in the text from being taken as formats.
  for (; *lines != nullptr; ++lines) std::fprintf(f, "%s", *lines);
}

}  // namespace

// Runs the normal section reader on a scratch FitState filled with the caller's values, so the
// order of the fields is defined in one place. The arguments stay unchanged when the file cannot
// be opened or has no spectrum section; if there are several, the last one counts.
void peep_fitcontrol_new(const std::string& name, int& nLines, int& ap, int& lsf_coefs,
                         int& n_patterns) {
  TokenReader in = TokenReader::from_file(name);
  if (!in.ok()) return;
  in.skip_word();
  std::string w;
  while (in.word(w) && w != kw_end) {
    if (w != kw_spectrum) continue;
    FitState tmp;
    tmp.ap = ap;
    tmp.nLines = nLines;
    tmp.lsf_coefs = lsf_coefs;
    tmp.n_patterns = n_patterns;
    read_molvane_spectrum_information(tmp, in);
    ap = tmp.ap;
    nLines = tmp.nLines;
    lsf_coefs = tmp.lsf_coefs;
    n_patterns = tmp.n_patterns;
  }
}

// The values carry no names in the file, so the order of these reads is the format. It must match
// the order in which write_molvane_strtval_file prints them.
void read_molvane_spectrum_information(FitState& st, TokenReader& in) {
  in.read_int(st.ap);
  in.read_int(st.noise_strt);
  in.read_int(st.noise_stop);
  in.read_int(st.nLines);
  in.read_int(st.lsf_coefs);
  in.read_real(st.phi_1);
  in.read_real(st.Hz_pp);
  // Derived, not read: 2 Hz per point give 0.5 s. It has to follow the read of Hz_pp and be in
  // place before the unit conversion at the end of loading.
  st.T_acq = 1.0 / st.Hz_pp;
  in.read_real(st.ftol);
  in.read_int(st.ignore);
  in.read_int(st.n_patterns);
}

void read_molvane_fit_control(FitState& st, TokenReader& in) {
  in.read_int(st.fitmode);
  apply_fit_mode(st);
  in.read_int(st.verbose);
  in.read_int(st.show_line);
  in.read_int(st.error_calc);
  std::string w;
  in.word(w);
  if (!apply_sg_idl(st, w)) warn_unknown_sg_idl(st, w);
  in.read_int(st.par_ranges);
  // The returned text describes a fault in the rows and is empty when there was none. Reading goes
  // on either way, and hrange is computed from what the rows gave.
  const std::string rows = read_strategy_rows(st, in);
  if (!rows.empty()) {
    report(st, rows);
    print_format_error_place(in);
  }
  compute_hrange(st);
}

void read_molvane_starting_values(FitState& st, TokenReader& in) {
  if (!storage_ready(st, kw_starting)) return;
  for (int i = 0; i < line_count(st); ++i) {
    int row = 0;
    in.read_int(row);
    for (int j = 0; j < 5; ++j) in.read_real(st.par[5 * i + j]);
    // The file holds the frequency multiplied by frscl, and the writer multiplies again: with
    // frscl = 50 a file value of 100 is stored as 2.
    st.par[5 * i + off::freq] /= st.frscl;
  }
}

void read_molvane_prior_knowledge(FitState& st, TokenReader& in) {
  if (!storage_ready(st, kw_prior)) return;
  const int n = line_count(st);
  // At most n blocks are read. Each is stored by its own line number, so unlike the starting
  // values the blocks may stand in any order.
  for (int b = 0; b < n; ++b) {
    int line = 0;
    // A block without a line number ends the section; validation reports
    // the lines that got no prior knowledge.
    if (!in.read_int(line)) return;
    const bool known = line >= 1 && line <= n;
    if (!known) {
      char buf[160];
      std::snprintf(buf, sizeof buf,
                    "prior knowledge given for line %d : the model has lines 1 to %d \n", line, n);
      report(st, buf);
      print_format_error_place(in);
    }
    // A block of an unknown line is read into scratch records and dropped.
    std::array<FixPar, 5> scratch{};
    int scratch_lsf = 0;
    // Points to the first of the line's five consecutive records. An unknown line uses the scratch
    // records instead, because its values must still be consumed for the next block to be found.
    FixPar* rec = known ? &st.fixpar[par_index(line, 0)] : scratch.data();
    in.read_int(known ? st.fit_lsf[line] : scratch_lsf);
    in.read_int(rec[0].type);
    for (int j = 0; j < 5; ++j) {
      read_prior_knowledge_row(st, in, j, rec[j]);
    }
    // The file gives the type once per line, but the checks read it from each record, so it is
    // copied to the other four.
    for (int j = 1; j < 5; ++j) rec[j].type = rec[0].type;
  }
}

void read_molvane_strtval_file(FitState& st) {
  TokenReader in = TokenReader::from_file(st.strtvalfnm);
  if (!in.ok()) {
    console_printf(" I/O-error : starting value file could not be opened \n ");
  } else {
    in.skip_word();  // molvane_begin_of_file
    std::string w;
    // A file without its end word is read to its end.
    while (in.word(w) && w != kw_end) {
      // Words that match no section are passed over, which lets the file carry explanatory text
      // between sections. Such text must not contain a section keyword as a separate word, or a
      // reader would start there.
      if (w == kw_spectrum) {
        read_molvane_spectrum_information(st, in);
        const std::string limit = count_limit_message(st.nLines, st.n_patterns, st.lsf_coefs);
        if (!limit.empty()) report(st, limit);
      } else if (w == kw_fit_control) {
        read_molvane_fit_control(st, in);
      } else if (w == kw_starting) {
        read_molvane_starting_values(st, in);
      } else if (w == kw_prior) {
        read_molvane_prior_knowledge(st, in);
      } else if (w == kw_lsf) {
        read_line_shape_function(st, in);
      } else if (w == kw_patterns) {
        read_pattern_references(st, in);
      } else if (extension_block_starts_here(in, w)) {
        read_extension_settings(st, in);
      }
    }
  }
  // Has to run once and after all sections, because it converts par and fixpar in place: a second
  // call would convert values that are already internal.
  internal_freq_units(st);
}

std::string verbose_file_name(const std::string& strtvalfnm) {
  // Cuts the last four characters, whatever they are: fit1.par becomes fit1_verbose.par. A name of
  // four characters or fewer is kept whole, so that substr gets no negative length.
  std::string base = strtvalfnm.size() > 4 ? strtvalfnm.substr(0, strtvalfnm.size() - 4) : strtvalfnm;
  return base + "_verbose.par";
}

bool write_molvane_strtval_file(const FitState& st) {
  AtomicFile out(verbose_file_name(st.strtvalfnm));
  if (!out) {
    console_printf("cannot write verbose starting value file %s : %s\n", out.name().c_str(),
                out.error().c_str());
    return false;
  }
  std::FILE* f = out.get();

  std::vector<double> o_par, o_err;
  std::vector<FixPar> o_fix;
  // Works on copies, so writing the file leaves the internal units in st as they are. A negative
  // pattern count is passed as 0.
  Natural_Frequency(st, std::max(st.n_patterns, 0), o_par, o_fix, o_err);
  const int n = std::min(static_cast<int>(o_par.size() / 5), max_lines);
  // Puts the converted parameters into the records, so the starting values and the prior knowledge
  // sections print the same numbers. check_consistency compares these two when such a file is
  // loaded.
  for (std::size_t k = 0; k < o_par.size(); ++k) o_fix[k].value = o_par[k];

  std::fprintf(f, "molvane_begin_of_file\n\n");
  write_block(f, verbose_text::title);

  write_block(f, verbose_text::spectrum_information);
  std::fprintf(f, "\nmolvane_spectrum_information\n\n");
  std::fprintf(f, "%3d\n", st.ap);
  std::fprintf(f, "%3d\n", st.noise_strt);
  std::fprintf(f, "%3d\n", st.noise_stop);
  std::fprintf(f, "%3d\n", st.nLines);
  std::fprintf(f, "%3d\n", st.lsf_coefs);
  std::fprintf(f, "%1.10E\n", st.phi_1);
  std::fprintf(f, "%1.10E\n", st.Hz_pp);
  std::fprintf(f, "%1.10E\n", st.ftol);
  std::fprintf(f, "%3d\n", st.ignore);
  std::fprintf(f, "%3d\n\n", st.n_patterns);

  write_block(f, verbose_text::pattern_references);
  std::fprintf(f, "molvane_pattern_references\n\n");
  for (int p = 1; p <= st.n_patterns && p < static_cast<int>(st.pat_name.size()); ++p) {
    std::fprintf(f, "%s\n", st.pat_name[p].c_str());
  }
  std::fprintf(f, "\n\n");

  write_block(f, verbose_text::fit_control);
  std::fprintf(f, "molvane_fit_control\n\n");
  std::fprintf(f, "%d\n", st.fitmode);
  std::fprintf(f, "%d\n", st.verbose);
  std::fprintf(f, "%d\n", st.show_line);
  std::fprintf(f, "%d\n", st.error_calc);
  std::fprintf(f, "%s\n", st.sage_idl.c_str());
  std::fprintf(f, "%d\n\n", st.par_ranges);
  for (int s = 1; s <= st.n_fit_strat_steps && s <= max_strat_steps; ++s) {
    std::fprintf(f, "@  ");
    std::fprintf(f, "%3d  ", st.min_method[s]);
    std::fprintf(f, "%3d  ", st.var_ap_trunc[s]);
    for (int j = 0; j <= 6; ++j) std::fprintf(f, "%3d  ", st.user_fit_strat[s][j]);
    for (int j = 7; j <= 9; ++j) std::fprintf(f, "%4d  ", st.user_fit_strat[s][j]);
    std::fprintf(f, "%4d  ", st.n_intervals[s]);
    for (int k = 1; k <= st.n_intervals[s] && k <= max_intervals; ++k) {
      std::fprintf(f, "%4d  ", st.hxmin[s][k]);
      std::fprintf(f, "%4d  ", st.hxmax[s][k]);
    }
    std::fprintf(f, "\n");
  }
  std::fprintf(f, "\n");

  write_block(f, verbose_text::starting_values);
  std::fprintf(f, "molvane_starting_values \n\n");
  for (int i = 1; i <= n; ++i) {
    const int b = par_index(i, 0);
    // One blank less after a two-digit number keeps the columns aligned: both forms are 11
    // characters wide.
    std::fprintf(f, i <= 9 ? "     %d     " : "     %d    ", i);
    std::fprintf(f, "%1.6E   ", o_par[b + off::area]);
    std::fprintf(f, "%1.6E   ", o_par[b + off::freq] * st.frscl);
    std::fprintf(f, "%1.6E   ", std::fabs(o_par[b + off::gwidth]));
    std::fprintf(f, "%1.6E   ", o_par[b + off::phase]);
    std::fprintf(f, "%1.6E\n", o_par[b + off::lwidth]);
  }
  std::fprintf(f, "\n");

  write_block(f, verbose_text::prior_knowledge);
  std::fprintf(f, "molvane_prior_knowledge\n\n");
  for (int i = 1; i <= n; ++i) {
    std::fprintf(f, "%d\n", i);
    std::fprintf(f, "%d\n", st.fit_lsf[i]);
    std::fprintf(f, "%d\n", o_fix[par_index(i, 0)].type);
    for (int j = 0; j < 5; ++j) {
      const FixPar& r = o_fix[par_index(i, j)];
      double v = r.value, lo = r.min_value, hi = r.max_value;
      // Value and limits need the same factor as the frequency in the starting values, or the two
      // sections would disagree.
      if (j == off::freq) {
        v *= st.frscl;
        lo *= st.frscl;
        hi *= st.frscl;
      }
      std::fprintf(f, "%d\t", r.link);
      std::fprintf(f, "%1.6E\t", j == off::gwidth ? std::fabs(v) : v);
      if (st.par_ranges == 1) {
        if (j == off::gwidth && v != 0) {
          lo = std::fabs(lo);
          hi = std::fabs(hi);
        }
        std::fprintf(f, "%1.6E\t", lo);
        std::fprintf(f, j == 4 ? "%1.6E\n\n" : "%1.6E\n", hi);
      } else if (st.par_ranges == 2) {
        // A file that says ranges 2 carries link and value only.
        std::fprintf(f, "\n");
      } else {
        // v already carries the frequency factor here, so the default limits are formed from the
        // number that stands in the file.
        default_range(j, v, lo, hi);
        std::fprintf(f, "%1.8E\t", lo);
        std::fprintf(f, "%1.8E\t", hi);
        std::fprintf(f, "\n");
      }
    }
  }

  write_block(f, verbose_text::line_shape_function);
  std::fprintf(f, "molvane_line_shape_function\n\n");
  const std::size_t base = 5 * static_cast<std::size_t>(n);
  // Taken from st.par because o_par holds only the parameters of lines and patterns. The second
  // condition ends the loop at the end of par when it is shorter than lsf_coefs demands.
  for (int j = 0; j < 2 * st.lsf_coefs && base + j < st.par.size(); ++j) {
    std::fprintf(f, "%1.6E\n", st.par[base + j]);
  }

  // The block is written only when there are settings, so a file without extensions stays without
  // one.
  if (has_extension_settings(st)) {
    std::fprintf(f, "\n\n");
    write_block(f, verbose_text::extensions);
    write_extension_block(f, st);
  }

  // The reader stops at this word, so the rule and the time stamp below it are not read as data.
  std::fprintf(f, "\n\nmolvane_end_of_file\n");
  std::fprintf(f, "\n\n----------------------------------------------------------\n");
  std::fprintf(f, "File created at :  %s \n", time_stamp().c_str());
  return out.commit();
}
