// The fixed run sequence of a fit, shared by the command line and the
// library call: loads the control file, reads the spectrum and hands over to
// the fit run.
#include "api/run_sequence.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "control/load.h"
#include "core/console.h"
#include "core/exit_request.h"
#include "core/fit_state.h"
#include "core/memory_files.h"
#include "core/usage_line.h"
#include "driver/fit_run.h"
#include "io/sage_header.h"
#include "io/sidecar.h"
#include "io/spectrum.h"
#include "model/fft.h"
#include "model/objective.h"

namespace {

// Reads the control file into st: layout detection, counts, parameter
// arrays, the reader of the layout and the patterns.
void load_control_file(FitState& st) { MakeInitValFile(st); }

// The control file could not be read without errors: say so and fit nothing.
void report_not_fitted(const FitState& st) {
  console_printf("Program termination status : \n\n");
  console_printf("          data file: %s  not fitted due to \n", st.fnm.c_str());
  console_printf("          errors in fit control file :  %s\n\n\n\n", st.strtvalfnm.c_str());
}

// The FFT works on 2^k points only; anything else (0 and negative counts
// included) cannot be transformed and must not reach the model. The upper
// limit keeps the fourteen spectrum arrays within a few hundred megabytes,
// far above any acquired spectrum, so that a mistyped count is reported
// instead of exhausting the machine's memory.
constexpr int max_points = 1 << 22;

bool point_count_usable(int ap) {
  if (ap < 1 || (ap & (ap - 1)) != 0) {
    console_printf("fit_check_message -> fatal error :\n");
    console_printf("\tnumber of points n_pnts = %d is not a power of 2\n", ap);
    return false;
  }
  if (ap > max_points) {
    console_printf("fit_check_message -> implementation restriction :\n");
    console_printf("\tnumber of points n_pnts = %d exceeds the maximum of %d\n", ap, max_points);
    return false;
  }
  return true;
}

// Spectrum arrays and the FFT table for ap points.
void prepare_arrays(FitState& st) {
  allocate_memory(st);
  create_lookup(st.lookup.data(), st.ap, 1);
}

// Model spectrum of the starting values into yre, yim.
void compute_starting_model(FitState& st) {
  ParToSignal(st, st.par, st.yre.data(), st.yim.data());
}

// Names the data file to read and, in the SAGE/IDL convention, reads its
// header. The header name carries no directory: it is looked up in the
// working directory, while the data file is read from the data directory.
void name_data_file(FitState& st) {
  if (st.sageidl == 1) {
    st.shffnm = st.fnm + ".shf";
    st.sdffnm = st.fnm + ".sdf";
    read_sageidl_header(st.shffnm, st.idl);
  } else {
    st.sdffnm = st.fnm;
  }
}

// Whether the file can be opened for reading (or is held in memory by a
// library call), asked without a message.
bool opens_quietly(const std::string& name) {
  if (const MemoryFiles* m = thread_memory_files(); m != nullptr && m->find(name) != nullptr) return true;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(name, ec)) return false;
  std::ifstream in(name, std::ios::binary);
  return static_cast<bool>(in);
}

// Reads path + sdffnm into xre, xim with its noise statistics. A data file
// that cannot be opened is most often a wrong argument: the usage line
// follows the reader's message.
void read_spectrum(FitState& st) {
  const bool opens = opens_quietly(st.path + st.sdffnm);
  try {
    InputSpectrumToFit(st);
  } catch (const ExitRequest&) {
    if (!opens) print_usage_line();
    throw;
  }
}

// Every point takes part in the sums until a strategy step chooses its own
// weighting.
void unit_weights(FitState& st) {
  st.wre.assign(st.wre.size(), 1.0);
  st.wim.assign(st.wim.size(), 1.0);
}

void fit(FitState& st) { FitSpectrum(st); }

}  // namespace

int run_fit_sequence(FitState& st) {
  load_control_file(st);
  if (st.verbose > 0) print_banner();
  if (st.file_corrupt == 1) {
    report_not_fitted(st);
    free_memory(st);
    return 0;
  }
  if (!point_count_usable(st.ap)) {
    report_not_fitted(st);
    free_memory(st);
    return 0;
  }
  prepare_arrays(st);
  compute_starting_model(st);
  name_data_file(st);
  // An imported data file's sidecar supplies the spectrometer frequency and
  // ppm reference that the control file leaves unset, and refuses a control
  // file made for another axis before the data is read.
  apply_data_sidecar(st);
  read_spectrum(st);
  unit_weights(st);
  fit(st);
  free_memory(st);
  return 0;
}

void print_banner() {
  // 76 columns: "***", a 70-column field, "***".
  static constexpr const char* stars =
      "****************************************************************************\n";
  static constexpr const char* letters[6] = {
      "***    @     @   @@@@@   @        @     @    @@@    @     @  @@@@@@@     ***\n",
      "***    @@   @@  @     @  @        @     @   @   @   @@    @  @           ***\n",
      "***    @ @ @ @  @     @  @        @     @  @     @  @ @   @  @@@@@       ***\n",
      "***    @  @  @  @     @  @         @   @   @@@@@@@  @  @  @  @           ***\n",
      "***    @     @  @     @  @          @ @    @     @  @   @ @  @           ***\n",
      "***    @     @   @@@@@   @@@@@@@     @     @     @  @    @@  @@@@@@@     ***\n",
  };
  console_printf("%s", stars);
  for (const char* row : letters) console_printf("%s", row);
  console_printf("%s", stars);
  console_printf("***                 Windows version  2.4  - 27-06-2024                   ***\n");
  console_printf("%s", stars);
  console_printf("\n");
}
