// Forward-difference gradient over the free parameters of the running step,
// the progress report of an iteration, and the fit quality number.
#include "minimize/gradient.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/alloc.h"
#include "core/console.h"
#include "core/fit_state.h"
#include "model/least_squares.h"
#include "model/objective.h"

namespace {

// Scratch of one gradient: the unperturbed vector and model spectrum. The
// arrays live in the model workspace and are sized once, so a gradient
// allocates nothing.
struct GradScratch {
  std::vector<double>& store;
  std::vector<double>& store_yre;
  std::vector<double>& store_yim;
};

// Reallocates only when the length differs. When it matches, the previous gradient's values stay
// in the buffer, so the caller must overwrite it before reading.
void size_scratch(std::vector<double>& v, std::size_t n, const char* msg) {
  if (v.size() != n) alloc_zeroed(v, n, msg);
}

// Probes element i of p against fp and restores p, par_copy, yre, yim.
void probe(FitState& st, double fp, std::vector<double>& p, std::vector<double>& grad, int i, int len,
           const GradScratch& s) {
  // The step is relative to the value, so large and small parameters are perturbed by the same
  // fraction: with deriv_p 1000, x = 2 is probed at 2.002 and the difference divided by 0.002.
  const double x = p[i];
  double f;
  if (std::fabs(x) > 1.0e-7) {
    p[i] = x + x / st.deriv_p;
    f = fnc(st, p);
    grad[i] = (f - fp) / (x / st.deriv_p);
  } else {
    // A relative step would vanish near 0, so the element is set to the absolute value 1 /
    // deriv_p. The x it replaces, at most 1e-7 in size, is treated as 0 in the quotient.
    p[i] = 1.0 / st.deriv_p;
    f = fnc(st, p);
    grad[i] = (f - fp) * st.deriv_p;
  }
  // The whole vector goes back, not just element i, because fnc is handed p itself. The next probe
  // must start from exactly the point that fp belongs to.
  std::copy_n(s.store.begin(), len, p.begin());
  const int nc = std::min<int>(len, static_cast<int>(st.par_copy.size()));
  std::copy_n(s.store.begin(), nc, st.par_copy.begin());
  std::copy(s.store_yre.begin(), s.store_yre.end(), st.yre.begin());
  std::copy(s.store_yim.begin(), s.store_yim.end(), st.yim.begin());
}

void print_report(FitState& st, double fp, const std::vector<double>& p, const std::vector<double>& grad) {
  print_fit_quality(st, st.complex, st.h_cur_range, st.sigma, st.scalefactor);
  if (st.verbose >= 1) {
    console_printf("scaled chi-sqr                              : ");
    console_printf("%E\n", fp);
  }
  const int s = st.show_line;
  const int n_lp = st.nLines + st.n_patterns;
  // Both vectors must hold the line's full block of five before it is read: show_line 3 reads
  // elements 10 to 14 and so needs 15.
  if (st.verbose >= 2 && s != 0 && s >= 1 && s <= n_lp && static_cast<int>(p.size()) >= 5 * s &&
      static_cast<int>(grad.size()) >= 5 * s) {
    const int b = 5 * s - 5;
    console_printf("Gradient # %d : %1.3E  \t", b, grad[b]);
    console_printf("| Amplitude        : %1.5E  a.u.\n", p[b]);
    console_printf("Gradient # %d : %1.3E   \t", b + 1, grad[b + 1]);
    console_printf("| Frequency        : %1.5E  Hz\n", p[b + 1] * st.frscl * st.Hz_pp);
    console_printf("Gradient # %d : %1.3E   \t", b + 2, grad[b + 2]);
    console_printf("| Gaussian width   : %1.5E  i.u.\n", p[b + 2]);
    console_printf("Gradient # %d : %1.3E   \t", b + 3, grad[b + 3]);
    console_printf("| Phase            : %1.5E  degrees\n", p[b + 3]);
    console_printf("Gradient # %d : %1.3E   \t", b + 4, grad[b + 4]);
    console_printf("| Lorentzian width : %1.5E  i.u.\n", p[b + 4]);
  }
  if (st.verbose >= 3) {
    console_printf("\n\n");
    console_printf("Function value             : ");
    console_printf("%1.12E\n", fp);
    // Stops at npar, so the line-shape coefficients that follow the line parameters are not
    // listed.
    const int n = std::min<int>(st.npar, static_cast<int>(grad.size()));
    for (int i = 0; i < n; ++i) {
      console_printf("Gradient #");
      console_printf("%d", i);
      console_printf(" : ");
      console_printf("%1.12E", grad[i]);
      console_printf("\n");
    }
  }
}

}  // namespace

// Saves p and the model spectra, probes the free parameters one at a time and prints the report
// last, when the spectra are again those of the unperturbed point. The caller must pass the fp
// that belongs to p, since every quotient subtracts it.
void dfnc(FitState& st, double fp, std::vector<double>& p, std::vector<double>& grad) {
  const int lsf = st.lsf_coefs > 0 ? st.lsf_coefs : 0;
  int len = st.npar + 2 * lsf;
  len = std::min<int>(len, static_cast<int>(p.size()));
  if (len < 0) len = 0;
  if (static_cast<int>(grad.size()) < len) grad.resize(len, 0.0);

  GradScratch s{st.mws.grad_store, st.mws.grad_yre, st.mws.grad_yim};
  size_scratch(s.store, static_cast<std::size_t>(len), " Memory requested to store store[] in dfnc() is not available\n");
  size_scratch(s.store_yre, st.yre.size(), "Memory requested for store_yre not available in void dfnc\n");
  size_scratch(s.store_yim, st.yim.size(), "Memory requested for store_yim not available in void dfnc\n");
  std::copy_n(p.begin(), len, s.store.begin());
  // Zero is the answer for whatever is not probed below: groups switched off, and the entire
  // gradient when spec is not 1.
  std::fill_n(grad.begin(), len, 0.0);
  std::copy(st.yre.begin(), st.yre.end(), s.store_yre.begin());
  std::copy(st.yim.begin(), st.yim.end(), s.store_yim.begin());

  if (st.spec == 1) {
    // Limited to the lines whose five elements lie inside both the parameter vector and the
    // records, so the indices below stay in range: a len of 12 admits two lines.
    const int n_lp = std::min(st.nLines + st.n_patterns, std::min(len, static_cast<int>(st.fixpar.size())) / 5);
    // Indexed by a parameter's offset within its line, so the order must match: width_fit switches
    // the Gaussian width, voigt_fit the Lorentzian one.
    const int groups[5] = {st.amp_fit, st.freq_fit, st.width_fit, st.phase_fit, st.voigt_fit};
    // Each probe of a line parameter takes the unperturbed spectra of the
    // line and of its dependants out of the model: the same for every
    // probe, so they are computed once for the whole gradient.
    KeptLineSpectra keep(st, p);
    for (int j = 0; j < 5; ++j) {
      if (groups[j] != 1) continue;
      for (int k = 1; k <= n_lp; ++k) {
        const int i = par_index(k, j);
        st.single_line = k;
        const FixPar& rec = st.fixpar[i];
        // A nonzero link marks a parameter that is not free.
        if (rec.link != 0 || (j == off::lwidth && !lwidth_probed(rec.type))) {
          grad[i] = 0.0;
          continue;
        }
        probe(st, fp, p, grad, i, len, s);
      }
    }
    // A line whose reference frequency lies outside the fitted intervals
    // never moves, whatever the groups.
    const int n_lines = std::min(st.nLines, n_lp);
    // Runs after the probes because it overwrites their results. Patterns are left out: n_lines
    // stops at nLines.
    for (int k = 1; k <= n_lines; ++k)
      if (!line_in_intervals(st, k))
        for (int j = 0; j < 5; ++j) grad[par_index(k, j)] = 0.0;
    // The coefficient probes change the line-shape function that every
    // kept spectrum was made with.
    keep.close();
    // The coefficients occupy the elements from npar to len, two per lsf_coefs, and belong to no
    // single line, hence single_line 0.
    if (lsf > 0 && st.lsf_fit_enable == 1) {
      st.single_line = 0;
      for (int i = st.npar; i < len; ++i) probe(st, fp, p, grad, i, len, s);
    }
    st.single_line = 0;
  }
  print_report(st, fp, p, grad);
}

// The sums run at every verbose level, so a caller can set verbose to 0 and use just the returned
// number. The complex argument selects the printed mode line and nothing else; both spectrum parts
// enter the result in every mode. n_range and sigma are divisors and must not be 0.
double print_fit_quality(FitState& st, int complex, int n_range, double sigma, double scalefactor) {
  if (st.verbose >= 1) {
    switch (complex) {
      case 0: console_printf("absorption mode fit\n"); break;
      case 1: console_printf("dispersion mode fit\n"); break;
      case 2: console_printf("sum ( absorption + dispersion ) mode fit\n"); break;
      case 3: console_printf("magnitude spectrum  fit \n"); break;
      case 4: console_printf("power spectrum fit \n"); break;
      default: console_printf("illegal complex parameter value\n"); break;
    }
  }
  // A negative ap is raised to 0 before the cast, which would otherwise turn it into a huge count.
  const std::size_t n_re = std::min({static_cast<std::size_t>(std::max(st.ap, 0)), st.wre.size(), st.xre.size(), st.yre.size()});
  const std::size_t n_im = std::min({static_cast<std::size_t>(std::max(st.ap, 0)), st.wim.size(), st.xim.size(), st.yim.size()});
  double s_re = 0.0, s_im = 0.0;
  // Points of weight 0 are skipped rather than multiplied out, so a non-finite value there cannot
  // turn the sum into NaN.
  for (std::size_t i = 0; i < n_re; ++i)
    if (st.wre[i] != 0.0) {
      const double d = st.xre[i] - st.yre[i];
      s_re += st.wre[i] * d * d;
    }
  for (std::size_t i = 0; i < n_im; ++i)
    if (st.wim[i] != 0.0) {
      const double d = st.xim[i] - st.yim[i];
      s_im += st.wim[i] * d * d;
    }
  const double nr = static_cast<double>(n_range);
  // Each point counts twice, once per part. With sums 6 and 2, n_range 4, scalefactor 1 and sigma
  // 0.5, the root is sqrt(8 / 8) = 1 and the result 2.
  const double q = scalefactor * std::sqrt((s_re + s_im) / (2.0 * nr)) / sigma;
  if (st.verbose >= 2) console_printf("fit quality number                          : %E\n", q);
  if (st.verbose >= 3) {
    // Divided by n_range alone, as one part has half the residuals; the square of q is thus the
    // mean of the squares of these two numbers.
    console_printf("fit quality number absorption              : %E\n", scalefactor * std::sqrt(s_re / nr) / sigma);
    console_printf("fit quality number dispersion              : %E\n", scalefactor * std::sqrt(s_im / nr) / sigma);
  }
  return q;
}
