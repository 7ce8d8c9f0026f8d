// The least-squares form of a strategy step: the free set mirrors the
// gradient's rules, the residual's sum of squares is the objective, and
// every column of the analytic Jacobian matches central differences of the
// residual, for each line type, each kind of tie, a pattern, the reference
// line shape, the line-shape coefficients, each spectrum mode and each
// weighting type.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/fit_state.h"
#include "model/least_squares.h"
#include "model/fft.h"
#include "model/objective.h"

namespace {

constexpr double pi = 3.14159265358979323846;

struct L5 {
  int type;
  double A, f, G, p0, L;
};

// A fit state of n points with the lines (a type-4 entry is a pattern,
// given after the lines), every parameter free, all groups on, weights 1,
// a measured spectrum made from perturbed parameters.
void build(FitState& st, int n, const std::vector<L5>& lines, int lsf_coefs = 0) {
  st = FitState{};
  st.ap = n;
  st.nLines = static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const L5& l) { return l.type != 4; }));
  st.n_patterns = static_cast<int>(lines.size()) - st.nLines;
  st.lsf_coefs = lsf_coefs;
  st.npar = 5 * static_cast<int>(lines.size());
  allocate_parameter_arrays(st);
  allocate_memory(st);
  create_lookup(st.lookup.data(), n, 1);
  st.td_ap_trunc = n;
  st.spec = 1;
  st.verbose = 0;
  st.complex = 2;
  st.weighting_type = 1;
  st.sigma = st.scalefactor = 1.0;
  st.h_cur_range = n;
  st.amp_fit = st.freq_fit = st.width_fit = st.phase_fit = st.voigt_fit = 1;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const L5& l = lines[i];
    const double v[5] = {l.A, l.f, l.G, l.p0, l.L};
    for (int j = 0; j < 5; ++j) {
      const int k = par_index(static_cast<int>(i) + 1, j);
      st.par[k] = v[j];
      st.fixpar[k] = FixPar{l.type, 0, v[j], v[j] - 50.0, v[j] + 50.0};
    }
  }
  // Pattern p: two decaying lines with the factor (-1)^k, first point 1.
  for (int p = 1; p <= st.n_patterns; ++p) {
    std::vector<double>& slot = st.pat[p];
    for (int k = 0; k < n; ++k) {
      const double t = static_cast<double>(k) / n;
      const double sgn = k % 2 == 0 ? 1.0 : -1.0;
      const double a = std::exp(-3.0 * t), b = 0.5 * std::exp(-5.0 * t);
      slot[k] = sgn * (a * std::cos(2 * pi * 6 * t) + b * std::cos(2 * pi * 11 * t));
      slot[pattern_points + k] = sgn * (a * std::sin(2 * pi * 6 * t) + b * std::sin(2 * pi * 11 * t));
    }
  }
  if (lsf_coefs > 0) {
    st.par[st.npar + 2 * (lsf_coefs / 2)] = 1.0;
    st.par[st.npar + 2 * (lsf_coefs / 2) + 2] = 0.2;
    st.par[st.npar + 2 * (lsf_coefs / 2) - 1] = -0.1;
    for (int i = 1; i <= st.nLines + st.n_patterns; ++i) st.fit_lsf[i] = 1;
    st.lsf_fit_enable = 1;
  }
  for (int k = 0; k < n; ++k) st.wre[k] = st.wim[k] = 1.0;
  std::vector<double> truth = st.par;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int b = par_index(static_cast<int>(i) + 1, 0);
    truth[b + off::area] *= 1.1;
    truth[b + off::freq] += 0.3;
    truth[b + off::phase] += 4.0;
    if (truth[b + off::gwidth] != 0.0) truth[b + off::gwidth] *= 1.2;
    if (truth[b + off::lwidth] != 0.0) truth[b + off::lwidth] *= 0.9;
  }
  std::vector<double> t = truth;
  fnc(st, t);
  st.xre = st.yre;
  st.xim = st.yim;
  for (int k = 0; k < n; ++k) {  // a little structure the model cannot follow
    st.xre[k] += 0.01 * std::sin(0.7 * k);
    st.xim[k] += 0.01 * std::cos(1.3 * k);
  }
}

void tie(FitState& st, int line, int j, int to) { st.fixpar[par_index(line, j)].link = to; }

// The residual at the free values x.
std::vector<double> residual_at(FitState& st, const FreeSet& fs, const std::vector<double>& base,
                                const std::vector<double>& x) {
  std::vector<double> v = base;
  for (int c = 0; c < fs.size(); ++c) v[fs.index[c]] = x[c];
  fnc(st, v);
  std::vector<double> r(static_cast<std::size_t>(residual_count(st)));
  fill_residual(st, r.data());
  return r;
}

struct Case {
  const char* name;
  std::vector<L5> lines;
  std::function<void(FitState&)> setup;
  int lsf_coefs;
};

}  // namespace

TEST(LeastSquaresJacobian, EveryColumnMatchesCentralDifferencesOfTheResidual) {
  const L5 gauss{1, 1.0, 20.3, 3.0, 10.0, 0.0};
  const L5 lorentz{2, 0.8, 40.6, 0.0, -5.0, 2.5};
  const L5 voigt{3, 1.2, 30.2, 2.0, 20.0, 1.5};
  const L5 pattern{4, 0.9, 1.5, 0.5, 3.0, 0.4};
  const Case cases[] = {
      {"Gaussian line, complex mode", {gauss}, [](FitState&) {}, 0},
      {"Lorentzian line, complex mode", {lorentz}, [](FitState&) {}, 0},
      {"Voigt line, complex mode", {voigt}, [](FitState&) {}, 0},
      {"Voigt line at frequency 0 with Lorentzian width 0", {{3, 1.0, 0.0, 2.0, 0.0, 0.0}}, [](FitState&) {}, 0},
      {"Voigt line with Gaussian width 0", {{3, 1.0, 30.0, 0.0, 0.0, 2.0}}, [](FitState&) {}, 0},
      {"absorption mode, first-order phase, ignored points, truncation",
       {voigt, lorentz},
       [](FitState& st) {
         st.complex = 0;
         st.phi_1 = 36.0;
         st.ignore = 2;
         st.td_ap_trunc = 40;
       },
       0},
      {"dispersion mode", {voigt, lorentz}, [](FitState& st) { st.complex = 1; }, 0},
      {"magnitude mode", {voigt, lorentz}, [](FitState& st) { st.complex = 3; }, 0},
      {"power mode", {voigt, lorentz}, [](FitState& st) { st.complex = 4; }, 0},
      {"weighting type 7, complex mode", {voigt, gauss}, [](FitState& st) { st.weighting_type = 7; }, 0},
      {"weighting type 7, absorption mode", {voigt, gauss},
       [](FitState& st) {
         st.weighting_type = 7;
         st.complex = 0;
       },
       0},
      // The weights become the model; the interval test then stops every
      // simple line, as it stops the gradient's, and only patterns move.
      {"weighting type 3", {lorentz, pattern}, [](FitState& st) { st.weighting_type = 3; }, 0},
      {"an interval mask", {voigt, lorentz},
       [](FitState& st) {
         for (int k = 0; k < st.ap; ++k) st.wre[k] = st.wim[k] = (k >= 10 && k <= 50) ? 1.0 : 0.0;
       },
       0},
      {"ties of every kind, and a fixed parameter", {voigt, {3, 0.6, 35.0, 2.5, 20.0, 1.8}, lorentz},
       [](FitState& st) {
         // line 2 follows line 1 in area (ratio), frequency, Gaussian width,
         // phase and Lorentzian width (differences); line 3's width is fixed
         for (int j = 0; j < 5; ++j) tie(st, 2, j, 1);
         tie(st, 3, off::lwidth, 3);
       },
       0},
      {"a chain of ties", {voigt, gauss, lorentz},
       [](FitState& st) {
         tie(st, 2, off::freq, 1);
         tie(st, 3, off::freq, 2);
         tie(st, 3, off::area, 1);
         tie(st, 3, off::phase, 2);
         tie(st, 2, off::phase, 1);
       },
       0},
      {"a pattern tied to a line", {voigt, pattern},
       [](FitState& st) {
         tie(st, 2, off::phase, 1);
         st.phi_1 = 20.0;
       },
       0},
      {"a pattern, magnitude mode", {lorentz, pattern}, [](FitState& st) { st.complex = 3; }, 0},
      {"a reference line shape", {voigt, lorentz},
       [](FitState& st) {
         st.ref_line = 1;
         for (int k = 0; k < st.ap; ++k) {
           st.re_ref[k] = std::exp(-0.02 * k) * std::cos(0.05 * k);
           st.im_ref[k] = std::exp(-0.02 * k) * std::sin(0.05 * k);
         }
       },
       0},
      {"line-shape coefficients", {voigt, lorentz}, [](FitState&) {}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FitState st;
    build(st, 64, c.lines, c.lsf_coefs);
    c.setup(st);
    fnc(st, st.par);
    const FreeSet fs = free_parameters(st);
    ASSERT_GT(fs.size(), 0);
    const std::vector<double> base = st.par;
    std::vector<double> x(static_cast<std::size_t>(fs.size()));
    for (int k = 0; k < fs.size(); ++k) x[k] = base[fs.index[k]];

    std::vector<double> v = base, v_raw = base;
    fnc(st, v);
    const int rows = residual_count(st);
    ASSERT_GT(rows, 0);
    std::vector<double> r(static_cast<std::size_t>(rows));
    fill_residual(st, r.data());
    JacobianWork w;
    prepare_jacobian(st, fs, w);
    model_jacobian(st, fs, v, v_raw, w);
    std::vector<double> J(static_cast<std::size_t>(rows) * fs.size());
    residual_jacobian(st, w, fs.size(), J.data());

    for (int col = 0; col < fs.size(); ++col) {
      SCOPED_TRACE("element " + std::to_string(fs.index[col]));
      const double h = 1e-5 * std::max(1.0, std::fabs(x[col]));
      std::vector<double> xp = x, xm = x;
      xp[col] += h;
      xm[col] -= h;
      const auto rp = residual_at(st, fs, base, xp);
      const auto rm = residual_at(st, fs, base, xm);
      double scale = 0, worst = 0;
      for (int k = 0; k < rows; ++k) {
        const double fd = (rp[k] - rm[k]) / (2 * h);
        const double an = J[static_cast<std::size_t>(k) * fs.size() + col];
        scale = std::max(scale, std::fabs(fd));
        worst = std::max(worst, std::fabs(fd - an));
      }
      EXPECT_LE(worst, 1e-6 * std::max(scale, 1e-3)) << "largest column entry " << scale;
    }
  }
}

TEST(LeastSquaresResidual, ItsSumOfSquaresIsTheObjectiveInEveryModeAndWeighting) {
  struct Mode {
    int complex, weighting;
  } modes[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {0, 7}, {2, 7}, {3, 7}};
  for (const Mode& m : modes) {
    SCOPED_TRACE("mode " + std::to_string(m.complex) + " weighting " + std::to_string(m.weighting));
    FitState st;
    build(st, 64, {{3, 1.2, 30.2, 2.0, 20.0, 1.5}, {2, 0.8, 40.6, 0.0, -5.0, 2.5}});
    st.complex = m.complex;
    st.weighting_type = m.weighting;
    for (int k = 0; k < st.ap; ++k) st.wre[k] = st.wim[k] = (k >= 5 && k <= 55) ? 1.0 : 0.0;
    const double chi = fnc(st, st.par);
    std::vector<double> r(static_cast<std::size_t>(residual_count(st)));
    EXPECT_EQ(static_cast<int>(r.size()), 51 * (m.complex == 2 ? 2 : 1));
    EXPECT_NEAR(fill_residual(st, r.data()), chi, 1e-12 * chi);
  }
}

TEST(LeastSquaresFreeSet, FollowsTheGradientsRules) {
  FitState st;
  build(st, 64, {{1, 1.0, 20.0, 3.0, 0.0, 0.0}, {2, 1.0, 30.0, 0.0, 0.0, 2.0}, {3, 1.0, 40.0, 2.0, 0.0, 2.0},
                 {3, 1.0, 50.0, 2.0, 0.0, 2.0}});
  st.phase_fit = 0;                          // a group off
  st.width_fit = 2;                          // only exactly 1 switches a group on
  tie(st, 3, off::area, 1);                  // tied
  tie(st, 3, off::freq, 3);                  // fixed
  for (int k = 45; k < 55; ++k) st.wre[k] = 0.5;  // line 4's reference frequency is outside
  fnc(st, st.par);
  const FreeSet fs = free_parameters(st);
  // Gaussian line: area, frequency (no Lorentzian width); Lorentzian line:
  // area, frequency, Lorentzian width; Voigt line 3: Lorentzian width only.
  const std::vector<int> want = {par_index(1, off::area), par_index(1, off::freq), par_index(2, off::area),
                                 par_index(2, off::freq), par_index(2, off::lwidth), par_index(3, off::lwidth)};
  EXPECT_EQ(fs.index, want);
}
