// Constrained random search: uniform scan of the ranges, then cycles of
// random perturbations of the best point whose size shrinks with a level k,
// each good cycle followed by an attempt to undo its single moves.
#include "minimize/random_search.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/alloc.h"
#include "core/console.h"
#include "core/exit_request.h"
#include "core/fit_state.h"
#include "model/objective.h"

namespace {

// Redraws of one trial element after which the element keeps its centre;
// a draw is rejected with a probability of at most about one half, so this
// is met only by a centre on a bound at a level where the step underflows.
constexpr int max_redraws = 1000;
// Cycles of one level after which the level advances even though every
// cycle still improved the minimum by more than 0.05 per cent.
constexpr int max_cycles_per_level = 1000;

// Everything one random search works on; lives for one call.
struct Search {
  FitState& st;
  int N;
  int itmax;
  int len;                 // npar + 2 * lsf_coefs
  ParRanges range;
  std::vector<char> part;  // elements that take part and have a range with interior
  std::vector<double> par_min, par_max;
  double fmin = 0;
  PortableRand rng;
  RandomOutcome out{};
};

int vector_length(const FitState& st) {
  const int len = st.npar + 2 * (st.lsf_coefs > 0 ? st.lsf_coefs : 0);
  return std::max(0, std::min<int>(len, static_cast<int>(st.par.size())));
}

// Elements that take part in the draws; a range without interior admits no
// trial point and its element keeps its start value.
void select_elements(Search& s) {
  s.part.assign(s.len, 0);
  for (int i = 0; i < s.len; ++i) {
    if (!takes_part(s.st, i)) continue;
    const double lo = s.range[i].first, hi = s.range[i].second;
    if (lo < hi && std::isfinite(hi - lo)) {
      s.part[i] = 1;
    } else {
      console_printf("parameter %d has no interior range (min-value = %e max-value = %e) and is not varied\n", i, lo,
                  hi);
    }
  }
}

void InitRandomSearch(Search& s) {
  FitState& st = s.st;
  console_printf("Calling copy vector\n");
  console_flush();
  CopyVector(s.len, st.par, s.par_min);
  console_printf("Vector copied! \n");
  console_flush();
  console_printf("Vector par equals:\n");
  ShowVector(st, st.par);
  console_printf("Vector par_min equals:\n");
  ShowVector(st, s.par_min);
  console_printf("\n\nVector copied !\n\n");
  console_printf("InitRandomSearch npar      = %d \n", st.npar);
  console_printf("InitRandomSearch lsf_coefs = %d \n", st.lsf_coefs);
  console_printf("InitRandomSearch ap        = %d \n", st.ap);
  console_printf("InitRandomSearch nLines    = %d \n", st.nLines);
  console_printf("InitRandomSearch N         = %d \n", s.N);
  console_flush();

  s.fmin = fnc(st, st.par);
  console_printf("Initial function value = ");
  console_printf("%E\n\n", s.fmin);
  console_flush();
  for (int trial = 0; trial < s.N; ++trial) {
    for (int i = 0; i < s.len; ++i) {
      if (!s.part[i]) continue;
      const double lo = s.range[i].first, hi = s.range[i].second;
      const double u = s.rng.uniform();
      st.par[i] = (u - 0.5) * (hi - lo) + (hi + lo) / 2.0;
    }
    const double f = fnc(st, st.par);
    if (f < s.fmin) {
      console_printf("Minimizing function value = ");
      console_printf("%E\n\n", f);
      console_flush();
      s.fmin = f;
      CopyVector(s.len, st.par, s.par_min);
    }
  }
  console_printf("Vector containing minimizing parameters : \n");
  ShowVector(st, s.par_min);
  console_printf("Minimum function-value : ");
  console_printf("%E\n\n", s.fmin);
  console_flush();
}

// Draws a trial point into par around par_min at level k.
void RandomPar(Search& s, int k) {
  const double shrink = static_cast<double>(k) * static_cast<double>(k);
  for (int i = 0; i < s.len; ++i) {
    if (!s.part[i]) continue;
    const double lo = s.range[i].first, hi = s.range[i].second;
    const double c = s.par_min[i];
    double value = c;
    for (int draw = 0; draw < max_redraws; ++draw) {
      const double u1 = s.rng.uniform();
      const double u2 = s.rng.uniform();
      const double t = std::fabs(2.0 * u1 - 1.0);
      const double sgn = u2 >= 0.5 ? 1.0 : -1.0;
      const double trial = c + sgn * (hi - lo) * std::exp(-shrink * t);
      if (lo < trial && trial < hi) {
        value = trial;
        break;
      }
    }
    s.st.par[i] = value;
  }
}

// Tries to put back, one at a time, the cycle's start value of every line
// and pattern parameter that took part; an undo stays when it lowers fmin.
void PartUndoPar(Search& s) {
  FitState& st = s.st;
  const int n = std::min(st.npar, s.len);
  for (int i = 0; i < n; ++i) {
    if (!s.part[i]) continue;
    const double new_value = st.par[i];
    st.par[i] = st.par_bu[i];
    const double f = fnc(st, st.par);
    if (f < s.fmin)
      s.fmin = f;
    else
      st.par[i] = new_value;
  }
}

void Random_Minimize(Search& s) {
  FitState& st = s.st;
  int k = 1;
  int cycles_at_level = 0;
  double fprev = s.fmin;
  // A minimum of exactly 0 cannot improve; the relative improvement would be
  // 0/0 from then on.
  bool done = s.fmin == 0.0;
  while (!done) {
    CopyVector(s.len, s.par_min, st.par_bu);
    for (int trial = 0; trial < s.N; ++trial) {
      RandomPar(s, k);
      const double f = fnc(st, st.par);
      if (f < s.fmin) {
        s.fmin = f;
        CopyVector(s.len, st.par, s.par_min);
      }
    }
    CopyVector(s.len, s.par_min, st.par);
    console_printf("\n Current minimizing vector: \n");
    ShowVector(st, s.par_min);
    const double fcur = s.fmin;
    double improvement = (fprev - s.fmin) / fprev;
    console_printf("k-value  %d  normal improvement %E \n", k, improvement);
    console_flush();
    if (improvement > 0.001) {
      PartUndoPar(s);
      CopyVector(s.len, st.par, s.par_min);
      console_printf("secondary improvement : %E\n", (fcur - s.fmin) / fcur);
      improvement = (fprev - s.fmin) / fprev;
    }
    ++cycles_at_level;
    ++s.out.cycles;
    // A non-finite improvement counts as none.
    if (!(improvement >= 0.0005) || cycles_at_level >= max_cycles_per_level) {
      s.out.capped = improvement >= 0.0005;
      ++k;
      cycles_at_level = 0;
    }
    CopyVector(s.len, s.par_min, st.par_bu);
    if (k > s.itmax || s.fmin == 0.0) break;
    fprev = s.fmin;
    console_printf("Iteration end.. \n\n");
    console_flush();
  }
  // Also when no cycle ran: the search leaves par_bu at its best point.
  CopyVector(s.len, s.par_min, st.par_bu);
  console_printf("Iteration end.. \n\n");
  console_flush();
  console_printf("Obtained minimum : \n\n");
  console_printf("  Vector containing minimizing parameters : \n");
  ShowVector(st, s.par_min);
  console_printf("  Minimum function-value : ");
  console_printf("%E\n\n", s.fmin);
  console_flush();
}

}  // namespace

bool takes_part(const FitState& st, int i) {
  if (i < 0) return false;
  if (i < st.npar) {
    if (i >= static_cast<int>(st.fixpar.size()) || st.fixpar[i].link != 0) return false;
    const int groups[5] = {st.amp_fit, st.freq_fit, st.width_fit, st.phase_fit, st.voigt_fit};
    return groups[i % 5] != 0;
  }
  return i < st.npar + 2 * st.lsf_coefs && st.lsf_coefs >= 1 && st.lsf_fit_enable == 1;
}

void CopyVector(int n, const std::vector<double>& src, std::vector<double>& dst) {
  const int m = std::min({n, static_cast<int>(src.size()), static_cast<int>(dst.size())});
  std::copy_n(src.begin(), std::max(m, 0), dst.begin());
}

void ShowVector(const FitState& st, const std::vector<double>& v) {
  console_printf("ShowVector \n");
  console_printf("ShowVector npar      = %d \n", st.npar);
  console_printf("ShowVector lsf_coefs = %d \n", st.lsf_coefs);
  const int n = std::min<int>(st.npar + 2 * std::max(st.lsf_coefs, 0), static_cast<int>(v.size()));
  for (int i = 0; i < n; ++i) {
    console_printf("Par[");
    console_printf("%d", i);
    console_printf("] = ");
    console_printf("%E\n", v[i]);
  }
}

void InitParRange(const FitState& st, ParRanges& range) {
  const int len = vector_length(st);
  range.assign(len, {0.0, 0.0});
  for (int i = 0; i < len; ++i) {
    if (i < st.npar) {
      if (i < static_cast<int>(st.fixpar.size())) range[i] = {st.fixpar[i].min_value, st.fixpar[i].max_value};
      console_printf("parameter[%d] - minpar = %e  maxpar = %e \n", i, range[i].first, range[i].second);
    } else {
      range[i] = {-2.0, 2.0};
    }
  }
}

void CheckPar(const FitState& st, const ParRanges& range) {
  const int len = std::min<int>(vector_length(st), static_cast<int>(range.size()));
  bool failed = false;
  for (int i = 0; i < len; ++i) {
    const double x = st.par[i], lo = range[i].first, hi = range[i].second;
    const bool dependent = i < st.npar && i < static_cast<int>(st.fixpar.size()) && st.fixpar[i].link != 0;
    if (!dependent) {
      // a start value that is not a number lies in no range
      if (!(lo <= x && x <= hi)) {
        console_printf("i n d e p e n d e n t  parameter %d  not ok startvalue = %e  ; min-value =  %e max-value = %e\n",
                    i, x, lo, hi);
        failed = true;
      }
    } else if (x < lo && x > hi && st.par_ranges != 3) {
      console_printf("d e p e n d e n t  parameter %d  not ok startvalue = %e  ; min-value =  %e max-value = %e\n", i,
                  x, lo, hi);
      failed = true;
    }
  }
  if (!failed) {
    console_printf("All initial parameters are O.K. \n");
    return;
  }
  console_printf(" *** Corrupt initial parameter array : \n");
  console_printf(" Initial parameter values do not satisfy the parameter boundary conditions \n");
  console_printf(" program terminates ...\n");
  end_run(1);
}

void Change_ranges(FitState& st) {
  const int n = std::min<int>({st.npar, static_cast<int>(st.fixpar.size()), static_cast<int>(st.par.size())});
  for (int i = 0; i < n; ++i) {
    FixPar& rec = st.fixpar[i];
    const int own_line = i / 5 + 1;
    // Tied parameters move with their reference line; a fixed one never moves.
    if (rec.link == 0 || rec.link == own_line) continue;
    const double h = std::fabs(rec.max_value - rec.min_value) / 2.0;
    rec.min_value = st.par[i] - h;
    rec.max_value = st.par[i] + h;
  }
}

RandomOutcome Ran_ML_Minimize(FitState& st, int N, int itmax) {
  Search s{st, N, itmax, vector_length(st), {}, {}, {}, {}, 0.0, PortableRand{}, RandomOutcome{}};
  alloc_zeroed(s.par_min, s.len, " Memory requested to store par_min[] in Ran_ML_Minimize( ) ...is not available.\n");
  alloc_zeroed(s.par_max, s.len, " Memory requested to store par_max[] in Ran_ML_Minimize( ) ...is not available.\n");
  console_printf("Success: Memory requested to store par_max[] and par_min[] in Ran_ML_Minimize() is available!\n");
  if (static_cast<int>(st.par_bu.size()) < s.len) st.par_bu.resize(s.len, 0.0);
  console_flush();
  s.rng.seed(static_cast<unsigned>(st.nLines));

  console_printf("Initialize parameter ranges for random fit...\n");
  InitParRange(st, s.range);
  console_printf("Check the parameter ranges ...\n");
  CheckPar(st, s.range);
  select_elements(s);

  console_printf("Calling InitRandomSearch ...\n");
  console_flush();
  InitRandomSearch(s);
  console_printf("Calling Random_Minimize ...\n");
  console_flush();
  Random_Minimize(s);
  console_printf("Finished Random_Minimize ...\n");
  console_flush();

  CopyVector(s.len, s.par_min, st.par);
  if (st.par_ranges == 3) {
    console_printf("Changing ranges ...\n");
    Change_ranges(st);
  } else {
    console_printf("Ranges not changed ... ranges = %d \n", st.par_ranges);
  }
  return s.out;
}
