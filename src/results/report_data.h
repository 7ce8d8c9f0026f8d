// What the run summaries show, gathered once at the end of a fit: every
// line and pattern with its parameters in file units (as in .mat and .err),
// the figures of merit, SNR and linewidth with their definitions, and the
// spectra of the plot (data, fit, residual and each line alone, phased for
// display). The JSON summary, the HTML report and the SVG plot all read it.
#pragma once

#include <string>
#include <vector>

#include "core/fit_state.h"

// One of the five parameters of a line or pattern.
struct ReportParameter {
  const char* key = "";     // "area", "frequency", "gauss_width", "phase", "lorentz_width"
  const char* unit = "";    // "a.u.", "Hz", "deg", "points", "factor"
  double value = 0;         // as in .mat
  double bound_2sigma = 0;  // as in .err
  int link = 0;             // prior knowledge: 0 free, own number fixed, else tied
  const char* status = "";  // "free", "fixed", "tied", or "on_lower_bound" / "on_upper_bound" (free, ended on its range limit)
  bool used = true;         // false when the line type ignores the parameter
  double min_value = 0, max_value = 0;  // range of the prior knowledge, file units
  std::string bound_note;   // why the bound is not determined (then NaN), else ""
};

// Free in the prior knowledge: "free" or ended on a bound.
inline bool is_free(const ReportParameter& p) { return p.link == 0; }

struct ReportLine {
  int number = 0;
  std::string name;
  int type = 0;             // 1 Gaussian, 2 Lorentzian, 3 Voigt, 4 pattern
  std::string pattern_file; // patterns only
  ReportParameter par[5];
  double peak_height = 0;   // largest magnitude of the line's own spectrum
};

struct ReportStep {
  StepReport report;        // from the fit state
  int spectrum_mode = 0;    // cmplx of the step
  int truncation = 0;
  std::vector<std::pair<int, int>> intervals;  // first and last point, both included
  std::string groups;       // fitted parameter groups in words
};

struct ReportData {
  // Acquisition and axis.
  int points = 0;
  double hz_per_point = 1.0;
  bool ppm_known = false;   // spectrometer frequency and ppm reference both given
  double ppm_at_zero_hz = 0, ppm_per_hz = 0;  // ppm(f) = ppm_at_zero_hz + ppm_per_hz * f

  std::vector<ReportLine> lines;
  std::vector<ReportStep> steps;

  // Figures of merit.
  double quality = 0, chi_before = 0, chi_weighted = 0, chi_unweighted = 0;
  bool bounds_computed = false;
  int largest_line = 0;     // 0 when there is none
  double snr = 0;
  double fwhm_hz = 0;       // NaN when the largest line has no single width (a pattern)

  // Spectra for the plot, ap points each (real parts after the display
  // phase correction).
  double display_phi0 = 0, display_phi1 = 0;
  std::vector<double> data, fit, residual;
  std::vector<double> baseline;                   // empty when the model has none
  std::vector<std::vector<double>> line_spectra;  // one per line and pattern
  std::vector<std::pair<int, int>> fitted_intervals;  // union over the steps, merged
  int noise_first = 0, noise_last = -1;               // within the spectrum
};

// Definitions written beside the values.
extern const char* const snr_definition;
extern const char* const linewidth_definition;
extern const char* const relative_bound_definition;

// Gathers the report of the finished fit in st (called after every result
// file was written; par and errpar then hold pattern areas without their
// normalisation when the control file could carry patterns). `quality` is
// the fit quality number. Computes every line's spectrum once (no model
// evaluation is counted); st's model arrays are not touched.
ReportData gather_report(FitState& st, double quality);

// Full width at half maximum of a line with Gaussian FWHM fg and Lorentzian
// FWHM fl (both Hz): exact for either alone, the usual Voigt approximation
// (within 0.02 %) for both.
double voigt_fwhm(double fg, double fl);

// Display name of a line type code.
const char* line_type_name(int type);
// Name of a strategy-step algorithm code.
const char* algorithm_name(int algorithm);
// Relative 1-sigma bound in percent: 100 * (bound_2sigma / 2) / |value|;
// NaN when the value is 0.
double relative_bound_percent(const ReportParameter& p);
// ppm of the frequency f (Hz) when ppm_known.
inline double ppm_of(const ReportData& r, double f) { return r.ppm_at_zero_hz + r.ppm_per_hz * f; }
