/*
 * Reads an input into a NIfTI-MRS record and writes its FIDs as data files with sidecars, an index
 * table and, when peaks or a basis are given, control files. run_import fills an ImportPlan in
 * stages, from loading through points, dimensions, axis and control inputs to the water reference;
 * later stages read what earlier ones set, so their order matters, and the first failing status
 * ends the run. Writing then treats the plan as read-only and derives each data file from its
 * number: index, averaged FID, spectrum, names and control text. Output passes through one
 * PendingFiles object, whose commit is the last step.
 */
#include "import/import_run.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>
#include <limits>
#include <memory>

#include <nlohmann/json.hpp>

#include "control/compact.h"
#include "core/console.h"
#include "core/fit_state.h"
#include "formats/jmrui_text.h"
#include "formats/lcmodel_raw.h"
#include "formats/namelist.h"
#include "import/basis_fit.h"
#include "core/termination.h"
#include "import/fid_to_spectrum.h"
#include "import/nucleus_field.h"
#include "import/pending_files.h"
#include "import/prior_csv.h"
#include "io/nifti_mrs.h"
#include "io/sample_file.h"
#include "io/sidecar.h"

namespace fs = std::filesystem;

namespace {

// Everything decided before the files are written.
struct ImportPlan {
  NiftiMrs m;          // the input as seven dimensions (a plain FID is one voxel of one FID)
  bool nifti = false;
  std::int64_t acquired = 0;  // points of each FID
  int points = 0;             // points of each data file
  std::array<int, 7> role{};  // 0 one file per index, 1 averaged, 2 selected
  // chosen has a meaning only where role is 2. count is 1 for time and for averaged or selected
  // dimensions, so the product of the counts is the number of files.
  std::array<std::int64_t, 7> chosen{}, count{};
  std::int64_t n_files = 1, n_avg = 1;
  SpectralAxis ax;
  double delay = 0, phi1 = 0;  // first point's delay in dwell times, and in degrees
  std::vector<PriorPeak> peaks;
  BasisPlan basis;
  std::string stem;
  std::string source_format = "FID";
  // NaN marks a time that is not known. tr can copy it from te because members are initialised in
  // the order they are declared.
  double te = std::numeric_limits<double>::quiet_NaN(), tr = te;  // s, from the header or the options
  // The water reference, imported with the same options (--water).
  std::shared_ptr<ImportPlan> water;
  // Kept because writing the water file applies options again, such as the conjugation, after the
  // planning is done.
  ImportOptions water_options;
};

// Only s is lowered, so the suffix has to be passed in lower case. The cast to unsigned char is
// needed because tolower is undefined for negative values other than EOF.
bool ends_with_ci(const std::string& s, const std::string& suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i]) return false;
  return true;
}

// Default ppm of the spectrometer frequency for a nucleus: water for 1H.
double default_reference_ppm(const std::string& nucleus) { return nucleus == "1H" ? 4.65 : 0.0; }

// d must not be dim_t, which has no tag; the loops that call this skip it.
std::string dim_label(int d, const std::array<std::string, 3>& tags) {
  if (d == dim_x) return "x";
  if (d == dim_y) return "y";
  if (d == dim_z) return "z";
  return tags[d - dim_5];
}

// "DIM_COIL" -> "coil", "DIM_INDIRECT_0" -> "indirect0".
std::string short_label(const std::string& tag) {
  std::string s = tag.rfind("DIM_", 0) == 0 ? tag.substr(4) : tag;
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
    // An underscore is dropped only in front of a digit, so the number joins its word; other
    // underscores stay in the label.
    if (c == '_' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) continue;
    out += c;
  }
  return out;
}

// Finds the dimension a name means; -1 (after a message) when none or
// several.
int find_dim(const std::string& name, const NiftiMrs& m) {
  // Tags are compared exactly, including case. The result is a spatial or a higher dimension and
  // never time, so time can be neither averaged nor selected.
  if (name == "x") return dim_x;
  if (name == "y") return dim_y;
  if (name == "z") return dim_z;
  int found = -1;
  for (int k = 0; k < 3; ++k)
    if (m.dim_tags[k] == name) {
      // The search goes on after a match, because a tag found twice would leave it open which
      // dimension is meant.
      if (found >= 0) {
        console_printf("molvane-import: dimension %s appears twice in the file\n", name.c_str());
        return -1;
      }
      found = dim_5 + k;
    }
  if (found < 0) {
    std::string tags = "x, y, z";
    for (const std::string& t : m.dim_tags)
      if (!t.empty()) tags += ", " + t;
    console_printf("molvane-import: the file has no dimension %s (it has %s)\n", name.c_str(), tags.c_str());
  }
  return found;
}

// Strips the double ending as a unit: scan.nii.gz becomes scan. For other names only the last
// ending goes, so a.b.raw becomes a.b, and a name whose only dot comes first is kept whole.
std::string input_stem(const std::string& input) {
  std::string base = fs::path(input).filename().string();
  for (const char* ext : {".nii.gz", ".nii"})
    if (ends_with_ci(base, ext)) return base.substr(0, base.size() - std::strlen(ext));
  const auto dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
  return base;
}

std::string padded(long long v, long long count) {
  int width = 1;
  // The width is that of the largest index, count - 1: 100 entries need two digits and index 7
  // becomes 07, while 101 entries need three. Equal widths make the file names sort in index
  // order.
  for (long long c = count - 1; c >= 10; c /= 10) ++width;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lld", width, v);
  return buf;
}

std::string data_bytes(const std::vector<std::complex<double>>& spectrum) {
  std::vector<double> re(spectrum.size()), im(spectrum.size());
  for (std::size_t j = 0; j < spectrum.size(); ++j) {
    re[j] = spectrum[j].real();
    im[j] = spectrum[j].imag();
  }
  std::vector<float> buf;
  split_to_floats(static_cast<int>(spectrum.size()), re.data(), im.data(), buf);
  // The string holds raw floats in the machine's byte order and may contain zero bytes, so it has
  // to be written with its size and not as C text.
  return std::string(reinterpret_cast<const char*>(buf.data()), buf.size() * sizeof(float));
}

// A plain FID as one voxel of one FID.
int load_plain_fid(const ImportOptions& o, NiftiMrs& m) {
  if (!o.has_dwell) {
    console_printf("molvane-import: %s is not named .nii or .nii.gz; a plain FID needs --dwell\n", o.input.c_str());
    return import_status::usage;
  }
  // The negated test also refuses a NaN.
  if (!(o.dwell > 0)) {
    console_printf("molvane-import: the dwell time must be positive, not %g\n", o.dwell);
    return import_status::bad_input;
  }
  std::vector<std::complex<double>> fid;
  std::string error;
  if (!read_plain_fid(o.input, o.format, fid, error)) {
    console_printf("molvane-import: %s\n", error.c_str());
    return import_status::bad_input;
  }
  // Apart from time the dimensions have length 1, so averaging over a tagged one, or selecting its
  // index 0, is accepted and changes nothing.
  m.dims = {1, 1, 1, static_cast<std::int64_t>(fid.size()), 1, 1, 1};
  m.dim_tags = {"DIM_COIL", "DIM_DYN", "DIM_INDIRECT_0"};
  m.dwell_s = o.dwell;
  // 0 marks an unknown frequency: the data files are still written, but there is no ppm axis and
  // --prior is refused.
  m.spectrometer_mhz = o.has_mhz ? o.mhz : 0.0;
  m.nucleus = o.nucleus;
  m.has_acquisition_start = o.has_acq_start;
  m.acquisition_start_s = o.acq_start;
  m.data = std::move(fid);
  return import_status::ok;
}

// A whole file; false after a message.
bool read_whole(const std::string& path, std::string& bytes) {
  std::error_code ec;
  // Tested before opening, so that a folder or another special file gives a message instead of an
  // empty or endless read.
  if (!fs::is_regular_file(path, ec)) {
    console_printf("molvane-import: cannot open %s\n", path.c_str());
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    console_printf("molvane-import: cannot read %s\n", path.c_str());
    return false;
  }
  return true;
}

// What a file of another program's format lacks, from --dwell and --mhz;
// an option that contradicts the file is refused.
int complete_axis(const ImportOptions& o, double& dwell, double& mhz) {
  if (o.has_format || o.has_acq_start) {
    console_printf("molvane-import: --format and --acq-start are for plain FIDs\n");
    return import_status::usage;
  }
  // The tuples hold pointers to the caller's two values, so one loop checks and completes both of
  // them.
  for (auto [has, given, from_file, what] :
       {std::tuple{o.has_dwell, o.dwell, &dwell, "dwell time"}, std::tuple{o.has_mhz, o.mhz, &mhz, "spectrometer frequency"}}) {
    if (!has) continue;
    // The tolerance is relative: for a dwell time of 0.0005 s in the file, a given value may
    // differ by up to 5e-10 s. A file value of 0 counts as missing and is filled from the option.
    if (*from_file > 0 && std::fabs(*from_file - given) > 1e-6 * *from_file) {
      console_printf("molvane-import: %s gives its own %s (%.9g), not %.9g\n", o.input.c_str(), what, *from_file, given);
      return import_status::usage;
    }
    *from_file = given;
  }
  // Only the dwell time is required; the frequency may stay 0.
  if (!(dwell > 0)) {
    console_printf("molvane-import: %s gives no dwell time; give --dwell\n", o.input.c_str());
    return import_status::usage;
  }
  return import_status::ok;
}

// An LCModel .RAW/.H2O file or a jMRUI text file: its signals along DIM_DYN.
int load_signals(const ImportOptions& o, const std::string& bytes, bool jmrui, ImportPlan& p) {
  // One element exists from the start because the LCModel reader fills signals[0] in place.
  std::vector<Signal> signals(1);
  std::string error;
  const bool ok = jmrui ? read_jmrui_text(bytes, o.input, signals, error)
                        : read_lcmodel_raw(bytes, o.input, signals[0], error);
  if (!ok) {
    console_printf("molvane-import: %s\n", error.c_str());
    return import_status::bad_input;
  }
  // The first signal's dwell time, frequency and length stand for all signals. The copy below
  // reads that many points from each one, so none may be shorter.
  double dwell = signals[0].dwell_s, mhz = signals[0].spectrometer_mhz;
  const int status = complete_axis(o, dwell, mhz);
  if (status != import_status::ok) return status;
  const std::int64_t n = static_cast<std::int64_t>(signals[0].fid.size()), count = static_cast<std::int64_t>(signals.size());
  NiftiMrs& m = p.m;
  m.dims = {1, 1, 1, n, 1, count, 1};
  m.dim_tags = {"DIM_COIL", "DIM_DYN", "DIM_INDIRECT_0"};
  m.dwell_s = dwell;
  m.spectrometer_mhz = mhz;
  m.nucleus = o.nucleus;  // neither format names it: 1H unless --nucleus
  // Time runs fastest here because the spatial sizes are 1: point k of signal s is at k + n * s,
  // which agrees with the stride file_fid uses.
  m.data.resize(static_cast<std::size_t>(n * count));
  for (std::int64_t s = 0; s < count; ++s)
    for (std::int64_t k = 0; k < n; ++k) m.data[static_cast<std::size_t>(k + n * s)] = signals[s].fid[k];
  p.source_format = jmrui ? "jMRUI text" : "LCModel RAW";
  return import_status::ok;
}

// The input, as a NIfTI-MRS record.
int load_input(const ImportOptions& o, ImportPlan& p) {
  p.nifti = ends_with_ci(o.input, ".nii") || ends_with_ci(o.input, ".nii.gz");
  // LCModel and jMRUI files are told by their name and their first words;
  // with --format the input is a plain FID whatever its name.
  const bool raw = ends_with_ci(o.input, ".raw") || ends_with_ci(o.input, ".h2o");
  if ((raw || ends_with_ci(o.input, ".txt")) && !o.has_format) {
    std::string bytes;
    if (!read_whole(o.input, bytes)) return import_status::bad_input;
    // The ending alone does not decide. A .raw, .h2o or .txt file whose content does not look like
    // its format goes on to be read as a plain FID.
    if (raw ? namelist_group_follows(bytes, 0) : looks_like_jmrui_text(bytes)) return load_signals(o, bytes, !raw, p);
  }
  if (!p.nifti) return load_plain_fid(o, p.m);
  p.source_format = "NIfTI-MRS";
  // Refused rather than ignored, so that nobody believes an option has replaced the header's
  // value.
  if (o.has_dwell || o.has_mhz || o.has_format || o.has_acq_start || o.has_nucleus) {
    console_printf("molvane-import: --dwell, --mhz, --nucleus, --format and --acq-start are for plain FIDs;"
                " a NIfTI-MRS file carries its own\n");
    return import_status::usage;
  }
  std::string error;
  if (!read_nifti_mrs(o.input, p.m, error, o.max_spectra)) {
    console_printf("molvane-import: %s\n", error.c_str());
    return import_status::bad_input;
  }
  return import_status::ok;
}

// Points of each data file: the FID's, or zero-filled.
int choose_points(const ImportOptions& o, ImportPlan& p) {
  p.acquired = p.m.dims[dim_t];
  // Checked before the casts to int below, which rely on this limit.
  if (p.acquired > max_fid_points) {
    console_printf("molvane-import: the FIDs have %lld points; the fit takes at most %d\n",
                static_cast<long long>(p.acquired), max_fid_points);
    return import_status::bad_input;
  }
  p.points = static_cast<int>(p.acquired);
  if (o.zero_fill) {
    // For FIDs of 3000 points a bare --zero-fill gives 4096 points; --zero-fill=2048 would be
    // refused by the next test, since it would cut off data.
    p.points = o.zero_fill_to > 0 ? static_cast<int>(o.zero_fill_to) : next_power_of_two(p.points);
    if (p.points < p.acquired) {
      console_printf("molvane-import: --zero-fill=%d is shorter than the FIDs' %lld points\n", p.points,
                  static_cast<long long>(p.acquired));
      return import_status::usage;
    }
  } else if (!is_power_of_two(p.points) || p.points < 2) {
    // A length of 1 is refused too, although it is a power of two, and the message then proposes
    // 2.
    console_printf("molvane-import: the FIDs have %d points, not a power of 2; use --zero-fill to zero-fill"
                " them to %d points\n",
                p.points, next_power_of_two(std::max(p.points, 2)));
    return import_status::bad_input;
  }
  return import_status::ok;
}

// Which dimensions are averaged, selected or written one file per index.
int choose_dimensions(const ImportOptions& o, ImportPlan& p) {
  // Averages are entered first so that the loop over --select can see a dimension named by both.
  // When a dimension is selected twice, the later index counts.
  for (const std::string& a : o.average) {
    const int d = find_dim(a, p.m);
    if (d < 0) return import_status::usage;
    p.role[d] = 1;
  }
  for (const auto& [name, idx] : o.select) {
    const int d = find_dim(name, p.m);
    if (d < 0) return import_status::usage;
    if (p.role[d] == 1) {
      console_printf("molvane-import: %s is both averaged and selected\n", name.c_str());
      return import_status::usage;
    }
    // Only the upper end needs a test here; the command line has already refused negative indices.
    if (idx >= p.m.dims[d]) {
      console_printf("molvane-import: %s has %lld entries (0 to %lld), not index %lld\n", name.c_str(),
                  static_cast<long long>(p.m.dims[d]), static_cast<long long>(p.m.dims[d] - 1), idx);
      return import_status::usage;
    }
    p.role[d] = 2;
    p.chosen[d] = idx;
  }
  // With 8 coils and 16 repetitions, --average DIM_COIL gives counts of 1 and 16, so n_files is 16
  // and n_avg is 8.
  for (int d = 0; d < 7; ++d) p.count[d] = d == dim_t ? 1 : (p.role[d] == 0 ? p.m.dims[d] : 1);
  for (int d = 0; d < 7; ++d) p.n_files *= p.count[d];
  for (int d = 0; d < 7; ++d)
    if (p.role[d] == 1) p.n_avg *= p.m.dims[d];
  return import_status::ok;
}

void set_axis(const ImportOptions& o, ImportPlan& p) {
  // The points of the data file, after zero-filling, and not the acquired ones: the Hz per point
  // have to describe the spectrum that is written.
  p.ax.points = p.points;
  p.ax.dwell_s = p.m.dwell_s;
  p.ax.spectrometer_mhz = p.m.spectrometer_mhz;
  // The option goes before the file's own reference, and the default for the nucleus comes last.
  p.ax.reference_ppm = o.has_ppm_ref                       ? o.ppm_ref
                       : p.m.has_chemical_shift_reference ? p.m.chemical_shift_reference_ppm
                                                          : default_reference_ppm(p.m.nucleus);
  // A start 0.00025 s late at a dwell time of 0.0005 s is a delay of 0.5 and a first-order phase
  // of 180 degrees. fid_to_spectrum takes the delay; control files and sidecars take the degrees.
  p.delay = p.m.has_acquisition_start ? p.m.acquisition_start_s / p.m.dwell_s : 0.0;
  p.phi1 = 360.0 * p.delay;
}

DataAxis data_axis(const ImportPlan& p) {
  DataAxis d;
  d.ax = p.ax;
  d.acquired = static_cast<int>(p.acquired);
  d.delay = p.delay;
  d.nucleus = p.m.nucleus;
  return d;
}

// What the control files are made from: the table of peaks and the basis.
int load_control_inputs(const ImportOptions& o, ImportPlan& p) {
  std::string error;
  if (!o.prior.empty()) {
    if (!read_prior_csv(o.prior, p.peaks, error)) {
      console_printf("molvane-import: %s\n", error.c_str());
      return import_status::bad_input;
    }
    // The ppm conversions of the axis multiply or divide by this frequency, so peaks cannot be
    // placed without it.
    if (!(p.ax.spectrometer_mhz > 0)) {
      console_printf("molvane-import: --prior needs the spectrometer frequency (give --mhz)\n");
      return import_status::usage;
    }
  }
  if (o.basis.path.empty()) return import_status::ok;
  if (o.control.algorithm != 3) {
    console_printf("molvane-import: a basis fit runs Levenberg-Marquardt steps (algor 3) for its baseline\n");
    return import_status::usage;
  }
  // Takes the axis and the stem, which is why run_import sets both before it calls this function.
  if (!make_basis_plan(o.basis, data_axis(p), o.outdir, p.stem, p.basis, error)) {
    console_printf("molvane-import: %s\n", error.c_str());
    return import_status::bad_input;
  }
  // A table's peak named as a basis element would fit the same signal twice,
  // and the two would share one name in every result.
  for (const PriorPeak& peak : p.peaks)
    for (const BasisPattern& pat : p.basis.patterns)
      if (peak.name == pat.name) {
        console_printf("molvane-import: %s: peak %s has the name of an element of the basis %s : the signal would be "
                    "fitted twice ; leave it out of the table or rename it\n",
                    o.prior.c_str(), peak.name.c_str(), o.basis.path.c_str());
        return import_status::bad_input;
      }
  return import_status::ok;
}

// Index in every dimension of data file f.
std::array<std::int64_t, 7> file_index(const ImportPlan& p, std::int64_t f) {
  // Reads f as a number with one digit per dimension, the lowest dimension changing fastest. With
  // 2 entries in x and 3 in DIM_DYN, file 3 has x = 3 % 2 = 1 and, from the remaining 1, DIM_DYN =
  // 1. Averaged dimensions stay at 0 and are run through by file_fid.
  std::array<std::int64_t, 7> idx{};
  std::int64_t rest = f;
  for (int d = 0; d < 7; ++d) {
    if (d == dim_t) continue;
    if (p.role[d] == 2) {
      idx[d] = p.chosen[d];
    } else if (p.role[d] == 0) {
      idx[d] = rest % p.count[d];
      rest /= p.count[d];
    }
  }
  return idx;
}

// The FID of an index, averaged over the averaged dimensions.
std::vector<std::complex<double>> file_fid(const ImportOptions& o, const ImportPlan& p,
                                           const std::array<std::int64_t, 7>& idx) {
  const NiftiMrs& m = p.m;
  // Successive time points of one voxel are a whole volume apart in the data, so the step is the
  // number of voxels.
  const std::int64_t stride = m.voxel_count();
  std::vector<std::complex<double>> fid(static_cast<std::size_t>(p.acquired));
  // a is split into one index per averaged dimension, in the manner of file_index, so each
  // combination is added once. Without averaging n_avg is 1 and the loop copies the single FID.
  for (std::int64_t a = 0; a < p.n_avg; ++a) {
    std::array<std::int64_t, 7> at = idx;
    std::int64_t r = a;
    for (int d = 0; d < 7; ++d)
      if (p.role[d] == 1) {
        at[d] = r % m.dims[d];
        r /= m.dims[d];
      }
    const std::int64_t base = m.fid_offset(at);
    for (std::int64_t k = 0; k < p.acquired; ++k) fid[k] += m.data[base + k * stride];
  }
  for (auto& v : fid) {
    v /= static_cast<double>(p.n_avg);
    // Conjugating the mean gives the same result as averaging conjugated FIDs, and does it once
    // per point.
    if (o.conjugate) v = std::conj(v);
  }
  return fid;
}

// The name suffix, table columns and sidecar of the file of an index.
Sidecar file_sidecar(const ImportOptions& o, const ImportPlan& p, const std::array<std::int64_t, 7>& idx,
                     std::string& suffix, std::string& cols) {
  // suffix and cols are appended to, so the caller has to pass them empty.
  Sidecar sc;
  for (int d = 0; d < 7; ++d) {
    if (d == dim_t) continue;
    const std::string label = dim_label(d, p.m.dim_tags);
    // Only dimensions that spread over several files enter the name: index 3 of 32 coils adds
    // _coil03. The same condition and order build the table's heading in write_files, and the two
    // must stay alike or the columns shift.
    if (p.count[d] > 1) {
      suffix += "_" + short_label(label) + padded(idx[d], p.count[d]);
      cols += "\t" + std::to_string(idx[d]);
    }
    // Voxel indices are recorded even when the input has one voxel; a higher dimension is recorded
    // only when it has more than one entry.
    if (p.role[d] == 0 && (d < dim_t || p.m.dims[d] > 1)) sc.index.emplace_back(label, idx[d]);
    if (p.role[d] == 1) sc.averaged.push_back(label);
    if (p.role[d] == 2) sc.selected.emplace_back(label, idx[d]);
  }
  sc.data_file = p.stem + suffix + ".dat";
  sc.source_file = o.input;
  sc.source_format = p.source_format;
  sc.nifti_version = p.m.nifti_version;
  sc.nucleus = p.m.nucleus;
  sc.spectrometer_mhz = p.ax.spectrometer_mhz;
  sc.dwell_s = p.ax.dwell_s;
  sc.points = p.points;
  sc.acquired_points = static_cast<int>(p.acquired);
  sc.acquisition_start_s = p.m.acquisition_start_s;
  sc.phi_1_deg = p.phi1;
  sc.conjugated = o.conjugate;
  sc.reference_hz = p.ax.reference_hz();
  sc.reference_ppm = p.ax.reference_ppm;
  sc.echo_time_s = p.te;
  sc.repetition_time_s = p.tr;
  sc.has_tissue = o.has_tissue;
  for (int t = 0; t < 3; ++t) sc.tissue[t] = o.tissue[t];
  // The names are built from the water plan's stem, which run_import sets before any file is
  // written.
  if (p.water) {
    sc.water_data_file = p.water->stem + ".dat";
    sc.water_control_file = p.water->stem + ".ctl";
  }
  return sc;
}

// TE and TR: the options', else the NIfTI-MRS header's EchoTime and
// RepetitionTime (seconds).
void set_times(const ImportOptions& o, ImportPlan& p) {
  // Parsing without exceptions turns malformed text into a value that is no object, so the lookups
  // below give NaN and the import goes on.
  const nlohmann::json h = nlohmann::json::parse(p.m.header_json, nullptr, false);
  auto header = [&](const char* key) {
    if (h.is_object() && h.contains(key) && h[key].is_number()) {
      const double v = h[key].get<double>();
      // Negative or infinite header values are treated as absent.
      if (std::isfinite(v) && v >= 0) return v;
    }
    return std::numeric_limits<double>::quiet_NaN();
  };
  p.te = o.has_te ? o.te : header("EchoTime");
  p.tr = o.has_tr ? o.tr : header("RepetitionTime");
}

// The water reference: read with the metabolite's options, one spectrum of
// the same points.
int plan_water(const ImportOptions& o, ImportPlan& p) {
  if (o.water.empty()) return import_status::ok;
  ImportOptions& ow = p.water_options;
  // The whole record is copied, so averaging, selection, zero-filling and conjugation apply to the
  // water too. A dimension named by --average or --select must therefore exist in the water file
  // as well.
  ow = o;
  ow.input = o.water;
  ow.water.clear();
  ow.prior.clear();
  auto w = std::make_shared<ImportPlan>();
  int status = load_input(ow, *w);
  if (status == import_status::ok) status = choose_points(ow, *w);
  if (status == import_status::ok) status = choose_dimensions(ow, *w);
  if (status != import_status::ok) return status;
  if (w->n_files != 1) {
    console_printf("molvane-import: the water reference %s holds %lld spectra; one is needed (--average or --select)\n",
                o.water.c_str(), static_cast<long long>(w->n_files));
    return import_status::bad_input;
  }
  // The lengths compared are those after zero-filling: acquired lengths of 2000 and 2048 agree
  // once both are filled to 2048. The dwell times may differ by one part in 1e9, so both spectra
  // share one Hz axis.
  if (w->points != p.points || std::fabs(w->m.dwell_s - p.m.dwell_s) > 1e-9 * p.m.dwell_s) {
    console_printf("molvane-import: the water reference %s has %d points of dwell %g s, the spectrum %d of %g s\n",
                o.water.c_str(), w->points, w->m.dwell_s, p.points, p.m.dwell_s);
    return import_status::bad_input;
  }
  set_axis(ow, *w);
  // Set only when all checks have passed, so a non-null pointer means a reference that can be
  // written.
  p.water = w;
  return import_status::ok;
}

// The water reference's data file, sidecar and control file (the
// keywords that describe its spectrum).
bool write_water(const ImportPlan& p, PendingFiles& out) {
  const ImportPlan& w = *p.water;
  const std::array<std::int64_t, 7> idx = file_index(w, 0);
  const auto spectrum = fid_to_spectrum(file_fid(p.water_options, w, idx), w.points, w.delay);
  std::string suffix, cols;
  Sidecar sc = file_sidecar(p.water_options, w, idx, suffix, cols);
  // plan_water admits a single spectrum, so the suffix is empty and this is the name the other
  // sidecars refer to.
  sc.data_file = w.stem + ".dat";
  const std::string bytes = data_bytes(spectrum);
  char ctl[200];
  std::snprintf(ctl, sizeof ctl, "version_3\nn_pnts %d\nHz_p_p %.10g\nphi__1 %.10g\nnoistr 0\nnoistp 0\n", w.points,
                w.ax.hz_per_point(), w.phi1);
  // The chain stops at the first write that fails, and write_files then returns without
  // committing.
  return out.write(sc.data_file, bytes.data(), bytes.size()) &&
         out.write(sc.data_file + ".sidecar.json", sidecar_json_text(sc)) && out.write(w.stem + ".ctl", ctl);
}

// The control file of one spectrum, as text; false after a message.
bool control_file_text(const ImportOptions& o, const ImportPlan& p, const std::vector<std::complex<double>>& spectrum,
                       std::string& text, std::vector<std::string>& notes) {
  ControlSettings cs = o.control;
  // The acquired length, not the filled one: the model is to end where the measured points end.
  // 2000 points filled to 2048 give a truncation of 2000.
  cs.truncation = static_cast<int>(p.acquired);
  cs.phi_1_deg = p.phi1;
  FitState st;
  std::string error;
  const bool basis = !p.basis.patterns.empty();
  // The basis route also receives the peaks, which is how --prior adds lines to a basis fit. The
  // table alone is used when there are no patterns.
  const bool ok = basis ? basis_fit_state(p.basis, o.basis, p.peaks, data_axis(p), spectrum, cs, st, notes, error)
                        : prior_fit_state(p.peaks, p.ax, spectrum, cs, st, notes, error);
  if (!ok) {
    console_printf("molvane-import: %s: %s\n", basis ? o.basis.path.c_str() : o.prior.c_str(), error.c_str());
    return false;
  }
  if (!compact_control_text(st, text)) {
    console_printf("molvane-import: not enough memory for the control file\n");
    return false;
  }
  return true;
}

// Writes the files of every index and the table listing them.
int write_files(const ImportOptions& o, const ImportPlan& p, std::vector<std::string>& notes) {
  PendingFiles out(o.outdir);
  std::string table = "data_file\tcontrol_file";
  for (int d = 0; d < 7; ++d)
    if (d != dim_t && p.count[d] > 1) table += "\t" + dim_label(d, p.m.dim_tags);
  table += "\n";
  // The patterns are the same for every spectrum and are therefore written once, ahead of the
  // loop.
  for (const BasisPattern& pat : p.basis.patterns) {
    const std::string bytes = data_bytes(pat.spectrum);
    if (!out.write(pat.file, bytes.data(), bytes.size())) return import_status::write_failed;
  }
  if (p.water && !write_water(p, out)) return import_status::write_failed;
  for (std::int64_t f = 0; f < p.n_files; ++f) {
    // Asked once per data file, so an interruption takes effect between files and returns before
    // the commit.
    if (termination_requested()) {  // the temporaries go with `out`
      console_printf("molvane-import: interrupted; nothing was written\n");
      return import_status::interrupted;
    }
    const auto idx = file_index(p, f);
    const auto spectrum = fid_to_spectrum(file_fid(o, p, idx), p.points, p.delay);
    std::string suffix, cols;
    const Sidecar sc = file_sidecar(o, p, idx, suffix, cols);
    const std::string bytes = data_bytes(spectrum);
    if (!out.write(sc.data_file, bytes.data(), bytes.size()) ||
        !out.write(sc.data_file + ".sidecar.json", sidecar_json_text(sc)))
      return import_status::write_failed;
    std::string control_name;
    if (!p.peaks.empty() || !p.basis.patterns.empty()) {
      std::string text;
      std::vector<std::string> file_notes;
      // One spectrum without a control file ends the whole run, and the data files written so far
      // are not committed.
      if (!control_file_text(o, p, spectrum, text, file_notes)) return import_status::bad_input;
      // The summary shows the notes of the first file only, which keeps an input of many voxels
      // from printing them for each one.
      if (f == 0) notes = file_notes;
      control_name = p.stem + suffix + ".par";
      if (!out.write(control_name, text)) return import_status::write_failed;
    }
    table += sc.data_file + "\t" + (control_name.empty() ? "-" : control_name) + cols + "\n";
  }
  // The table comes after the files it lists, and the commit after the table.
  if (!out.write(p.stem + "_index.tsv", table) || !out.commit()) return import_status::write_failed;
  return import_status::ok;
}

// Called only after a successful commit, so the files it names are in place.
void print_summary(const ImportOptions& o, const ImportPlan& p, const std::vector<std::string>& notes) {
  const SpectralAxis& ax = p.ax;
  console_printf("molvane-import: %s: %lld data file%s of %d points in %s\n", o.input.c_str(),
              static_cast<long long>(p.n_files), p.n_files == 1 ? "" : "s", p.points, o.outdir.c_str());
  console_printf("  spectral width %.6g Hz (dwell %.6g s), %.6g Hz per point\n", ax.spectral_width_hz(), ax.dwell_s,
              ax.hz_per_point());
  if (p.points > p.acquired)
    console_printf("  zero-filled from %lld to %d points (the control files truncate the model at %lld)\n",
                static_cast<long long>(p.acquired), p.points, static_cast<long long>(p.acquired));
  // The ppm values divide by the frequency, so they are printed only when it is known.
  if (ax.spectrometer_mhz > 0)
    console_printf("  %s at %.9g MHz; %.6g ppm at point %d (%.6g Hz); %.4g to %.4g ppm\n", p.m.nucleus.c_str(),
                ax.spectrometer_mhz, ax.reference_ppm, p.points / 2, ax.reference_hz(), ax.ppm_of_hz(0),
                ax.ppm_of_hz((p.points - 1) * ax.hz_per_point()));
  else
    console_printf("  spectrometer frequency unknown: no ppm axis (give --mhz)\n");
  const std::string field = nucleus_field_warning(p.m.nucleus, ax.spectrometer_mhz);
  if (!field.empty()) console_printf("  warning: %s\n", field.c_str());
  if (p.phi1 != 0) console_printf("  first-order phase %.6g degrees from the acquisition start\n", p.phi1);
  for (const std::string& a : o.average) console_printf("  averaged over %s\n", a.c_str());
  for (const auto& [name, idx] : o.select) console_printf("  selected %s = %lld\n", name.c_str(), idx);
  if (!p.peaks.empty())
    console_printf("  control files from %s (algor %d): %zu peaks\n", o.prior.c_str(), o.control.algorithm,
                p.peaks.size());
  if (!p.basis.patterns.empty())
    console_printf("  control files from %s (%s): %zu patterns, %s\n", o.basis.path.c_str(),
                basis_format_label(p.basis.format), p.basis.patterns.size(),
                o.basis.lipids ? "lipid Gaussians unless the basis has its own" : "no lipid Gaussians");
  for (const std::string& n : p.basis.notes) console_printf("  %s\n", n.c_str());
  if (p.water) console_printf("  water reference %s as %s.dat\n", o.water.c_str(), p.water->stem.c_str());
  for (const std::string& n : notes) console_printf("  %s\n", n.c_str());
  console_printf("  files listed in %s/%s_index.tsv\n", o.outdir.c_str(), p.stem.c_str());
  // molvane takes arguments of at most 115 characters.
  if (o.outdir.size() > 115 || p.stem.size() + 40 > 115)
    console_printf("  note: molvane takes folder and file names of at most 115 characters; shorten OUTDIR"
                " or --name if a fit refuses them\n");
}

}  // namespace

int run_import(const ImportOptions& o) {
  ImportPlan p;
  int status = load_input(o, p);
  // Each stage runs only if the one before succeeded, so the first failing status is the one
  // returned.
  if (status == import_status::ok) status = choose_points(o, p);
  if (status == import_status::ok) status = choose_dimensions(o, p);
  if (status != import_status::ok) return status;
  set_axis(o, p);
  // An explicit name goes before the input's own. The stem has to exist before
  // load_control_inputs, which passes it on to the basis plan.
  p.stem = o.name.empty() ? input_stem(o.input) : o.name;
  status = load_control_inputs(o, p);
  if (status != import_status::ok) return status;
  set_times(o, p);
  status = plan_water(o, p);
  if (status != import_status::ok) return status;
  if (p.water) p.water->stem = p.stem + "_water";

  std::error_code ec;
  // The error code is not examined, because the next test decides: a folder that already exists is
  // fine, and a path that is still no folder is a failure. Reaching this point means the planning
  // has succeeded.
  fs::create_directories(o.outdir, ec);
  if (!fs::is_directory(o.outdir, ec)) {
    console_printf("molvane-import: cannot create the folder %s\n", o.outdir.c_str());
    return import_status::write_failed;
  }
  std::vector<std::string> notes;
  status = write_files(o, p, notes);
  if (status == import_status::ok) print_summary(o, p, notes);
  return status;
}

int molvane_import_main(int argc, char** argv) {
  // Help is recognised only as the first argument and counts as success, unlike the usage text
  // printed for wrong arguments.
  if (argc >= 2 && argv[1] && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    print_import_usage();
    return import_status::ok;
  }
  ImportOptions o;
  if (!parse_import_options(argc, argv, o)) return import_status::usage;
  // Installed before the import starts, so that write_files can notice a request to stop and
  // return its own status.
  catch_termination_signals();
  return run_import(o);
}
