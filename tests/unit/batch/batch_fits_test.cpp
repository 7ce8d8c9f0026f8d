// The fits of a finished batch as the maps and the page read them: the
// quantities flattened from a summary written by hand in the documented
// shape, the ending codes, the fits' own summaries preferred to the records'
// figures, and the page's order and outlier rule on hand-worked series.
#include "batch/batch_fits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include "batch/batch_report.h"
#include "batch/maps.h"
#include "batch/table.h"
#include "io/nifti_mrs.h"
#include "batch_support/batch_tables.h"
#include "support/run_program.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Returns the first value under the name. A missing name records a failure and gives 0, and the
// test goes on, so a quantity that is present but NaN can be told from one that is absent.
double find(const batch::Quantities& q, const std::string& name) {
  for (const auto& [n, v] : q)
    if (n == name) return v;
  ADD_FAILURE() << "no quantity " << name;
  return 0;
}

// Looks at the name alone: a quantity whose value is NaN still counts as present.
bool has(const batch::Quantities& q, const std::string& name) {
  for (const auto& [n, v] : q)
    if (n == name) return true;
  return false;
}

// Extends the two-line summary with a pattern line and a quantification block, then checks the
// flat list by name. NAA is both a line and a metabolite here, which puts the naming to the test
// where the two could collide.
TEST(BatchQuantities, FlattenEveryNumberOfTheSummaryUnderTheTablesLabels) {
  json s = batchtest::two_line_summary();
  s["lines"].push_back(s["lines"][0]);  // a pattern: its frequency is a shift, no ppm
  s["lines"][2]["number"] = 3;
  s["lines"][2]["name"] = "GABA";
  s["lines"][2]["type"] = "pattern";
  s["quantification"] = {
      {"method", "water"},
      {"water", {{"area", 5e5}, {"area_sd", 2e3}}},
      {"metabolites",
       {{{"name", "NAA"}, {"area", 1.0}, {"concentration_mM", 12.5}, {"concentration_mM_sd", 0.5},
         {"ratio_to_reference", 1.6}, {"ratio_sd", nullptr}}}},
      {"sums", {{{"name", "tNAA"}, {"concentration_mM", 13.0}}}}};
  // The 3 passed here is the number of warnings and comes back below as warning_count.
  const batch::Quantities q = batch::summary_quantities(s, 3);

  EXPECT_EQ(find(q, "fit_quality"), 0.982);
  EXPECT_TRUE(std::isnan(find(q, "snr")));  // null in the summary
  EXPECT_EQ(find(q, "linewidth_fwhm_hz"), 3.125);
  EXPECT_EQ(find(q, "noise_sigma_re"), 0.01);
  EXPECT_EQ(find(q, "noise_sigma_im"), 0.011);
  EXPECT_EQ(find(q, "NAA_area"), 1600.5);  // the line's area, not the metabolite's of the same name
  EXPECT_EQ(find(q, "NAA_area_bound"), 24.5);
  EXPECT_EQ(find(q, "NAA_phase"), -12.5);
  const double f = s["lines"][0]["parameters"]["frequency"]["value"].get<double>();
  // The frequency becomes ppm by dividing by 123.2 and adding 4.65. Its bound is a width, so it is
  // divided but gets no offset: 0.1 / 123.2 is about 0.00081.
  EXPECT_DOUBLE_EQ(find(q, "NAA_frequency_ppm"), 4.65 + f / 123.2);
  EXPECT_DOUBLE_EQ(find(q, "NAA_frequency_ppm_bound"), 0.1 / 123.2);
  EXPECT_TRUE(has(q, "line_2_lorentz_width_bound"));  // "line 2" as batch.csv labels it
  EXPECT_TRUE(has(q, "GABA_frequency"));
  EXPECT_FALSE(has(q, "GABA_frequency_ppm"));
  EXPECT_EQ(find(q, "NAA_mM"), 12.5);
  EXPECT_EQ(find(q, "NAA_mM_sd"), 0.5);
  EXPECT_EQ(find(q, "NAA_ratio"), 1.6);
  // The null ratio_sd must stay in the list as NaN; if it were dropped, find would record a
  // failure.
  EXPECT_TRUE(std::isnan(find(q, "NAA_ratio_sd")));
  EXPECT_EQ(find(q, "tNAA_mM"), 13.0);
  EXPECT_EQ(find(q, "water_area_sd"), 2e3);
  EXPECT_EQ(find(q, "warning_count"), 3.0);
  // Texts, flags and the line numbers are no quantities; no name twice.
  std::set<std::string> names;
  // insert reports false for a name it already holds, so a repeated label fails with that label in
  // the message.
  for (const auto& [n, v] : q) EXPECT_TRUE(names.insert(n).second) << n;
  for (const char* not_one : {"snr_definition", "bounds_computed", "NAA_number", "NAA_pattern_file", "NAA_name"})
    EXPECT_FALSE(has(q, not_one)) << not_one;
}

// Walks the code table once to check that the codes differ, that looking up a status gives back
// its own code, and that is_fitted agrees with the two fitted statuses. The second loop starts
// from the named status constants instead, so a constant without a table entry shows up by falling
// back to ending_code_other.
TEST(BatchQuantities, EndingCodesAreDistinctAndOnlyFitsWithFiguresCountAsFitted) {
  std::set<int> codes;
  for (const batch::EndingCode& e : batch::ending_codes) {
    EXPECT_TRUE(codes.insert(e.code).second) << e.status;
    EXPECT_EQ(batch::ending_code(e.status), e.code);
    EXPECT_EQ(batch::is_fitted(e.status), std::string(e.status) == "fitted" ||
                                              std::string(e.status) == "fitted_with_warnings")
        << e.status;
  }
  for (const char* s : {batch::status_fitted, batch::status_not_fitted, batch::status_failed, batch::status_crashed,
                        batch::status_timeout, batch::status_invalid, batch::status_interrupted})
    EXPECT_NE(batch::ending_code(s), batch::ending_code_other) << s;
  EXPECT_EQ(batch::ending_code("something new"), batch::ending_code_other);
}

TEST(BatchQuantities, FileNamesKeepOnlySafeCharacters) {
  // Each replaced character becomes one underscore. A dot is replaced at the start and kept later,
  // so "../x" turns into "_._x", and an empty name becomes "_" so that there is still a file name.
  const std::pair<const char*, const char*> cases[] = {
      {"NAA_area", "NAA_area"}, {"Glu+Gln_mM", "Glu+Gln_mM"}, {"a/b c", "a_b_c"},
      {"../x", "_._x"},         {".hidden", "_hidden"},       {"", "_"},
      {"Myo-Ins_1.5", "Myo-Ins_1.5"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(batch::quantity_file_name(in), want) << in;
}

// Uses three records: one whose summary exists on disk, one whose summary path leads nowhere, and
// a failed one with neither summary nor figures. The noise figure shows which source was read,
// because the records' figures lack it.
TEST(BatchFits, TheFitsOwnSummaryIsPreferredToTheRecordsFigures) {
  testsupport::TempDir dir;
  const json s = batchtest::two_line_summary();
  dir.write("a.json", s.dump());
  std::string err;
  batch::FitFigures fig;
  ASSERT_TRUE(batch::figures_from_summary(s, fig, err)) << err;
  // Figures are attached just when a summary path is given, so the failed record carries none.
  auto record = [&](std::size_t index, const char* name, const char* status, const std::string& summary) {
    batch::FitRecord r;
    r.index = index;
    r.name = name;
    r.status = status;
    r.summary_file = summary;
    if (!summary.empty()) r.figures = fig;
    return r;
  };
  const batch::FitRecord with = record(0, "a", "fitted", (dir.path() / "a.json").string());
  const batch::FitRecord without = record(1, "b", "fitted", (dir.path() / "gone.json").string());
  const batch::FitRecord failed = record(2, "c", "failed", "");
  std::vector<batch::BatchFit> fits;
  ASSERT_TRUE(batch::batch_fits(batch::batch_json({with, without, failed}, 3, 0, 0), fits, err)) << err;
  ASSERT_EQ(fits.size(), 3u);
  EXPECT_EQ(fits[0].quantity("noise_sigma_re"), 0.01);  // only the summary has the noise
  EXPECT_EQ(fits[0].warnings, std::vector<std::string>{"a warning"});
  EXPECT_EQ(fits[0].line_labels, (std::vector<std::string>{"NAA", "line_2"}));
  EXPECT_TRUE(std::isnan(fits[1].quantity("noise_sigma_re")));
  EXPECT_EQ(fits[1].quantity("NAA_area"), 1600.5);  // from the record
  EXPECT_TRUE(fits[2].quantities.empty());
  // A "fits" entry that is a number instead of a list must be turned down with false, not with an
  // exception.
  EXPECT_FALSE(batch::batch_fits(json{{"fits", 3}}, fits, err));
}

// A batch folder copied elsewhere (the old place gone): the records name
// the old fits/NAME and imports/NAME folders, and the fits are read from
// those of the folder given; a path outside them, or one the copy lacks,
// stays as recorded.
TEST(BatchFits, ACopiedFolderReadsItsOwnFits) {
  testsupport::TempDir dir;
  const json s = batchtest::two_line_summary();
  // Nothing exists under this root, so a summary read successfully must have come from the copy in
  // dir.
  const fs::path old_root = "/nonexistent-batch-folder";
  fs::create_directories(dir.path() / "fits/a");
  fs::create_directories(dir.path() / "imports/grid");
  dir.write("fits/a/a.dat.json", s.dump());
  // An empty file is enough, as the test compares its path and not its content.
  dir.write("imports/grid/grid_x0.dat", "");
  std::string err;
  batch::FitFigures fig;
  ASSERT_TRUE(batch::figures_from_summary(s, fig, err)) << err;
  batch::FitRecord r;
  r.name = "a";
  r.status = "fitted";
  r.work_folder = (old_root / "fits/a").string();
  r.summary_file = (old_root / "fits/a/a.dat.json").string();
  r.log = (old_root / "fits/a/molvane.log").string();  // not in the copy
  r.data_file = (old_root / "imports/grid/grid_x0.dat").string();
  r.figures = fig;
  // Starts as a copy of the first record and then gets paths outside the old batch folder, which
  // must come back unchanged even though a folder is given.
  batch::FitRecord other = r;
  other.index = 1;
  other.name = "b";
  other.work_folder = "/elsewhere/b";
  other.summary_file = "/elsewhere/b/b.dat.json";
  other.data_file = "/data/b.dat";
  std::vector<batch::BatchFit> fits;
  // The last argument is the folder where the batch now lies; the test before this one leaves it
  // out and reads the paths as recorded.
  ASSERT_TRUE(batch::batch_fits(batch::batch_json({r, other}, 2, 0, 0), fits, err, dir.path())) << err;
  ASSERT_EQ(fits.size(), 2u);
  EXPECT_EQ(fits[0].summary_file, dir.path() / "fits/a/a.dat.json");
  EXPECT_EQ(fits[0].work_folder, dir.path() / "fits/a");
  EXPECT_EQ(fits[0].data_file, dir.path() / "imports/grid/grid_x0.dat");
  EXPECT_EQ(fits[0].log, old_root / "fits/a/molvane.log");
  EXPECT_EQ(fits[0].quantity("noise_sigma_re"), 0.01);  // read from the copy's summary
  EXPECT_EQ(fits[1].summary_file, fs::path("/elsewhere/b/b.dat.json"));
  EXPECT_EQ(fits[1].data_file, fs::path("/data/b.dat"));
}

// Checks the median, the median absolute deviation scaled by 1.4826, and the outlier limit of
// three scaled deviations, first on an odd count and then on an even one.
TEST(BatchPage, MedianAndScaledMadOfHandWorkedSeries) {
  // 1 2 3 4 100: median 3, deviations 2 1 0 1 97, their median 1.
  batch::Spread s = batch::robust_spread({100, 2, 1, 4, 3});
  EXPECT_EQ(s.median, 3);
  EXPECT_DOUBLE_EQ(s.mad, 1.4826);
  EXPECT_TRUE(batch::is_outlier(100, s));
  EXPECT_FALSE(batch::is_outlier(1, s));
  // The limits are 3 ± 4.4478, that is 7.4478 and -1.4478. This value lies just above the upper
  // limit, and the next one just inside the lower.
  EXPECT_TRUE(batch::is_outlier(3 + 3 * 1.4826 + 1e-9, s));
  EXPECT_FALSE(batch::is_outlier(3 - 3 * 1.4826 + 1e-9, s));
  // 1 2 3 4: median 2.5, deviations 1.5 0.5 0.5 1.5, their median 1.
  s = batch::robust_spread({4, 1, 3, 2});
  // With an even count the median is the mean of the two middle values, here 2 and 3.
  EXPECT_EQ(s.median, 2.5);
  EXPECT_DOUBLE_EQ(s.mad, 1.4826);
  // An empty series must give a median of 0 and not read a middle element that does not exist.
  s = batch::robust_spread({});
  EXPECT_EQ(s.median, 0);
}

TEST(BatchPage, FitsWithoutAFitComeFirstThenTheWorstFitQuality) {
  auto fit = [](const char* status, double q) {
    batch::BatchFit f;
    f.status = status;
    // A NaN argument leaves the quantity out altogether, which is how a fit without a quality
    // figure looks to the sorting.
    if (!std::isnan(q)) f.quantities = {{"fit_quality", q}};
    return f;
  };
  const double none = NAN;
  const std::vector<batch::BatchFit> fits = {fit("fitted", 1.0), fit("failed", none), fit("fitted", 3.0),
                                             fit("fitted", none), fit("fitted_with_warnings", 2.0),
                                             fit("crashed", none), fit("fitted", 3.0)};
  // Entries 1 and 5 did not end as fitted and come first in input order. Then the quality falls
  // from 3 to 1, a larger figure being the worse one, and the tie between 2 and 6 keeps input
  // order. Entry 3, fitted but without a figure, comes last.
  EXPECT_EQ(batch::fits_by_quality(fits), (std::vector<std::size_t>{1, 5, 2, 6, 4, 0, 3}));
}

}  // namespace

namespace {

// A 2x2x1 NIfTI-MRS file with two dynamics, written by the program's own
// writer (its geometry is not what is under test here).
void write_source(const fs::path& p) {
  NiftiMrsContent c;
  c.nifti_version = 1;
  c.ndim = 5;
  c.dims = {2, 2, 1, 16, 2, 1, 1};
  c.dwell = 1e-3;
  c.header_json = R"({"SpectrometerFrequency": [123.2], "ResonantNucleus": ["1H"], "dim_5": "DIM_DYN"})";
  // 2 x 2 voxels of 16 points in 2 dynamics make 128 complex values, which must agree with dims.
  c.data.assign(2 * 2 * 16 * 2, {1.0, 0.0});
  std::string err;
  // ASSERT needs a function that returns void, and a failure leaves just this helper: the calling
  // test goes on.
  ASSERT_TRUE(write_nifti_mrs(p.string(), c, err)) << err;
}

// Builds a fit in memory; the data file is just a path, whose folder ties the fit to its import.
// An ending that is not fitted gets no quantities and ignores area, while 1e300 is there to exceed
// the range of a float.
batch::BatchFit voxel(const fs::path& folder, const char* name, batch::SpectrumIndex index, const char* status,
                      double area) {
  batch::BatchFit f;
  f.name = name;
  f.status = status;
  f.data_file = folder / (std::string(name) + ".dat");
  f.spectrum_index = std::move(index);
  if (batch::is_fitted(status)) f.quantities = {{"NAA_area", area}, {"huge", 1e300}};
  return f;
}

}  // namespace

// Places fits on a 2x2x1 grid with two dynamics and checks both the maps and the notes on the fits
// left over. The import folder's source.txt names the file that supplies the grid, so the folder
// without one can give no maps.
TEST(BatchMaps, EachFitFillsItsVoxelAndVolumeAndFitsWithoutAPlaceAreReported) {
  testsupport::TempDir dir;
  write_source(dir.path() / "g.nii");
  const fs::path folder = dir.path() / "imports/g", lost = dir.path() / "imports/lost";
  fs::create_directories(folder);
  fs::create_directories(lost);
  dir.write("imports/g/source.txt", (dir.path() / "g.nii").string() + "\n");
  const std::vector<batch::BatchFit> fits = {
      voxel(folder, "g_x1_y0_dyn1", {{"index_x", 1}, {"index_y", 0}, {"index_dyn", 1}}, "fitted", 5),
      voxel(folder, "g_x0_y1_dyn0", {{"index_x", 0}, {"index_y", 1}, {"index_dyn", 0}}, "crashed", 0),
      voxel(folder, "g_x2_y0_dyn0", {{"index_x", 2}, {"index_y", 0}, {"index_dyn", 0}}, "fitted", 7),
      voxel(folder, "g_x0_y0", {{"index_x", 0}, {"index_y", 0}}, "fitted", 7),  // no dynamic
      voxel(folder, "g_x-1", {{"index_x", -1}, {"index_y", 0}, {"index_dyn", 0}}, "fitted", 7),
      voxel(lost, "lost_x0", {{"index_x", 0}}, "fitted", 1)};  // no source.txt
  std::vector<std::string> notes;
  const std::vector<batch::EntryMaps> maps = batch::build_maps(fits, notes);
  ASSERT_EQ(maps.size(), 1u);
  // Three notes are for fits without a place: x = 2 lies outside a grid two voxels wide, one fit
  // has no dynamic index and one has a negative x. The fourth is for the folder without a source.
  ASSERT_EQ(notes.size(), 4u);
  for (const char* n : {"g_x2_y0_dyn0", "g_x0_y0", "g_x-1"})
    EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [&](const std::string& s) {
      return s.find(std::string("fit ") + n + " has no place") != std::string::npos;
    })) << n;
  EXPECT_NE(notes.back().find("no maps of lost"), std::string::npos) << notes.back();

  const batch::EntryMaps& e = maps[0];
  EXPECT_EQ(e.grid.volumes(), 2);
  ASSERT_EQ(e.maps.size(), 4u);
  // The mask and the ending codes come before the quantities, which follow in the order the fits
  // list them.
  EXPECT_EQ(e.maps[0].name, "mask");
  EXPECT_EQ(e.maps[1].name, "ending");
  EXPECT_EQ(e.maps[2].name, "NAA_area");
  EXPECT_EQ(e.maps[3].name, "huge");
  // Offsets: x + 2 y + 4 dyn.
  for (std::size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    // Offset 5 is the fitted voxel, 1 + 2 * 0 + 4 * 1, and offset 2 the crashed one, 0 + 2 * 1 + 4
    // * 0. The mask marks fitted voxels, so the crashed one is 0 there and shows up through its
    // ending code.
    EXPECT_EQ(e.maps[0].values[i], i == 5 ? 1.0f : 0.0f);
    // Code 0 means fitted, so a voxel without a fit has to be NaN and not 0.
    if (i == 5) EXPECT_EQ(e.maps[1].values[i], 0.0f);
    else if (i == 2) EXPECT_EQ(e.maps[1].values[i], 4.0f);  // crashed
    else EXPECT_TRUE(std::isnan(e.maps[1].values[i]));
    if (i == 5) EXPECT_EQ(e.maps[2].values[i], 5.0f);
    else EXPECT_TRUE(std::isnan(e.maps[2].values[i]));
  }
  // 1e300 is too large for a float and must be stored as infinity.
  EXPECT_EQ(e.maps[3].values[5], INFINITY);
}

// Renders the page twice, first with areas alone and then with one fit that carries
// concentrations, and compares the ids of the strip plots in page order.
TEST(BatchPage, StripPlotsAreOnePerMetaboliteWhenTheFitsCarryConcentrationsElseOnePerLine) {
  auto fit = [](const char* name, bool with_mM) {
    batch::BatchFit f;
    f.name = name;
    f.status = "fitted";
    f.line_labels = {"NAA", "Cr"};
    f.quantities = {{"fit_quality", 1.0}, {"NAA_area", 2.0}, {"NAA_area_bound", 0.2}, {"Cr_area", 1.0}};
    if (with_mM) {
      // tCr is named as a metabolite but gets no concentration, and its strip is still expected
      // below.
      f.metabolites = {"NAA", "tCr"};
      f.quantities.push_back({"NAA_mM", 12.0});
      f.quantities.push_back({"NAA_mM_sd", 0.5});
    }
    return f;
  };
  auto strips = [](const std::string& page) {
    std::vector<std::string> ids;
    for (std::size_t at = page.find("<figure class=\"strip\" id=\""); at != std::string::npos;
         at = page.find("<figure class=\"strip\" id=\"", at + 1)) {
      // The searched text is 26 characters long, so this is the first character of the id, which
      // runs to the next quote.
      const std::size_t from = at + 26;
      ids.push_back(page.substr(from, page.find('"', from) - from));
    }
    return ids;
  };
  const fs::path folder = "/batch";
  EXPECT_EQ(strips(batch::batch_report_html({fit("a", false), fit("b", false)}, {}, folder)),
            (std::vector<std::string>{"strip-NAA_area", "strip-Cr_area"}));
  // One fit with concentrations is enough to switch the whole page to metabolites, though the
  // other fit has none.
  const std::string page = batch::batch_report_html({fit("a", true), fit("b", false)}, {}, folder);
  EXPECT_EQ(strips(page), (std::vector<std::string>{"strip-NAA_mM", "strip-tCr_mM"}));
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find("&plusmn; two standard deviations"), std::string::npos);
}
