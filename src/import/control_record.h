// The parts of an imported spectrum's control file that every kind of
// model shares: how it is laid out (settings of the command line), the
// fitted and noise points, the keyword header and the strategy steps,
// set on the record that control/'s compact writer writes.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "core/fit_state.h"
#include "import/fid_to_spectrum.h"

// How the control file is laid out beyond the table.
struct ControlSettings {
  int algorithm = 3;           // minimiser of every strategy step (Levenberg-Marquardt)
  int truncation = 0;          // time points of the model (the acquired points)
  double phi_1_deg = 0;        // first-order phase of the acquisition start
  bool has_fit_range = false;  // fitted ppm range (default: the peaks' span)
  double fit_lo_ppm = 0, fit_hi_ppm = 0;
  bool has_noise_range = false;  // noise ppm range (default: an end of the spectrum)
  double noise_lo_ppm = 0, noise_hi_ppm = 0;
  bool free_phases = false;    // default: every phase follows the first peak's
  int verbose = 1;
};

// The points a control file fits and takes the noise from, and the model's
// time points (truncation).
struct FitWindow {
  int fit_lo = 0, fit_hi = 0;      // fitted points fit_lo .. fit_hi
  int noise_lo = 0, noise_hi = 0;  // noise points noise_lo .. noise_hi - 1
  int truncation = 0;
};

// One line of a control file in file units (Hz, degrees; pattern widths in
// points): the five parameters (area, frequency, Gaussian width, phase,
// Lorentzian width) with their links and bounds.
struct ControlLine {
  std::string name;
  int type = 0;  // 1 Gaussian, 2 Lorentzian, 3 Voigt, 4 pattern
  double v[5] = {0, 0, 0, 0, 0};
  int link[5] = {0, 0, 0, 0, 0};
  double lo[5] = {0, 0, 0, 0, 0}, hi[5] = {0, 0, 0, 0, 0};
  double protons = 0;  // protons the line or pattern counts; 0 when not known
};

// Writes lines 1.. of st (arrays allocated) from `lines`, in file units:
// par, fixpar and line_name. Lines beyond st's count are not written.
void set_line_records(const std::vector<ControlLine>& lines, FitState& st, int first = 1);

// The nearest point of a ppm value, inside the spectrum.
int point_of(const SpectralAxis& ax, double ppm);

// Sets w's noise points: the range asked for, else an eighth of the
// spectrum outside w's fitted points where `predicted` (the magnitude the
// model's lines predict at every point) is least, else, without a
// prediction, the eighth at the end farther from the fitted points (noted
// in `notes`). False, with the reason, when the range asked for holds too
// few points of the spectrum.
bool noise_points(const SpectralAxis& ax, const ControlSettings& cs, FitWindow& w, std::vector<std::string>& notes,
                  std::string& error, const std::vector<double>& predicted = {});

// Resets st and sets the keyword header of an imported spectrum's control
// file: points, noise, counts, phi_1, Hz per point, ranges 1, the ppm axis.
void set_control_header(const SpectralAxis& ax, const ControlSettings& cs, const FitWindow& w, int n_lines,
                        int n_patterns, FitState& st);

// Sets strategy step s: the minimiser, the truncation and fitted points of
// w, and the ten switches (ampli frequ width phase voigt lsfft wtype convo
// niter cmplx).
void set_strategy_step(FitState& st, int s, int algorithm, const FitWindow& w,
                       const std::array<int, n_user_switches>& switches);

