// Command line and run sequence of molvane: sorts the call into help, usage
// texts or a fit, checks the fit arguments and runs the fixed sequence that
// loads the control file, reads the spectrum and hands over to the fit run.
#include "driver/run.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "control/load.h"
#include "core/exit_request.h"
#include "core/usage_line.h"
#include "driver/fit_run.h"
#include "core/fit_state.h"
#include "driver/help.h"
#include "io/sage_header.h"
#include "io/sidecar.h"
#include "io/spectrum.h"
#include "model/fft.h"
#include "model/objective.h"

namespace {

constexpr std::size_t max_program_name = 1024;
constexpr std::size_t max_argument = 115;

// Which of the three wrong-argument-count texts to print.
enum class Usage { too_many, one_argument, two_arguments };

void print_usage(Usage v, int argc, char** argv) {
  std::printf("\n\nfatal runtime error : \n\n");
  std::printf(">  program molvane terminated due to             \n");
  std::printf(">  a wrong number of arguments in program call \n\n");
  if (v == Usage::too_many) std::printf(">  you entered more than 3 program arguments     \n");
  std::printf("program call should be : \n");
  std::printf("------------------------ \n");
  std::printf("           molvane  datapath$    datafnm$       strtvalfnm$\n");
  std::printf("\n in which : \n");
  std::printf(" * datapath$   : string indicating the location of\n");
  std::printf("                 the signal file to fit\n");
  if (v == Usage::two_arguments)
    std::printf("                 starting value file and reference signal file\n");
  else
    std::printf("                 and its reference signal file (if any)\n");
  std::printf(" * datafnm$    : string containing file name of the signal file to fit\n");
  std::printf(" * strtvalfnm$ : string containing path AND file name of starting value value file\n\n");
  std::printf("\nyou entered : \n\n           ");
  for (int i = 0; i < argc; ++i) std::printf("%s ", argv[i] ? argv[i] : "");
  if (v == Usage::too_many) {
    std::printf("\n\nHint : type molvane -h to get more information about  the usage of molvane\n");
    return;
  }
  std::printf("\n\n file formats :\n");
  std::printf("       * datapath$/datafnm$ : binary single precision data file\n");
  std::printf("       * ./strtvalfnm$      : ascii starting value file      \n\n");
  std::printf("for more help on the program please enter : \n\n");
  std::printf("               {prompt} molvane -h \n");
  std::printf("---\n");
}

bool is_help_flag(const char* arg) { return arg != nullptr && std::strcmp(arg, "-h") == 0; }

bool is_long_help_flag(const char* arg) { return arg != nullptr && std::strcmp(arg, "--help") == 0; }

const char* arg_text(char** argv, int i) { return argv[i] ? argv[i] : ""; }

// ---- run sequence --------------------------------------------------------

// Reads the control file into st: layout detection, counts, parameter
// arrays, the reader of the layout and the patterns.
void load_control_file(FitState& st) { MakeInitValFile(st); }

// The control file could not be read without errors: say so and fit nothing.
void report_not_fitted(const FitState& st) {
  std::printf("Program termination status : \n\n");
  std::printf("          data file: %s  not fitted due to \n", st.fnm.c_str());
  std::printf("          errors in fit control file :  %s\n\n\n\n", st.strtvalfnm.c_str());
}

// The FFT works on 2^k points only; anything else (0 and negative counts
// included) cannot be transformed and must not reach the model. The upper
// limit keeps the fourteen spectrum arrays within a few hundred megabytes,
// far above any acquired spectrum, so that a mistyped count is reported
// instead of exhausting the machine's memory.
constexpr int max_points = 1 << 22;

bool point_count_usable(int ap) {
  if (ap < 1 || (ap & (ap - 1)) != 0) {
    std::printf("fit_check_message -> fatal error :\n");
    std::printf("\tnumber of points n_pnts = %d is not a power of 2\n", ap);
    return false;
  }
  if (ap > max_points) {
    std::printf("fit_check_message -> implementation restriction :\n");
    std::printf("\tnumber of points n_pnts = %d exceeds the maximum of %d\n", ap, max_points);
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

// Whether the file can be opened for reading, asked without a message.
bool opens_quietly(const std::string& name) {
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

int run_fit(int argc, char** argv) {
  FitState st;
  parse_fit_arguments(st, argc, argv);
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

}  // namespace

int help_topic_number(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  long long value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT_MAX) value = static_cast<long long>(INT_MAX) + 1;  // saturate
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

void parse_fit_arguments(FitState& st, int argc, char** argv) {
  if (argc < 4) return;
  if (std::strlen(arg_text(argv, 0)) > max_program_name) {
    std::printf("implementation restriction : \n");
    std::printf("molvane command line to long \n");
  }
  if (std::strlen(arg_text(argv, 1)) > max_argument) {
    std::printf("implementation restriction : \n");
    std::printf("length of path (first) argument exceeds 115 characters : reduce size\n");
    print_usage_line();
    end_run(1);
  }
  if (std::strlen(arg_text(argv, 2)) > max_argument) {
    std::printf("implementation restriction : \n");
    std::printf("length of file (second) argument exceeds 115 characters : reduce size\n");
    print_usage_line();
    end_run(1);
  }
  if (std::strlen(arg_text(argv, 3)) > max_argument) {
    std::printf("implementation restriction : \n");
    std::printf(
        "length of <path + starting value file> (third) argument exceeds 115 characters : reduce "
        "size\n");
    print_usage_line();
    end_run(1);
  }
  st.path = std::string(arg_text(argv, 1)) + "/";
  st.fnm = arg_text(argv, 2);
  st.strtvalfnm = arg_text(argv, 3);
  st.command.clear();
  for (int i = 0; i < 4; ++i) {
    st.command += arg_text(argv, i);
    st.command += '\t';
  }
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
  std::printf("%s", stars);
  for (const char* row : letters) std::printf("%s", row);
  std::printf("%s", stars);
  std::printf("***                 Windows version  2.4  - 27-06-2024                   ***\n");
  std::printf("%s", stars);
  std::printf("\n");
}

int molvane_main(int argc, char** argv) {
  if (argc <= 1 || argv == nullptr) return 0;
  if (argc == 2) {
    if (is_help_flag(argv[1]) || is_long_help_flag(argv[1])) display_help_text(9);  // ends the run with status 1
    print_usage(Usage::one_argument, argc, argv);
    return 0;
  }
  if (argc == 3) {
    if (is_help_flag(argv[1])) {
      const int n = help_topic_number(arg_text(argv, 2));
      if (n >= 0 && n <= 8) display_help_text(n);
      return 1;
    }
    print_usage(Usage::two_arguments, argc, argv);
    return 1;
  }
  if (argc == 4) return run_fit(argc, argv);
  print_usage(Usage::too_many, argc, argv);
  return 0;
}
