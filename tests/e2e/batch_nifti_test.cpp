// molvane-batch with a NIfTI-MRS file as one manifest entry: the file is
// imported into the batch's output, every voxel is fitted by the real
// molvane, and the table carries one row per voxel with its index columns
// (empty for a plain row); a file that cannot be imported is one failed row
// naming it; a second run re-imports only when the NIfTI file's bytes
// changed; --average and --select reach the import; an import ended by a
// signal leaves no temporaries.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <random>

#include "batch/manifest.h"
#include "batch_support/batch_tables.h"
#include "e2e/batch_run.h"
#include "e2e/fit_synthesis.h"
#include "io/nifti_mrs.h"
#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

constexpr double pi = 3.14159265358979323846;

using batchtest::csv_fields;

// Two Lorentzian lines (NAA at 2.01 ppm, Cr at 3.03 ppm) on a 2x2x1 grid,
// voxel (x, y) scaled by 1 + 0.5 (x + 2 y); the NIfTI-MRS convention: a line
// nu Hz above the spectrometer frequency rotates as exp(+2 pi i nu t).
constexpr double mhz = 123.2, dwell = 5e-4, ref_ppm = 4.65;
constexpr int points = 512;
double scale_of(int x, int y) { return 1.0 + 0.5 * (x + 2 * y); }

void write_grid(const fs::path& path, unsigned seed = 7) {
  NiftiMrsContent s;
  s.nifti_version = 2;
  s.dims = {2, 2, 1, points, 1, 1, 1};
  s.dwell = dwell;
  s.header_json = nlohmann::json({{"SpectrometerFrequency", {mhz}}, {"ResonantNucleus", {"1H"}}}).dump();
  s.data.assign(4 * points, {});
  std::mt19937 gen(seed);
  std::normal_distribution<double> g;
  const double lines[2][3] = {{60, 2.01, 5}, {40, 3.03, 5}};  // area, ppm, width Hz
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      for (int k = 0; k < points; ++k) {
        const double t = k * dwell;
        std::complex<double> v = 0.5 * std::complex<double>(g(gen), g(gen));
        for (const auto& l : lines)
          v += scale_of(x, y) * l[0] * std::exp(-pi * l[2] * t) * std::polar(1.0, 2 * pi * (l[1] - ref_ppm) * mhz * t);
        s.data[x + 2 * y + 4 * k] = v;
      }
  std::string error;
  ASSERT_TRUE(write_nifti_mrs(path.string(), s, error)) << error;
}

long long mtime_ns(const fs::path& p) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(fs::last_write_time(p).time_since_epoch()).count();
}

TEST(BatchNifti, EveryVoxelIsOneRowWithItsIndexAndItsOwnFit) {
  testsupport::TempDir dir;
  write_grid(dir.path() / "grid.nii.gz");
  // The control file comes from the import of the same grid with a table.
  dir.write("peaks.csv",
            "name,type,ppm,lorentz_hz,gauss_hz,phase,link,ratio,offset_hz,tie,ppm_min,ppm_max\n"
            "NAA,lorentz,2.01,4,,0,,,,,1.95,2.07\n"
            "Cr,lorentz,3.03,4,,0,,,,,2.97,3.09\n");
  const auto imp = testsupport::run_program({"grid.nii.gz", "ref", "--prior", "peaks.csv"}, dir.path(),
                                            MOLVANE_IMPORT_EXE);
  ASSERT_EQ(imp.status, 0) << imp.out;
  dir.write("bad.nii", "this is not a NIfTI file\n");
  dir.write("m.csv",
            "data_file,control_file,name\n"
            "grid.nii.gz,ref/grid_x0_y0.par,\n"
            "bad.nii,ref/grid_x0_y0.par,broken\n"
            "ref/grid_x1_y1.dat,ref/grid_x0_y0.par,plain\n");

  auto r = batchtest::run({"-o", "out", "-j", "4", "--no-report", "m.csv"}, dir.path());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("molvane-batch: 1 of 6 fits failed:"), std::string::npos) << r.err;
  const std::string csv = dir.read("out/batch.csv");
  const auto rows = batchtest::lines_of(csv);
  ASSERT_EQ(rows.size(), 7u) << csv;
  const auto head = csv_fields(rows[0]);
  ASSERT_GE(head.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(head.begin(), head.begin() + 4),
            (std::vector<std::string>{"name", "index_x", "index_y", "status"}));
  std::map<std::string, std::size_t> col;
  for (std::size_t c = 0; c < head.size(); ++c) col[head[c]] = c;
  ASSERT_TRUE(col.count("NAA_area") && col.count("Cr_frequency")) << rows[0];

  const std::vector<std::vector<std::string>> want = {{"grid_x0_y0", "0", "0"}, {"grid_x1_y0", "1", "0"},
                                                      {"grid_x0_y1", "0", "1"}, {"grid_x1_y1", "1", "1"}};
  double area0 = 0, area0_bound = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i][0]);
    const auto f = csv_fields(rows[1 + i]);
    ASSERT_EQ(f.size(), head.size());
    EXPECT_EQ(f[0], want[i][0]);
    EXPECT_EQ(f[1], want[i][1]);
    EXPECT_EQ(f[2], want[i][2]);
    // Each voxel is fitted without a warning: the noise region of this small
    // grid holds the lines' dispersion tails, which the detrended estimate
    // of the imported control file removes.
    EXPECT_EQ(f[3], "fitted") << f[4];
    const fs::path work = dir.path() / "out/fits" / f[0];
    const auto mat = fitsynth::table(testsupport::read_file(work / (f[0] + ".dat.mat")));
    ASSERT_EQ(mat.size(), 2u);
    const char* keys[5] = {"area", "frequency", "gauss_width", "phase", "lorentz_width"};
    const char* names[2] = {"NAA", "Cr"};
    for (int line = 0; line < 2; ++line)
      for (int k = 0; k < 5; ++k) {
        // The lines are Lorentzian: their Gaussian widths are left empty.
        const std::string cell = f[col[std::string(names[line]) + "_" + keys[k]]];
        if (k == 2) {
          EXPECT_EQ(cell, "") << names[line];
          continue;
        }
        const double value = std::stod(cell);
        EXPECT_NEAR(value, mat[line][k], 1e-7 * std::max(1.0, std::fabs(mat[line][k]))) << names[line] << keys[k];
      }
    // Each row holds its own voxel: the areas follow the voxels' scale.
    const double area = std::stod(f[col["NAA_area"]]), bound = std::stod(f[col["NAA_area_bound"]]);
    if (i == 0) {
      area0 = area;
      area0_bound = bound;
    }
    const double s = scale_of(std::stoi(f[1]), std::stoi(f[2]));
    EXPECT_NEAR(area / area0, s, 2.5 * (bound / area0 + s * area0_bound / area0));
  }
  const auto bad = csv_fields(rows[5]);
  EXPECT_EQ(bad[0], "broken");
  EXPECT_EQ(bad[1], "");
  EXPECT_EQ(bad[3], "invalid");
  EXPECT_NE(bad[4].find("bad.nii"), std::string::npos) << bad[4];
  const auto plain = csv_fields(rows[6]);
  EXPECT_EQ(plain[0], "plain");
  EXPECT_EQ(plain[1], "");
  EXPECT_EQ(plain[2], "");
  EXPECT_EQ(plain[3], "fitted") << plain[4];
  const std::string json_text = dir.read("out/batch.json");
  EXPECT_NE(json_text.find("\"index_y\""), std::string::npos);

  // Again: the import and the fits are up to date.
  const fs::path imported = dir.path() / "out/imports/grid/grid_x1_y0.dat";
  const long long import_time = mtime_ns(imported);
  r = batchtest::run({"-o", "out", "--no-report", "-q", "m.csv"}, dir.path());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(mtime_ns(imported), import_time);
  EXPECT_EQ(dir.read("out/batch.csv"), csv);

  // The import goes by content: a touched file is not imported again, one
  // with new bytes is, even under an older modification time.
  const auto nifti_time = fs::last_write_time(dir.path() / "grid.nii.gz");
  fs::last_write_time(dir.path() / "grid.nii.gz", fs::file_time_type::clock::now() + std::chrono::seconds(5));
  r = batchtest::run({"-o", "out", "--no-report", "-q", "m.csv"}, dir.path());
  EXPECT_EQ(mtime_ns(imported), import_time);
  write_grid(dir.path() / "grid.nii.gz", 8);
  fs::last_write_time(dir.path() / "grid.nii.gz", nifti_time - std::chrono::hours(24));
  r = batchtest::run({"-o", "out", "--no-report", "-q", "m.csv"}, dir.path());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(mtime_ns(imported), import_time);
  EXPECT_GT(mtime_ns(dir.path() / "out/fits/grid_x1_y0/grid_x1_y0.dat.json"), mtime_ns(imported));

  r = batchtest::run({"--help"}, dir.path());
  EXPECT_NE(r.out.find("A data file named .nii or .nii.gz (NIfTI-MRS) is imported"), std::string::npos) << r.out;
}

// A 5-D file with dim_5 DIM_DYN; dynamic d holds the lines scaled by d + 1.
void write_dynamics(const fs::path& path, int dynamics) {
  NiftiMrsContent s;
  s.nifti_version = 2;
  s.ndim = 5;
  s.dims = {1, 1, 1, points, dynamics, 1, 1};
  s.dwell = dwell;
  s.header_json = nlohmann::json({{"SpectrometerFrequency", {mhz}}, {"ResonantNucleus", {"1H"}}, {"dim_5", "DIM_DYN"}})
                      .dump();
  s.data.assign(static_cast<std::size_t>(points) * dynamics, {});
  for (int d = 0; d < dynamics; ++d)
    for (int k = 0; k < points; ++k)
      s.data[d * points + k] = (d + 1.0) * std::exp(-pi * 5 * k * dwell) * std::polar(1.0, 2 * pi * 100 * k * dwell);
  std::string error;
  ASSERT_TRUE(write_nifti_mrs(path.string(), s, error)) << error;
}

// The batch's --average and --select reach the import of its NIfTI-MRS
// entries: one spectrum, one row, without index columns.
TEST(BatchNifti, AverageAndSelectReachTheImport) {
  testsupport::TempDir dir;
  write_dynamics(dir.path() / "dyn8.nii.gz", 8);
  dir.write("fake.par", "fake_molvane\nline NAA 10 1\nsummary\n");
  dir.write("m.csv", "data_file,control_file\ndyn8.nii.gz,fake.par\n");
  for (const std::vector<std::string>& opt : {std::vector<std::string>{"--average", "DIM_DYN"},
                                              std::vector<std::string>{"--select", "DIM_DYN=5"}}) {
    SCOPED_TRACE(opt[0]);
    std::vector<std::string> args = {"--molvane", FAKE_MOLVANE_EXE, "-q", "-o", "out", opt[0], opt[1], "m.csv"};
    const auto r = batchtest::run(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = batchtest::lines_of(dir.read("out/batch.csv"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(csv_fields(rows[0])[1], "status");
    EXPECT_EQ(csv_fields(rows[1])[0], "dyn8");
    // The import's sidecar says what was averaged or selected.
    const nlohmann::json sc = nlohmann::json::parse(dir.read("out/imports/dyn8/dyn8.dat.sidecar.json"));
    EXPECT_EQ(opt[0] == "--average" ? sc["source"]["averaged"].size() : sc["source"]["selected"].size(), 1u) << sc;
  }
  // More spectra than --max-spectra: the entry is one invalid row.
  const auto r = batchtest::run({"--molvane", FAKE_MOLVANE_EXE, "-q", "-o", "out", "--max-spectra", "4", "m.csv"},
                                dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("declares 8 spectra, more than the 4 one file may hold"), std::string::npos) << r.err;
}

// A NIfTI-MRS file that is not there is one invalid row, named as its
// import would name it (without .nii.gz), and its message names the file once.
TEST(BatchNifti, AMissingFileIsOneRowNamedAfterItsStem) {
  testsupport::TempDir dir;
  dir.write("fake.par", "fake_molvane\nline NAA 10 1\nsummary\n");
  const auto r =
      batchtest::run({"--molvane", FAKE_MOLVANE_EXE, "-o", "out", "-c", "fake.par", "gone.nii.gz"}, dir.path());
  EXPECT_EQ(r.status, 1) << r.err;
  const auto rows = batchtest::lines_of(dir.read("out/batch.csv"));
  ASSERT_EQ(rows.size(), 2u);
  const auto f = csv_fields(rows[1]);
  EXPECT_EQ(f[0], "gone");
  EXPECT_EQ(f[1], "invalid");
  // The line that reports the row names the file once.
  const auto at = r.err.find("molvane-batch: data file ");
  ASSERT_NE(at, std::string::npos) << r.err;
  const auto begin = r.err.rfind('\n', at) + 1;
  const std::string line = r.err.substr(begin, r.err.find('\n', at) - begin);
  EXPECT_EQ(line.rfind("molvane-batch: data file ", 0), 0u) << line;
  EXPECT_EQ(line.find("gone.nii.gz"), line.rfind("gone.nii.gz")) << line;
}

// An import ended by SIGTERM (thousands of files on the way) leaves no
// temporary; the batch ends with status 130 and the next run finishes it.
TEST(BatchNifti, AnInterruptedImportLeavesNoTemporaries) {
  testsupport::TempDir dir;
  write_dynamics(dir.path() / "big.nii.gz", 6000);
  dir.write("fake.par", "fake_molvane\nline NAA 10 1\nsummary\n");
  dir.write("m.csv", "data_file,control_file\nbig.nii.gz,fake.par\n");
  batchtest::RunOptions o;
  o.signal = SIGTERM;
  o.signal_after_s = 0.3;
  const auto r = batchtest::run({"--molvane", FAKE_MOLVANE_EXE, "-q", "-o", "out", "m.csv"}, dir.path(), o);
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_NE(r.err.find("interrupted before any fit started"), std::string::npos) << r.err;
  std::vector<std::string> left;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir.path() / "out", ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().find(".part") != std::string::npos) left.push_back(it->path().string());
  EXPECT_EQ(left, std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(dir.path() / "out/imports/big/big_index.tsv"));
}

}  // namespace
