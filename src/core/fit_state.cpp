/*
 * Sizes, zeroes and releases the arrays of a FitState. The parameter arrays and pattern store
 * follow nLines, n_patterns and lsf_coefs, the spectrum arrays follow ap, so those counts must be
 * set before the matching allocator runs; changing one later resizes nothing. Calling an allocator
 * again discards what its arrays held. A failed allocation leaves by the ExitRequest exception,
 * with the arrays already made still owned by the state.
 */
#include "core/console.h"
#include "core/fit_state.h"

#include <cstdio>
#include <new>

#include "core/alloc.h"

namespace {

// Five reals per line or pattern, then two per lsf coefficient: 3 lines, 1 pattern and 2
// coefficients give 5 * 4 + 2 * 2 = 24. A negative total counts as 0, so it cannot turn into a
// huge unsigned size.
std::size_t vector_length(const FitState& st) {
  long long n = 5LL * (st.nLines + st.n_patterns) + 2LL * st.lsf_coefs;
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace

void allocate_parameter_arrays(FitState& st) {
  const std::size_t n = vector_length(st);
  const long long nrec = 5LL * (st.nLines + st.n_patterns);
  // Prior knowledge covers line and pattern parameters only, so fixpar is shorter than par by the
  // 2 * lsf_coefs elements at its end.
  const std::size_t nfix = nrec > 0 ? static_cast<std::size_t>(nrec) : 0;
  // Patterns count from 1, so slot 0 is spare and 3 patterns need 4 slots.
  const std::size_t nslots = st.n_patterns >= 0 ? static_cast<std::size_t>(st.n_patterns) + 1 : 1;
  alloc_zeroed(st.errpar, n, " Memory requested to store errpar[] is not available\n");
  alloc_zeroed(st.par, n, " Memory requested to store par[] is not available\n");
  alloc_zeroed(st.par_bu, n, " Memory requested to store par_bu[] is not available\n");
  alloc_zeroed(st.par_copy, n, " Memory requested to store par_copy[] is not available\n");
  alloc_zeroed(st.pcom, n, " Memory requested to store pcom[] is not available\n");
  alloc_zeroed(st.xicom, n, " Memory requested to store xicom[] is not available\n");
  alloc_zeroed(st.fixpar, nfix, " Memory requested to store fixpar[]-struct is not available\n");
  alloc_zeroed(st.pat_name, nslots, " Memory requested to store par_name[]-struct is not available\n");
  // Not done by alloc_zeroed, which would leave every slot an empty vector. The zeroed slot that
  // is copied is built inside the try too, as its own allocation can fail.
  try {
    st.pat.assign(nslots, std::vector<double>(pattern_slot_reals, 0.0));
  } catch (const std::bad_alloc&) {
    console_printf(" Memory requested to store pat[]-struct is not available\n");
    end_run(1);
  }
  alloc_zeroed(st.pattern_norm, nslots, " Memory requested to store pattern_norm[]-struct is not available\n");
  st.idl = SageIdlHeader{};
}

void allocate_memory(FitState& st) {
  // A count of 0 or less gives empty arrays rather than an error.
  const std::size_t n = st.ap > 0 ? static_cast<std::size_t>(st.ap) : 0;
  alloc_zeroed(st.xre, n, " Memory requested to store xre[] is not available");
  alloc_zeroed(st.xim, n, " Memory requested to store xim[] is not available");
  alloc_zeroed(st.shifted_xre, n, " Memory requested to store shifted_xre[] is not available");
  alloc_zeroed(st.shifted_xim, n, " Memory requested to store shifted_xim[] is not available");
  alloc_zeroed(st.yre, n, " Memory requested to store yre[] is not available");
  alloc_zeroed(st.yim, n, " Memory requested to store yim[] is not available");
  alloc_zeroed(st.wre, n, " Memory requested to store wre[] is not available");
  alloc_zeroed(st.re_ref, n, " Memory requested to store re_ref[] is not available");
  alloc_zeroed(st.im_ref, n, " Memory requested to store im_ref[] is not available");
  alloc_zeroed(st.wim, n, " Memory requested to store wim[] is not available");
  alloc_zeroed(st.r_lsf, n, " Memory requested to store r_lsf[] is not available");
  alloc_zeroed(st.i_lsf, n, " Memory requested to store i_lsf[] is not available");
  alloc_zeroed(st.xre_copy, n, " Memory requested to store xre_copy[] is not available");
  alloc_zeroed(st.xim_copy, n, " Memory requested to store xim_copy[] is not available");
}

// Swapping with an empty temporary gives the storage back at once, where clear() would keep the
// capacity. The counts in st stay as they were, so they no longer describe the arrays until these
// are allocated again.
void free_memory(FitState& st) {
  for (auto* v : {&st.errpar, &st.par, &st.par_bu, &st.par_copy, &st.pcom, &st.xicom,
                  &st.xre, &st.xim, &st.shifted_xre, &st.shifted_xim, &st.yre, &st.yim,
                  &st.wre, &st.re_ref, &st.im_ref, &st.wim, &st.r_lsf, &st.i_lsf,
                  &st.xre_copy, &st.xim_copy, &st.pattern_norm}) {
    std::vector<double>().swap(*v);
  }
  std::vector<FixPar>().swap(st.fixpar);
  std::vector<std::vector<double>>().swap(st.pat);
  std::vector<std::string>().swap(st.pat_name);
}
