/*
 * Writes the baseline spectrum and prints the global terms of a fit, reading the FitState without
 * changing it.
 */
#include "results/global_results.h"

#include <cstdio>

#include "core/console.h"
#include "core/fit_state.h"
#include "results/result_files.h"

void write_baseline_file(const FitState& st) {
  const std::size_t n = st.ap > 0 ? static_cast<std::size_t>(st.ap) : 0;
  // The writer gets bare pointers and the count ap, so both parts must hold at least ap points.
  if (n == 0 || st.base_re.size() < n || st.base_im.size() < n) return;
  write_binary_spectrum(st.path + st.fnm + ".baseline", st.ap, st.base_re.data(), st.base_im.data());
}

void print_global_results(const FitState& st) {
  if (st.verbose <= 0) return;
  if (st.phi_1_fitted == 1)
    console_printf("\nfirst-order phase phi__1 fitted             : %f degrees, bound %f degrees\n", st.phi_1,
                st.phi_1_err);
  if (st.phi0_pivot_line > 0)
    console_printf("zero-order phase at the ppm reference       : %f degrees, bound %f degrees (line %d at %f Hz)\n",
                st.phi0_pivot, st.phi0_pivot_err, st.phi0_pivot_line, st.ppm_ref_hz);
  // The last point is printed inclusively: first 10 with 5 points reads "points 10 to 14".
  if (st.base_basis.n_funcs > 0 && !st.base_coef.empty())
    console_printf("baseline fitted                             : %zu coefficients over points %d to %d\n",
                st.base_coef.size(), st.base_basis.first, st.base_basis.first + st.base_basis.points - 1);
}
