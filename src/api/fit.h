// molvane as a library: one call fits a spectrum held in memory with a
// control file held in memory and returns every result in memory. The call
// writes no file unless asked, prints nothing (the console of the run is
// returned as text), never ends the process, and keeps no state between
// calls, so that fits on different threads are independent.
#pragma once

#include <complex>
#include <map>
#include <string>
#include <vector>

#include "api/fit_summary.h"

namespace molvane {

struct FitRequest {
  // The control file's text, and the name the run gives it (the rewritten
  // control files are named after it).
  std::string control_text;
  std::string control_name = "control.par";
  // The spectrum in the data file convention: ap complex points of the
  // frequency-domain data file, as it would be read from disk.
  std::vector<std::complex<float>> spectrum;
  std::string data_name = "spectrum.dat";
  // The data file's sidecar (data_name + ".sidecar.json", as molvane-import
  // writes it: spectrometer frequency and ppm reference), when not empty.
  std::string sidecar_json;
  // Folder of the run: pattern and reference files named relative to it
  // are read from there; the results are named in it.
  std::string folder = ".";
  // The program name the result tables record in the command line of the run.
  std::string program = "molvane";
  // When not empty, every result file is also written into this folder.
  std::string output_folder;
};

struct FitResult {
  // The exit status the command line would end with.
  int status = 0;
  // False when nothing was fitted; error then holds the run's messages
  // (for a control file with errors, the lines that name them).
  bool fitted = false;
  std::string error;
  // Everything the run printed.
  std::string console;
  // Every file the run wrote, by its name in the folder (without the
  // folder), as the command line would write it.
  std::map<std::string, std::string> files;
  // The JSON summary (name.json), empty when nothing was fitted: values,
  // bounds, steps, baseline, warnings and the figures of merit.
  std::string summary_json;
  // The summary's contents as values: parameters with bounds and status,
  // step reports, baseline and covariance (api/fit_summary.h).
  SummaryResults results;
  // The report page (name.html), when the run wrote one.
  std::string report_html;
  // The spectra of the result files: the data, the corrected data, the
  // model and the residual, in the data file convention.
  std::vector<std::complex<float>> data, corrected, model, residual;
  // The warnings of the run, as printed.
  std::vector<std::string> warnings;
};

// Runs one fit. Faults of the input, an exhausted memory included, are
// reported in the result, never thrown.
FitResult fit(const FitRequest& request);

// The data file bytes of a spectrum (little-endian single precision,
// real and imaginary interleaved), and back (a trailing partial point is
// dropped).
std::string spectrum_bytes(const std::vector<std::complex<float>>& spectrum);
std::vector<std::complex<float>> spectrum_from_bytes(const std::string& bytes);

}  // namespace molvane
