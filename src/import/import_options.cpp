/*
 * Turns the command line of molvane-import into an ImportOptions record. A table ties each option
 * name to a flag for whether a value follows and to a function that checks and stores the value;
 * the parser walks argv once, looks names up there and keeps other words as positional names. A
 * setter that refuses its value returns false, and the parser then prints the one-line usage and
 * gives up. Checks that involve several options wait until the walk is over, because options may
 * come in any order.
 */
#include "import/import_options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/console.h"
#include "import/fid_to_spectrum.h"

namespace {

constexpr int max_points = 1 << 22;  // the fit's limit

// One option of the command line: its name, whether a value follows, and
// what it does to the record (false after a message of its own).
struct OptionRule {
  const char* name;
  bool takes_value;
  // A plain function pointer, so only free functions and lambdas without captures fit. An option
  // that takes no value is called with an empty string.
  bool (*apply)(ImportOptions& o, const std::string& value);
};

// Returns false so that a setter can print its message and refuse the value in one return
// statement.
bool fail(const char* message) {
  console_printf("molvane-import: %s\n", message);
  return false;
}

// Splits at the first '=': DIM_DYN=3 is stored as the pair DIM_DYN and 3. The upper limit of the
// index is not known here; choose_dimensions checks it against the loaded file.
bool set_select(ImportOptions& o, const std::string& v) {
  const auto eq = v.find('=');
  long long idx = 0;
  // The test for a missing '=' has to come first: npos + 1 wraps to 0, and the whole text would be
  // parsed as the index.
  if (eq == std::string::npos || !parse_whole_number(v.substr(eq + 1), idx) || idx < 0) {
    console_printf("molvane-import: --select wants DIM=INDEX (index from 0), not \"%s\"\n", v.c_str());
    return false;
  }
  o.select.emplace_back(v.substr(0, eq), idx);
  return true;
}

// The number goes into a local first, so a refused value leaves the record's setting as it was.
bool set_max_spectra(ImportOptions& o, const std::string& v) {
  long long n = 0;
  if (!parse_whole_number(v, n) || n < 1) return fail("--max-spectra wants a number of spectra of at least 1");
  o.max_spectra = n;
  return true;
}

// The three minimiser numbers are accepted for any run here; load_control_inputs later insists on
// 3 when a basis is fitted.
bool set_algor(ImportOptions& o, const std::string& v) {
  long long n = 0;
  if (!parse_whole_number(v, n) || n < 1 || n > 3) return fail("--algor wants 1, 2 or 3");
  o.control.algorithm = static_cast<int>(n);
  return true;
}

// The stem is put in front of suffixes such as _index.tsv to form names inside OUTDIR, so a '/'
// would point into another folder.
bool set_name(ImportOptions& o, const std::string& v) {
  if (v.empty() || v.find('/') != std::string::npos) return fail("--name wants a file name stem without '/'");
  o.name = v;
  return true;
}

// Only the syntax is checked here. A zero or negative dwell time is refused when the input is
// loaded, where the file's own value is known too.
bool set_dwell(ImportOptions& o, const std::string& v) {
  if (!parse_number(v, o.dwell)) return fail("--dwell wants a number of seconds");
  o.has_dwell = true;
  return true;
}

bool set_mhz(ImportOptions& o, const std::string& v) {
  double d = 0;
  if (!parse_number(v, d) || d <= 0) return fail("--mhz wants a positive number of MHz");
  o.mhz = d;
  o.has_mhz = true;
  return true;
}

bool set_format(ImportOptions& o, const std::string& v) {
  if (v != "float32" && v != "float64" && v != "text") return fail("--format is float32, float64 or text");
  o.format = v;
  // The flag matters beyond the value: an explicit --format float32 makes load_input read a .raw
  // or .txt file as a plain FID, which the same default value does not.
  o.has_format = true;
  return true;
}

bool set_basis_format(ImportOptions& o, const std::string& v) {
  if (!parse_basis_format(v, o.basis.format))
    return fail("--basis-format is lcmodel-basis, lcmodel-raw, fsl-json or jmrui-txt");
  return true;
}

// NAME,NAME,...: one group; ';' separates several groups in one value.
bool add_shift_groups(ImportOptions& o, const std::string& v) {
  std::vector<std::string> group;
  std::string name;
  // The loop runs one step past the end and reads a ';' there, so the last group is closed by the
  // same code as the others. "A,B;C" gives the groups A,B and C; empty names, as in "A,,B", are
  // skipped.
  for (std::size_t i = 0; i <= v.size(); ++i) {
    const char c = i < v.size() ? v[i] : ';';
    if (c != ',' && c != ';') {
      name += c;
      continue;
    }
    if (!name.empty()) group.push_back(name);
    name.clear();
    if (c == ';' && !group.empty()) {
      // Groups are appended, so a repeated --shift-groups adds to the earlier ones instead of
      // replacing them.
      o.basis.shift_groups.push_back(group);
      group.clear();
    }
  }
  if (o.basis.shift_groups.empty()) return fail("--shift-groups wants NAME,NAME,... (groups separated by ';')");
  return true;
}

bool set_time(double& t, bool& has, const std::string& v, const char* name) {
  // Written as !(t >= 0) so that a NaN, which fails every comparison, is refused along with
  // negative times.
  if (!parse_number(v, t) || !(t >= 0)) {
    console_printf("molvane-import: %s wants a time in seconds, 0 or more, not \"%s\"\n", name, v.c_str());
    return false;
  }
  // The assignment sets the flag and its value, true, is also the result.
  return has = true;
}

// --tissue GM,WM,CSF: volume fractions, each 0 or more, summing to 1.
bool set_tissue(ImportOptions& o, const std::string& v) {
  double f[3];
  // With no first comma b becomes npos as well, so one test of b below covers both missing commas.
  std::size_t a = v.find(','), b = a == std::string::npos ? a : v.find(',', a + 1);
  // Exactly two commas are wanted. For "0.6,0.3,0.1" a is 3 and b is 7, and the pieces are 0.6,
  // 0.3 and 0.1.
  if (b == std::string::npos || v.find(',', b + 1) != std::string::npos || !parse_number(v.substr(0, a), f[0]) ||
      !parse_number(v.substr(a + 1, b - a - 1), f[1]) || !parse_number(v.substr(b + 1), f[2])) {
    console_printf("molvane-import: --tissue wants GM,WM,CSF, three volume fractions, not \"%s\"\n", v.c_str());
    return false;
  }
  // The tolerance admits rounded fractions: 0.333,0.333,0.334 passes, while 0.33,0.33,0.33 misses
  // 1 by 0.01 and is refused. Pure CSF, 0,0,1, is refused although its sum is right.
  if (f[0] < 0 || f[1] < 0 || f[2] < 0 || std::fabs(f[0] + f[1] + f[2] - 1.0) > 1e-3 || !(f[2] < 1.0)) {
    console_printf("molvane-import: tissue fractions GM %g, WM %g, CSF %g: each must be 0 or more, below 1 for CSF, "
                "and they must sum to 1 within 1e-3\n",
                f[0], f[1], f[2]);
    return false;
  }
  // Copied only after the checks, so a refused value leaves the stored fractions untouched.
  for (int t = 0; t < 3; ++t) o.tissue[t] = f[t];
  return o.has_tissue = true;
}

// Names are matched whole, without abbreviations. The short lambdas use the comma operator to
// store a value and still return a success flag. The --zero-fill entry is the form without a
// number; the parser takes --zero-fill=N before it looks here.
const OptionRule rules[] = {
    {"--basis", true, [](ImportOptions& o, const std::string& v) { return o.basis.path = v, true; }},
    {"--basis-format", true, set_basis_format},
    {"--shift-groups", true, add_shift_groups},
    {"--conjugate-basis", false, [](ImportOptions& o, const std::string&) { return o.basis.conjugate = true; }},
    {"--no-lipids", false, [](ImportOptions& o, const std::string&) { return o.basis.lipids = false, true; }},
    {"--basis-ppm-ref", true,
     [](ImportOptions& o, const std::string& v) {
       if (!parse_number(v, o.basis.ppm_ref)) return fail("--basis-ppm-ref wants a number of ppm");
       return o.basis.has_ppm_ref = true;
     }},
    {"--water", true, [](ImportOptions& o, const std::string& v) { return o.water = v, !v.empty(); }},
    {"--te", true, [](ImportOptions& o, const std::string& v) { return set_time(o.te, o.has_te, v, "--te"); }},
    {"--tr", true, [](ImportOptions& o, const std::string& v) { return set_time(o.tr, o.has_tr, v, "--tr"); }},
    {"--tissue", true, set_tissue},
    {"--average", true, [](ImportOptions& o, const std::string& v) { return o.average.push_back(v), true; }},
    {"--select", true, set_select},
    {"--max-spectra", true, set_max_spectra},
    {"--zero-fill", false, [](ImportOptions& o, const std::string&) { return o.zero_fill = true; }},
    {"--conjugate", false, [](ImportOptions& o, const std::string&) { return o.conjugate = true; }},
    {"--free-phases", false, [](ImportOptions& o, const std::string&) { return o.control.free_phases = true; }},
    {"--ppm-ref", true,
     [](ImportOptions& o, const std::string& v) {
       if (!parse_number(v, o.ppm_ref)) return fail("--ppm-ref wants a number of ppm");
       // The flag lets a given 0 ppm count as a choice; set_axis then prefers it to the file's own
       // reference.
       return o.has_ppm_ref = true;
     }},
    {"--prior", true, [](ImportOptions& o, const std::string& v) { return o.prior = v, true; }},
    {"--algor", true, set_algor},
    {"--fit-range", true,
     [](ImportOptions& o, const std::string& v) {
       if (!parse_range(v, o.control.fit_lo_ppm, o.control.fit_hi_ppm)) return fail("--fit-range wants LO:HI in ppm");
       // Set only after both ends parsed, so the flag separates a range that was asked for from
       // the zeros the record starts with.
       return o.control.has_fit_range = true;
     }},
    {"--noise", true,
     [](ImportOptions& o, const std::string& v) {
       if (!parse_range(v, o.control.noise_lo_ppm, o.control.noise_hi_ppm)) return fail("--noise wants LO:HI in ppm");
       return o.control.has_noise_range = true;
     }},
    {"--name", true, set_name},
    {"--dwell", true, set_dwell},
    {"--mhz", true, set_mhz},
    {"--nucleus", true, [](ImportOptions& o, const std::string& v) { return o.nucleus = v, o.has_nucleus = true; }},
    {"--format", true, set_format},
    {"--acq-start", true,
     [](ImportOptions& o, const std::string& v) {
       if (!parse_number(v, o.acq_start)) return fail("--acq-start wants a number of seconds");
       return o.has_acq_start = true;
     }},
};

// --zero-fill=N: the one option written with '='.
bool set_zero_fill_to(ImportOptions& o, const std::string& v) {
  long long nz = 0;
  // Zero is not a power of two and is refused here, which keeps 0 in zero_fill_to free to mean the
  // next power of two. The largest value accepted is 4194304.
  if (!parse_whole_number(v, nz) || !is_power_of_two(nz) || nz > max_points) {
    console_printf("molvane-import: --zero-fill=N wants a power of 2 up to %d, not \"%s\"\n", max_points, v.c_str());
    return false;
  }
  o.zero_fill = true;
  o.zero_fill_to = nz;
  return true;
}

// A null result means the word is no known option; the parser decides whether it is a file name or
// a mistake.
const OptionRule* rule_of(const std::string& a) {
  for (const OptionRule& r : rules)
    if (a == r.name) return &r;
  return nullptr;
}

}  // namespace

void print_import_usage() {
  console_printf(
      "usage: molvane-import INPUT OUTDIR [options]\n"
      "\n"
      "INPUT is a NIfTI-MRS file (.nii or .nii.gz, NIfTI-1 or NIfTI-2) or a plain\n"
      "complex FID (any other name; give --dwell). OUTDIR receives one data file\n"
      "STEM[_INDEX].dat per voxel and index of the higher dimensions, each with its\n"
      "sidecar DATA.sidecar.json, a table STEM_index.tsv of the files written and,\n"
      "with --prior or --basis, a control file STEM[_INDEX].par per data file.\n"
      "INPUT may also be an LCModel .RAW or .H2O file or a jMRUI text file (.txt).\n"
      "\n"
      "options:\n"
      "  --average DIM        average over a dimension (DIM_DYN, DIM_COIL, ..., or x, y, z)\n"
      "  --select DIM=I       keep index I (counted from 0) of a dimension\n"
      "  --max-spectra N      refuse an input of more than N spectra (default 16384)\n"
      "  --zero-fill[=N]      zero-fill each FID to N points, or to the next power of 2\n"
      "  --conjugate          conjugate the FID (data stored with the opposite sense)\n"
      "  --ppm-ref PPM        chemical shift of the spectrometer frequency\n"
      "                       (default SpecFreqChemShift, else 4.65 for 1H, 0 otherwise)\n"
      "  --prior TABLE.csv    write a control file from a table of named peaks\n"
      "  --algor N            minimiser of the control file's steps (default 3)\n"
      "  --fit-range LO:HI    ppm range fitted (default: the peaks' span)\n"
      "  --noise LO:HI        ppm range of the noise (default: where the table's peaks\n"
      "                       predict the least signal)\n"
      "  --free-phases        let each peak's phase move (default: all follow the first)\n"
      "  --name STEM          stem of the file names (default: INPUT's name)\n"
      "  --water WATER        the unsuppressed water of the same voxel (NIfTI-MRS or a\n"
      "                       plain FID, same options): STEM_water.dat and its control\n"
      "                       file STEM_water.ctl, named in every data file's sidecar;\n"
      "                       molvane then reports concentrations (molvane -h 3)\n"
      "  --te S, --tr S       echo and repetition time in seconds (a NIfTI-MRS header's\n"
      "                       EchoTime and RepetitionTime otherwise)\n"
      "  --tissue GM,WM,CSF   tissue volume fractions of the voxel (sum 1)\n"
      "basis fits:\n"
      "  --basis BASIS        fit a basis set: an LCModel .BASIS or jMRUI .txt file, or a\n"
      "                       folder of LCModel .RAW, FSL-MRS .json or jMRUI .txt files\n"
      "                       (patterns OUTDIR/STEM_NAME.bin, named by their full paths)\n"
      "  --basis-format F     lcmodel-basis, lcmodel-raw, fsl-json or jmrui-txt (default: detected)\n"
      "  --shift-groups A,B   elements that share a shift of their own (repeat for more groups)\n"
      "  --no-lipids          no lipid and macromolecule Gaussians at 0.9, 1.3 and 2.0 ppm\n"
      "  --conjugate-basis    the basis is stored with the opposite sense of rotation\n"
      "  --basis-ppm-ref PPM  ppm of the basis' receiver frequency (default 4.65)\n"
      "                       (--fit-range defaults to 0.2:4.2 for 1H; --prior adds lines)\n"
      "plain FIDs (and LCModel or jMRUI files: --dwell, --mhz where they lack them, --nucleus):\n"
      "  --dwell S            dwell time in seconds (required)\n"
      "  --format F           float32 (default), float64 or text\n"
      "  --mhz F              spectrometer frequency in MHz (needed for ppm)\n"
      "  --nucleus N          nucleus, e.g. 1H or 31P (default 1H)\n"
      "  --acq-start S        time of the first point after time zero, seconds\n"
      "\n"
      "Options that take a value may also be written --option=VALUE.\n"
      "\n"
      "Exit status: 0 done, 1 unusable input, 2 wrong arguments, 3 an output file\n"
      "could not be written, 130 interrupted (nothing is left behind then).\n");
}

bool parse_whole_number(const std::string& s, long long& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  // strtoll reports overflow through errno and does not clear it on success, so an old error would
  // otherwise refuse a good number.
  errno = 0;
  v = std::strtoll(s.c_str(), &end, 10);
  // The whole text has to be used up: "12x" stops at the x and is refused.
  return end && *end == '\0' && errno == 0;
}

// The two ends may come in either order and are stored as written; noise_points sorts the noise
// range itself. On failure lo or hi may already have been overwritten.
bool parse_range(const std::string& s, double& lo, double& hi) {
  const auto c = s.find(':');
  return c != std::string::npos && parse_number(s.substr(0, c), lo) && parse_number(s.substr(c + 1), hi) &&
         lo != hi;
}

namespace {

// After a wrong argument: how the program is called, in one line.
bool refuse_arguments() {
  console_printf("usage: molvane-import INPUT OUTDIR [options]   (molvane-import alone lists the options)\n");
  return false;
}

// Options that shape a control file or a basis fit do nothing without one:
// given alone they are a slip (a forgotten --basis or --prior), not a wish.
bool options_without_effect(const ImportOptions& o) {
  const BasisOptions& b = o.basis;
  // Without a basis path each of these settings must still have its default; any difference shows
  // that a basis option was given.
  if (b.path.empty() && (b.format != BasisFormat::detect || !b.shift_groups.empty() || !b.lipids ||
                         b.has_ppm_ref || b.conjugate)) {
    console_printf("molvane-import: --basis-format, --shift-groups, --no-lipids, --conjugate-basis and "
                "--basis-ppm-ref are for basis fits; give --basis\n");
    return true;
  }
  const ControlSettings& c = o.control;
  if (b.path.empty() && o.prior.empty() && (c.has_fit_range || c.has_noise_range || c.free_phases)) {
    console_printf("molvane-import: --fit-range, --noise and --free-phases shape a control file; give --prior or "
                "--basis\n");
    return true;
  }
  return false;
}

}  // namespace

bool parse_import_options(int argc, char** argv, ImportOptions& o) {
  std::vector<std::string> pos;
  for (int i = 1; i < argc; ++i) {
    // A null entry becomes an empty string, which is no option and is therefore counted as a
    // positional name.
    const std::string a = argv[i] ? argv[i] : "";
    // Taken before the table, whose --zero-fill entry accepts no value; 12 is the length of the
    // prefix "--zero-fill=".
    if (a.rfind("--zero-fill=", 0) == 0) {
      if (!set_zero_fill_to(o, a.substr(12))) return refuse_arguments();
      continue;
    }
    // --option=VALUE is the same as --option VALUE.
    const std::size_t eq = a.rfind("--", 0) == 0 ? a.find('=') : std::string::npos;
    // The cut is at the first '=', so --select=DIM_DYN=2 gives the option --select and the value
    // DIM_DYN=2, which set_select splits again.
    const OptionRule* joined = eq != std::string::npos ? rule_of(a.substr(0, eq)) : nullptr;
    // An option without a value does not match in this form: --conjugate=1 goes on to the lookup
    // of the whole word and ends as an unknown option.
    if (joined && joined->takes_value) {
      if (!joined->apply(o, a.substr(eq + 1))) return refuse_arguments();
      continue;
    }
    const OptionRule* r = rule_of(a);
    // A lone "-" is left to the positional names because of the size test.
    if (!r && a.size() > 1 && a[0] == '-') {
      console_printf("molvane-import: unknown option %s\n", a.c_str());
      return refuse_arguments();
    }
    if (!r) {
      pos.push_back(a);
      continue;
    }
    std::string value;
    if (r->takes_value) {
      // The next word is taken as the value even when it starts with '-', so that --ppm-ref -2.5
      // works.
      if (i + 1 >= argc || !argv[i + 1]) {
        console_printf("molvane-import: %s needs a value\n", a.c_str());
        return refuse_arguments();
      }
      value = argv[++i];
    }
    if (!r->apply(o, value)) return refuse_arguments();
  }
  // Any count other than two prints the full usage, which is also how a call without arguments
  // lists the options.
  if (pos.size() != 2) {
    print_import_usage();
    return false;
  }
  if (options_without_effect(o)) return refuse_arguments();
  o.input = pos[0];
  o.outdir = pos[1];
  return true;
}
