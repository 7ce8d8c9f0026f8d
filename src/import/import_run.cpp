#include "import/import_run.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

#include "core/cfile.h"
#include "core/console.h"
#include "import/fid_to_spectrum.h"
#include "import/prior_csv.h"
#include "io/nifti_mrs.h"
#include "io/sample_file.h"
#include "io/sidecar.h"

namespace fs = std::filesystem;

namespace {

constexpr int max_points = 1 << 22;  // the fit's limit

void usage() {
  console_printf(
      "usage: molvane-import INPUT OUTDIR [options]\n"
      "\n"
      "INPUT is a NIfTI-MRS file (.nii or .nii.gz, NIfTI-1 or NIfTI-2) or a plain\n"
      "complex FID (any other name; give --dwell). OUTDIR receives one data file\n"
      "STEM[_INDEX].dat per voxel and index of the higher dimensions, each with its\n"
      "sidecar DATA.sidecar.json, a table STEM_index.tsv of the files written and,\n"
      "with --prior, a control file STEM[_INDEX].par per data file.\n"
      "\n"
      "options:\n"
      "  --average DIM        average over a dimension (DIM_DYN, DIM_COIL, ..., or x, y, z)\n"
      "  --select DIM=I       keep index I (counted from 0) of a dimension\n"
      "  --zero-fill[=N]      zero-fill each FID to N points, or to the next power of 2\n"
      "  --conjugate          conjugate the FID (data stored with the opposite sense)\n"
      "  --ppm-ref PPM        chemical shift of the spectrometer frequency\n"
      "                       (default SpecFreqChemShift, else 4.65 for 1H, 0 otherwise)\n"
      "  --prior TABLE.csv    write a control file from a table of named peaks\n"
      "  --algor N            minimiser of the control file's steps (default 3)\n"
      "  --fit-range LO:HI    ppm range fitted (default: the peaks' span)\n"
      "  --noise LO:HI        ppm range of the noise (default: an end of the spectrum)\n"
      "  --free-phases        let each peak's phase move (default: all follow the first)\n"
      "  --name STEM          stem of the file names (default: INPUT's name)\n"
      "plain FIDs:\n"
      "  --dwell S            dwell time in seconds (required)\n"
      "  --format F           float32 (default), float64 or text\n"
      "  --mhz F              spectrometer frequency in MHz (needed for ppm)\n"
      "  --nucleus N          nucleus, e.g. 1H or 31P (default 1H)\n"
      "  --acq-start S        time of the first point after time zero, seconds\n"
      "\n"
      "Exit status: 0 done, 1 unusable input, 2 wrong arguments, 3 an output file\n"
      "could not be written (nothing is left behind then).\n");
}

bool ends_with_ci(const std::string& s, const std::string& suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i]) return false;
  return true;
}

bool parse_int(const std::string& s, long long& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  v = std::strtoll(s.c_str(), &end, 10);
  return end && *end == '\0' && errno == 0;
}

bool parse_range(const std::string& s, double& lo, double& hi) {
  const auto c = s.find(':');
  return c != std::string::npos && parse_number(s.substr(0, c), lo) && parse_number(s.substr(c + 1), hi) &&
         lo != hi;
}

struct Options {
  std::string input, outdir, name, prior, format = "float32", nucleus = "1H";
  std::vector<std::string> average;
  std::vector<std::pair<std::string, long long>> select;
  bool zero_fill = false;
  long long zero_fill_to = 0;
  bool conjugate = false;
  bool has_ppm_ref = false;
  double ppm_ref = 0;
  double dwell = 0, mhz = 0, acq_start = 0;
  bool has_dwell = false, has_mhz = false, has_acq_start = false, has_format = false, has_nucleus = false;
  ControlSettings control;
};

// Parses the command line; false after a message.
bool parse_options(int argc, char** argv, Options& o) {
  std::vector<std::string> pos;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i] ? argv[i] : "";
    auto value = [&](std::string& v) {
      if (i + 1 >= argc || !argv[i + 1]) {
        console_printf("molvane-import: %s needs a value\n", a.c_str());
        return false;
      }
      v = argv[++i];
      return true;
    };
    std::string v;
    double d = 0;
    if (a == "--average") {
      if (!value(v)) return false;
      o.average.push_back(v);
    } else if (a == "--select") {
      if (!value(v)) return false;
      const auto eq = v.find('=');
      long long idx = 0;
      if (eq == std::string::npos || !parse_int(v.substr(eq + 1), idx) || idx < 0) {
        console_printf("molvane-import: --select wants DIM=INDEX (index from 0), not \"%s\"\n", v.c_str());
        return false;
      }
      o.select.emplace_back(v.substr(0, eq), idx);
    } else if (a == "--zero-fill") {
      o.zero_fill = true;
    } else if (a.rfind("--zero-fill=", 0) == 0) {
      long long nz = 0;
      if (!parse_int(a.substr(12), nz) || !is_power_of_two(nz) || nz > max_points) {
        console_printf("molvane-import: --zero-fill=N wants a power of 2 up to %d, not \"%s\"\n", max_points,
                    a.substr(12).c_str());
        return false;
      }
      o.zero_fill = true;
      o.zero_fill_to = nz;
    } else if (a == "--conjugate") {
      o.conjugate = true;
    } else if (a == "--free-phases") {
      o.control.free_phases = true;
    } else if (a == "--ppm-ref") {
      if (!value(v) || !parse_number(v, o.ppm_ref)) {
        console_printf("molvane-import: --ppm-ref wants a number of ppm\n");
        return false;
      }
      o.has_ppm_ref = true;
    } else if (a == "--prior") {
      if (!value(o.prior)) return false;
    } else if (a == "--algor") {
      long long n = 0;
      if (!value(v) || !parse_int(v, n) || n < 1 || n > 3) {
        console_printf("molvane-import: --algor wants 1, 2 or 3\n");
        return false;
      }
      o.control.algorithm = static_cast<int>(n);
    } else if (a == "--fit-range") {
      if (!value(v) || !parse_range(v, o.control.fit_lo_ppm, o.control.fit_hi_ppm)) {
        console_printf("molvane-import: --fit-range wants LO:HI in ppm\n");
        return false;
      }
      o.control.has_fit_range = true;
    } else if (a == "--noise") {
      if (!value(v) || !parse_range(v, o.control.noise_lo_ppm, o.control.noise_hi_ppm)) {
        console_printf("molvane-import: --noise wants LO:HI in ppm\n");
        return false;
      }
      o.control.has_noise_range = true;
    } else if (a == "--name") {
      if (!value(o.name)) return false;
      if (o.name.empty() || o.name.find('/') != std::string::npos) {
        console_printf("molvane-import: --name wants a file name stem without '/'\n");
        return false;
      }
    } else if (a == "--dwell") {
      if (!value(v) || !parse_number(v, d)) {
        console_printf("molvane-import: --dwell wants a number of seconds\n");
        return false;
      }
      o.dwell = d;
      o.has_dwell = true;
    } else if (a == "--mhz") {
      if (!value(v) || !parse_number(v, d) || d <= 0) {
        console_printf("molvane-import: --mhz wants a positive number of MHz\n");
        return false;
      }
      o.mhz = d;
      o.has_mhz = true;
    } else if (a == "--nucleus") {
      if (!value(o.nucleus)) return false;
      o.has_nucleus = true;
    } else if (a == "--format") {
      if (!value(o.format)) return false;
      if (o.format != "float32" && o.format != "float64" && o.format != "text") {
        console_printf("molvane-import: --format is float32, float64 or text\n");
        return false;
      }
      o.has_format = true;
    } else if (a == "--acq-start") {
      if (!value(v) || !parse_number(v, o.acq_start)) {
        console_printf("molvane-import: --acq-start wants a number of seconds\n");
        return false;
      }
      o.has_acq_start = true;
    } else if (a.size() > 1 && a[0] == '-') {
      console_printf("molvane-import: unknown option %s\n", a.c_str());
      return false;
    } else {
      pos.push_back(a);
    }
  }
  if (pos.size() != 2) {
    usage();
    return false;
  }
  o.input = pos[0];
  o.outdir = pos[1];
  return true;
}

// Default ppm of the spectrometer frequency for a nucleus: water for 1H.
double default_reference_ppm(const std::string& nucleus) { return nucleus == "1H" ? 4.65 : 0.0; }

// The input as seven dimensions (a plain FID is one voxel of one FID).
struct Source {
  NiftiMrs mrs;
  bool nifti = false;
};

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
    if (c == '_' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) continue;
    out += c;
  }
  return out;
}

// Finds the dimension a name means; -1 (after a message) when none or
// several.
int find_dim(const std::string& name, const NiftiMrs& m) {
  if (name == "x") return dim_x;
  if (name == "y") return dim_y;
  if (name == "z") return dim_z;
  int found = -1;
  for (int k = 0; k < 3; ++k)
    if (m.dim_tags[k] == name) {
      if (found >= 0) {
        console_printf("molvane-import: dimension %s appears twice in the file\n", name.c_str());
        return -1;
      }
      found = dim_5 + k;
    }
  if (found < 0) {
    console_printf("molvane-import: the file has no dimension %s (it has %s, %s, %s)\n", name.c_str(),
                m.dim_tags[0].c_str(), m.dim_tags[1].c_str(), m.dim_tags[2].c_str());
  }
  return found;
}

// Files written so far under temporary names, renamed into place at the end
// or removed on any failure: an import writes everything or nothing.
class PendingFiles {
 public:
  explicit PendingFiles(std::string dir) : dir_(std::move(dir)) {}
  ~PendingFiles() {
    if (!committed_) discard();
  }
  // Writes `name` (inside the folder) under a temporary name.
  bool write(const std::string& name, const char* data, std::size_t size) {
    const std::string tmp = dir_ + "/." + name + ".part" + std::to_string(getpid());
    files_.emplace_back(tmp, dir_ + "/" + name);
    CFile f(tmp, "wb");
    if (!f) return fail(tmp);
    if (size > 0 && std::fwrite(data, 1, size, f.get()) != size) return fail(tmp);
    if (!f.close()) return fail(tmp);
    return true;
  }
  bool write(const std::string& name, const std::string& text) { return write(name, text.data(), text.size()); }
  bool commit() {
    std::size_t done = 0;
    for (const auto& [tmp, final_name] : files_) {
      std::error_code ec;
      fs::rename(tmp, final_name, ec);
      if (ec) {
        console_printf("molvane-import: cannot write %s (%s)\n", final_name.c_str(), ec.message().c_str());
        for (std::size_t k = 0; k < done; ++k) fs::remove(files_[k].second, ec);
        return false;
      }
      ++done;
    }
    committed_ = true;
    return true;
  }
  void discard() {
    std::error_code ec;
    for (const auto& f : files_) fs::remove(f.first, ec);
    files_.clear();
  }

 private:
  bool fail(const std::string& tmp) {
    console_printf("molvane-import: cannot write %s\n", tmp.c_str());
    return false;
  }
  std::string dir_;
  std::vector<std::pair<std::string, std::string>> files_;
  bool committed_ = false;
};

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
  return std::string(reinterpret_cast<const char*>(buf.data()), buf.size() * sizeof(float));
}

}  // namespace

bool read_plain_fid(const std::string& path, const std::string& format, std::vector<std::complex<double>>& fid,
                    std::string& error) {
  fid.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (format == "text") {
    std::stringstream ss(bytes);
    std::string line;
    int row = 0;
    while (std::getline(ss, line)) {
      ++row;
      const auto hash = line.find('#');
      if (hash != std::string::npos) line.resize(hash);
      for (char& c : line)
        if (c == ',' || c == ';' || c == '\t' || c == '\r') c = ' ';
      std::stringstream ls(line);
      std::string a, b, extra;
      if (!(ls >> a)) continue;
      double re = 0, im = 0;
      if (!(ls >> b) || (ls >> extra) || !parse_number(a, re) || !parse_number(b, im)) {
        error = path + ", line " + std::to_string(row) + ": expected two numbers (real, imaginary)";
        return false;
      }
      if (fid.size() >= static_cast<std::size_t>(max_points)) {
        error = path + " holds more than " + std::to_string(max_points) + " points";
        return false;
      }
      fid.emplace_back(re, im);
    }
  } else {
    const std::size_t word = format == "float64" ? 8 : 4;
    if (bytes.size() % (2 * word) != 0) {
      error = path + " is " + std::to_string(bytes.size()) + " bytes long, not a whole number of " + format +
              " pairs";
      return false;
    }
    const std::size_t n = bytes.size() / (2 * word);
    if (n > static_cast<std::size_t>(max_points)) {
      error = path + " holds more than " + std::to_string(max_points) + " points";
      return false;
    }
    fid.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
      double v[2];
      for (int q = 0; q < 2; ++q) {
        const char* p = bytes.data() + (2 * k + q) * word;
        if (word == 8) {
          std::memcpy(&v[q], p, 8);
        } else {
          float f;
          std::memcpy(&f, p, 4);
          v[q] = f;
        }
        if (!std::isfinite(v[q])) {
          error = path + " holds numbers that are not finite";
          return false;
        }
      }
      fid[k] = {v[0], v[1]};
    }
  }
  if (fid.empty()) {
    error = path + " holds no points";
    return false;
  }
  return true;
}

int molvane_import_main(int argc, char** argv) {
  if (argc >= 2 && argv[1] && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    usage();
    return import_status::ok;
  }
  Options o;
  if (!parse_options(argc, argv, o)) return import_status::usage;

  // The input, as a NIfTI-MRS record (a plain FID fills one voxel).
  NiftiMrs m;
  std::string error;
  const bool nifti = ends_with_ci(o.input, ".nii") || ends_with_ci(o.input, ".nii.gz");
  if (nifti) {
    if (o.has_dwell || o.has_mhz || o.has_format || o.has_acq_start || o.has_nucleus) {
      console_printf("molvane-import: --dwell, --mhz, --nucleus, --format and --acq-start are for plain FIDs;"
                  " a NIfTI-MRS file carries its own\n");
      return import_status::usage;
    }
    if (!read_nifti_mrs(o.input, m, error)) {
      console_printf("molvane-import: %s\n", error.c_str());
      return import_status::bad_input;
    }
  } else {
    if (!o.has_dwell) {
      console_printf("molvane-import: %s is not named .nii or .nii.gz; a plain FID needs --dwell\n",
                  o.input.c_str());
      return import_status::usage;
    }
    if (!(o.dwell > 0)) {
      console_printf("molvane-import: the dwell time must be positive, not %g\n", o.dwell);
      return import_status::bad_input;
    }
    std::vector<std::complex<double>> fid;
    if (!read_plain_fid(o.input, o.format, fid, error)) {
      console_printf("molvane-import: %s\n", error.c_str());
      return import_status::bad_input;
    }
    m.dims = {1, 1, 1, static_cast<std::int64_t>(fid.size()), 1, 1, 1};
    m.dim_tags = {"DIM_COIL", "DIM_DYN", "DIM_INDIRECT_0"};
    m.dwell_s = o.dwell;
    m.spectrometer_mhz = o.has_mhz ? o.mhz : 0.0;
    m.nucleus = o.nucleus;
    m.has_acquisition_start = o.has_acq_start;
    m.acquisition_start_s = o.acq_start;
    m.data = std::move(fid);
  }

  // Points of each data file.
  const std::int64_t acquired = m.dims[dim_t];
  if (acquired > max_points) {
    console_printf("molvane-import: the FIDs have %lld points; the fit takes at most %d\n",
                static_cast<long long>(acquired), max_points);
    return import_status::bad_input;
  }
  int points = static_cast<int>(acquired);
  if (o.zero_fill) {
    points = o.zero_fill_to > 0 ? static_cast<int>(o.zero_fill_to) : next_power_of_two(points);
    if (points < acquired) {
      console_printf("molvane-import: --zero-fill=%d is shorter than the FIDs' %lld points\n", points,
                  static_cast<long long>(acquired));
      return import_status::usage;
    }
  } else if (!is_power_of_two(points) || points < 2) {
    console_printf("molvane-import: the FIDs have %d points, not a power of 2; use --zero-fill to zero-fill"
                " them to %d points\n",
                points, next_power_of_two(std::max(points, 2)));
    return import_status::bad_input;
  }

  // Which dimensions are averaged, selected or written one file per index.
  std::array<int, 7> role{};  // 0 per index, 1 averaged, 2 selected
  std::array<std::int64_t, 7> chosen{};
  for (const std::string& a : o.average) {
    const int d = find_dim(a, m);
    if (d < 0) return import_status::usage;
    role[d] = 1;
  }
  for (const auto& [name, idx] : o.select) {
    const int d = find_dim(name, m);
    if (d < 0) return import_status::usage;
    if (role[d] == 1) {
      console_printf("molvane-import: %s is both averaged and selected\n", name.c_str());
      return import_status::usage;
    }
    if (idx >= m.dims[d]) {
      console_printf("molvane-import: %s has %lld entries (0 to %lld), not index %lld\n", name.c_str(),
                  static_cast<long long>(m.dims[d]), static_cast<long long>(m.dims[d] - 1), idx);
      return import_status::usage;
    }
    role[d] = 2;
    chosen[d] = idx;
  }

  SpectralAxis ax;
  ax.points = points;
  ax.dwell_s = m.dwell_s;
  ax.spectrometer_mhz = m.spectrometer_mhz;
  ax.reference_ppm = o.has_ppm_ref ? o.ppm_ref
                     : m.has_chemical_shift_reference ? m.chemical_shift_reference_ppm
                                                      : default_reference_ppm(m.nucleus);
  const double delay = m.has_acquisition_start ? m.acquisition_start_s / m.dwell_s : 0.0;
  const double phi1 = 360.0 * delay;

  std::vector<PriorPeak> peaks;
  if (!o.prior.empty()) {
    if (!read_prior_csv(o.prior, peaks, error)) {
      console_printf("molvane-import: %s\n", error.c_str());
      return import_status::bad_input;
    }
    if (!(ax.spectrometer_mhz > 0)) {
      console_printf("molvane-import: --prior needs the spectrometer frequency (give --mhz)\n");
      return import_status::usage;
    }
  }

  std::error_code ec;
  fs::create_directories(o.outdir, ec);
  if (!fs::is_directory(o.outdir, ec)) {
    console_printf("molvane-import: cannot create the folder %s\n", o.outdir.c_str());
    return import_status::write_failed;
  }
  const std::string stem = o.name.empty() ? input_stem(o.input) : o.name;

  // Every combination of the dimensions written one file per index.
  std::array<std::int64_t, 7> count{};
  for (int d = 0; d < 7; ++d) count[d] = d == dim_t ? 1 : (role[d] == 0 ? m.dims[d] : 1);
  std::int64_t n_files = 1;
  for (int d = 0; d < 7; ++d) n_files *= count[d];
  std::int64_t n_avg = 1;
  for (int d = 0; d < 7; ++d)
    if (role[d] == 1) n_avg *= m.dims[d];

  PendingFiles out(o.outdir);
  std::string table = "data_file\tcontrol_file";
  for (int d = 0; d < 7; ++d)
    if (d != dim_t && count[d] > 1) table += "\t" + dim_label(d, m.dim_tags);
  table += "\n";
  const std::int64_t stride = m.voxel_count();
  std::vector<std::string> all_notes;
  for (std::int64_t f = 0; f < n_files; ++f) {
    std::array<std::int64_t, 7> idx{};
    std::int64_t rest = f;
    for (int d = 0; d < 7; ++d) {
      if (d == dim_t) continue;
      if (role[d] == 2) {
        idx[d] = chosen[d];
      } else if (role[d] == 0) {
        idx[d] = rest % count[d];
        rest /= count[d];
      }
    }
    // The FID of this index, averaged over the averaged dimensions.
    std::vector<std::complex<double>> fid(static_cast<std::size_t>(acquired));
    for (std::int64_t a = 0; a < n_avg; ++a) {
      std::array<std::int64_t, 7> at = idx;
      std::int64_t r = a;
      for (int d = 0; d < 7; ++d)
        if (role[d] == 1) {
          at[d] = r % m.dims[d];
          r /= m.dims[d];
        }
      const std::int64_t base = m.fid_offset(at);
      for (std::int64_t k = 0; k < acquired; ++k) fid[k] += m.data[base + k * stride];
    }
    for (auto& v : fid) {
      v /= static_cast<double>(n_avg);
      if (o.conjugate) v = std::conj(v);
    }
    const auto spectrum = fid_to_spectrum(fid, points, delay);

    std::string suffix;
    std::string cols;
    Sidecar sc;
    for (int d = 0; d < 7; ++d) {
      if (d == dim_t) continue;
      const std::string label = dim_label(d, m.dim_tags);
      if (count[d] > 1) {
        suffix += "_" + short_label(label) + padded(idx[d], count[d]);
        cols += "\t" + std::to_string(idx[d]);
      }
      if (role[d] == 0 && (d < dim_t || m.dims[d] > 1)) sc.index.emplace_back(label, idx[d]);
      if (role[d] == 1) sc.averaged.push_back(label);
      if (role[d] == 2) sc.selected.emplace_back(label, idx[d]);
    }
    const std::string data_name = stem + suffix + ".dat";
    sc.data_file = data_name;
    sc.source_file = o.input;
    sc.source_format = nifti ? "NIfTI-MRS" : "FID";
    sc.nifti_version = m.nifti_version;
    sc.nucleus = m.nucleus;
    sc.spectrometer_mhz = ax.spectrometer_mhz;
    sc.dwell_s = ax.dwell_s;
    sc.points = points;
    sc.acquired_points = static_cast<int>(acquired);
    sc.acquisition_start_s = m.acquisition_start_s;
    sc.phi_1_deg = phi1;
    sc.conjugated = o.conjugate;
    sc.reference_hz = ax.reference_hz();
    sc.reference_ppm = ax.reference_ppm;

    const std::string bytes = data_bytes(spectrum);
    if (!out.write(data_name, bytes.data(), bytes.size()) ||
        !out.write(data_name + ".sidecar.json", sidecar_json_text(sc)))
      return import_status::write_failed;
    std::string control_name;
    if (!peaks.empty()) {
      ControlSettings cs = o.control;
      cs.truncation = static_cast<int>(acquired);
      cs.phi_1_deg = phi1;
      std::string text;
      std::vector<std::string> notes;
      if (!prior_control_text(peaks, ax, spectrum, cs, text, notes, error)) {
        console_printf("molvane-import: %s: %s\n", o.prior.c_str(), error.c_str());
        return import_status::bad_input;
      }
      if (f == 0) all_notes = notes;
      control_name = stem + suffix + ".par";
      if (!out.write(control_name, text)) return import_status::write_failed;
    }
    table += data_name + "\t" + (control_name.empty() ? "-" : control_name) + cols + "\n";
  }
  if (!out.write(stem + "_index.tsv", table) || !out.commit()) return import_status::write_failed;

  console_printf("molvane-import: %s: %lld data file%s of %d points in %s\n", o.input.c_str(),
              static_cast<long long>(n_files), n_files == 1 ? "" : "s", points, o.outdir.c_str());
  console_printf("  spectral width %.6g Hz (dwell %.6g s), %.6g Hz per point\n", ax.spectral_width_hz(), ax.dwell_s,
              ax.hz_per_point());
  if (points > acquired)
    console_printf("  zero-filled from %lld to %d points (the control files truncate the model at %lld)\n",
                static_cast<long long>(acquired), points, static_cast<long long>(acquired));
  if (ax.spectrometer_mhz > 0)
    console_printf("  %s at %.9g MHz; %.6g ppm at point %d (%.6g Hz); %.4g to %.4g ppm\n", m.nucleus.c_str(),
                ax.spectrometer_mhz, ax.reference_ppm, points / 2, ax.reference_hz(), ax.ppm_of_hz(0),
                ax.ppm_of_hz((points - 1) * ax.hz_per_point()));
  else
    console_printf("  spectrometer frequency unknown: no ppm axis (give --mhz)\n");
  if (phi1 != 0) console_printf("  first-order phase %.6g degrees from the acquisition start\n", phi1);
  for (const std::string& a : o.average) console_printf("  averaged over %s\n", a.c_str());
  for (const auto& [name, idx] : o.select) console_printf("  selected %s = %lld\n", name.c_str(), idx);
  if (!peaks.empty())
    console_printf("  control files from %s (algor %d): %zu peaks\n", o.prior.c_str(), o.control.algorithm,
                peaks.size());
  for (const std::string& n : all_notes) console_printf("  %s\n", n.c_str());
  console_printf("  files listed in %s/%s_index.tsv\n", o.outdir.c_str(), stem.c_str());
  // molvane takes arguments of at most 115 characters.
  if (o.outdir.size() > 115 || stem.size() + 40 > 115)
    console_printf("  note: molvane takes folder and file names of at most 115 characters; shorten OUTDIR"
                " or --name if a fit refuses them\n");
  return import_status::ok;
}
