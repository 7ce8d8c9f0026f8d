#include "model/objective.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/console.h"
#include "core/exit_request.h"
#include "core/fit_state.h"
#include "model/lineshape.h"
#include "model/vector_lib.h"

namespace {

// Sizes the model's scratch arrays for ap points. Allocates only when the
// spectrum length grows, so that evaluations allocate nothing.
void ensure_workspace(FitState& st) {
  const std::size_t n = st.ap > 0 ? static_cast<std::size_t>(st.ap) : 0;
  ModelWorkspace& w = st.mws;
  for (auto* v : {&w.line_re, &w.line_im, &w.td_re, &w.td_im, &w.old_re, &w.old_im}) {
    if (v->size() < n) v->assign(n, 0.0);
  }
  if (w.fft_buf.size() < 2 * n) w.fft_buf.assign(2 * n, 0.0);
}

// Number of lines and patterns that the vector and the prior knowledge
// both describe.
int line_count(const FitState& st, const std::vector<double>& v) {
  long long n = static_cast<long long>(st.nLines) + st.n_patterns;
  n = std::min<long long>(n, static_cast<long long>(v.size() / 5));
  n = std::min<long long>(n, static_cast<long long>(st.fixpar.size() / 5));
  return n > 0 ? static_cast<int>(n) : 0;
}

bool spectrum_arrays_ok(const FitState& st) {
  const std::size_t n = st.ap > 0 ? static_cast<std::size_t>(st.ap) : 0;
  return n > 0 && st.yre.size() >= n && st.yim.size() >= n;
}

enum class Domain { time, spectrum };

// Computes line or pattern i of vector v (five reals at v5) into (re, im):
// Gaussian and Voigt lines as time signals when `domain` is time, every
// other line (and every line when `domain` is spectrum) as a spectrum.
// Returns the domain written, or false when the line contributes nothing.
bool compute_line(const FitState& st, const LineContext& c, int i, const double* v5, Domain domain,
                  double* re, double* im, Domain& written) {
  const int type = st.fixpar[static_cast<std::size_t>(par_index(i, 0))].type;
  const double zero = 0.0;
  const double A = v5[off::area], f = v5[off::freq], p0 = v5[off::phase];
  switch (type) {
    case ltype::gauss:
    case ltype::voigt: {
      const double G = v5[off::gwidth];
      const double L = type == ltype::voigt ? v5[off::lwidth] : zero;
      if (domain == Domain::time) {
        Calculate_td_VoigtCurve(i, c, A, f, G, p0, L, re, im);
        written = Domain::time;
      } else {
        Calculate_ifft_VoigtCurve(i, c, A, f, G, p0, L, re, im);
        written = Domain::spectrum;
      }
      return true;
    }
    case ltype::lorentz:
      Calculate_ifft_VoigtCurve(i, c, A, f, zero, p0, v5[off::lwidth], re, im);
      written = Domain::spectrum;
      return true;
    case ltype::pattern:
      Calculate_FD_Pattern(i - st.nLines, st.nLines, c, A, f, v5[off::gwidth], p0,
                           v5[off::lwidth], re, im);
      written = Domain::spectrum;
      return true;
    default:
      return false;
  }
}

void add_to(int n, double* sum_re, double* sum_im, const double* re, const double* im) {
  for (int k = 0; k < n; ++k) {
    sum_re[k] += re[k];
    sum_im[k] += im[k];
  }
}

void sub_from(int n, double* sum_re, double* sum_im, const double* re, const double* im) {
  for (int k = 0; k < n; ++k) {
    sum_re[k] -= re[k];
    sum_im[k] -= im[k];
  }
}

[[noreturn]] void prior_knowledge_stop(int dependent, int reference, bool incremental) {
  console_printf("program terminated due to prior knowledge inconsistency : \n");
  console_printf("gaussian linewidth of : \n");
  console_printf("fixed line %d < than linewidth %d \n ", dependent, reference);
  console_printf("it depends on. Because this  M A Y  cause prior knowledge\n");
  console_printf("violation during minimization the fit is terminated.\n\n\n");
  if (incremental) {
    console_printf("How to fix: \n Interchange dependent and free line prior knowledge \n");
  } else {
    console_printf("How to fix: \n Interchange dependent and free line prior knowledge \n\n");
    console_printf("Good luck ... \n");
  }
  console_flush();
  end_run(1);
}

// Derives the tied parameters of line i in v from their reference lines:
// every parameter whose link is another line (only_link 0) or exactly
// only_link. Areas keep their starting ratio, the other parameters their
// starting difference; a Gaussian width keeps its magnitude D larger than
// its reference's, and a negative D stops the run. A link to the line
// itself (fixed) or to no existing line leaves the value alone.
void derive_tied(const FitState& st, std::vector<double>& v, int i, int nl, int only_link,
                 bool incremental) {
  for (int j = 0; j < 5; ++j) {
    const FixPar& own = st.fixpar[static_cast<std::size_t>(par_index(i, j))];
    const int r = own.link;
    if (r == 0 || r == i || r < 1 || r > nl) continue;
    if (only_link != 0 && r != only_link) continue;
    const FixPar& ref = st.fixpar[static_cast<std::size_t>(par_index(r, j))];
    const double vr = v[static_cast<std::size_t>(par_index(r, j))];
    double& vi = v[static_cast<std::size_t>(par_index(i, j))];
    switch (j) {
      case off::area:
        // A reference value of 0 gives no ratio; the area is then left as is.
        if (ref.value != 0.0) vi = vr * own.value / ref.value;
        break;
      case off::gwidth: {
        const double D = own.value - ref.value;
        if (!(D >= 0.0)) prior_knowledge_stop(i, r, incremental);
        vi = vr >= 0.0 ? vr + D : vr - D;
        break;
      }
      default:
        vi = vr + own.value - ref.value;
        break;
    }
  }
}

bool all_free(const FitState& st, int i) {
  for (int j = 0; j < 5; ++j)
    if (st.fixpar[static_cast<std::size_t>(par_index(i, j))].link != 0) return false;
  return true;
}

bool depends_on(const FitState& st, int j, int L) {
  if (j == L) return false;
  for (int q = 0; q < 5; ++q)
    if (st.fixpar[static_cast<std::size_t>(par_index(j, q))].link == L) return true;
  return false;
}

// Spectrum of line i from the five reals at v5 into the workspace array
// pair (re, im); false when the line contributes nothing.
bool line_as_spectrum(const FitState& st, const LineContext& c, int i, const double* v5,
                      double* re, double* im) {
  Domain written;
  return compute_line(st, c, i, v5, Domain::spectrum, re, im, written);
}

// Takes the spectrum of line i made from the five values at v5 out of yre,
// yim. In an open KeptLineSpectra scope the spectrum is computed once per
// set of five values and kept; otherwise into the scratch pair each time.
void subtract_line(FitState& st, const LineContext& c, int i, const double* v5) {
  const int N = st.ap;
  ModelWorkspace& w = st.mws;
  KeptLines& k = w.kept;
  if (!k.open || i > k.lines || k.n != N) {
    if (line_as_spectrum(st, c, i, v5, w.old_re.data(), w.old_im.data()))
      sub_from(N, st.yre.data(), st.yim.data(), w.old_re.data(), w.old_im.data());
    return;
  }
  const std::size_t at = static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(N);
  double* re = k.re.data() + at;
  double* im = k.im.data() + at;
  double* key = k.key.data() + 5 * static_cast<std::size_t>(i - 1);
  unsigned char& state = k.state[static_cast<std::size_t>(i)];
  // Bitwise, so that a -0 or a NaN is never taken for another value.
  if (state == 0 || std::memcmp(key, v5, 5 * sizeof(double)) != 0) {
    state = line_as_spectrum(st, c, i, v5, re, im) ? 1 : 2;
    std::memcpy(key, v5, 5 * sizeof(double));
  }
  if (state == 1) sub_from(N, st.yre.data(), st.yim.data(), re, im);
}

// Adds to yre, yim the spectrum of line i made from the five values at v5.
// A dependant whose values the probe left as they were (its tie is to
// another parameter) has the spectrum that was kept when it was taken out.
void add_line(FitState& st, const LineContext& c, int i, const double* v5) {
  const int N = st.ap;
  ModelWorkspace& w = st.mws;
  const KeptLines& k = w.kept;
  if (k.open && i <= k.lines && k.n == N) {
    const unsigned char state = k.state[static_cast<std::size_t>(i)];
    const double* key = k.key.data() + 5 * static_cast<std::size_t>(i - 1);
    if (state != 0 && std::memcmp(key, v5, 5 * sizeof(double)) == 0) {
      const std::size_t at = static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(N);
      if (state == 1) add_to(N, st.yre.data(), st.yim.data(), k.re.data() + at, k.im.data() + at);
      return;
    }
  }
  if (line_as_spectrum(st, c, i, v5, w.line_re.data(), w.line_im.data()))
    add_to(N, st.yre.data(), st.yim.data(), w.line_re.data(), w.line_im.data());
}

// Rebuilds the line-shape function from the coefficients of p (from element
// npar on) and renormalises them in p. In an open KeptLineSpectra scope a
// rebuild from the same coefficients as the last one is skipped: r_lsf and
// i_lsf still hold its result, and the renormalised coefficients are
// copied back. Any other rebuild forgets the kept line spectra, which were
// made with the old function.
void rebuild_lsf(FitState& st, std::vector<double>& p, const LineContext& c) {
  KeptLines& k = st.mws.kept;
  const std::size_t m = 2 * static_cast<std::size_t>(std::max(st.lsf_coefs, 0));
  double* coef = p.data() + std::max(st.npar, 0);
  if (k.open && k.lsf_kept && k.lsf_in.size() == m &&
      std::memcmp(coef, k.lsf_in.data(), m * sizeof(double)) == 0) {
    std::copy(k.lsf_out.begin(), k.lsf_out.end(), coef);
    return;
  }
  if (k.open) {
    k.lsf_kept = false;
    std::fill(k.state.begin(), k.state.end(), 0);
    if (k.lsf_in.size() == m) std::copy_n(coef, m, k.lsf_in.begin());
  }
  ParArrayToLineShapeFunction(st.lsf_coefs, st.ap, st.npar, p.data(), st.r_lsf.data(),
                              st.i_lsf.data(), st.lookup.data(), c.work, c.plan);
  if (k.open && k.lsf_in.size() == m && k.lsf_out.size() == m) {
    std::copy_n(coef, m, k.lsf_out.begin());
    k.lsf_kept = true;
  }
}

void copy_to_par_copy(FitState& st, const std::vector<double>& p) {
  if (st.par_copy.size() < p.size()) st.par_copy.resize(p.size(), 0.0);
  std::copy(p.begin(), p.end(), st.par_copy.begin());
}

// Full evaluation: free lines first, then the tied lines with their
// derived values; Gaussian and Voigt time signals share one transform.
void full_spectrum(FitState& st, std::vector<double>& p, const LineContext& c) {
  const int N = st.ap;
  ModelWorkspace& w = st.mws;
  const int nl = line_count(st, p);
  Zero_Vector(N, st.yre.data());
  Zero_Vector(N, st.yim.data());
  Zero_Vector(N, w.td_re.data());
  Zero_Vector(N, w.td_im.data());
  bool any_td = false;
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 1; i <= nl; ++i) {
      const bool free_line = all_free(st, i);
      if ((pass == 0) != free_line) continue;
      if (pass == 1) derive_tied(st, p, i, nl, 0, false);
      Domain written;
      if (!compute_line(st, c, i, p.data() + par_index(i, 0), Domain::time, w.line_re.data(),
                        w.line_im.data(), written))
        continue;
      if (written == Domain::time) {
        add_to(N, w.td_re.data(), w.td_im.data(), w.line_re.data(), w.line_im.data());
        any_td = true;
      } else {
        add_to(N, st.yre.data(), st.yim.data(), w.line_re.data(), w.line_im.data());
      }
    }
  }
  if (any_td) {
    Calculate_Spectrum(N, w.td_re.data(), w.td_im.data(), st.lookup.data(), w.fft_buf.data(), c.plan);
    add_to(N, st.yre.data(), st.yim.data(), w.td_re.data(), w.td_im.data());
  }
  // A fitted baseline belongs to every model spectrum.
  if (st.base_re.size() >= static_cast<std::size_t>(N) && st.base_im.size() >= static_cast<std::size_t>(N))
    add_to(N, st.yre.data(), st.yim.data(), st.base_re.data(), st.base_im.data());
}

}  // namespace

void turbo_spec_fnc(FitState& st, std::vector<double>& p) {
  if (!spectrum_arrays_ok(st)) return;
  ensure_workspace(st);
  const int L = st.single_line;
  const int nl = line_count(st, p);
  if (L <= 0 || L > nl) return;
  if (st.par_copy.size() < static_cast<std::size_t>(5 * nl)) return;
  const LineContext c = line_context(st);
  const double* old_v = st.par_copy.data();

  bool changed = all_free(st, L);
  for (int j = 0; j < 5 && !changed; ++j) {
    const std::size_t k = static_cast<std::size_t>(par_index(L, j));
    if (st.fixpar[k].link == 0 && p[k] != old_v[k]) changed = true;
  }
  if (changed) subtract_line(st, c, L, old_v + par_index(L, 0));
  for (int j = 1; j <= nl; ++j) {
    if (!depends_on(st, j, L)) continue;
    subtract_line(st, c, j, old_v + par_index(j, 0));
  }
  if (changed) add_line(st, c, L, p.data() + par_index(L, 0));
  for (int j = 1; j <= nl; ++j) {
    if (!depends_on(st, j, L)) continue;
    derive_tied(st, p, j, nl, L, true);
    add_line(st, c, j, p.data() + par_index(j, 0));
  }
}

KeptLineSpectra::KeptLineSpectra(FitState& st, const std::vector<double>& p) : st_(st) {
  KeptLines& k = st.mws.kept;
  k.open = false;
  k.lsf_kept = false;
  if (!st.mws.reuse || !spectrum_arrays_ok(st)) return;
  ensure_workspace(st);
  const int nl = line_count(st, p);
  const std::size_t n = static_cast<std::size_t>(st.ap);
  const std::size_t reals = static_cast<std::size_t>(nl) * n;
  const std::size_t m = 2 * static_cast<std::size_t>(std::max(st.lsf_coefs, 0));
  // Sized on the first gradient; later ones of the run reuse the arrays.
  // Without the memory the gradient computes everything, as it can.
  try {
    if (k.re.size() < reals) k.re.resize(reals, 0.0);
    if (k.im.size() < reals) k.im.resize(reals, 0.0);
    if (k.key.size() < 5 * static_cast<std::size_t>(nl)) k.key.resize(5 * static_cast<std::size_t>(nl), 0.0);
    if (k.state.size() != static_cast<std::size_t>(nl) + 1) k.state.resize(static_cast<std::size_t>(nl) + 1, 0);
    if (k.lsf_in.size() != m) k.lsf_in.resize(m, 0.0);
    if (k.lsf_out.size() != m) k.lsf_out.resize(m, 0.0);
  } catch (const std::bad_alloc&) {
    return;
  }
  std::fill(k.state.begin(), k.state.end(), 0);
  k.n = st.ap;
  k.lines = nl;
  k.open = true;
}

KeptLineSpectra::~KeptLineSpectra() { close(); }

void KeptLineSpectra::close() {
  st_.mws.kept.open = false;
  st_.mws.kept.lsf_kept = false;
}

void spec_fnc(FitState& st, std::vector<double>& p) {
  if (!spectrum_arrays_ok(st)) return;
  ensure_workspace(st);
  LineContext c = line_context(st);
  const std::size_t n = static_cast<std::size_t>(st.ap);
  const std::size_t need = static_cast<std::size_t>(std::max(st.npar, 0)) +
                           2 * static_cast<std::size_t>(std::max(st.lsf_coefs, 0));
  if (st.lsf_coefs > 0 && p.size() >= need && st.r_lsf.size() >= n && st.i_lsf.size() >= n)
    rebuild_lsf(st, p, c);
  // The incremental path needs par_copy to describe the model in yre, yim.
  if (st.single_line != 0 && st.par_copy.size() >= p.size()) {
    turbo_spec_fnc(st, p);
  } else {
    full_spectrum(st, p, c);
  }
  copy_to_par_copy(st, p);
}

double fnc(FitState& st, std::vector<double>& p) {
  ++st.n_evals;
  if (st.spec == 1) spec_fnc(st, p);
  std::size_t n = st.ap > 0 ? static_cast<std::size_t>(st.ap) : 0;
  for (const auto* v : {&st.xre, &st.xim, &st.yre, &st.yim, &st.wre, &st.wim})
    n = std::min(n, v->size());
  const double* xre = st.xre.data();
  const double* xim = st.xim.data();
  const double* yre = st.yre.data();
  const double* yim = st.yim.data();
  double* wre = st.wre.data();
  double* wim = st.wim.data();
  if (st.weighting_type == 3) {
    std::copy(yre, yre + n, wre);
    std::copy(yim, yim + n, wim);
  }
  double sum = 0.0;
  const int mode = st.complex;
  if (st.weighting_type == 7) {
    for (std::size_t k = 0; k < n; ++k) {
      if (wre[k] + wim[k] == 0.0) continue;
      const double d = 1.0 + xre[k] * xre[k] + xim[k] * xim[k];
      const double dr = xre[k] - yre[k];
      sum += wre[k] * dr * dr / d;
      if (mode == 2) {
        const double di = xim[k] - yim[k];
        sum += wim[k] * di * di / d;
      }
    }
    return sum;
  }
  for (std::size_t k = 0; k < n; ++k) {
    if (wre[k] + wim[k] == 0.0) continue;
    const double dr = xre[k] - yre[k];
    const double di = xim[k] - yim[k];
    switch (mode) {
      case 0:
        sum += wre[k] * dr * dr;
        break;
      case 1:
        sum += wim[k] * di * di;
        break;
      case 2:
        sum += wre[k] * dr * dr + wim[k] * di * di;
        break;
      case 3: {
        const double d = std::sqrt(xre[k] * xre[k] + xim[k] * xim[k]) -
                         std::sqrt(yre[k] * yre[k] + yim[k] * yim[k]);
        sum += d * d;
        break;
      }
      case 4: {
        const double d = (xre[k] * xre[k] + xim[k] * xim[k]) - (yre[k] * yre[k] + yim[k] * yim[k]);
        sum += d * d;
        break;
      }
      default:
        console_printf("illegal complex value\n");
        break;
    }
  }
  return sum;
}

double func(FitState& st, double x) {
  std::vector<double>& v = st.mws.eval_vec;
  const std::size_t full = static_cast<std::size_t>(std::max(st.npar, 0)) +
                           2 * static_cast<std::size_t>(std::max(st.lsf_coefs, 0));
  if (v.size() != full) v.assign(full, 0.0);
  std::fill(v.begin(), v.end(), 0.0);
  std::size_t m = st.ncom > 0 ? static_cast<std::size_t>(st.ncom) : 0;
  m = std::min({m, full, st.pcom.size(), st.xicom.size()});
  for (std::size_t k = 0; k < m; ++k) v[k] = st.pcom[k] + x * st.xicom[k];
  return fnc(st, v);
}

void line_spectrum(FitState& st, const std::vector<double>& v, int i, double* re, double* im) {
  const int N = st.ap;
  if (N < 1) return;
  Zero_Vector(N, re);
  Zero_Vector(N, im);
  ensure_workspace(st);
  const int nl = line_count(st, v);
  if (i < 1 || i > nl) return;
  const LineContext c = line_context(st);
  if (line_as_spectrum(st, c, i, v.data() + par_index(i, 0), st.mws.line_re.data(),
                       st.mws.line_im.data()))
    add_to(N, re, im, st.mws.line_re.data(), st.mws.line_im.data());
}

void ParToSignal(FitState& st, const std::vector<double>& v, double* re, double* im) {
  const int N = st.ap;
  if (N < 1) return;
  ensure_workspace(st);
  Zero_Vector(N, re);
  Zero_Vector(N, im);
  const int nl = line_count(st, v);
  const LineContext c = line_context(st);
  for (int i = 1; i <= nl; ++i) {
    if (line_as_spectrum(st, c, i, v.data() + par_index(i, 0), st.mws.line_re.data(),
                         st.mws.line_im.data()))
      add_to(N, re, im, st.mws.line_re.data(), st.mws.line_im.data());
  }
}
