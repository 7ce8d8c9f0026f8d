// Conjugate gradients on the objective of the fit state.
#include "minimize/frprmn.h"

#include "core/alloc.h"
#include "core/fit_state.h"
#include "minimize/gradient.h"
#include "model/objective.h"

// The state is adapted to the generic loop through callbacks, so the search itself knows nothing
// of FitState. A negative n becomes 0, and n is cut to the size of p so that no callback indexes
// past its end.
CgOutcome frprmn(FitState& st, int n, std::vector<double>& p) {
  if (n < 0) n = 0;
  if (static_cast<int>(p.size()) < n) n = static_cast<int>(p.size());
  const std::size_t len = static_cast<std::size_t>(st.npar) + 2 * static_cast<std::size_t>(st.lsf_coefs > 0 ? st.lsf_coefs : 0);
  const std::size_t wlen = len > static_cast<std::size_t>(n) ? len : static_cast<std::size_t>(n);
  CgWork w;
  alloc_zeroed(w.g, wlen, " Memory requested to store g[] in frprnm() is not available\n");
  alloc_zeroed(w.h, wlen, " Memory requested to store h[] in frprmn() is not available\n");
  alloc_zeroed(w.xi, wlen, " Memory requested to store xi[] in frprmn() is not available\n");
  // These two vectors only grow, since the line callback below writes their first n elements by
  // index.
  if (st.pcom.size() < static_cast<std::size_t>(n)) st.pcom.resize(n, 0.0);
  if (st.xicom.size() < static_cast<std::size_t>(n)) st.xicom.resize(n, 0.0);

  CgSettings cfg;
  cfg.itmax = st.itmax;
  cfg.brent_itmax = st.brent_itmax;
  cfg.ftol = st.ftol;
  cfg.verbose = st.verbose;
  CgOutcome out;
  // Seeding the outcome with the state's values means an itmax of 0, which runs no iteration,
  // writes both back unchanged.
  out.niter = st.niter;
  out.minimum = st.minimum;

  conjugate_gradient(
      n, p, w, cfg, out, [&](std::vector<double>& v) { return fnc(st, v); },
      [&](double fp, std::vector<double>& v, std::vector<double>& grad) { dfnc(st, fp, v, grad); },
      [&](const std::vector<double>& start, const std::vector<double>& dir) {
        // The start point and direction are kept in the state because func receives only the
        // abscissa.
        st.ncom = n;
        for (int j = 0; j < n; ++j) {
          st.pcom[j] = start[j];
          st.xicom[j] = dir[j];
        }
      },
      [&](double x) { return func(st, x); });
  st.niter = out.niter;
  st.minimum = out.minimum;
  return out;
}
