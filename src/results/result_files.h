// The result files of a fit: binary spectra next to the data file, the
// individual lines, the parameter and error matrices, the .fitres report,
// and the tab-separated .exl table. (The SAGE/IDL result headers and display
// copies live with the header code in io/sage_header.)
#pragma once

#include <string>
#include <vector>

#include "core/fit_state.h"

// Names of the binary results (without path) for the current fnm and
// sageidl: data file names and, for sageidl 1, their header names.
struct ResultNames {
  std::string org, cor, fit, res, fit0, nln0;                    // data files
  std::string org_h, cor_h, fit_h, res_h, fit0_h, nln0_h;        // SAGE/IDL headers
  std::string mat, err, fitres, exl;                             // ASCII tables
};

// Cuts a trailing ".bin" off st.fnm when sageidl is not 1 (and fnm is longer
// than 4 characters), then composes every result name.
ResultNames compose_result_names(FitState& st);

// Every writer below writes its file whole or not at all (through
// AtomicFile: a temporary beside it, renamed when complete) and returns
// true when the file was written whole; a failure is reported and counted
// in result_write_failures().

// Writes the numbers of buf as little-endian single precision to `fullname`.
bool write_float_file(const std::string& fullname, const std::vector<float>& buf);

// Writes n complex points re, im interleaved as single precision to
// `fullname` (2 * n numbers).
bool write_binary_spectrum(const std::string& fullname, int n, const double* re, const double* im);

// path + "lsf.bin": the line-shape function r_lsf, i_lsf (ap points).
bool write_lsf_file(const FitState& st);

// Computes every line and pattern alone (ignore 0 for the duration, last
// step's truncation) and writes them one after the other to path + name.
// Sets lsf_area[i] for every line with fit_lsf[i] 1.
bool Write_nLines(FitState& st, const std::string& name);

// One text row per line or pattern of `vector` (file units): area,
// frequency, |Gaussian width|, phase, Lorentzian width with "%1.8E".
bool Write_Parameter_Matrix(const FitState& st, const std::string& name, const std::vector<double>& vector);

// .org, .cor, .fit, .res: xre/xim, shifted_xre/xim, yre/yim and the residual.
bool write_result_spectra(const FitState& st, const ResultNames& names);

// .fit0: the model yre, yim.
bool write_fit0(const FitState& st, const ResultNames& names);

// path + fnm + ".fitres" from the output copies (file units); `quality` is
// the fit quality number. The file ends with the warnings of the run
// (st.warnings), one "warning : " line each, as they were printed.
bool WriteFitResult(const FitState& st, const std::vector<double>& o_par, const std::vector<FixPar>& o_fixpar,
                    const std::vector<double>& o_errpar, double quality);

// path + fnm + ".exl", tab separated, from the output copies (file units).
bool WriteEXCELFitResults(const FitState& st, const std::vector<double>& o_par, const std::vector<FixPar>& o_fixpar,
                          const std::vector<double>& o_errpar, double quality);

// Dead-time corrected area A * exp(L * tau) * exp(w^2 * tau^2) of line or
// pattern k (from 1) with tau = phi_1 / (ap * Hz_pp * 360), A, L and w (the
// Gaussian-width slot) from st.par in internal units.
double dead_time_corrected_area(const FitState& st, int k);
