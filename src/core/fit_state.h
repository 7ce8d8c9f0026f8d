// The one record of a run: every count, switch, table, array and file name
// of the fit of one spectrum, with the layout of the parameter vector and
// the procedures that allocate and release its arrays.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/global_terms.h"
#include "core/sage_header_record.h"
#include "core/model_workspace.h"
#include "core/quant_record.h"

// Capacities of the tables. Tables indexed by line, step or interval keep
// their element 0, which is never used.
constexpr int max_lines = 49;           // lines plus patterns
constexpr int line_slots = 50;          // max_lines + 1
constexpr int strat_slots = 20;         // strategy steps 1..18 and the entry after the last
constexpr int max_strat_steps = 18;
constexpr int max_intervals = 10;
constexpr int interval_slots = 11;      // intervals 1..10
constexpr int n_user_switches = 10;
constexpr int pattern_points = 4096;    // points of one stored pattern
constexpr int pattern_slot_reals = 2 * pattern_points;  // real parts then imaginary parts
constexpr int pat_name_size = 200;      // room for 199 characters

// Offsets of the five parameters of a line or pattern in the parameter vector.
namespace off {
enum { area = 0, freq = 1, gwidth = 2, phase = 3, lwidth = 4 };
}

// Index of parameter j of line or pattern `line` (counting from 1).
inline int par_index(int line, int j) { return 5 * (line - 1) + j; }

// Line type codes.
namespace ltype {
enum { gauss = 1, lorentz = 2, voigt = 3, pattern = 4 };
}

// Prior knowledge of one line or pattern parameter.
struct FixPar {
  int type = 0;   // 1 Gaussian, 2 Lorentzian, 3 Voigt, 4 pattern
  int link = 0;   // 0 free, own line number fixed, other line number tied
  double value = 0, min_value = 0, max_value = 0;
};

// A free parameter that ended on a bound of its range: its index in par and
// the side, -1 lower, +1 upper.
struct BoundHit {
  int index;
  int side;
};

// What one strategy step did: filled by the step, read by the result files
// and the summaries.
struct StepReport {
  int step = 0;                  // strategy step number, from 1
  int algorithm = 0;             // min_method of the step
  int iterations = 0;            // iterations the minimiser ran
  std::int64_t evaluations = 0;  // model evaluations during the step
  std::string stop_reason;       // why it stopped, in words
  bool limit_reached = false;    // stopped by its iteration limit
  std::vector<std::string> on_bound;  // parameters that ended on a bound, in words
  std::vector<BoundHit> bound_hits;   // the same parameters, by index and side
  // Bounded Levenberg-Marquardt steps: whether the end point satisfies the
  // optimality conditions of the bounded problem (1), does not (0), or was
  // not tested (-1: the other minimisers). bound_hits holds the parameters
  // that ended on a bound, a width that ends at 0 on its lower bound.
  int optimal = -1;
};

struct FitState {
  // Counts and spectrum description.
  int ap = 0;
  int noise_strt = 0, noise_stop = 0, ap_noise = 0;
  int nLines = 0, n_patterns = 0, lsf_coefs = 0, npar = 0;
  double phi_1 = 0;
  double Hz_pp = 1.0;
  double T_acq = 0.5;
  double frscl = 1.0;
  int ignore = 0;
  double sigma = 0, sigma_im = 0;

  // Run switches.
  int fitmode = 0;
  int ref_line = 0;
  int verbose = 2;
  int show_line = 1;
  int error_calc = 0;
  int sageidl = 1;
  std::string sage_idl = "sage_idl";  // at most 31 characters are kept
  int par_ranges = 0;
  int pattern_enable = 0;
  int file_corrupt = 0;
  double ftol = 1.0e-7;
  int itmax = 100;
  int brent_itmax = 100;
  double deriv_p = 1.0e7;

  // Fit strategy table, steps counted from 1.
  int n_fit_strat_steps = 0;
  std::array<int, strat_slots> min_method{};
  std::array<int, strat_slots> var_ap_trunc{};
  std::array<std::array<int, n_user_switches>, strat_slots> user_fit_strat{};
  std::array<int, strat_slots> n_intervals{};
  std::array<std::array<int, interval_slots>, strat_slots> hxmin{};
  std::array<std::array<int, interval_slots>, strat_slots> hxmax{};
  std::array<int, strat_slots> hrange{};

  // Current-step switches.
  int td_ap_trunc = 1024;
  int amp_fit = 0, freq_fit = 0, width_fit = 0, phase_fit = 0, voigt_fit = 0;
  int lsf_fit_enable = 0;
  int weighting_type = 1;
  int convolute = 0;
  int complex = 2;
  int h_cur_range = 0;
  int single_line = 0;
  int spec = 0;

  // Figures of merit.
  double chi_before = 0, chi_after = 0, true_chi = 0, minimum = 0;
  double scalefactor = 0;
  int niter = 0;
  int nfitted = 0;
  int dummy1 = 0;

  // Per-line arrays, indexed 1..49.
  std::array<int, line_slots> fit_lsf{};
  std::array<double, line_slots> lsf_area{};

  // Parameter vectors: npar + 2 * lsf_coefs elements each.
  std::vector<double> par, errpar, par_bu, par_copy, pcom, xicom;
  int ncom = 0;
  std::vector<FixPar> fixpar;  // npar records

  // Spectrum arrays, ap elements each.
  std::vector<double> xre, xim, xre_copy, xim_copy, shifted_xre, shifted_xim;
  std::vector<double> yre, yim, wre, wim, re_ref, im_ref, r_lsf, i_lsf;

  // Pattern store: slot p (1..n_patterns) holds pattern_slot_reals reals.
  std::vector<std::vector<double>> pat;
  std::vector<std::string> pat_name;  // n_patterns + 1 entries
  std::vector<double> pattern_norm;   // n_patterns + 1 entries

  // Other members.
  std::array<double, 256> lookup{};
  SageIdlHeader idl{};
  std::string path, fnm, strtvalfnm, sdffnm, shffnm, command;
  std::string user, host, domain;

  // Report of the run, filled as it goes: one entry per strategy step that
  // ran, and every warning printed (the same words go to the result files).
  std::vector<StepReport> step_reports;
  std::vector<std::string> warnings;
  // Why the bound of parameter i (as in errpar) is not determined, "" when
  // it is; the bound itself is then NaN. Filled by the bounds.
  std::vector<std::string> bound_note;

  // Settings of the control file's extension block; empty or 0 when the
  // file has none.
  std::vector<std::string> line_name;  // entries 1..nLines + n_patterns; "" when not named
  double spectrometer_mhz = 0;         // 0 when not known
  int has_ppm_reference = 0;           // 1 when ppm_ref_hz and ppm_ref_ppm are set
  double ppm_ref_hz = 0;               // a frequency in file units (Hz) ...
  double ppm_ref_ppm = 0;              // ... and its chemical shift in ppm
  std::string control_layout;          // "compact", "verbose" or "legacy", set by the loader

  // Global model terms of algor 3 steps (extension block), per step: the
  // baseline and whether the first-order phase is fitted.
  std::array<BaselineSetting, strat_slots> baseline_setting{};
  std::array<int, strat_slots> fit_phi1{};
  // The fitted baseline: its basis and spectrum mode (of the step that
  // fitted it), its coefficients and their bounds (in the scale of the data
  // as it stands), and its spectrum, ap points each, added to every model
  // spectrum. All empty while no step has fitted one.
  BaselineBasis base_basis;
  int base_mode = 0;
  std::vector<double> base_coef, base_coef_err;
  std::vector<double> base_re, base_im;
  // How far fitting has moved phi_1 since the patterns were built: the
  // patterns turn by the linear phase of this many degrees. 0 unless a step
  // fits phi_1.
  double phi_1_moved = 0;
  int phi_1_fitted = 0;  // 1 once a step has fitted phi_1
  double phi_1_err = 0;  // its bound (two sigma, degrees)

  // Noise estimate and sidecar check (extension block): noise_estimate
  // detrended (1) or the plain deviation (0), ignore_sidecar, the sidecar's
  // size of the data file; the
  // deviations of both estimates, real and imaginary, for the checks of the
  // noise region.
  int noise_detrended = 0;
  int ignore_sidecar = 0;
  int sidecar_points = 0;  // points of the data file its sidecar describes, 0 without one
  double sigma_plain = 0, sigma_im_plain = 0, sigma_trend = 0, sigma_im_trend = 0;
  // The control file of the results this run replaces, when it is another
  // one ("" otherwise).
  std::string replaced_control;

  // Quantification: the extension block's settings; the covariance (1
  // sigma, data units) of the free parameters the bounds were computed
  // for, row r being parameter cov_par[r] (-1 for a baseline coefficient or
  // phi_1, named in cov_label[r]); empty when the bounds give none.
  QuantSettings quant;
  std::vector<int> cov_par;
  std::vector<std::string> cov_label;
  std::vector<double> cov;
  std::vector<double> cov_scale;  // per row: the factor to the reported unit of its parameter
  // The concentrations of the run, when quantified (quantified == 1).
  int quantified = 0;
  QuantResult quant_result;
  double water_area = 0, water_area_sd = 0;  // of the water reference, when fitted
  std::string water_file_used;               // as read, "" when none

  // Zero-order phase at the ppm reference, with a fitted phi_1: phi_1 turns
  // a line at f points by f phi_1 / ap degrees, so the phase of line
  // phi0_pivot_line (its first line with a free phase) at the reference
  // frequency is its phase plus ppm_ref_hz / Hz_pp * phi_1 / ap; with its
  // bound (two sigma, degrees). phi0_pivot_line is 0 when not computed.
  int phi0_pivot_line = 0;
  double phi0_pivot = 0, phi0_pivot_err = 0;

  // Number of model evaluations (calls of the objective) of the run.
  std::int64_t n_evals = 0;

  // Scratch storage of the model and objective.
  ModelWorkspace mws;
};

// Allocates errpar, par, par_bu, par_copy, pcom, xicom, fixpar, pat_name,
// pat, pattern_norm and idl for the counts in st, all zeroed.
void allocate_parameter_arrays(FitState& st);
// Allocates the fourteen spectrum arrays of st.ap points each, zeroed.
void allocate_memory(FitState& st);
// Releases every array of the two procedures above.
void free_memory(FitState& st);
