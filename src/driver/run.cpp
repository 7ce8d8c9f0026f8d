// Command line of molvane: sorts the call into help, usage texts or a
// fit, checks the fit arguments and hands them to the run sequence of a fit
// (api/run_sequence).
#include "driver/run.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "api/run_sequence.h"
#include "core/console.h"
#include "core/exit_request.h"
#include "core/usage_line.h"
#include "core/fit_state.h"
#include "driver/help.h"

namespace {

// Exceeding this length only prints a message, whereas an argument longer than max_argument ends
// the run.
constexpr std::size_t max_program_name = 1024;
constexpr std::size_t max_argument = 115;

// Which of the three wrong-argument-count texts to print.
enum class Usage { too_many, one_argument, two_arguments };

// The too_many text stops after the echoed call and a hint; the other two go on to the file
// formats and differ from each other in one line.
void print_usage(Usage v, int argc, char** argv) {
  console_printf("\n\nfatal runtime error : \n\n");
  console_printf(">  program molvane terminated due to             \n");
  console_printf(">  a wrong number of arguments in program call \n\n");
  if (v == Usage::too_many) console_printf(">  you entered more than 3 program arguments     \n");
  console_printf("program call should be : \n");
  console_printf("------------------------ \n");
  console_printf("           molvane  datapath$    datafnm$       strtvalfnm$\n");
  console_printf("\n in which : \n");
  console_printf(" * datapath$   : string indicating the location of\n");
  console_printf("                 the signal file to fit\n");
  if (v == Usage::two_arguments)
    console_printf("                 starting value file and reference signal file\n");
  else
    console_printf("                 and its reference signal file (if any)\n");
  console_printf(" * datafnm$    : string containing file name of the signal file to fit\n");
  console_printf(" * strtvalfnm$ : string containing path AND file name of starting value value file\n\n");
  console_printf("\nyou entered : \n\n           ");
  for (int i = 0; i < argc; ++i) console_printf("%s ", argv[i] ? argv[i] : "");
  if (v == Usage::too_many) {
    console_printf("\n\nHint : type molvane -h to get more information about  the usage of molvane\n");
    return;
  }
  console_printf("\n\n file formats :\n");
  console_printf("       * datapath$/datafnm$ : binary single precision data file\n");
  console_printf("       * ./strtvalfnm$      : ascii starting value file      \n\n");
  console_printf("for more help on the program please enter : \n\n");
  console_printf("               {prompt} molvane -h \n");
  console_printf("---\n");
}

bool is_help_flag(const char* arg) { return arg != nullptr && std::strcmp(arg, "-h") == 0; }

bool is_long_help_flag(const char* arg) { return arg != nullptr && std::strcmp(arg, "--help") == 0; }

// A null entry reads as an empty string, so the length checks and string assignments below have
// valid text.
const char* arg_text(char** argv, int i) { return argv[i] ? argv[i] : ""; }

// st lives on this frame for the whole fit, and the sequence's return value becomes the exit
// status.
int run_fit(int argc, char** argv) {
  FitState st;
  parse_fit_arguments(st, argc, argv);
  return run_fit_sequence(st);
}

}  // namespace

// Skips leading white space, takes one optional sign, then reads digits up to the first other
// character: " -12x" gives -12 and "3abc" gives 3. Text without a number gives 0, which
// molvane_main then treats as a request for topic 0.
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
    // Holding the value at INT_MAX + 1 keeps the next multiplication by ten well inside long long,
    // however many digits follow. Negated, that same value is exactly INT_MIN on a 32-bit int, so
    // both ends saturate correctly.
    if (value > INT_MAX) value = static_cast<long long>(INT_MAX) + 1;  // saturate
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

void parse_fit_arguments(FitState& st, int argc, char** argv) {
  // With fewer than four entries st is left untouched.
  if (argc < 4) return;
  if (std::strlen(arg_text(argv, 0)) > max_program_name) {
    console_printf("implementation restriction : \n");
    console_printf("molvane command line to long \n");
  }
  if (std::strlen(arg_text(argv, 1)) > max_argument) {
    console_printf("implementation restriction : \n");
    console_printf("length of path (first) argument exceeds 115 characters : reduce size\n");
    print_usage_line();
    // end_run leaves by throwing ExitRequest, so st is not filled in when an argument is too long.
    end_run(1);
  }
  if (std::strlen(arg_text(argv, 2)) > max_argument) {
    console_printf("implementation restriction : \n");
    console_printf("length of file (second) argument exceeds 115 characters : reduce size\n");
    print_usage_line();
    end_run(1);
  }
  if (std::strlen(arg_text(argv, 3)) > max_argument) {
    console_printf("implementation restriction : \n");
    console_printf(
        "length of <path + starting value file> (third) argument exceeds 115 characters : reduce "
        "size\n");
    print_usage_line();
    end_run(1);
  }
  // The slash is added here because later code joins path and fnm directly: "data" and "a.bin"
  // become "data/a.bin".
  st.path = std::string(arg_text(argv, 1)) + "/";
  st.fnm = arg_text(argv, 2);
  st.strtvalfnm = arg_text(argv, 3);
  // Rebuilt from the four entries with a tab after each, the last one included.
  st.command.clear();
  for (int i = 0; i < 4; ++i) {
    st.command += arg_text(argv, i);
    st.command += '\t';
  }
}

// Sorts the call by argument count alone, then by the help flags. Status 0 does not mean that a
// fit ran: a call without arguments, with one non-help argument or with too many also returns 0.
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
      // The range is checked here because display_help_text would end the run itself for other
      // numbers. "molvane -h 9" and "molvane -h 12" therefore print nothing, and the status is 1
      // either way.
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
