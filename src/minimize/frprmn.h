// Polak-Ribiere conjugate-gradient minimiser with a function-value-only line
// search: bracketing of the minimum by golden-ratio extrapolation with
// parabolic steps, then Brent's search.
#pragma once

#include <cmath>
#include <cstdio>
#include <vector>

#include "core/console.h"

struct FitState;

// Constants of the line minimisation.
namespace linmin {
constexpr double first_a = 0.0;        // initial abscissae of the bracketing,
constexpr double first_b = 0.01;       // in units of the search direction
constexpr double gold = 1.618034;      // extrapolation factor of the bracketing
constexpr double glimit = 100.0;       // farthest parabolic extrapolation, units of c - b
constexpr double tiny = 1.0e-20;       // smallest parabola denominator
constexpr double cgold = 0.381966;     // golden-section step of the Brent search
constexpr double brent_tol = 2.0e-4;   // Brent tolerance relative to abs(x)
constexpr double zeps = 1.0e-10;       // added to the Brent tolerance
constexpr double stop_guard = 1.0e-10; // added to abs(fret) + abs(fp) in the stop test
// Passes of the bracketing without a bracket after which the line is taken
// as flat: the abscissae then exceed gold^max_bracket_passes, far beyond
// any meaningful step.
constexpr int max_bracket_passes = 400;
}  // namespace linmin

// Result of one line minimisation. exhausted: the Brent search ran out of
// iterations (xmin is then its best point); unbracketed: the bracketing found
// no point lower than its neighbours (a line flat to the last bit or one
// whose values are not finite); xmin is then the lowest point evaluated,
// 0 when none was lower than the start.
struct LineMin {
  double xmin = 0, fret = 0;
  bool exhausted = false;
  bool unbracketed = false;
};

namespace linmin_detail {
// Positive magnitude of a when b > 0, negative otherwise.
inline double sign_pos(double a, double b) { return b > 0.0 ? std::fabs(a) : -std::fabs(a); }
}  // namespace linmin_detail

// Bracketing then Brent along one direction; f maps an abscissa to the
// objective. The caller prints the "too many iterations" text when
// `exhausted` is set.
template <class F>
LineMin line_minimize(F&& f, int brent_itmax) {
  using linmin_detail::sign_pos;
  LineMin res;

  // Bracketing.
  double a = linmin::first_a, b = linmin::first_b;
  double fa = f(a), fb = f(b);
  // Lowest point seen, for a line that never brackets; x = 0 wins ties.
  double best_x = a, best_f = fa;
  auto note = [&](double x, double fx) {
    if (fx < best_f) {
      best_x = x;
      best_f = fx;
    }
  };
  note(b, fb);
  if (fb > fa) {
    std::swap(a, b);
    std::swap(fa, fb);
  }
  double c = b + linmin::gold * (b - a);
  double fc = f(c);
  note(c, fc);
  double fu = 0;
  int passes = 0;
  bool bracketed = true;
  while (fb >= fc) {
    if (++passes > linmin::max_bracket_passes || !std::isfinite(c)) {
      bracketed = false;
      break;
    }
    const double r = (b - a) * (fb - fc);
    const double q = (b - c) * (fb - fa);
    const double den = 2.0 * sign_pos(std::fmax(std::fabs(q - r), linmin::tiny), q - r);
    double u = b - ((b - c) * q - (b - a) * r) / den;
    const double ulim = b + linmin::glimit * (c - b);
    if ((b - u) * (u - c) > 0.0) {
      fu = f(u);
      note(u, fu);
      if (fu < fc) {
        a = b;
        b = u;
        fa = fb;
        fb = fu;
        break;
      }
      if (fu > fb) {
        c = u;
        fc = fu;
        break;
      }
      u = c + linmin::gold * (c - b);
      fu = f(u);
      note(u, fu);
    } else if ((c - u) * (u - ulim) > 0.0) {
      fu = f(u);
      note(u, fu);
      if (fu < fc) {
        b = c;
        c = u;
        u = c + linmin::gold * (c - b);
        fb = fc;
        fc = fu;
        fu = f(u);
        note(u, fu);
      }
    } else if ((u - ulim) * (ulim - c) >= 0.0) {
      u = ulim;
      fu = f(u);
      note(u, fu);
    } else {
      u = c + linmin::gold * (c - b);
      fu = f(u);
      note(u, fu);
    }
    a = b;
    b = c;
    c = u;
    fa = fb;
    fb = fc;
    fc = fu;
  }
  if (!bracketed || !std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c)) {
    res.unbracketed = true;
    res.xmin = std::isfinite(best_x) ? best_x : 0.0;
    res.fret = best_f;
    return res;
  }

  // Brent's search inside (a, c) from b.
  double lo = a < c ? a : c;
  double hi = a > c ? a : c;
  double x = b, w = b, v = b;
  double fx = f(x);
  double fw = fx, fv = fx;
  double e = 0.0, d = 0.0;
  for (int iter = 1; iter <= brent_itmax; ++iter) {
    const double xm = 0.5 * (lo + hi);
    const double tol1 = linmin::brent_tol * std::fabs(x) + linmin::zeps;
    const double tol2 = 2.0 * tol1;
    if (std::fabs(x - xm) <= tol2 - 0.5 * (hi - lo)) {
      res.xmin = x;
      res.fret = fx;
      return res;
    }
    bool golden = true;
    if (std::fabs(e) > tol1) {
      const double r = (x - w) * (fx - fv);
      double q = (x - v) * (fx - fw);
      double p = (x - v) * q - (x - w) * r;
      q = 2.0 * (q - r);
      if (q > 0.0) p = -p;
      q = std::fabs(q);
      const double etemp = e;
      e = d;
      if (!(std::fabs(p) >= std::fabs(0.5 * q * etemp) || p <= q * (lo - x) || p >= q * (hi - x))) {
        golden = false;
        d = p / q;
        const double u = x + d;
        if (u - lo < tol2 || hi - u < tol2) d = xm - x > 0.0 ? tol1 : -tol1;
      }
    }
    if (golden) {
      e = x >= xm ? lo - x : hi - x;
      d = linmin::cgold * e;
    }
    const double u = std::fabs(d) >= tol1 ? x + d : x + (d > 0.0 ? tol1 : -tol1);
    const double fu2 = f(u);
    if (fu2 <= fx) {
      if (u >= x)
        lo = x;
      else
        hi = x;
      v = w;
      w = x;
      x = u;
      fv = fw;
      fw = fx;
      fx = fu2;
    } else {
      if (u < x)
        lo = u;
      else
        hi = u;
      if (fu2 <= fw || w == x) {
        v = w;
        w = u;
        fv = fw;
        fw = fu2;
      } else if (fu2 <= fv || v == x || v == w) {
        v = u;
        fv = fu2;
      }
    }
  }
  res.exhausted = true;
  res.xmin = x;
  res.fret = fx;
  return res;
}

// Settings and outcome of one conjugate-gradient run.
struct CgSettings {
  int itmax = 100;
  int brent_itmax = 100;
  double ftol = 1.0e-7;
  int verbose = 2;
};
// Why a conjugate-gradient run ended.
enum class CgStop { ftol, zero_direction, zero_gradient, limit };
struct CgOutcome {
  int niter = 0;          // number of the last iteration run
  double minimum = 0;     // objective at the minimum of the last line minimisation
  bool converged = false; // stop test met, zero direction, or zero previous gradient
  CgStop stop = CgStop::limit;
};

// Work vectors of the minimiser, n elements each, reused across iterations.
struct CgWork {
  std::vector<double> g, h, xi;
};

// Polak-Ribiere loop on an arbitrary objective. value(p) returns the
// objective at p; gradient(fp, p, grad) writes its gradient at p given
// fp = value(p); set_line(p, xi) fixes the start point and direction of the
// next line minimisation and line_value(x) returns the objective at p + x xi.
// The work vectors must hold n zeroed elements. Prints the minimiser's
// console lines at the verbose levels of the settings.
template <class Value, class Gradient, class SetLine, class LineValue>
void conjugate_gradient(int n, std::vector<double>& p, CgWork& w, const CgSettings& cfg, CgOutcome& out,
                        Value&& value, Gradient&& gradient, SetLine&& set_line, LineValue&& line_value) {
  std::vector<double>& g = w.g;
  std::vector<double>& h = w.h;
  std::vector<double>& xi = w.xi;
  out.converged = false;
  out.stop = CgStop::limit;
  double fp = value(p);
  gradient(fp, p, xi);
  for (int j = 0; j < n; ++j) {
    g[j] = -xi[j];
    h[j] = g[j];
    xi[j] = h[j];
  }
  for (int its = 1; its <= cfg.itmax; ++its) {
    if (cfg.verbose > 1)
      console_printf("\nfrprmn iteration step %d of maximum %d allowed steps \n", its, cfg.itmax);
    out.niter = its;
    // A direction without any non-zero component leaves the line function
    // constant: nothing can move, so the run has converged where it stands.
    bool moving = false;
    for (int j = 0; j < n; ++j)
      if (xi[j] != 0.0) {
        moving = true;
        break;
      }
    if (!moving) {
      out.minimum = fp;
      out.converged = true;
      out.stop = CgStop::zero_direction;
      return;
    }
    set_line(p, xi);
    LineMin lm = line_minimize(line_value, cfg.brent_itmax);
    if (lm.exhausted && cfg.verbose > 1) console_printf("Too many iterations in double brent\n");
    if (!std::isfinite(lm.xmin)) {
      lm.xmin = 0.0;
      lm.fret = fp;
    }
    const double fret = lm.fret;
    out.minimum = fret;
    for (int j = 0; j < n; ++j) {
      xi[j] = lm.xmin * xi[j];
      p[j] = p[j] + xi[j];
    }
    if (2.0 * std::fabs(fret - fp) <= cfg.ftol * (std::fabs(fret) + std::fabs(fp) + linmin::stop_guard)) {
      out.converged = true;
      out.stop = CgStop::ftol;
      return;
    }
    fp = value(p);
    gradient(fp, p, xi);
    double gg = 0.0, dgg = 0.0;
    for (int j = 0; j < n; ++j) {
      gg += g[j] * g[j];
      dgg += (xi[j] + g[j]) * xi[j];
    }
    if (gg == 0.0) {
      out.converged = true;
      out.stop = CgStop::zero_gradient;
      return;
    }
    const double gam = dgg / gg;
    for (int j = 0; j < n; ++j) {
      g[j] = -xi[j];
      h[j] = g[j] + gam * h[j];
      xi[j] = h[j];
    }
  }
  if (cfg.verbose > 1) {
    console_printf("pause in void frprmn: \n");
    console_printf("too many iterations \n\n");
  }
}

// Minimises fnc over the first n elements of p (the full parameter vector
// par) from its current value; writes niter, minimum, pcom, xicom, ncom.
// Returns how the run ended.
CgOutcome frprmn(FitState& st, int n, std::vector<double>& p);
