// The README's NIfTI-MRS example as a user runs it (molvane-import with the
// shipped 1H table, then molvane): its fit quality number is about 1 and its
// Cramer-Rao bounds are the scatter of the fitted values over many noise
// draws. The noise-free spectrum comes from the independent NIfTI-MRS writer
// with the example's own plan, the noise from the plan's deviation.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testsupport::run_program;
using testsupport::TempDir;

const std::string example = std::string(MOLVANE_EXAMPLES) + "/nifti/svs_1h";
const std::string table = std::string(MOLVANE_EXAMPLES) + "/prior/brain_1h.csv";
const std::string writer_script = std::string(MOLVANE_FIXTURES) + "/../support/write_nifti_mrs.py";

std::vector<std::vector<double>> rows(const std::string& text) {
  std::vector<std::vector<double>> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::vector<double> r;
    double v;
    while (ss >> v) r.push_back(v);
    if (r.size() == 5) out.push_back(r);
  }
  return out;
}

}  // namespace

TEST(ExampleBounds, FitQualityIsAboutOneAndBoundsMatchAMonteCarlo) {
  TempDir dir;
  ASSERT_EQ(run_program({example + ".nii.gz", "out", "--prior", table}, dir.path(), MOLVANE_IMPORT_EXE).status, 0);
  const auto shipped = run_program({"out", "svs_1h.dat", "out/svs_1h.par"}, dir.path());
  ASSERT_EQ(shipped.status, 0) << shipped.out;
  const json summary = json::parse(dir.read("out/svs_1h.dat.json"));
  const double fq = summary["quality"]["fit_quality"];
  EXPECT_GE(fq, 0.9);
  EXPECT_LE(fq, 1.1);

  // The example's spectrum without its noise, imported the same way.
  json plan = json::parse(testsupport::read_file(example + ".json"));
  const double noise = plan["noise"];
  plan["noise"] = 0.0;
  plan["path"] = (dir.path() / "clean.nii.gz").string();
  dir.write("plan.json", plan.dump());
  ASSERT_EQ(run_program({writer_script, "plan.json"}, dir.path(), SYSTEM_PYTHON3).status, 0);
  ASSERT_EQ(run_program({"clean.nii.gz", "clean"}, dir.path(), MOLVANE_IMPORT_EXE).status, 0);
  const std::vector<float> clean = testsupport::read_floats(dir.path() / "clean" / "clean.dat");
  const int n = static_cast<int>(clean.size() / 2);
  ASSERT_EQ(n, 1024);
  // Complex noise of deviation `noise` on each FID point gives noise / sqrt(n)
  // on each channel of the data file's spectrum (its transform divides by n).
  const double sigma = noise / std::sqrt(static_cast<double>(n));

  fs::create_directories(dir.path() / "mc");
  fs::copy_file(dir.path() / "out" / "svs_1h.dat.sidecar.json", dir.path() / "mc" / "svs_1h.dat.sidecar.json");
  constexpr int draws = 200;
  constexpr int lines = 5;  // NAA, Cr, Cho, Ins, Glx: the free lines of the table
  std::vector<std::vector<double>> value(2 * lines), bound(2 * lines);
  std::mt19937 gen(20261218);
  std::normal_distribution<double> g(0.0, sigma);
  std::vector<float> data(clean.size());
  for (int d = 0; d < draws; ++d) {
    for (std::size_t k = 0; k < clean.size(); ++k) data[k] = static_cast<float>(clean[k] + g(gen));
    testsupport::write_floats(dir.path() / "mc" / "svs_1h.dat", data);
    const auto fit = run_program({"mc", "svs_1h.dat", "out/svs_1h.par"}, dir.path());
    ASSERT_EQ(fit.status, 0) << fit.out;
    const auto mat = rows(dir.read("mc/svs_1h.dat.mat")), err = rows(dir.read("mc/svs_1h.dat.err"));
    ASSERT_GE(mat.size(), static_cast<std::size_t>(lines));
    ASSERT_GE(err.size(), static_cast<std::size_t>(lines));
    for (int i = 0; i < lines; ++i)
      for (int p = 0; p < 2; ++p) {  // area, frequency
        value[2 * i + p].push_back(mat[i][p]);
        bound[2 * i + p].push_back(0.5 * err[i][p]);  // .err holds two sigma
      }
  }
  for (int q = 0; q < 2 * lines; ++q) {
    SCOPED_TRACE("line " + std::to_string(q / 2 + 1) + (q % 2 ? " frequency" : " area"));
    double mean = 0, crlb = 0;
    for (int d = 0; d < draws; ++d) {
      mean += value[q][d];
      crlb += bound[q][d];
    }
    mean /= draws;
    crlb /= draws;
    double ss = 0;
    for (double v : value[q]) ss += (v - mean) * (v - mean);
    const double scatter = std::sqrt(ss / (draws - 1));
    EXPECT_NEAR(crlb / scatter, 1.0, 0.15) << "bound " << crlb << ", scatter " << scatter;
  }
}
