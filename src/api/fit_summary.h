// The structured results of a library fit, read from the run's JSON
// summary: every line parameter with its bound and status, every strategy
// step's report, the baseline and, when the run reports it, the covariance
// of the fitted parameters.
#pragma once

#include <complex>
#include <string>
#include <vector>

namespace molvane {

struct ParameterResult {
  int line = 0;              // from 1
  std::string line_name;     // the control file's name of the line
  std::string parameter;     // area, frequency, gauss_width, phase, lorentz_width
  std::string unit, status;  // status: free, fixed, tied, on_lower_bound, ...
  double value = 0;
  double sigma = 0;          // 1-sigma Cramer-Rao bound (0 when none)
  double range_min = 0, range_max = 0;
};

struct StepResult {
  int step = 0, algorithm = 0, iterations = 0, evaluations = 0;
  std::string stop_reason;
  bool limit_reached = false;
};

struct Covariance {
  std::vector<std::string> names;
  std::vector<std::vector<double>> matrix;  // empty when the run reports none
};

struct SummaryResults {
  std::vector<ParameterResult> parameters;
  std::vector<StepResult> steps;
  std::vector<std::complex<double>> baseline;  // empty without a baseline
  Covariance covariance;
};

// Reads them from a summary's JSON text; false when it is not one.
bool read_summary_results(const std::string& summary_json, SummaryResults& out);

}  // namespace molvane
