/* Entry points of two libraries the fully static build does without.
 *
 * METIS: SuiteSparse's CHOLMOD archive refers to it for its
 * nested-dissection ordering, and Debian ships no archive of METIS. The
 * fit never orders a sparse matrix (its Levenberg-Marquardt steps solve
 * dense systems), so these answer every call with METIS_ERROR, which
 * CHOLMOD reports as a failed ordering.
 *
 * libunwind: glog's archive walks the stack with it for the trace of a
 * failed check. libunwind's archive also defines the compiler's unwinder
 * interface (_Unwind_*), which C++ exceptions need from the compiler's own
 * run time, and both cannot be linked. Here the stack walk fails at once,
 * so glog prints a failed check without its trace. */

#define METIS_ERROR (-4)
#define UNW_EUNSPEC 1

int METIS_NodeND(void* nvtxs, void* xadj, void* adjncy, void* vwgt, void* options, void* perm, void* iperm) {
  (void)nvtxs, (void)xadj, (void)adjncy, (void)vwgt, (void)options, (void)perm, (void)iperm;
  return METIS_ERROR;
}

int METIS_ComputeVertexSeparator(void* nvtxs, void* xadj, void* adjncy, void* vwgt, void* options,
                                 void* sepsize, void* part) {
  (void)nvtxs, (void)xadj, (void)adjncy, (void)vwgt, (void)options, (void)sepsize, (void)part;
  return METIS_ERROR;
}

int _Ux86_64_getcontext(void* context) {
  (void)context;
  return -UNW_EUNSPEC;
}

int _ULx86_64_init_local(void* cursor, void* context) {
  (void)cursor, (void)context;
  return -UNW_EUNSPEC;
}

int _ULx86_64_get_reg(void* cursor, int reg, void* value) {
  (void)cursor, (void)reg, (void)value;
  return -UNW_EUNSPEC;
}

int _ULx86_64_step(void* cursor) {
  (void)cursor;
  return -UNW_EUNSPEC;
}
