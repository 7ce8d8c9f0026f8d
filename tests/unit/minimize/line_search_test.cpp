// The conjugate-gradient core and its line search on objectives with known
// minima, independent of the spectral model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "minimize/frprmn.h"

namespace {

constexpr double tol_line = 1e-3;  // Brent's relative tolerance is 2e-4

// An objective of n variables with its analytic gradient, driven through
// the generic core as frprmn drives the spectral objective.
struct Problem {
  std::function<double(const std::vector<double>&)> f;
  std::function<void(const std::vector<double>&, std::vector<double>&)> grad;
  // run_cg raises these two counters around its callbacks; a direct call such as pr.f(before) in a
  // test leaves them alone, so checks on them stay valid afterwards.
  int evals = 0;
  int grads = 0;
};

// Reads the start point from p and lets the core move it in place. Both the plain value callback
// and the line probe add to evals, so evals == 1 means that no line search took place.
CgOutcome run_cg(Problem& pr, std::vector<double>& p, const CgSettings& cfg) {
  const int n = static_cast<int>(p.size());
  CgWork w{std::vector<double>(n), std::vector<double>(n), std::vector<double>(n)};
  std::vector<double> start(n), dir(n), probe(n);
  CgOutcome out;
  conjugate_gradient(
      n, p, w, cfg, out,
      [&](std::vector<double>& v) {
        ++pr.evals;
        return pr.f(v);
      },
      [&](double, std::vector<double>& v, std::vector<double>& g) {
        ++pr.grads;
        pr.grad(v, g);
      },
      [&](const std::vector<double>& s, const std::vector<double>& d) {
        // The line is kept as copies, so later probes stay on it even if the core changes its own
        // vectors. This callback has to run before the probe below, which reads start and dir.
        start = s;
        dir = d;
      },
      [&](double x) {
        ++pr.evals;
        // The probe point is rebuilt from start for each x, so x is an absolute position on the
        // line and rounding does not build up between probes. At x = 0 it is start itself.
        for (int j = 0; j < n; ++j) probe[j] = start[j] + x * dir[j];
        return pr.f(probe);
      });
  return out;
}

Problem bowl() {
  // Anisotropic, rotated quadratic with its minimum at (1, -2, 3).
  Problem pr;
  pr.f = [](const std::vector<double>& x) {
    const double a = x[0] - 1, b = x[1] + 2, c = x[2] - 3;
    // The cross term a * b tilts the axes but keeps the bowl convex: the second derivatives in a
    // and b are 8 and 2 with 1 between them, and 8 * 2 - 1 > 0. The minimum value is 5. From (-4,
    // 6, 0), a = -5, b = 8, c = -3 and the value is 100 + 64 + 2.25 - 40 + 5 = 131.25.
    return 4 * a * a + b * b + 0.25 * c * c + a * b + 5.0;
  };
  pr.grad = [](const std::vector<double>& x, std::vector<double>& g) {
    const double a = x[0] - 1, b = x[1] + 2, c = x[2] - 3;
    g[0] = 8 * a + b;
    g[1] = 2 * b + a;
    g[2] = 0.5 * c;
  };
  return pr;
}

// A curved valley along x1 = x0 * x0 with its minimum of 0 at (1, 1). At the usual start (-1.2,
// 1), a = 2.2 and b = -0.44, so the value is 4.84 + 19.36 = 24.2.
Problem rosenbrock() {
  Problem pr;
  pr.f = [](const std::vector<double>& x) {
    const double a = 1 - x[0], b = x[1] - x[0] * x[0];
    return a * a + 100 * b * b;
  };
  pr.grad = [](const std::vector<double>& x, std::vector<double>& g) {
    const double b = x[1] - x[0] * x[0];
    g[0] = -2 * (1 - x[0]) - 400 * x[0] * b;
    g[1] = 200 * b;
  };
  return pr;
}

// The flush pushes text still held by stdio into the capture before it is read. The body must not
// throw or capture by itself, since googletest allows one stdout capture at a time and a throw
// would leave this one open.
std::string captured(const std::function<void()>& body) {
  testing::internal::CaptureStdout();
  body();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// The search resumes one character after the last hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
int count_of(const std::string& text, const std::string& piece) {
  int n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(MinimizeLineSearch, FindsTheVertexOfParabolasNearFarAndBehind) {
  struct Case {
    double vertex;
    double curvature;
  };
  // The vertices lie on both sides of 0 and from 0.004 to 25000 away from it. The far one is also
  // very shallow: at x = 0 the slope is just -0.05, while the parabola behind at -0.02 rises with
  // a curvature of 1e4.
  const Case cases[] = {{0.3, 1.0}, {0.004, 50.0}, {2.5e4, 1e-6}, {-7.0, 3.0}, {-0.02, 1e4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vertex);
    int evals = 0;
    const LineMin lm = line_minimize(
        [&](double x) {
          ++evals;
          return c.curvature * (x - c.vertex) * (x - c.vertex) + 1.5;
        },
        100);
    EXPECT_FALSE(lm.exhausted);
    EXPECT_FALSE(lm.unbracketed);
    // Relative to the vertex, with a small absolute floor. For the vertex 2.5e4 this allows an
    // error of 25, for 0.004 about 4e-6.
    const double tol_x = tol_line * std::fabs(c.vertex) + 1e-8;
    EXPECT_NEAR(lm.xmin, c.vertex, tol_x);
    // An error dx in position raises a parabola by curvature * dx * dx, so the value is held to
    // what the allowed position error explains: 1e-6 * 25 * 25 = 6.25e-4 for the far vertex.
    EXPECT_NEAR(lm.fret, 1.5, c.curvature * tol_x * tol_x + 1e-12);
    EXPECT_LT(evals, 80);
  }
}

TEST(MinimizeLineSearch, QuadraticIsBracketedAndAcceptedInFewEvaluations) {
  int evals = 0;
  const LineMin lm = line_minimize(
      [&](double x) {
        ++evals;
        return (x - 1.0) * (x - 1.0);
      },
      100);
  EXPECT_NEAR(lm.xmin, 1.0, 2.0e-4 * 1.0 + 1e-10 + 1e-9);
  // three to start the bracketing, one parabolic pass, then Brent's start
  // point and a handful of iterations
  EXPECT_LE(evals, 15);
}

TEST(MinimizeLineSearch, NonSmoothMinimumIsFoundInsideTheBracket) {
  // On either side of 0.7 this curve is concave and its slope grows without limit towards the
  // cusp, so a parabola through three points models it badly and the search cannot lean on
  // interpolation alone.
  const LineMin lm = line_minimize([](double x) { return std::sqrt(std::fabs(x - 0.7)); }, 100);
  EXPECT_FALSE(lm.exhausted);
  EXPECT_NEAR(lm.xmin, 0.7, 1e-3);
}

TEST(MinimizeLineSearch, ExhaustedBrentReturnsItsBestPoint) {
  std::vector<std::pair<double, double>> seen;
  auto f = [&](double x) {
    // The sine term has slopes up to 0.1 * 40 = 4, steeper than the slope 1 of the absolute value,
    // so the line is full of local dips that two Brent iterations cannot settle.
    const double v = std::fabs(x - 0.7) + 0.1 * std::sin(40 * x);
    seen.push_back({x, v});
    return v;
  };
  const LineMin lm = line_minimize(f, 2);
  EXPECT_TRUE(lm.exhausted);
  // Exact equality holds because f is deterministic and fret must belong to xmin itself. This call
  // also appends one more entry to seen, which is why the loop below stops before the last
  // element; it starts at 3 to skip the first three bracketing points.
  EXPECT_EQ(lm.fret, f(lm.xmin));
  // no point evaluated after the bracketing's start is lower than what it returns
  for (std::size_t i = 3; i + 1 < seen.size(); ++i) EXPECT_LE(lm.fret, seen[i].second);
}

TEST(MinimizeLineSearch, FlatLineEndsWithoutMovingAndWithoutOverflow) {
  // equal values fb == fc never end the bracketing by themselves
  int evals = 0;
  const LineMin lm = line_minimize(
      [&](double) {
        ++evals;
        return 2.0;
      },
      100);
  EXPECT_TRUE(lm.unbracketed);
  // With xmin 0 the caller's point start + 0 * dir stays where it was, so a flat line moves
  // nothing.
  EXPECT_EQ(lm.xmin, 0.0);
  EXPECT_EQ(lm.fret, 2.0);
  // Three values open the bracketing and a pass may cost two more, so the pass limit also bounds
  // the evaluations.
  EXPECT_LE(evals, 3 + 2 * linmin::max_bracket_passes);
}

TEST(MinimizeLineSearch, EverDecreasingLineEndsAtItsLowestFinitePoint) {
  const LineMin lm = line_minimize([](double x) { return -x; }, 100);
  EXPECT_TRUE(lm.unbracketed);
  EXPECT_TRUE(std::isfinite(lm.xmin));
  // The bracketing has to keep widening its steps to get this far within its pass limit, and still
  // stop before x overflows.
  EXPECT_GT(lm.xmin, 1e10);
}

TEST(MinimizeConjugateGradient, ReachesTheMinimumOfAQuadraticBowl) {
  Problem pr = bowl();
  std::vector<double> p{-4.0, 6.0, 0.0};
  CgSettings cfg;
  cfg.ftol = 1e-12;
  cfg.verbose = 0;
  const CgOutcome out = run_cg(pr, p, cfg);
  EXPECT_TRUE(out.converged);
  EXPECT_NEAR(p[0], 1.0, 1e-3);
  EXPECT_NEAR(p[1], -2.0, 1e-3);
  EXPECT_NEAR(p[2], 3.0, 1e-3);
  // Tighter than the position check for p[0]: the value grows by at least 3.75 * a * a, so 1e-6
  // leaves an error of about 5e-4 there.
  EXPECT_NEAR(out.minimum, 5.0, 1e-6);
  EXPECT_LE(out.niter, 20);
}

TEST(MinimizeConjugateGradient, FollowsTheRosenbrockValleyToItsMinimum) {
  Problem pr = rosenbrock();
  std::vector<double> p{-1.2, 1.0};
  CgSettings cfg;
  cfg.ftol = 1e-14;
  cfg.itmax = 500;
  cfg.verbose = 0;
  const CgOutcome out = run_cg(pr, p, cfg);
  EXPECT_TRUE(out.converged);
  EXPECT_NEAR(p[0], 1.0, 1e-3);
  // Twice the tolerance of p[0], because along the valley x1 = x0 * x0 an error doubles: 1.001
  // squared is 1.002001.
  EXPECT_NEAR(p[1], 1.0, 2e-3);
  EXPECT_LT(out.minimum, 1e-6);
}

TEST(MinimizeConjugateGradient, ComponentWithZeroGradientKeepsItsExactValue) {
  // the objective is constant along x2, whose gradient component is exactly 0
  Problem pr;
  pr.f = [](const std::vector<double>& x) { return (x[0] - 1) * (x[0] - 1) + 3 * (x[1] - 2) * (x[1] - 2); };
  pr.grad = [](const std::vector<double>& x, std::vector<double>& g) {
    g[0] = 2 * (x[0] - 1);
    g[1] = 6 * (x[1] - 2);
    g[2] = 0.0;
  };
  // A value with many digits, so that any rounding in an update of this component would show in
  // the exact comparison below.
  const double kept = 0.1234567890123;
  std::vector<double> p{5.0, -5.0, kept};
  CgSettings cfg;
  cfg.ftol = 1e-12;
  cfg.verbose = 0;
  run_cg(pr, p, cfg);
  EXPECT_EQ(p[2], kept);
  EXPECT_NEAR(p[0], 1.0, 1e-3);
  EXPECT_NEAR(p[1], 2.0, 1e-3);
}

TEST(MinimizeConjugateGradient, ZeroDirectionLeavesPointBitIdenticalAndConverges) {
  // a zero search direction leaves par unchanged
  Problem pr;
  pr.f = [](const std::vector<double>& x) { return x[0] * x[0] + x[1]; };
  // Deliberately not the gradient of f, which would be (2 * x0, 1). Since f falls forever along
  // x1, any real step would change the point and add evaluations.
  pr.grad = [](const std::vector<double>&, std::vector<double>& g) { g.assign(g.size(), 0.0); };
  std::vector<double> p{0.3, -1.7};
  const std::vector<double> before = p;
  CgSettings cfg;
  cfg.verbose = 0;
  const CgOutcome out = run_cg(pr, p, cfg);
  EXPECT_TRUE(out.converged);
  EXPECT_EQ(out.niter, 1);
  EXPECT_EQ(p, before);
  EXPECT_EQ(pr.evals, 1);  // the start value only, no line search
  EXPECT_DOUBLE_EQ(out.minimum, pr.f(before));
}

TEST(MinimizeConjugateGradient, IterationLimitStopsWithItsMessageAboveVerboseOne) {
  for (int verbose : {1, 2, 3}) {
    SCOPED_TRACE(verbose);
    Problem pr = rosenbrock();
    std::vector<double> p{-1.2, 1.0};
    CgSettings cfg;
    cfg.itmax = 2;
    cfg.ftol = 1e-14;
    cfg.verbose = verbose;
    CgOutcome out;
    const std::string text = captured([&] { out = run_cg(pr, p, cfg); });
    EXPECT_FALSE(out.converged);
    EXPECT_EQ(out.niter, 2);
    const bool talk = verbose > 1;
    // Compares two truth values, so the message must be present at verbose 2 and 3 and absent at
    // 1.
    EXPECT_EQ(text.find("pause in void frprmn: \ntoo many iterations \n\n") != std::string::npos, talk);
    EXPECT_EQ(count_of(text, "\nfrprmn iteration step "), talk ? 2 : 0);
    if (talk) {
      EXPECT_NE(text.find("\nfrprmn iteration step 2 of maximum 2 allowed steps \n"), std::string::npos);
    }
  }
}

TEST(MinimizeConjugateGradient, NoIterationAllowedStillEvaluatesAndKeepsThePoint) {
  Problem pr = bowl();
  std::vector<double> p{-4.0, 6.0, 0.0};
  const std::vector<double> before = p;
  CgSettings cfg;
  cfg.itmax = 0;
  CgOutcome out;
  const std::string text = captured([&] { out = run_cg(pr, p, cfg); });
  EXPECT_EQ(p, before);
  EXPECT_EQ(pr.evals, 1);
  EXPECT_EQ(pr.grads, 1);
  // The whole output is compared, so no iteration header may appear. The verbosity keeps its
  // default here, and the message shows that this default lets it through.
  EXPECT_EQ(text, "pause in void frprmn: \ntoo many iterations \n\n");
}

TEST(MinimizeConjugateGradient, ExhaustedBrentIsReportedAboveVerboseOneAndTheFitGoesOn) {
  for (int verbose : {1, 2}) {
    SCOPED_TRACE(verbose);
    Problem pr = bowl();
    std::vector<double> p{-4.0, 6.0, 0.0};
    const double f0 = pr.f(p);
    CgSettings cfg;
    cfg.brent_itmax = 1;
    cfg.itmax = 3;
    cfg.verbose = verbose;
    CgOutcome out;
    const std::string text = captured([&] { out = run_cg(pr, p, cfg); });
    EXPECT_EQ(text.find("Too many iterations in double brent\n") != std::string::npos, verbose > 1);
    // A line search cut off after one Brent iteration still hands back a usable point, so the
    // value must fall below the 131.25 of the start.
    EXPECT_LT(pr.f(p), f0);
  }
}

TEST(MinimizeConjugateGradient, ConvergenceOnTheFirstIterationCountsOne) {
  // along its own gradient a round bowl has its minimum on the first line
  Problem pr;
  pr.f = [](const std::vector<double>& x) { return (x[0] - 2) * (x[0] - 2) + (x[1] + 1) * (x[1] + 1); };
  pr.grad = [](const std::vector<double>& x, std::vector<double>& g) {
    g[0] = 2 * (x[0] - 2);
    g[1] = 2 * (x[1] + 1);
  };
  // The start is 1e-9 off the minimum in one coordinate, so the gradient is (0, 2e-9) and about
  // 1e-18 is left to gain. The first line search meets the convergence test, and that iteration
  // must be counted as 1, not 0.
  std::vector<double> p{2.0, -1.0 + 1e-9};
  CgSettings cfg;
  cfg.verbose = 0;
  const CgOutcome out = run_cg(pr, p, cfg);
  EXPECT_TRUE(out.converged);
  EXPECT_EQ(out.niter, 1);
}
