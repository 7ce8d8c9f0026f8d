#include "control/units.h"

#include <algorithm>
#include <cstdint>

namespace {

// Gaussian widths are held as Hz * T_acq / 1.67 for Gaussian and Voigt
// lines; the width of a Lorentzian line uses the Lorentzian rule.
constexpr double gauss_factor = 1.67;

// Number of lines and patterns whose five parameters and records both
// vectors really hold; never more than asked for.
int convertible_lines(long long n, std::size_t par_size, std::size_t fix_size) {
  if (n <= 0) return 0;
  std::size_t held = std::min(par_size, fix_size) / 5;
  return static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(n), held));
}

// Lines and patterns together, without overflow for counts a faulty file
// may give.
long long line_total(int nLines, int n_patterns) {
  return static_cast<long long>(nLines) + n_patterns;
}

void scale_record(FixPar& r, double f) {
  r.value *= f;
  r.min_value *= f;
  r.max_value *= f;
}

}  // namespace

void to_internal_units(int n, std::vector<double>& par, std::vector<FixPar>& fixpar,
                       double T_acq, double Hz_pp) {
  n = convertible_lines(n, par.size(), fixpar.size());
  for (int i = 0; i < n; ++i) {
    const int b = 5 * i;
    FixPar& fr = fixpar[b + off::freq];
    fr.value /= Hz_pp;
    fr.min_value /= Hz_pp;
    fr.max_value /= Hz_pp;
    par[b + off::freq] /= Hz_pp;

    FixPar& gw = fixpar[b + off::gwidth];
    double g = 1.0;
    if (gw.type == ltype::gauss || gw.type == ltype::voigt) g = T_acq / gauss_factor;
    else if (gw.type == ltype::lorentz) g = T_acq;
    scale_record(gw, g);
    par[b + off::gwidth] *= g;

    // The model reads the width of a Lorentzian line from this slot, so it
    // is converted like that of a Voigt line.
    FixPar& lw = fixpar[b + off::lwidth];
    if (lw.type == ltype::voigt || lw.type == ltype::lorentz) {
      scale_record(lw, T_acq);
      par[b + off::lwidth] *= T_acq;
    }
  }
}

void internal_freq_units(FitState& st) {
  const int held = convertible_lines(line_total(st.nLines, st.n_patterns), st.par.size(),
                                     st.fixpar.size());
  to_internal_units(held, st.par, st.fixpar, st.T_acq, st.Hz_pp);
  const long long n = 5LL * st.nLines + 5LL * st.n_patterns;
  st.npar = static_cast<int>(std::clamp<long long>(n, INT32_MIN, INT32_MAX));
}

void Natural_Frequency(const FitState& st, int n_patterns, std::vector<double>& o_par,
                       std::vector<FixPar>& o_fixpar, std::vector<double>& o_errpar) {
  const int n = convertible_lines(line_total(st.nLines, n_patterns), st.par.size(), st.fixpar.size());
  const std::size_t len = 5 * static_cast<std::size_t>(n);
  if (o_par.size() < len) o_par.resize(len, 0.0);
  if (o_errpar.size() < len) o_errpar.resize(len, 0.0);
  if (o_fixpar.size() < len) o_fixpar.resize(len);
  for (std::size_t k = 0; k < len; ++k) {
    o_par[k] = st.par[k];
    o_fixpar[k] = st.fixpar[k];
    o_errpar[k] = k < st.errpar.size() ? st.errpar[k] : 0.0;
  }
  for (int i = 0; i < n; ++i) {
    const int b = 5 * i;
    scale_record(o_fixpar[b + off::freq], st.Hz_pp);
    o_par[b + off::freq] *= st.Hz_pp;
    o_errpar[b + off::freq] *= st.Hz_pp;

    FixPar& gw = o_fixpar[b + off::gwidth];
    double g = 1.0;
    if (gw.type == ltype::gauss || gw.type == ltype::voigt) g = gauss_factor / st.T_acq;
    else if (gw.type == ltype::lorentz) g = 1.0 / st.T_acq;
    scale_record(gw, g);
    o_par[b + off::gwidth] *= g;
    o_errpar[b + off::gwidth] *= g;

    FixPar& lw = o_fixpar[b + off::lwidth];
    if (lw.type == ltype::voigt || lw.type == ltype::lorentz) {
      scale_record(lw, 1.0 / st.T_acq);
      o_par[b + off::lwidth] /= st.T_acq;
      o_errpar[b + off::lwidth] /= st.T_acq;
    }
  }
}

