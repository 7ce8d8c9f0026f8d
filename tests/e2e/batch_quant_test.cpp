// molvane-batch with quantification: the manifest's water reference and
// tissue columns reach each fit, batch.csv gets the concentration columns,
// batch_long.csv one row per fit and metabolite, and bad tissue fractions
// end their row with a message naming them.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "batch/manifest.h"
#include "e2e/batch_run.h"
#include "e2e/quant_phantom.h"
#include "support/run_program.h"

namespace {

// Rows of a CSV, as maps from column to cell.
std::vector<std::map<std::string, std::string>> csv_rows(const std::string& text) {
  std::vector<std::map<std::string, std::string>> rows;
  std::istringstream in(text);
  std::string line;
  std::vector<std::string> head;
  auto split = [](const std::string& l) {
    std::vector<std::string> f;
    std::string why;
    batch::split_csv_line(l, f, why);
    return f;
  };
  while (std::getline(in, line)) {
    const auto f = split(line);
    if (head.empty()) {
      head = f;
      continue;
    }
    std::map<std::string, std::string> r;
    for (std::size_t k = 0; k < head.size() && k < f.size(); ++k) r[head[k]] = f[k];
    rows.push_back(r);
  }
  return rows;
}

}  // namespace

TEST(BatchQuantification, ManifestColumnsGiveConcentrationColumns) {
  testsupport::TempDir dir;
  // The control file names the line and its protons, and the constants of
  // the phantom; water and tissue come from the manifest.
  const std::string settings =
      "begin_extensions\nname 1 Cr\nprotons 1 3\nwater_content 0.78 0.65 0.97\nwater_t2 0.110 0.080 0.5\n"
      "metabolite_t2 Cr 0.160\necho_time 0.030\nend_extensions\n";
  quantphantom::write_phantom(dir, settings);
  dir.write("manifest.csv",
            "data_file,control_file,name,water_reference,tissue_gm,tissue_wm,tissue_csf\n"
            "spec.dat,fit.ctl,good,water.dat,0.6,0.4,0\n"
            "spec.dat,fit.ctl,nowater,missing.dat,0.6,0.4,0\n"
            "spec.dat,fit.ctl,badtissue,water.dat,0.6,0.5,0.1\n");
  const batchtest::Result r = batchtest::run({"-q", "-o", "out", "manifest.csv"}, dir.path());
  EXPECT_EQ(r.status, 1) << r.out << r.err;  // the bad tissue row is not fitted
  const auto rows = csv_rows(dir.read("out/batch.csv"));
  ASSERT_EQ(rows.size(), 3u) << dir.read("out/batch.csv");
  const auto& good = rows[0];
  ASSERT_TRUE(good.count("Cr_mM")) << dir.read("out/batch.csv");
  EXPECT_NEAR(std::stod(good.at("Cr_mM")), 10.0, 0.2);
  EXPECT_GT(std::stod(good.at("Cr_mM_sd")), 0.0);
  EXPECT_DOUBLE_EQ(std::stod(good.at("Cr_ratio")), 1.0);
  // A missing water reference is a warning of the fit, carried into its row.
  EXPECT_EQ(rows[1].at("status"), "fitted_with_warnings");
  EXPECT_NE(rows[1].at("warnings").find("missing.dat"), std::string::npos) << rows[1].at("warnings");
  EXPECT_EQ(rows[1].at("Cr_mM"), "");  // no water: no concentration, the ratio stays
  EXPECT_EQ(rows[1].at("Cr_ratio"), "1");
  EXPECT_NE(rows[2].at("status"), "fitted");
  EXPECT_NE(rows[2].at("reason").find("tissue fractions GM 0.6, WM 0.5, CSF 0.1"), std::string::npos);
  const auto lng = csv_rows(dir.read("out/batch_long.csv"));
  ASSERT_EQ(lng.size(), 2u) << dir.read("out/batch_long.csv");
  EXPECT_EQ(lng[0].at("fit"), "good");
  EXPECT_EQ(lng[0].at("metabolite"), "Cr");
  EXPECT_EQ(lng[0].at("concentration_mM"), good.at("Cr_mM"));
}

// The water reference a manifest names is an input of its fit: new water
// data (copied with an older time stamp) make the resumed batch refit, and
// twice the water gives half the concentration.
TEST(BatchQuantification, ResumeRefitsWhenTheManifestsWaterReferenceChanges) {
  testsupport::TempDir dir;
  quantphantom::write_phantom(dir, "begin_extensions\nname 1 Cr\nprotons 1 3\nend_extensions\n");
  dir.write("manifest.csv", "data_file,control_file,name,water_reference\nspec.dat,fit.ctl,good,water.dat\n");
  ASSERT_EQ(batchtest::run({"-q", "-o", "out", "manifest.csv"}, dir.path()).status, 0);
  const double first = std::stod(csv_rows(dir.read("out/batch.csv")).at(0).at("Cr_mM"));
  const auto water = dir.path() / "water.dat";
  const auto stamp = std::filesystem::last_write_time(water);
  std::vector<float> w = testsupport::read_floats(water);
  for (float& x : w) x *= 2;
  testsupport::write_floats(water, w);
  std::filesystem::last_write_time(water, stamp - std::chrono::hours(1));
  ASSERT_EQ(batchtest::run({"-q", "-o", "out", "manifest.csv"}, dir.path()).status, 0);
  const double second = std::stod(csv_rows(dir.read("out/batch.csv")).at(0).at("Cr_mM"));
  EXPECT_NEAR(second, first / 2, 1e-3 * first);
}

// A NIfTI-MRS entry with a NIfTI-MRS water reference: the batch imports the
// two together, so the sidecar pairs them, and the manifest's tissue
// fractions reach the fit.
TEST(BatchQuantification, NiftiEntryIsImportedWithItsWaterReference) {
  testsupport::TempDir dir;
  const double mhz = 123.2, te = 0.03;
  const double v = 0.6 * 0.78 * std::exp(-te / 0.110) + 0.4 * 0.65 * std::exp(-te / 0.0796);
  const double water = 2 * 55510 * v, naa = 3 * 12.0 * std::exp(-te / 0.160);
  const nlohmann::json common = {{"version", 2},   {"dims", {1, 1, 1, 1024, 1, 1, 1}}, {"dwell", 2.5e-4},
                                 {"mhz", mhz},     {"noise", 0.02},
                                 {"header", {{"EchoTime", te}}}};
  nlohmann::json metab = common, wat = common;
  metab["path"] = "metab.nii.gz";
  metab["lines"] = {{naa, 2.01, 3.0, 4.0, 0.0}};
  wat["path"] = "water.nii.gz";
  wat["seed"] = 2;
  wat["lines"] = {{0.7 * water, 4.65, 4.0, 3.0, 0.0}, {0.3 * water, 4.65 + 1.5 / mhz, 3.0, 2.0, 0.0}};
  for (const nlohmann::json& plan : {metab, wat}) {
    dir.write("plan.json", plan.dump());
    const auto w = testsupport::run_program({std::string(MOLVANE_FIXTURES) + "/../support/write_nifti_mrs.py", "plan.json"},
                                            dir.path(), SYSTEM_PYTHON3);
    ASSERT_EQ(w.status, 0) << w.out;
  }
  // The control file: the import's, from a table with protons; the T2s
  // make relaxation correction use TE from the sidecar.
  dir.write("prior.csv", "name,type,ppm,lorentz_hz,gauss_hz,phase,protons\nNAA,voigt,2.01,3,4,0,3\n");
  const auto im = testsupport::run_program({"metab.nii.gz", "pre", "--prior", "prior.csv"}, dir.path(),
                                           MOLVANE_IMPORT_EXE);
  ASSERT_EQ(im.status, 0) << im.out;
  std::string par = dir.read("pre/metab.par");
  par.insert(par.find("end_extensions"), "water_t2 0.110 0.0796 0.5\nmetabolite_t2 NAA 0.160\n");
  dir.write("fit.par", par);
  dir.write("manifest.csv",
            "data_file,control_file,water_reference,tissue_gm,tissue_wm,tissue_csf\n"
            "metab.nii.gz,fit.par,water.nii.gz,0.6,0.4,0\n");
  const batchtest::Result r = batchtest::run({"-q", "-o", "out", "manifest.csv"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err << dir.read("out/batch.csv");
  EXPECT_TRUE(dir.exists("out/imports/metab/metab_water.dat"));
  const auto rows = csv_rows(dir.read("out/batch.csv"));
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_TRUE(rows[0].count("NAA_mM") && !rows[0].at("NAA_mM").empty()) << dir.read("out/batch.csv");
  EXPECT_NEAR(std::stod(rows[0].at("NAA_mM")), 12.0, 4 * std::stod(rows[0].at("NAA_mM_sd")));
  EXPECT_NEAR(std::stod(rows[0].at("NAA_frequency_ppm")), 2.01, 0.005);
}
