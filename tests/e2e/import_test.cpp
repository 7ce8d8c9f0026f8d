// molvane-import end to end: NIfTI-MRS files written by an independent
// writer (nibabel, with the MRS header extension composed by hand) and by
// the program's own writer, in every dimension layout, imported and, with
// the shipped peak tables, fitted by molvane; the fitted lines come back at
// their ppm with their FID areas. Bad input fails with a message and leaves
// nothing behind.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "io/nifti_mrs.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using cd = std::complex<double>;
using testsupport::run_program;
using testsupport::RunResult;
using testsupport::TempDir;

constexpr double pi = 3.14159265358979323846;

const std::string writer_script = std::string(MOLVANE_FIXTURES) + "/../support/write_nifti_mrs.py";

// Writes a NIfTI-MRS file with the independent writer; the plan as the script
// documents it.
void nibabel_write(const TempDir& dir, json plan) {
  dir.write("plan.json", plan.dump());
  const RunResult r = run_program({writer_script, "plan.json"}, dir.path(), SYSTEM_PYTHON3);
  ASSERT_EQ(r.status, 0) << r.out;
}

RunResult import(const TempDir& dir, std::vector<std::string> args) {
  return run_program(args, dir.path(), MOLVANE_IMPORT_EXE);
}

std::vector<std::vector<double>> rows(const fs::path& p) {
  std::vector<std::vector<double>> out;
  std::ifstream in(p);
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::vector<double> r;
    double v;
    while (ss >> v) r.push_back(v);
    if (r.size() == 5) out.push_back(r);
  }
  return out;
}

std::vector<cd> data_file(const fs::path& p) {
  const auto f = testsupport::read_floats(p);
  std::vector<cd> out(f.size() / 2);
  for (std::size_t j = 0; j < out.size(); ++j) out[j] = {f[2 * j], f[2 * j + 1]};
  return out;
}

// One line of a test spectrum: area (FID amplitude at time 0), ppm,
// Lorentzian and Gaussian full widths in Hz, phase in degrees.
struct Peak {
  double area, ppm, lw, gw, phase;
};

// The FID of the lines at times acq_start + k dwell, the NIfTI-MRS
// convention: a line nu Hz above the spectrometer frequency rotates as
// exp(+2 pi i nu t).
std::vector<cd> synth_fid(const std::vector<Peak>& peaks, int n, double dwell, double mhz, double ref_ppm,
                          double acq_start, double noise, unsigned seed) {
  std::vector<cd> x(n);
  std::mt19937 gen(seed);
  std::normal_distribution<double> g;
  for (int k = 0; k < n; ++k) {
    const double t = acq_start + k * dwell;
    for (const Peak& p : peaks) {
      const double nu = (p.ppm - ref_ppm) * mhz;
      const double env = std::exp(-pi * p.lw * t - std::pow(pi * p.gw / 1.67 * t, 2));
      x[k] += p.area * env * std::polar(1.0, 2 * pi * nu * t + p.phase * pi / 180);
    }
    x[k] += noise * cd(g(gen), g(gen));
  }
  return x;
}

// Closed form of the data file of one Lorentzian line (area A, nu Hz from
// the spectrometer frequency, width lw, phase p, first point d dwell times
// after time 0) on N points from M acquired ones:
//   D_j = (1/N) (a (1 - r^M) / (1 - r) - a / 2),
//   a = A exp(-pi lw d dwell) exp(i (2 pi nu d dwell + p + pi d)),
//   r = exp(-pi lw dwell + i (2 pi nu dwell + pi - 2 pi j / N)).
cd lorentz_point(int j, int n, int m, double dwell, double A, double nu, double lw, double p, double d) {
  const cd a = A * std::exp(-pi * lw * d * dwell) * std::polar(1.0, 2 * pi * nu * d * dwell + p + pi * d);
  const cd r = std::exp(cd(-pi * lw * dwell, 2 * pi * nu * dwell + pi - 2 * pi * j / double(n)));
  return (a * (1.0 - std::pow(r, m)) / (1.0 - r) - a / 2.0) / double(n);
}

double max_abs_diff(const std::vector<cd>& a, const std::vector<cd>& b) {
  double m = 0;
  for (std::size_t j = 0; j < a.size(); ++j) m = std::max(m, std::abs(a[j] - b[j]));
  return m;
}

std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Fits OUT/STEM.dat with OUT/STEM.par and compares every line with the
// truth: the fitted frequency, turned into ppm by the sidecar's axis, and
// the area lie within three Cramer-Rao bounds (1.5 times .err, which holds
// two) of the truth, plus a small floor for the float data. The bounds
// are honest, so a few of the lines of a fit lie beyond two of them.
void fit_and_compare(const TempDir& dir, const std::string& stem, const std::vector<Peak>& truth,
                     const std::vector<std::string>& names) {
  const RunResult fit = run_program({"out", stem + ".dat", "out/" + stem + ".par"}, dir.path());
  ASSERT_EQ(fit.status, 0) << fit.out;
  const auto mat = rows(dir.path() / "out" / (stem + ".dat.mat"));
  const auto err = rows(dir.path() / "out" / (stem + ".dat.err"));
  ASSERT_EQ(mat.size(), truth.size()) << fit.out;
  ASSERT_EQ(err.size(), truth.size());
  const json sc = json::parse(dir.read("out/" + stem + ".dat.sidecar.json"));
  const double mhz = sc["spectrometer_mhz"], ref_hz = sc["ppm_reference"]["hz"],
               ref_ppm = sc["ppm_reference"]["ppm"];
  // The control file names the lines in the table's order of free peaks first.
  const std::string par = dir.read("out/" + stem + ".par");
  for (std::size_t i = 0; i < truth.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_NE(par.find("name " + std::to_string(i + 1) + " " + names[i] + "\n"), std::string::npos);
    const double ppm = ref_ppm + (mat[i][1] - ref_hz) / mhz;
    EXPECT_LE(std::fabs(ppm - truth[i].ppm), 1.5 * err[i][1] / mhz + 1e-4) << ppm;
    EXPECT_LE(std::fabs(mat[i][0] - truth[i].area), 1.5 * err[i][0] + 1e-3 * truth[i].area) << mat[i][0];
    EXPECT_GT(err[i][0], 0);
  }
}

}  // namespace

// The README's example: the shipped NIfTI-MRS file (written by the
// independent writer from examples/nifti/svs_1h.json: every peak of the 1H
// brain table, off the table's ppm by a B0 shift, with a phase and noise)
// and the shipped 1H brain table.
TEST(ImportAndFit, ShippedExampleFileAndBrainTableGivePpmAndAreas) {
  TempDir dir;
  const std::string example = std::string(MOLVANE_EXAMPLES) + "/nifti/svs_1h";
  const json plan = json::parse(testsupport::read_file(example + ".json"));
  std::vector<Peak> truth;
  for (const auto& l : plan["lines"]) truth.push_back({l[0], l[1], l[2], l[3], l[4]});
  const RunResult r =
      import(dir, {example + ".nii.gz", "out", "--prior", std::string(MOLVANE_EXAMPLES) + "/prior/brain_1h.csv"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(files_in(dir.path() / "out"), (std::vector<std::string>{"svs_1h.dat", "svs_1h.dat.sidecar.json",
                                                                    "svs_1h.par", "svs_1h_index.tsv"}));
  fit_and_compare(dir, "svs_1h", truth, {"NAA", "Cr", "Cho", "Ins", "Glx", "Lac", "Cr2", "Lac2"});
}

// The shipped 31P muscle table: multiplets with J couplings and ratios, an
// acquisition start that gives a first-order phase, a NIfTI-1 file of the
// program's own writer.
TEST(ImportAndFit, MuscleTableOnTheProgramsOwnFileGivesTheMultiplets) {
  TempDir dir;
  const double mhz = 51.7, dwell = 2e-4, acq = 3e-4, J = 16.0 / mhz;
  const std::vector<Peak> truth = {{3000, 0.02, 4.5, 3, 20},       {600, 4.95, 9, 0, 20},
                                   {900, -2.48 - J / 2, 13, 0, 20}, {900, -7.52 - J / 2, 13, 0, 20},
                                   {450, -16.26 - J, 15, 0, 20},    {900, -2.48 + J / 2, 13, 0, 20},
                                   {900, -7.52 + J / 2, 13, 0, 20}, {900, -16.26, 15, 0, 20},
                                   {450, -16.26 + J, 15, 0, 20}};
  NiftiMrsContent s;
  s.nifti_version = 1;
  s.dims = {1, 1, 1, 1024, 1, 1, 1};
  s.dwell = dwell;
  s.header_json = json({{"SpectrometerFrequency", {mhz}}, {"ResonantNucleus", {"31P"}},
                        {"AcquisitionStartTime", acq}})
                      .dump();
  s.data = synth_fid(truth, 1024, dwell, mhz, 0.0, acq, 1.0, 5);
  std::string error;
  ASSERT_TRUE(write_nifti_mrs((dir.path() / "calf.nii").string(), s, error)) << error;
  const RunResult r =
      import(dir, {"calf.nii", "out", "--prior", std::string(MOLVANE_EXAMPLES) + "/prior/muscle_31p.csv"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("first-order phase 540 degrees"), std::string::npos) << r.out;
  const std::string par = dir.read("out/calf.par");
  const auto at = par.find("phi__1 ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NEAR(std::stod(par.substr(at + 7)), 360.0 * acq / dwell, 1e-3);  // a float dwell time
  fit_and_compare(dir, "calf", truth,
                  {"PCr", "Pi", "gATP1", "aATP1", "bATP1", "gATP2", "aATP2", "bATP2", "bATP3"});
}

// Every layout: one data file per voxel and higher index, or averaged or
// selected along named dimensions, each equal to the closed form of its
// line (scaled per index, turned per coil), float32 and float64 data,
// NIfTI-1 and -2, .nii and .nii.gz, zero-filled when asked.
TEST(Import, EveryLayoutGivesTheClosedFormSpectrumOfEachIndex) {
  const double mhz = 123.2, dwell = 1e-3, area = 100, ppm = 3.0, lw = 6.0, phase_deg = 30, coil_deg = 40;
  const double nu = (ppm - 4.65) * mhz;
  struct Case {
    const char* name;
    int version;
    const char* dtype;
    std::vector<int> dims;
    int ndim;
    std::vector<std::string> options;
    std::vector<std::string> files;  // data files expected
    int points;
  };
  const std::vector<Case> cases = {
      {"svs.nii", 2, "complex64", {1, 1, 1, 256, 1, 1, 1}, 4, {}, {"svs.dat"}, 256},
      {"svs128.nii.gz", 1, "complex128", {1, 1, 1, 256, 1, 1, 1}, 4, {}, {"svs128.dat"}, 256},
      {"cd.nii.gz", 2, "complex64", {1, 1, 1, 256, 2, 3, 1}, 6, {},
       {"cd_coil0_dyn0.dat", "cd_coil0_dyn1.dat", "cd_coil0_dyn2.dat", "cd_coil1_dyn0.dat", "cd_coil1_dyn1.dat",
        "cd_coil1_dyn2.dat"},
       256},
      {"avg.nii.gz", 2, "complex64", {1, 1, 1, 256, 2, 3, 1}, 6, {"--average", "DIM_DYN"},
       {"avg_coil0.dat", "avg_coil1.dat"}, 256},
      {"sel.nii", 2, "complex64", {1, 1, 1, 256, 2, 3, 1}, 6, {"--average", "DIM_DYN", "--select", "DIM_COIL=1"},
       {"sel.dat"}, 256},
      {"grid.nii", 1, "complex128", {2, 2, 1, 256, 1, 1, 1}, 4, {},
       {"grid_x0_y0.dat", "grid_x0_y1.dat", "grid_x1_y0.dat", "grid_x1_y1.dat"}, 256},
      {"zf.nii.gz", 2, "complex64", {1, 1, 1, 200, 1, 1, 1}, 4, {"--zero-fill"}, {"zf.dat"}, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    nibabel_write(dir, {{"path", c.name}, {"version", c.version}, {"dims", c.dims}, {"ndim", c.ndim},
                        {"dwell", dwell}, {"mhz", mhz}, {"dtype", c.dtype},
                        {"lines", {{area, ppm, lw, 0, phase_deg}}}, {"index_scale", true},
                        {"coil_phase", coil_deg}, {"header", {{"dim_5", "DIM_COIL"}, {"dim_6", "DIM_DYN"}}}});
    std::vector<std::string> args = {c.name, "out"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = import(dir, args);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string stem = fs::path(c.name).stem().stem().string();
    std::vector<std::string> want;
    for (const auto& f : c.files) {
      want.push_back(f);
      want.push_back(f + ".sidecar.json");
    }
    want.push_back(stem + "_index.tsv");
    std::sort(want.begin(), want.end());
    ASSERT_EQ(files_in(dir.path() / "out"), want);
    const int m = c.dims[3];
    for (const auto& f : c.files) {
      SCOPED_TRACE(f);
      const json sc = json::parse(dir.read("out/" + f + ".sidecar.json"));
      EXPECT_EQ(sc["points"], c.points);
      EXPECT_EQ(sc["acquired_points"], m);
      // The flat index of the file, and the factors the writer applied:
      // 1 + 0.25 f for flat index f over x, y, z, coil, dyn (x fastest),
      // and the coil's phase.
      auto at = [&](const char* key) {
        return sc["source"]["index"].contains(key) ? sc["source"]["index"][key].get<int>()
               : sc["source"]["selected"].contains(key) ? sc["source"]["selected"][key].get<int>()
                                                        : -1;
      };
      const int x = std::max(0, at("x")), y = std::max(0, at("y")), coil = at("DIM_COIL");
      const bool averaged = !sc["source"]["averaged"].empty();
      std::vector<int> dyns;
      if (averaged) {
        for (int d = 0; d < c.dims[5]; ++d) dyns.push_back(d);
      } else {
        dyns.push_back(std::max(0, at("DIM_DYN")));
      }
      double scale = 0;
      for (int dyn : dyns) {
        const int flat = x + c.dims[0] * (y + c.dims[1] * (std::max(0, coil) + c.dims[4] * dyn));
        scale += (1 + 0.25 * flat) / dyns.size();
      }
      const double p = (phase_deg + coil_deg * std::max(0, coil)) * pi / 180;
      const auto got = data_file(dir.path() / "out" / f);
      ASSERT_EQ(got.size(), static_cast<std::size_t>(c.points));
      std::vector<cd> want_spec(c.points);
      double peak = 0;
      for (int j = 0; j < c.points; ++j) {
        want_spec[j] = lorentz_point(j, c.points, m, dwell, scale * area, nu, lw, p, 0.0);
        peak = std::max(peak, std::abs(want_spec[j]));
      }
      EXPECT_LT(max_abs_diff(got, want_spec), 1e-5 * peak);
    }
    if (std::string(c.name) == "zf.nii.gz") {
      EXPECT_NE(r.out.find("zero-filled from 200 to 256 points"), std::string::npos) << r.out;
    }
  }
}

// A plain FID, binary float32, float64 or text, with the dwell time and
// spectrometer frequency given, is imported by the same formula.
TEST(Import, PlainFidsInEveryFormatGiveTheClosedFormSpectrum) {
  const double dwell = 4e-4, A = 50, nu = 120, lw = 8, p = 0.3, acq = 2e-4;
  const int n = 128;
  std::vector<cd> x(n);
  for (int k = 0; k < n; ++k) {
    const double t = acq + k * dwell;
    x[k] = A * std::exp(-pi * lw * t) * std::polar(1.0, 2 * pi * nu * t + p);
  }
  TempDir dir;
  std::vector<float> f32;
  std::string f64, text;
  for (const cd& v : x) {
    f32.push_back(static_cast<float>(v.real()));
    f32.push_back(static_cast<float>(v.imag()));
    const double d[2] = {v.real(), v.imag()};
    f64.append(reinterpret_cast<const char*>(d), 16);
    char line[80];
    std::snprintf(line, sizeof line, "%.17g, %.17g\n", v.real(), v.imag());
    text += line;
  }
  testsupport::write_floats(dir.path() / "fid.bin", f32);
  dir.write("fid.raw", f64);
  dir.write("fid.txt", "# re, im\n" + text);
  const std::vector<std::vector<std::string>> calls = {
      {"fid.bin", "out1"}, {"fid.raw", "out2", "--format", "float64"}, {"fid.txt", "out3", "--format", "text"}};
  const double d = acq / dwell;
  for (const auto& call : calls) {
    SCOPED_TRACE(call[0]);
    std::vector<std::string> args = call;
    for (const char* a : {"--dwell", "4e-4", "--mhz", "121.5", "--acq-start", "2e-4"}) args.push_back(a);
    const RunResult r = import(dir, args);
    ASSERT_EQ(r.status, 0) << r.out;
    const auto got = data_file(dir.path() / call[1] / "fid.dat");
    ASSERT_EQ(got.size(), static_cast<std::size_t>(n));
    std::vector<cd> want(n);
    for (int j = 0; j < n; ++j) want[j] = lorentz_point(j, n, n, dwell, A, nu, lw, p, d);
    EXPECT_LT(max_abs_diff(got, want), 2e-6 * A);
    const json sc = json::parse(dir.read(call[1] + "/fid.dat.sidecar.json"));
    EXPECT_EQ(sc["source"]["format"], "FID");
    EXPECT_DOUBLE_EQ(sc["phi_1_deg"].get<double>(), 180.0);
    EXPECT_DOUBLE_EQ(sc["spectrometer_mhz"].get<double>(), 121.5);
  }
}

// Bad input: a clear message, a non-zero status, and nothing in OUTDIR.
TEST(Import, BadInputFailsWithAMessageAndLeavesNothing) {
  const json good = {{"version", 2}, {"dims", {1, 1, 1, 256, 2, 1, 1}}, {"ndim", 5}, {"dwell", 0.001},
                     {"mhz", 123.2}, {"lines", {{100, 2.0, 5, 0, 0}}}};
  struct Case {
    const char* name;
    json edit;              // changes to the good plan ({} = none)
    const char* raw;        // file content instead of a NIfTI file
    double keep;            // fraction of the file kept
    std::vector<std::string> options;
    int status;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"text.nii", json::object(), "this is no NIfTI file\n", 1, {}, 1, "is not a NIfTI-1 or NIfTI-2 file"},
      {"noext.nii", {{"extension", "none"}}, nullptr, 1, {}, 1, "has no MRS header extension (ecode 44)"},
      {"badjson.nii.gz", {{"extension", "text:{\"SpectrometerFrequency\": [123.2"}}, nullptr, 1, {}, 1,
       "is not valid JSON"},
      {"nokey.nii", {{"drop_keys", {"ResonantNucleus"}}}, nullptr, 1, {}, 1,
       "lacks the required key ResonantNucleus"},
      {"real.nii", {{"dtype", "float32"}}, nullptr, 1, {}, 1, "is not complex"},
      {"npot.nii", {{"dims", {1, 1, 1, 250, 2, 1, 1}}}, nullptr, 1, {}, 1,
       "250 points, not a power of 2; use --zero-fill"},
      {"trunc.nii.gz", json::object(), nullptr, 0.5, {}, 1, "cannot be read completely"},
      {"dwell0.nii", {{"dwell", 0}}, nullptr, 1, {}, 1, "dwell time (pixdim[4]) is 0"},
      {"dims.nii", json::object(), nullptr, 1, {"--average", "DIM_EDIT"}, 2, "the file has no dimension DIM_EDIT"},
      {"sel.nii", json::object(), nullptr, 1, {"--select", "DIM_COIL=2"}, 2, "has 2 entries (0 to 1)"},
      {"prior.nii", json::object(), nullptr, 1, {"--prior", "far.csv"}, 1, "peak Far lies outside the spectrum"},
      // More spectra than allowed is refused before any data are read.
      {"many.nii.gz", json::object(), nullptr, 1, {"--max-spectra", "1"}, 1,
       "declares 2 spectra, more than the 1 one file may hold (--max-spectra N allows more)"},
      {"peaks.nii", json::object(), nullptr, 1, {"--prior", "/dev/zero"}, 1,
       "cannot read /dev/zero: it is a character device, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.raw) {
      dir.write(c.name, c.raw);
    } else {
      json plan = good;
      plan["path"] = c.name;
      for (auto& [k, v] : c.edit.items()) plan[k] = v;
      nibabel_write(dir, plan);
      if (c.keep < 1) {
        const auto p = dir.path() / c.name;
        fs::resize_file(p, static_cast<std::uintmax_t>(fs::file_size(p) * c.keep));
      }
    }
    dir.write("far.csv", "name,type,ppm\nNear,lorentz,2.0\nFar,lorentz,40\n");
    std::vector<std::string> args = {c.name, "out"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = import(dir, args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_TRUE(files_in(dir.path() / "out").empty());
  }
  // A plain FID without a dwell time, or with a dwell time of 0.
  TempDir dir;
  dir.write("fid.txt", "1 0\n0.5 0.5\n");
  RunResult r = import(dir, {"fid.txt", "out", "--format", "text"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("a plain FID needs --dwell"), std::string::npos) << r.out;
  r = import(dir, {"fid.txt", "out", "--format", "text", "--dwell", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("the dwell time must be positive"), std::string::npos) << r.out;
  EXPECT_TRUE(files_in(dir.path() / "out").empty());
}

// --option=VALUE and --option VALUE are the same.
TEST(Import, OptionsTakeTheirValueAfterAnEqualsSignToo) {
  TempDir dir;
  nibabel_write(dir, {{"path", "svs.nii"}, {"version", 2}, {"dims", {1, 1, 1, 256, 1, 1, 1}}, {"ndim", 4},
                      {"dwell", 1e-3}, {"mhz", 123.2}, {"nucleus", "1H"}, {"lines", {{100, 2.0, 5, 0, 0}}}});
  dir.write("one.csv", "name,type,ppm\nNAA,lorentz,2.0\n");
  ASSERT_EQ(import(dir, {"svs.nii", "spaced", "--prior", "one.csv", "--noise", "6.0:8.0"}).status, 0);
  ASSERT_EQ(import(dir, {"svs.nii", "joined", "--prior=one.csv", "--noise=6.0:8.0"}).status, 0);
  // The same control file, but for the time of writing in its footer.
  const auto undated = [](std::string text) {
    const auto at = text.find("File created at");
    if (at != std::string::npos) text.erase(at, text.find('\n', at) - at);
    return text;
  };
  const std::string par = undated(dir.read("joined/svs.par"));
  EXPECT_EQ(par, undated(dir.read("spaced/svs.par")));
  EXPECT_NE(par.find("noistr "), std::string::npos);
}

// A --noise range is kept to the points of the spectrum (0.59 to 8.71 ppm
// here, 31.5 points a ppm): a range partly beyond an end keeps the points
// inside; one wholly beyond, or too narrow for a deviation, is refused and
// leaves nothing behind.
TEST(Import, ANoiseRangeMustHoldPointsOfTheSpectrum) {
  TempDir dir;
  nibabel_write(dir, {{"path", "svs.nii"}, {"version", 2}, {"dims", {1, 1, 1, 256, 1, 1, 1}}, {"ndim", 4},
                      {"dwell", 1e-3}, {"mhz", 123.2}, {"nucleus", "1H"}, {"lines", {{100, 2.0, 5, 0, 0}}}});
  dir.write("one.csv", "name,type,ppm\nNAA,lorentz,2.0\n");
  // Point of a ppm value: 4.65 ppm at point 128.
  const auto point = [](double ppm) { return static_cast<int>(std::lround(128 + (ppm - 4.65) * 123.2 / (1000.0 / 256))); };
  struct Case {
    std::string range;
    int noistr, noistp;  // -1: refused
  } cases[] = {
      {"6.0:8.0", point(6.0), point(8.0) + 1},
      {"8.0:6.0", point(6.0), point(8.0) + 1},
      {"7.5:9.5", point(7.5), 256},
      {"20:30", -1, -1},
      {"-30:-20", -1, -1},
      {"7:7.2", -1, -1},  // 7 points
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    std::error_code ec;
    fs::remove_all(dir.path() / "out", ec);
    const RunResult r = import(dir, {"svs.nii", "out", "--prior", "one.csv", "--noise=" + c.range});
    if (c.noistr < 0) {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find("--noise " + c.range + " holds "), std::string::npos) << r.out;
      EXPECT_TRUE(files_in(dir.path() / "out").empty());
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string par = dir.read("out/svs.par");
    EXPECT_NE(par.find("noistr " + std::to_string(c.noistr) + "\n"), std::string::npos) << par.substr(0, 80);
    EXPECT_NE(par.find("noistp " + std::to_string(c.noistp) + "\n"), std::string::npos) << par.substr(0, 80);
    EXPECT_NE(r.out.find("noise region "), std::string::npos) << r.out;
  }
}

TEST(Import, HelpAndWrongArgumentsSayHowToCallIt) {
  TempDir dir;
  RunResult r = import(dir, {"-h"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("usage: molvane-import INPUT OUTDIR [options]"), std::string::npos) << r.out;
  r = import(dir, {"only-one"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("usage: molvane-import"), std::string::npos) << r.out;
  r = import(dir, {"a.nii", "out", "--bogus"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("unknown option --bogus\nusage: molvane-import INPUT OUTDIR [options]"), std::string::npos)
      << r.out;
  r = import(dir, {"a.nii", "out", "--noise=-3.4"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("--noise wants LO:HI in ppm\nusage: molvane-import"), std::string::npos) << r.out;
  // Options of a basis fit or of a control file, with neither.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"a.nii", "out", "--no-lipids"}, {"a.nii", "out", "--shift-groups", "NAA,NAAG"},
        {"a.nii", "out", "--prior", "t.csv", "--conjugate-basis"}, {"a.nii", "out", "--noise", "6:8"}}) {
    r = import(dir, args);
    EXPECT_EQ(r.status, 2) << args[2];
    EXPECT_NE(r.out.find(args[2] == "--noise" ? "give --prior or --basis\nusage: molvane-import"
                                              : "are for basis fits; give --basis\nusage: molvane-import"),
              std::string::npos)
        << r.out;
  }
  r = import(dir, {"a.nii", "out", "--zero-fill=1000"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("--zero-fill=N wants a power of 2"), std::string::npos) << r.out;
  r = import(dir, {"a.nii", "out", "--dwell", "0.001"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("are for plain FIDs"), std::string::npos) << r.out;
}

// A 31P FID imported without --nucleus is taken as 1H: 49.9 MHz is then a
// field no scanner has, and the import says so, naming the nucleus that
// fits; with --nucleus 31P it says nothing of the kind.
TEST(Import, AFrequencyThatDoesNotFitTheNucleusIsAWarningNamingBothReadings) {
  TempDir dir;
  const double mhz = 49.9, dwell = 2e-4;
  const std::vector<cd> fid = synth_fid({{3000, 0.0, 4, 0, 0}, {600, 4.9, 8, 0, 0}}, 1024, dwell, mhz, 0.0, 0.0, 1.0, 3);
  std::vector<float> f32;
  for (const cd& x : fid) {
    f32.push_back(static_cast<float>(x.real()));
    f32.push_back(static_cast<float>(x.imag()));
  }
  testsupport::write_floats(dir.path() / "fid.f32", f32);
  const std::string table = std::string(MOLVANE_EXAMPLES) + "/prior/muscle_31p.csv";
  const std::string warning =
      "  warning: 49.9 MHz is 1H at 1.17 T, not a common field strength; it is 31P at 2.9 T (give --nucleus if "
      "the data are of another nucleus)\n";
  const RunResult forgot = import(dir, {"fid.f32", "b4", "--dwell", "0.0002", "--mhz", "49.9", "--prior", table});
  EXPECT_EQ(forgot.status, 0) << forgot.out;
  EXPECT_NE(forgot.out.find(warning), std::string::npos) << forgot.out;
  const RunResult told =
      import(dir, {"fid.f32", "ok", "--dwell", "0.0002", "--mhz", "49.9", "--nucleus", "31P", "--prior", table});
  EXPECT_EQ(told.status, 0) << told.out;
  EXPECT_EQ(told.out.find("warning:"), std::string::npos) << told.out;
}

// A 5-D file whose dim_5 is DIM_DYN: the dynamics average and select by
// that tag (the importer knows no tags of dimensions the file lacks), each
// file the closed form of its line with the writer's per-index scale.
TEST(Import, DynamicsOfAFiveDimensionalFileAverageAndSelect) {
  const double mhz = 123.2, dwell = 1e-3, area = 100, ppm = 3.0, lw = 6.0;
  const double nu = (ppm - 4.65) * mhz;
  TempDir dir;
  nibabel_write(dir, {{"path", "dyn8.nii.gz"}, {"version", 2}, {"dims", {1, 1, 1, 256, 8, 1, 1}}, {"ndim", 5},
                      {"dwell", dwell}, {"mhz", mhz}, {"dtype", "complex64"}, {"lines", {{area, ppm, lw, 0, 0}}},
                      {"index_scale", true}, {"header", {{"dim_5", "DIM_DYN"}}}});
  struct Case {
    std::vector<std::string> options;
    double scale;  // mean of 1 + 0.25 dyn over the dynamics kept
  };
  const Case cases[] = {{{"--average", "DIM_DYN"}, 1 + 0.25 * 3.5}, {{"--select", "DIM_DYN=3"}, 1 + 0.25 * 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[0]);
    fs::remove_all(dir.path() / "out");
    std::vector<std::string> args = {"dyn8.nii.gz", "out"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = import(dir, args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(files_in(dir.path() / "out"),
              (std::vector<std::string>{"dyn8.dat", "dyn8.dat.sidecar.json", "dyn8_index.tsv"}));
    const auto got = data_file(dir.path() / "out/dyn8.dat");
    ASSERT_EQ(got.size(), 256u);
    std::vector<cd> want(256);
    double peak = 0;
    for (int j = 0; j < 256; ++j) {
      want[j] = lorentz_point(j, 256, 256, dwell, c.scale * area, nu, lw, 0.0, 0.0);
      peak = std::max(peak, std::abs(want[j]));
    }
    EXPECT_LT(max_abs_diff(got, want), 1e-5 * peak);
  }
  // A tag the file does not have is named with the ones it has.
  const RunResult r = import(dir, {"dyn8.nii.gz", "out2", "--average", "DIM_COIL"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("the file has no dimension DIM_COIL (it has x, y, z, DIM_DYN)"), std::string::npos) << r.out;
}

// Special files never block an import; stale temporaries of a killed import
// go, those of a running one stay.
TEST(Import, SpecialFilesAreRefusedAndKilledImportsLeaveNothing) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir.path() / "f").c_str(), 0644), 0);
  fs::create_symlink(dir.path() / "f", dir.path() / "f.nii");
  fs::create_symlink(dir.path() / "f", dir.path() / "f.nii.gz");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"f.nii", "out"}, "f.nii is not read: it is a FIFO, not a regular file"},
      {{"f.nii.gz", "out"}, "f.nii.gz is not read: it is a FIFO, not a regular file"},
      {{"f", "out", "--dwell", "0.0005"}, "cannot read f: it is a FIFO, not a regular file"},
      {{"/dev/zero", "out", "--dwell", "0.0005"}, "cannot read /dev/zero: it is a character device"},
  };
  for (const Case& c : cases) {
    const RunResult r = run_program(c.args, dir.path(), MOLVANE_IMPORT_EXE, 20);
    EXPECT_EQ(r.status, 1) << c.args[0] << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
  nibabel_write(dir, {{"path", "svs.nii"}, {"version", 2}, {"dims", {1, 1, 1, 256, 1, 1, 1}}, {"ndim", 4},
                      {"dwell", 0.001}, {"mhz", 123.2}, {"lines", {{100, 2.0, 5, 0, 0}}}});
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  const std::string stale = ".old.dat.part-" + std::to_string(dead) + "-" + host;
  const std::string running = ".new.dat.part-" + std::to_string(::getpid()) + "-" + host;
  dir.write("out/" + stale, "x");
  dir.write("out/" + running, "x");
  ASSERT_EQ(import(dir, {"svs.nii", "out"}).status, 0);
  EXPECT_EQ(files_in(dir.path() / "out"),
            (std::vector<std::string>{running, "svs.dat", "svs.dat.sidecar.json", "svs_index.tsv"}));
}
