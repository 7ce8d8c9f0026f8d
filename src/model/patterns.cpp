#include "model/patterns.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/console.h"
#include "core/exit_request.h"
#include "io/pattern_file.h"
#include "model/fft.h"
#include "model/lineshape.h"
#include "model/vector_lib.h"

namespace {

// Divides the first n points of both halves of a slot by the magnitude of
// its first point and returns that magnitude. A slot whose first point is
// 0 (or not a number) cannot be normalised and ends the run. A spectrum of
// no points leaves nothing to normalise: the norm is 0, and the point
// count is reported by the control-file checks.
double normalise_slot(std::vector<double>& slot, int n, const std::string& name) {
  if (n < 1) return 0.0;
  double* re = slot.data();
  double* im = slot.data() + pattern_points;
  const double r = std::sqrt(re[0] * re[0] + im[0] * im[0]);
  if (!(r > 0.0) || !std::isfinite(r)) {
    console_printf("fatal error : pattern file : %s \n", name.c_str());
    console_printf("the first time point of the pattern is %g : the pattern cannot be normalised \n",
                r);
    end_run(-1);
  }
  for (int k = 0; k < n; ++k) {
    re[k] /= r;
    im[k] /= r;
  }
  return r;
}

// Loads the spectrum of a binary pattern file into slot p as the time
// signal (-1)^t (1/N) sum_j P[j] exp(2 pi i j t / N), then normalises it.
void load_binary_pattern(FitState& st, int p) {
  const std::string& name = st.pat_name[p];
  const int N = st.ap;
  if (N > 0 && (N & (N - 1)) != 0) {
    console_printf("fatal error : binary pattern file : %s \n", name.c_str());
    console_printf("the spectrum has %d points; a binary pattern needs a power of 2 \n", N);
    end_run(-1);
  }
  const std::size_t n2 = 2 * static_cast<std::size_t>(N > 0 ? N : 0);
  std::vector<float> ge_array;
  std::vector<double> ge_arrayd, dummyre, dummyim;
  // A short file is reported by the reader; its missing points stay 0. A
  // count below 1 (reported by the control-file checks) reads nothing.
  read_binary_pattern(name, ge_array, static_cast<int>(n2), st.verbose);
  alloc_zeroed(ge_arrayd, n2, " Memory requested to store ge_arrayd[] in void FitSpectrum is not available\n");
  alloc_zeroed(dummyre, n2, " Memory requested to store dummyre[] in void FitSpectrum is not available\n");
  alloc_zeroed(dummyim, n2, " Memory requested to store dummyim[] in void FitSpectrum is not available\n");

  if (N < 1) {
    st.pattern_norm[p] = normalise_slot(st.pat[p], N, name);
    return;
  }
  for (int k = 0; k < N; ++k) {
    dummyre[k] = static_cast<double>(ge_array[2 * k]);
    dummyim[k] = -static_cast<double>(ge_array[2 * k + 1]);
  }
  int shift = N / 2;
  Rotate_Vector(N, shift, dummyre.data());
  shift = N / 2;
  Rotate_Vector(N, shift, dummyim.data());
  for (int k = 0; k < N; ++k) {
    ge_arrayd[2 * k] = dummyre[k];
    ge_arrayd[2 * k + 1] = dummyim[k];
  }
  std::array<double, 256> table{};
  create_lookup(table.data(), N, 1);
  four2(ge_arrayd.data(), table.data(), N, 1);

  std::vector<double>& slot = st.pat[p];
  for (int k = 0; k < N; ++k) {
    slot[k] = ge_arrayd[2 * k];
    slot[pattern_points + k] = -ge_arrayd[2 * k + 1];
  }
  st.pattern_norm[p] = normalise_slot(slot, N, name);
}

// Patterns are stored in slots of pattern_points points: a spectrum of
// more points cannot be combined with them. Also makes sure that slots
// 1..last exist, so that no slot is addressed out of range.
void require_pattern_store(FitState& st, int last) {
  if (st.ap > pattern_points) {
    console_printf("fatal error : a spectrum of %d points cannot be combined with patterns\n", st.ap);
    console_printf("a pattern holds 1 to %d points \n", pattern_points);
    end_run(-1);
  }
  const std::size_t slots = static_cast<std::size_t>(last) + 1;
  if (st.pat_name.size() < slots) st.pat_name.resize(slots);
  if (st.pattern_norm.size() < slots) st.pattern_norm.resize(slots, 0.0);
  if (st.pat.size() < slots) st.pat.resize(slots);
  for (auto& slot : st.pat)
    if (slot.size() < static_cast<std::size_t>(pattern_slot_reals)) slot.resize(pattern_slot_reals, 0.0);
}

bool has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

}  // namespace

void interpret_pattern(FitState& st, int p) {
  if (p < 1) return;
  require_pattern_store(st, p);
  const std::string& name = st.pat_name[p];
  const int N = st.ap;
  PatternTextReader in(name, st.verbose);
  const int n_lines = in.header();

  const std::size_t n = static_cast<std::size_t>(N > 0 ? N : 0);
  std::vector<double> yre, yim;
  alloc_zeroed(yre, n, "Memory requested to store yre[] in void\n interpret_pattern() is not available\n");
  alloc_zeroed(yim, n, "Memory requested to store yim[] in void\ninterpret_pattern() is not available\n");

  // The lines are built like model lines: line number 1, no truncation, no
  // reference line shape, no line-shape function, no ignored points.
  LineContext c;
  c.N = N;
  c.T = N;
  c.ref_line = 0;
  c.lsf_coefs = 0;
  c.phi_1 = st.phi_1;
  c.frscl = st.frscl;
  c.ignore = 0;

  std::vector<double>& slot = st.pat[p];
  PatternLineRecord rec;
  for (int line = 1; line <= n_lines; ++line) {
    in.line(line, n_lines, rec);
    double freq = rec.freq, gwidth = rec.gwidth, lwidth = rec.lwidth;
    if (st.verbose > 2)
      console_printf("calculating %s line %s %s \n", rec.type.c_str(), name.c_str(), rec.name.c_str());

    // File units (Hz, full widths in Hz) to the model's points.
    freq /= st.frscl * st.Hz_pp;
    lwidth /= st.Hz_pp;
    gwidth /= st.Hz_pp * 1.67;
    Calculate_td_VoigtCurve(1, c, rec.area, freq, gwidth, rec.phase, lwidth, yre.data(), yim.data());
    for (int k = 0; k < N; ++k) {
      slot[k] += yre[k];
      slot[pattern_points + k] += yim[k];
    }
  }
  st.pattern_norm[p] = normalise_slot(slot, N, name);

  in.end();
}

void fetch_patterns(FitState& st) {
  if (st.n_patterns < 1) return;
  require_pattern_store(st, st.n_patterns);
  for (int p = 1; p <= st.n_patterns; ++p) {
    const std::string& name = st.pat_name[p];
    if (has(name, ".bin")) {
      load_binary_pattern(st, p);
      if (has(name, ".pat")) interpret_pattern(st, p);
    } else if (has(name, ".pat")) {
      interpret_pattern(st, p);
    } else {
      console_printf(" fatal error : \n\n");
      console_printf("file  :  %s \n\nno valid file extension\n", name.c_str());
      console_printf("only .bin (binary file) or .pat (ascii file)\n");
      console_printf("are allowed \n");
      end_run(-1);
    }
  }
}
