// The model that keeps what stays the same between evaluations (each
// line's unperturbed spectrum and the rebuilt line-shape function during a
// numerical gradient, each line's decay while its widths stay) against the
// plain one that computes everything anew: the same bits in the gradient,
// the vector, the model and the minimiser's path, over ties, patterns,
// line-shape coefficients, the reference line, truncation and every
// spectrum mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "core/fit_state.h"
#include "minimize/frprmn.h"
#include "minimize/gradient.h"
#include "minimize_fixture.h"
#include "model/fft.h"
#include "model/lineshape.h"
#include "model/objective.h"

namespace {

struct Tie {
  int line, j, link;  // parameter j of line is tied to (or, link == line, fixed at) line link
};

struct Case {
  std::string name;
  std::vector<minfix::Line> lines;  // type 4: a pattern (after the lines)
  std::vector<Tie> ties;
  int complex = 2;
  int lsf_coefs = 0;
  int lsf_fit_enable = 0;
  bool ref_line = false;
  int trunc = 0;       // 0: every point
  int ignore = 0;
  double phi_1 = 0.0;
  int weighting_type = 1;
  int groups = 0x1f;   // bit j: group j of area, frequency, Gaussian width, phase, Lorentzian width
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

constexpr int ap = 128;

// A fit state of ap points whose lines (and patterns, type 4, last) start
// away from the truth of a measured spectrum with a little noise.
void build(FitState& st, const Case& c) {
  int n_lines = 0, n_pat = 0;
  for (const auto& l : c.lines) (l.type == ltype::pattern ? n_pat : n_lines)++;
  st = FitState{};
  st.ap = ap;
  st.nLines = n_lines;
  st.n_patterns = n_pat;
  st.lsf_coefs = c.lsf_coefs;
  st.npar = 5 * (n_lines + n_pat);
  allocate_parameter_arrays(st);
  allocate_memory(st);
  create_lookup(st.lookup.data(), ap, 1);
  st.td_ap_trunc = c.trunc > 0 ? c.trunc : ap;
  st.ignore = c.ignore;
  st.phi_1 = c.phi_1;
  st.spec = 1;
  st.verbose = 0;
  st.show_line = 0;
  st.complex = c.complex;
  st.weighting_type = c.weighting_type;
  st.sigma = 1.0;
  st.scalefactor = 1.0;
  st.h_cur_range = ap;
  st.itmax = 3;
  st.ftol = 1e-14;
  int i = 0;
  for (const auto& l : c.lines) {
    ++i;
    const double v[5] = {l.A, l.f, l.G, l.p0, l.L};
    for (int j = 0; j < 5; ++j) {
      const int k = par_index(i, j);
      st.par[k] = v[j];
      FixPar& rec = st.fixpar[k];
      rec.type = l.type;
      rec.value = v[j];
      rec.min_value = v[j] - 100.0;
      rec.max_value = v[j] + 100.0;
    }
  }
  for (const Tie& t : c.ties) st.fixpar[par_index(t.line, t.j)].link = t.link;
  // Pattern p: a decaying two-component signal, with the factor (-1)^k the
  // stored patterns carry.
  for (int p = 1; p <= n_pat; ++p)
    for (int k = 0; k < pattern_points; ++k) {
      const double s = (k % 2 ? -1.0 : 1.0) * std::exp(-0.02 * k);
      st.pat[p][k] = s * (std::cos(0.3 * p * k) + 0.4 * std::cos(0.11 * k));
      st.pat[p][pattern_points + k] = s * std::sin(0.3 * p * k);
    }
  if (c.ref_line)
    for (int k = 0; k < ap; ++k) {
      st.re_ref[k] = std::exp(-0.01 * k) * std::cos(0.05 * k);
      st.im_ref[k] = std::exp(-0.01 * k) * std::sin(0.05 * k);
    }
  st.ref_line = c.ref_line ? 1 : 0;
  if (c.lsf_coefs > 0) {
    st.par[st.npar + 2 * (c.lsf_coefs / 2)] = 1.0;
    st.par[st.npar] = 0.2;  // a share at the lowest index
    for (int l = 1; l <= st.nLines + st.n_patterns && l < line_slots; ++l) st.fit_lsf[l] = 1;
  }
  st.lsf_fit_enable = c.lsf_fit_enable;
  for (int k = 0; k < ap; ++k) st.wre[k] = st.wim[k] = 1.0;
  st.wre[3] = st.wim[3] = 0.0;  // an ignored point

  // The truth: areas up by a fifth, frequencies up by 0.7, widths by a tenth.
  std::vector<double> truth = st.par;
  for (int l = 1; l <= st.nLines + st.n_patterns; ++l) {
    truth[par_index(l, off::area)] *= 1.2;
    truth[par_index(l, off::freq)] += 0.7;
    truth[par_index(l, off::gwidth)] *= 1.1;
    truth[par_index(l, off::phase)] += 4.0;
    truth[par_index(l, off::lwidth)] *= 1.1;
  }
  if (c.lsf_coefs > 0)
    ParArrayToLineShapeFunction(st.lsf_coefs, st.ap, st.npar, truth.data(), st.r_lsf.data(),
                                st.i_lsf.data(), st.lookup.data());
  minfix::set_measured(st, truth);
  minfix::add_noise(st, 0.01);
  const int g = c.groups;
  st.amp_fit = g & 1;
  st.freq_fit = (g >> 1) & 1;
  st.width_fit = (g >> 2) & 1;
  st.phase_fit = (g >> 3) & 1;
  st.voigt_fit = (g >> 4) & 1;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

bool kept_any(const FitState& st) {
  return std::any_of(st.mws.kept.state.begin(), st.mws.kept.state.end(), [](unsigned char s) { return s != 0; });
}

// Gaussian 1, Lorentzian 2, Voigt 3, a second Lorentzian 4.
const std::vector<minfix::Line> four_lines = {{1, 1.0, 30.0, 4.0, 10.0, 0.0},
                                              {2, 0.8, 45.0, 0.0, -5.0, 3.0},
                                              {3, 0.6, 60.0, 3.0, 0.0, 2.0},
                                              {2, 0.5, 75.0, 0.0, 20.0, 2.5}};

// 2 and 4 follow line 1's phase, 4 also line 2's frequency and width, 3 its
// area ratio to 1; line 1's Gaussian width and line 2's area are fixed.
const std::vector<Tie> mixed_ties = {{2, off::phase, 1}, {4, off::phase, 1}, {4, off::freq, 2},
                                     {4, off::lwidth, 2}, {3, off::area, 1}, {1, off::gwidth, 1},
                                     {2, off::area, 2}};

std::vector<Case> cases() {
  std::vector<Case> out;
  out.push_back({"free lines", four_lines, {}});
  for (int mode = 0; mode <= 4; ++mode) {
    Case c{"mixed ties, mode " + std::to_string(mode), four_lines, mixed_ties};
    c.complex = mode;
    out.push_back(c);
  }
  {
    // line 3's Gaussian width keeps its distance to line 1's
    Case c{"Gaussian width tie", four_lines, {{3, off::gwidth, 1}, {3, off::freq, 1}}};
    c.lines[2].G = 5.0;
    out.push_back(c);
  }
  {
    Case c{"pattern tied to a line", four_lines, {{5, off::freq, 1}, {5, off::phase, 2}, {2, off::lwidth, 5}}};
    c.lines.push_back({4, 0.9, 50.0, 2.0, 5.0, 1.5});
    out.push_back(c);
  }
  {
    Case c{"two patterns, reference line, truncation, ignored points", four_lines, mixed_ties};
    c.lines.push_back({4, 0.9, 50.0, 2.0, 5.0, 1.5});
    c.lines.push_back({4, 0.4, 70.0, 0.0, 0.0, 2.0});
    c.ref_line = true;
    c.trunc = 96;
    c.ignore = 2;
    c.phi_1 = 30.0;
    out.push_back(c);
  }
  for (int enable : {0, 1}) {
    Case c{"line-shape coefficients, group " + std::to_string(enable), four_lines, mixed_ties};
    c.lsf_coefs = 3;
    c.lsf_fit_enable = enable;
    out.push_back(c);
  }
  {
    Case c{"line-shape coefficients with a pattern", four_lines, {{5, off::area, 1}}};
    c.lines.push_back({4, 0.9, 50.0, 2.0, 5.0, 1.5});
    c.lsf_coefs = 4;
    c.lsf_fit_enable = 1;
    c.complex = 3;
    out.push_back(c);
  }
  {
    Case c{"weights from the model, phases at zero", four_lines, mixed_ties};
    c.weighting_type = 7;
    for (auto& l : c.lines) l.p0 = 0.0;  // probed at 1 / deriv_p
    out.push_back(c);
  }
  {
    Case c{"areas and phases only", four_lines, mixed_ties};
    c.groups = 0x09;
    out.push_back(c);
  }
  return out;
}

// Two fit states of case c: `kept` as the program runs, `plain` keeping
// nothing between evaluations.
struct Pair {
  FitState kept, plain;
  explicit Pair(const Case& c) {
    build(kept, c);
    build(plain, c);
    plain.mws.reuse = false;
  }
};

class GradientKeptSpectra : public testing::TestWithParam<Case> {};

TEST_P(GradientKeptSpectra, GradientAtAFreshPointAndAfterAnotherEvaluationHasThePlainBits) {
  const Case& c = GetParam();
  Pair both(c);
  FitState& kept = both.kept;
  FitState& plain = both.plain;
  for (FitState* st : {&kept, &plain}) {
    // the last evaluation before a gradient need not be at its point
    std::vector<double> q = st->par;
    for (double& v : q) v *= 1.001;
    fnc(*st, q);
  }
  std::vector<double> pk = kept.par, pp = plain.par;
  std::vector<double> gk(pk.size(), 3.0), gp(pp.size(), 3.0);
  // fp of the point as the minimiser has it (its own earlier evaluation)
  const double fp = 1.5;
  dfnc(kept, fp, pk, gk);
  dfnc(plain, fp, pp, gp);
  EXPECT_TRUE(kept_any(kept));
  EXPECT_FALSE(kept_any(plain));
  EXPECT_TRUE(same_bits(gk, gp));
  EXPECT_TRUE(same_bits(pk, pp));
  EXPECT_TRUE(same_bits(kept.yre, plain.yre));
  EXPECT_TRUE(same_bits(kept.yim, plain.yim));
  EXPECT_TRUE(same_bits(kept.par_copy, plain.par_copy));
  EXPECT_TRUE(same_bits(kept.r_lsf, plain.r_lsf));
  EXPECT_TRUE(same_bits(kept.i_lsf, plain.i_lsf));
  EXPECT_EQ(kept.n_evals, plain.n_evals);
  EXPECT_FALSE(kept.mws.kept.open);

  // a second gradient at the evaluated point reuses nothing stale
  const double fk = fnc(kept, pk), fpl = fnc(plain, pp);
  dfnc(kept, fk, pk, gk);
  dfnc(plain, fpl, pp, gp);
  EXPECT_TRUE(same_bits(gk, gp));
  EXPECT_TRUE(same_bits(kept.yre, plain.yre));
}

TEST_P(GradientKeptSpectra, ConjugateGradientsTakeThePlainPath) {
  const Case& c = GetParam();
  Pair both(c);
  FitState& kept = both.kept;
  FitState& plain = both.plain;
  for (FitState* st : {&kept, &plain}) {
    st->par_copy = st->par;
    fnc(*st, st->par);
    frprmn(*st, st->npar + 2 * st->lsf_coefs, st->par);
  }
  EXPECT_TRUE(same_bits(kept.par, plain.par));
  EXPECT_TRUE(same_bits(kept.yre, plain.yre));
  EXPECT_TRUE(same_bits(kept.yim, plain.yim));
  EXPECT_EQ(kept.niter, plain.niter);
  EXPECT_EQ(std::memcmp(&kept.minimum, &plain.minimum, sizeof(double)), 0);
  EXPECT_EQ(kept.n_evals, plain.n_evals);
  // the fit moved: the comparison is not between two untouched starts
  EXPECT_FALSE(same_bits(kept.par, [&] {
    FitState fresh;
    build(fresh, c);
    return fresh.par;
  }()));
}

// Evaluations whose widths, truncation, first-order phase and leading
// ignored points change from one to the next, with three width pairs taking
// turns on one line (more than it keeps): a kept decay serves only the
// values it was made for.
TEST(ModelKeptDecays, EvaluationsUnderChangingWidthsAndTimingHaveThePlainBits) {
  Case c{"timing", four_lines, {{4, off::lwidth, 2}}};
  c.lines.push_back({4, 0.9, 50.0, 2.0, 5.0, 1.5});
  Pair both(c);
  FitState& kept = both.kept;
  FitState& plain = both.plain;
  struct Step {
    int trunc, ignore;
    double phi_1, width_scale;
  };
  const Step steps[] = {{128, 0, 0.0, 1.0}, {128, 0, 0.0, 1.0}, {96, 0, 0.0, 1.0}, {96, 2, 0.0, 1.0},
                        {96, 2, 20.0, 1.0}, {128, 0, 0.0, 1.3}, {128, 0, 0.0, 0.7}, {128, 0, 0.0, 1.0},
                        {128, 0, 0.0, 1.3}, {2, 0, 0.0, 1.0},   {128, 0, 0.0, 1.0},
                        {64, 0, 0.0, 0.5},  {128, 0, 0.0, 0.5}};
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(n++);
    for (FitState* st : {&kept, &plain}) {
      st->td_ap_trunc = step.trunc;
      st->ignore = step.ignore;
      st->phi_1 = step.phi_1;
      std::vector<double> v = st->par;
      for (int l = 1; l <= st->nLines + st->n_patterns; ++l) {
        v[par_index(l, off::gwidth)] *= step.width_scale;
        v[par_index(l, off::lwidth)] *= step.width_scale;
      }
      fnc(*st, v);
    }
    EXPECT_TRUE(same_bits(kept.yre, plain.yre));
    EXPECT_TRUE(same_bits(kept.yim, plain.yim));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GradientKeptSpectra, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) {
                           std::string s = info.param.name;
                           for (char& ch : s)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return s;
                         });

}  // namespace
