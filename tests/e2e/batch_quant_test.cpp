// molvane-batch with quantification: the manifest's water reference and
// tissue columns reach each fit, batch.csv gets the concentration columns,
// batch_long.csv one row per fit and metabolite, and bad tissue fractions
// end their row with a message naming them.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "batch/manifest.h"
#include "e2e/batch_run.h"
#include "e2e/quant_phantom.h"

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
  EXPECT_EQ(rows[1].at("status"), "fitted");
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
