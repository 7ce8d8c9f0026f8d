// From NIfTI-MRS files to concentrations: metabolite and water files of
// known concentrations, TE, TR and tissue fractions written by the
// independent test writer, taken through molvane-import --water --tissue
// and molvane; a 31P spectrum's pH from its Pi shift.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quant/defaults.h"
#include "support/run_program.h"

namespace {

using json = nlohmann::json;
using testsupport::run_program;
using testsupport::RunResult;
using testsupport::TempDir;

// The fixtures path plus a relative step to the support folder gives one absolute script name,
// which matters because each run has a temporary directory as its working directory.
const std::string writer_script = std::string(MOLVANE_FIXTURES) + "/../support/write_nifti_mrs.py";

// Each call overwrites plan.json, which is harmless because the script has finished before the
// next call writes. The ASSERT leaves only this helper: after a failure the calling test goes on
// and fails again where it needs the file.
void nibabel_write(const TempDir& dir, const json& plan) {
  dir.write("plan.json", plan.dump());
  const RunResult r = run_program({writer_script, "plan.json"}, dir.path(), SYSTEM_PYTHON3);
  ASSERT_EQ(r.status, 0) << r.out;
}

// The shipped value of a default constant.
std::vector<double> shipped(const char* key) {
  // The call fills n with the number of table rows. Three values are copied whatever the key: a
  // water key holds one for each tissue in the order GM, WM, CSF, while for the metabolite keys
  // the tests read just the first.
  int n = 0;
  const QuantDefault* t = quant_defaults(n);
  for (int r = 0; r < n; ++r)
    if (std::string(t[r].key) == key) return {t[r].value[0], t[r].value[1], t[r].value[2]};
  return {};
}

}  // namespace

// The signal areas are computed forwards from chosen concentrations, and the program has to get
// back from the files to those concentrations.
TEST(ImportQuantification, NiftiMetaboliteAndWaterGiveTheirConcentrations) {
  TempDir dir;
  const double te = 0.030, tr = 2.0, mhz = 123.2;
  // GM, WM and CSF, the order of --tissue; they must equal the 0.6,0.4,0 passed to the import
  // below, or the expected water signal is that of another voxel.
  const double f[3] = {0.6, 0.4, 0.0};
  // Read from the program's own table, so a changed default moves the written signals and the
  // program's correction together.
  const auto alpha = shipped("water_content"), t1w = shipped("water_t1"), t2w = shipped("water_t2");
  const double t1m = shipped("metabolite_t1")[0], t2m = shipped("metabolite_t2")[0];
  // The part of the full signal left at echo time te and repetition time tr: T2 decay times T1
  // recovery.
  auto r = [&](double t1, double t2) { return std::exp(-te / t2) * (1 - std::exp(-tr / t1)); };
  double v = 0;
  for (int t = 0; t < 3; ++t) v += f[t] * alpha[t] * r(t1w[t], t2w[t]);
  // Two protons per water molecule times 55510 mM of pure water, weighted by tissue content and
  // relaxation.
  const double water = 2 * 55510 * v;  // receiver scale 1
  struct Metabolite {
    const char* name;
    double ppm, protons, mm;
  } mets[] = {{"NAA", 2.01, 3, 12.0}, {"Cr", 3.03, 3, 8.0}, {"Cho", 3.21, 9, 2.5}};
  json lines = json::array();
  // Area, ppm, Lorentzian width, Gaussian width and phase. The area is on the water's scale: NAA
  // gives 3 * 12 = 36 times the metabolite relaxation factor.
  for (const Metabolite& m : mets) lines.push_back({m.protons * m.mm * r(t1m, t2m), m.ppm, 3.0, 4.0, 0.0});
  const json common = {{"version", 2}, {"dims", {1, 1, 1, 2048, 1, 1, 1}}, {"dwell", 2.5e-4}, {"mhz", mhz},
                       {"noise", 0.02}, {"header", {{"EchoTime", te}, {"RepetitionTime", tr}}}};
  json metab = common, wat = common;
  metab["path"] = "metab.nii.gz";
  metab["lines"] = lines;
  wat["path"] = "water.nii.gz";
  wat["seed"] = 2;
  wat["lines"] = {{0.7 * water, 4.65, 4.0, 3.0, 0.0}, {0.3 * water, 4.65 + 1.5 / mhz, 3.0, 2.0, 0.0}};
  nibabel_write(dir, metab);
  nibabel_write(dir, wat);
  dir.write("prior.csv",
            "name,type,ppm,lorentz_hz,gauss_hz,phase,protons,ppm_min,ppm_max\n"
            "NAA,voigt,2.01,3,4,0,3,1.95,2.07\nCr,voigt,3.03,3,4,0,3,2.97,3.09\nCho,voigt,3.21,3,4,0,9,3.15,3.27\n");
  RunResult im = run_program({"metab.nii.gz", "out", "--water", "water.nii.gz", "--tissue", "0.6,0.4,0", "--prior",
                              "prior.csv"},
                             dir.path(), MOLVANE_IMPORT_EXE);
  ASSERT_EQ(im.status, 0) << im.out;
  EXPECT_TRUE(dir.exists("out/metab_water.dat") && dir.exists("out/metab_water.ctl")) << im.out;
  const json sc = json::parse(dir.read("out/metab.dat.sidecar.json"));
  EXPECT_DOUBLE_EQ(sc["echo_time_s"].get<double>(), te);
  EXPECT_EQ(sc["water_reference"]["data_file"], "metab_water.dat");
  // The data file is named relative to the first argument, the control file relative to the
  // working directory. No separate water fit is started here; the sidecar names the water file.
  const RunResult fit = run_program({"out", "metab.dat", "out/metab.par"}, dir.path());
  ASSERT_EQ(fit.status, 0) << fit.out;
  const json summary = json::parse(dir.read("out/metab.dat.json"));
  const json& q = summary["quantification"];
  ASSERT_TRUE(q.is_object());
  // The source shows that the echo time came from the file's header by way of the sidecar, not
  // from a default.
  EXPECT_EQ(q["constants"]["echo_time_s"]["source"], "sidecar");
  // Every frequency also in ppm, on the axis of the NIfTI-MRS file.
  for (std::size_t k = 0; k < 3; ++k) {
    const json& f = summary["lines"][k]["parameters"]["frequency"];
    // Twice a two-sigma bound, so four sigma, plus a small floor.
    EXPECT_NEAR(f["value_ppm"].get<double>(), mets[k].ppm, 2 * f["bound_2sigma_ppm"].get<double>() + 1e-6);
    EXPECT_NEAR(f["bound_2sigma_ppm"].get<double>(), f["bound_2sigma"].get<double>() / mhz, 1e-12);
  }
  EXPECT_EQ(q["constants"]["tissue_fractions"]["source"], "sidecar");
  for (std::size_t k = 0; k < 3; ++k) {
    const json& m = q["metabolites"][k];
    SCOPED_TRACE(mets[k].name);
    EXPECT_EQ(m["name"], mets[k].name);
    ASSERT_TRUE(m["concentration_mM"].is_number()) << m.dump();
    // Within two bounds (a bound is two sigma).
    EXPECT_NEAR(m["concentration_mM"].get<double>(), mets[k].mm, 4 * m["concentration_mM_sd"].get<double>());
    // Only recorded in the test report, not checked.
    RecordProperty(mets[k].name, m["concentration_mM"].dump() + " +- " + m["concentration_mM_sd"].dump());
  }
  // Bad tissue fractions are refused at import, naming them.
  im = run_program({"metab.nii.gz", "out2", "--tissue", "0.6,0.5,0.1"}, dir.path(), MOLVANE_IMPORT_EXE);
  EXPECT_NE(im.status, 0);
  EXPECT_NE(im.out.find("tissue fractions GM 0.6, WM 0.5, CSF 0.1"), std::string::npos) << im.out;
  EXPECT_FALSE(dir.exists("out2/metab.dat"));
}

TEST(ImportQuantification, PhosphorusSpectrumGivesItsPhWithinItsBound) {
  TempDir dir;
  const double ph = 7.05;
  // The inverse of pH = 6.77 + log10((shift - 3.29) / (5.68 - shift)). For pH 7.05, x is about
  // 1.905 and the shift about 4.857 ppm.
  const double x = std::pow(10.0, ph - 6.77), shift = (3.29 + 5.68 * x) / (1 + x);  // Pi from PCr, ppm
  const json plan = {{"path", "p31.nii"},
                     {"version", 1},
                     {"dims", {1, 1, 1, 1024, 1, 1, 1}},
                     {"dwell", 2e-4},
                     {"mhz", 49.9},
                     {"nucleus", "31P"},
                     {"ppm_ref", 0.0},
                     {"noise", 1.0},
                     {"lines", {{3000, 0.0, 4.5, 3.0, 0.0}, {600, shift, 9.0, 0.0, 0.0}}}};
  nibabel_write(dir, plan);
  // Pi starts at 4.9 ppm, about 2 Hz from its true place, and its range of 4.5 to 5.3 holds the
  // truth, so the fit itself has to find the shift.
  dir.write("p31.csv", "name,type,ppm,lorentz_hz,gauss_hz,phase,ppm_min,ppm_max\n"
                       "PCr,voigt,0.0,4,3,0,-0.15,0.15\nPi,lorentz,4.9,8,,0,4.5,5.3\n");
  const RunResult im = run_program({"p31.nii", "out", "--prior", "p31.csv"}, dir.path(), MOLVANE_IMPORT_EXE);
  ASSERT_EQ(im.status, 0) << im.out;
  // Lines named Pi and PCr are enough: no water reference, no protons.
  const RunResult fit = run_program({"out", "p31.dat", "out/p31.par"}, dir.path());
  ASSERT_EQ(fit.status, 0) << fit.out;
  const json p = json::parse(dir.read("out/p31.dat.json"))["quantification"]["ph"];
  ASSERT_TRUE(p.is_object());
  ASSERT_TRUE(p["value"].is_number()) << p.dump();
  EXPECT_GT(p["sd"].get<double>(), 0.0);
  EXPECT_NEAR(p["value"].get<double>(), ph, 2 * p["sd"].get<double>());
  EXPECT_LT(p["sd"].get<double>(), 0.05);  // a bound that says something
  RecordProperty("ph", p.dump());
}

// The README's NIfTI-MRS example with its water reference: every line of
// the table within two bounds of the concentration its plan stands for.
TEST(ImportQuantification, ShippedNiftiExampleWithWaterGivesItsConcentrations) {
  TempDir dir;
  const std::string ex = std::string(MOLVANE_EXAMPLES);
  // The plans the shipped files were written from serve here only as the source of the true areas
  // and times.
  const json metab = json::parse(testsupport::read_file(ex + "/nifti/svs_1h.json"));
  const json wat = json::parse(testsupport::read_file(ex + "/nifti/svs_1h_water.json"));
  RunResult r = run_program({ex + "/nifti/svs_1h.nii.gz", "out", "--prior", ex + "/prior/brain_1h.csv", "--water",
                             ex + "/nifti/svs_1h_water.nii.gz", "--tissue", "0.6,0.4,0"},
                            dir.path(), MOLVANE_IMPORT_EXE);
  ASSERT_EQ(r.status, 0) << r.out;
  r = run_program({"out", "svs_1h.dat", "out/svs_1h.par"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  const json q = json::parse(dir.read("out/svs_1h.dat.json"))["quantification"];
  ASSERT_TRUE(q.is_object());
  const double te = metab["header"]["EchoTime"], tr = metab["header"]["RepetitionTime"];
  auto rf = [&](double t1, double t2) { return std::exp(-te / t2) * (1 - std::exp(-tr / t1)); };
  const auto alpha = shipped("water_content"), t1w = shipped("water_t1"), t2w = shipped("water_t2");
  // The CSF fraction is 0, so its term is left out.
  const double v = 0.6 * alpha[0] * rf(t1w[0], t2w[0]) + 0.4 * alpha[1] * rf(t1w[1], t2w[1]);
  // All water lines count, whatever their number.
  double water = 0;
  for (const auto& l : wat["lines"]) water += l[0].get<double>();
  const double rm = rf(shipped("metabolite_t1")[0], shipped("metabolite_t2")[0]);
  // Plan lines in the table's order of free peaks (NAA, Cr, Cho, Ins, Glx,
  // Lac), with the protons of the table.
  const double protons[] = {3, 3, 9, 4, 2, 1.5};
  // Index k runs over plan lines and fitted metabolites alike, so both must keep the same order.
  // Lactate's 1.5 is half of its three methyl protons, as its doublet is two lines.
  for (int k = 0; k < 6; ++k) {
    const json& m = q["metabolites"][k];
    SCOPED_TRACE(m["name"].get<std::string>());
    // Signal per metabolite proton over signal per water proton, times the visible water, with the
    // metabolite's own relaxation undone. The scale of the areas cancels: an area of 3 * 12 * rm
    // against water of 2 * 55510 * v gives 12 mM.
    const double truth = metab["lines"][k][0].get<double>() / protons[k] / (water / 2) * 55510 * v / rm;
    ASSERT_TRUE(m["concentration_mM"].is_number());
    EXPECT_NEAR(m["concentration_mM"].get<double>(), truth, 4 * m["concentration_mM_sd"].get<double>());
  }
}

// A plain FID has no header: --te and --tr go into its sidecar; a bad
// time is refused.
TEST(ImportQuantification, PlainFidTakesEchoAndRepetitionTimeFromTheOptions) {
  TempDir dir;
  std::string text;
  // A real decay with zero imaginary part; 256 points are a power of 2, so no zero-filling is
  // needed. The values themselves are not checked.
  for (int k = 0; k < 256; ++k) text += std::to_string(std::exp(-0.01 * k)) + " 0\n";
  dir.write("fid.txt", text);
  RunResult r = run_program({"fid.txt", "out", "--format", "text", "--dwell", "0.001", "--te", "0.035", "--tr", "1.5"},
                            dir.path(), MOLVANE_IMPORT_EXE);
  ASSERT_EQ(r.status, 0) << r.out;
  const json sc = json::parse(dir.read("out/fid.dat.sidecar.json"));
  EXPECT_DOUBLE_EQ(sc["echo_time_s"].get<double>(), 0.035);
  EXPECT_DOUBLE_EQ(sc["repetition_time_s"].get<double>(), 1.5);
  // The key has to be present with a null value, since reading a missing key of a const json
  // object is not allowed.
  EXPECT_TRUE(sc["water_reference"].is_null());
  r = run_program({"fid.txt", "out2", "--format", "text", "--dwell", "0.001", "--te", "-1"}, dir.path(),
                  MOLVANE_IMPORT_EXE);
  // The -1 is taken as the value of --te, not as another option, and ends the call as a wrong
  // argument.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("--te wants a time in seconds"), std::string::npos) << r.out;
}
