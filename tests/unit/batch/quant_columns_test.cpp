// The batch's quantification columns: figures read from a summary and
// written back, the columns of batch.csv and batch_long.csv, and the
// manifest's settings added to a control file.
#include "batch/quant_columns.h"

#include <gtest/gtest.h>

#include "support/run_program.h"

using nlohmann::json;

namespace {

// Builds summaries by hand, turns them into fit records through batch::figures_from_summary and
// compares the tables made from them cell by cell. summary_with gives one line, one metabolite of
// the same name and a sum tNAA whose concentration is null; record passes the result to the
// reader, so a refused summary shows up there. The later tests need no summaries: manifest cells
// become text settings in a FitJob, and these settings are written into a copy of its control
// file.
json summary_with(double mm, const char* name) {
  return {{"run", {{"status", "fitted"}}},
          {"quality", {{"fit_quality", 1.0}, {"chi_square_weighted", 2.0}, {"snr", 3.0}}},
          {"lines",
           {{{"number", 1},
             {"name", name},
             {"parameters",
              {{"area", {{"value", 1.0}, {"bound_2sigma", 0.1}}},
               {"frequency", {{"value", 10.0}, {"bound_2sigma", 0.2}, {"value_ppm", 2.01}}},
               {"gauss_width", {{"value", 0.0}, {"bound_2sigma", 0.0}}},
               {"phase", {{"value", 0.0}, {"bound_2sigma", 0.0}}},
               {"lorentz_width", {{"value", 3.0}, {"bound_2sigma", 0.3}}}}}}}},
          {"quantification",
           {{"metabolites",
             {{{"name", name}, {"concentration_mM", mm}, {"concentration_mM_sd", 0.5}, {"ratio_to_reference", 1.5},
               {"ratio_sd", 0.1}}}},
            {"sums", {{{"name", "tNAA"}, {"concentration_mM", nullptr}, {"ratio_to_reference", 2.0}}}}}}};
}

// EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
batch::FitRecord record(const std::string& name, const json& summary) {
  batch::FitRecord r;
  r.name = name;
  r.status = batch::status_fitted;
  batch::FitFigures f;
  std::string error;
  EXPECT_TRUE(batch::figures_from_summary(summary, f, error)) << error;
  r.figures = f;
  return r;
}

}  // namespace

TEST(BatchQuantColumns, FiguresSurviveTheRecordsAndGiveTheirColumns) {
  const batch::FitRecord a = record("a", summary_with(12.0, "NAA"));
  // The metabolite and the sum share one list, metabolites first: quant[0] is NAA, quant[1] is
  // tNAA.
  ASSERT_EQ(a.figures->quant.size(), 2u);
  EXPECT_EQ(*a.figures->quant[0].mm, 12.0);
  // A null concentration is read as no value, not as 0, and so becomes an empty cell below.
  EXPECT_FALSE(a.figures->quant[1].mm.has_value());
  // batch.json keeps them: the record read back gives the same figures.
  batch::FitFigures back;
  std::string error;
  ASSERT_TRUE(batch::figures_from_summary(batch::figures_json(*a.figures), back, error)) << error;
  ASSERT_EQ(back.quant.size(), 2u);
  EXPECT_EQ(back.quant[1].name, "tNAA");
  EXPECT_EQ(*back.quant[1].ratio, 2.0);
  ASSERT_EQ(back.frequency_ppm.size(), 1u);
  EXPECT_EQ(*back.frequency_ppm[0], 2.01);

  batch::FitRecord b = record("b", summary_with(8.0, "Cr"));
  batch::FitRecord c;
  c.name = "c";
  c.status = batch::status_failed;
  const std::string csv = batch::batch_csv({a, b, c});
  const std::string head = csv.substr(0, csv.find('\n'));
  // Columns come in order of first appearance over the fits: a brings NAA and tNAA, and b adds
  // only Cr, since tNAA has its columns already.
  EXPECT_NE(head.find(",NAA_frequency_ppm,Cr_frequency_ppm,NAA_mM,NAA_mM_sd,NAA_ratio,tNAA_mM,tNAA_mM_sd,tNAA_ratio,"
                      "Cr_mM,Cr_mM_sd,Cr_ratio"),
            std::string::npos)
      << head;
  // Eleven cells: ppm 2.01 for NAA and none for Cr, then 12, 0.5 and 1.5 for NAA, two empty cells
  // and 2 for tNAA, three empty cells for Cr.
  EXPECT_NE(csv.find(",2.01,,12,0.5,1.5,,,2,,,\n"), std::string::npos) << csv;  // row a
  EXPECT_NE(csv.find(",,2.01,,,,,,2,8,0.5,1.5\n"), std::string::npos) << csv;   // row b
  // One row per fit and quantity, so c, which has no figures, gets none.
  EXPECT_EQ(batch::batch_long_csv({a, b, c}),
            "fit,status,metabolite,concentration_mM,concentration_mM_sd,ratio,ratio_sd\n"
            "a,fitted,NAA,12,0.5,1.5,0.1\na,fitted,tNAA,,,2,\n"
            "b,fitted,Cr,8,0.5,1.5,0.1\nb,fitted,tNAA,,,2,\n");
}

TEST(BatchQuantColumns, SettingsGoIntoTheBlockOrABlockOfTheirOwn) {
  testsupport::TempDir dir;
  batch::FitJob job;
  job.settings = {"water_reference /data/w.dat", "tissue 0.6 0.4 0"};
  // The second text has neither a block nor a final newline; one must be added, or
  // begin_extensions would run into end_of_lsf.
  struct Case {
    const char* control;
    const char* written;
  } cases[] = {
      {"version_3\nlsf_coefs\nend_of_lsf\nbegin_extensions\nname 1 NAA\nend_extensions\n",
       "version_3\nlsf_coefs\nend_of_lsf\nbegin_extensions\nname 1 NAA\nwater_reference /data/w.dat\n"
       "tissue 0.6 0.4 0\nend_extensions\n"},
      {"version_3\nlsf_coefs\nend_of_lsf",
       "version_3\nlsf_coefs\nend_of_lsf\nbegin_extensions\nwater_reference /data/w.dat\ntissue 0.6 0.4 0\n"
       "end_extensions\n"},
  };
  for (const Case& c : cases) {
    job.control_file = dir.write("in.par", c.control);
    std::string error;
    ASSERT_TRUE(batch::write_control_with_settings(dir.path() / "out.par", job, error)) << error;
    EXPECT_EQ(dir.read("out.par"), c.written);
  }
}

TEST(BatchQuantColumns, ManifestCellsBecomeSettingsOrAnError) {
  batch::ManifestRow row;
  row.quant[0] = "w/water.dat";
  // quant[1] stays empty and adds no setting; 2, 3 and 4 are the GM, WM and CSF fractions, joined
  // into one tissue line.
  row.quant[2] = "0.6";
  row.quant[3] = "0.4";
  row.quant[4] = "0";
  batch::FitJob job;
  batch::add_quant_settings(row, "/m", job);
  EXPECT_EQ(job.error, "");
  // The relative path of the manifest is joined to the folder /m.
  EXPECT_EQ(job.settings, (std::vector<std::string>{"water_reference /m/w/water.dat", "tissue 0.6 0.4 0"}));
  row.quant[3] = "x";
  batch::FitJob bad;
  batch::add_quant_settings(row, "/m", bad);
  EXPECT_EQ(bad.error, "tissue fractions GM 0.6, WM x, CSF 0: each of tissue_gm, tissue_wm, tissue_csf must be a number");
  // A NIfTI-MRS water reference goes to the import instead.
  batch::FitJob nifti;
  nifti.settings = {"water_reference /m/water.nii.gz", "tissue 0.6 0.4 0"};
  // The entry is returned and also taken out of the settings, so it does not reach the control
  // file as well.
  EXPECT_EQ(batch::take_nifti_water(nifti), "/m/water.nii.gz");
  EXPECT_EQ(nifti.settings, (std::vector<std::string>{"tissue 0.6 0.4 0"}));
  EXPECT_EQ(batch::take_nifti_water(job), "");
}
