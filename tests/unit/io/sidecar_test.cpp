// The sidecar of an imported data file: what it says about the axis, and
// how a fit takes the spectrometer frequency and ppm reference from it.
#include "core/exit_request.h"
#include "io/sidecar.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/capture.h"
#include "support/run_program.h"

namespace {

// Dwell 0.0005 s gives a width of 1 / 0.0005 = 2000 Hz, or 2000 / 2048 = 0.9765625 Hz per point.
// The 1500 acquired points lie below the 2048 stored, which is the zero-filled case.
Sidecar example() {
  Sidecar sc;
  sc.data_file = "svs.dat";
  sc.source_file = "svs.nii.gz";
  sc.source_format = "NIfTI-MRS";
  sc.nifti_version = 2;
  sc.index = {{"x", 0}, {"y", 0}, {"z", 0}, {"DIM_COIL", 3}};
  sc.averaged = {"DIM_DYN"};
  sc.nucleus = "1H";
  sc.spectrometer_mhz = 123.2;
  sc.dwell_s = 0.0005;
  sc.points = 2048;
  sc.acquired_points = 1500;
  sc.reference_hz = 1000;
  sc.reference_ppm = 4.65;
  return sc;
}

}  // namespace

TEST(Sidecar, StatesTheAxisAndThePpmOfEveryPoint) {
  const auto j = nlohmann::json::parse(sidecar_json_text(example()));
  EXPECT_EQ(j["points"], 2048);
  EXPECT_EQ(j["zero_filled"], true);
  EXPECT_DOUBLE_EQ(j["spectral_width_hz"].get<double>(), 2000.0);
  EXPECT_DOUBLE_EQ(j["hz_per_point"].get<double>(), 2000.0 / 2048);
  EXPECT_EQ(j["source"]["index"]["DIM_COIL"], 3);
  EXPECT_EQ(j["source"]["averaged"][0], "DIM_DYN");
  ASSERT_EQ(j["ppm"].size(), 2048u);
  // The reference at 1000 Hz falls on a whole index, 1000 / 0.9765625 = 1024, so that point
  // carries the reference ppm itself.
  EXPECT_NEAR(j["ppm"][1024].get<double>(), 4.65, 1e-9);
  // Index 0 lies 1000 Hz below the reference: 1000 / 123.2 is about 8.117 ppm, giving about
  // -3.467.
  EXPECT_NEAR(j["ppm"][0].get<double>(), 4.65 - 1000 / 123.2, 1e-6);
  EXPECT_GT(j["ppm"][2047].get<double>(), j["ppm"][2046].get<double>());
}

TEST(Sidecar, FitTakesFrequencyAndReferenceOnlyWhenTheControlFileHasNone) {
  testsupport::TempDir dir;
  // The sidecar is found by name: the data file's name plus .sidecar.json, in the directory of
  // st.path.
  dir.write("svs.dat.sidecar.json", sidecar_json_text(example()));
  FitState st;
  st.path = dir.path().string() + "/";
  st.fnm = "svs.dat";
  // Points and Hz per point match the sidecar, so its values are taken over without a warning.
  st.ap = 2048;
  st.Hz_pp = 2000.0 / 2048;
  st.verbose = 0;
  apply_data_sidecar(st);
  EXPECT_DOUBLE_EQ(st.spectrometer_mhz, 123.2);
  EXPECT_EQ(st.has_ppm_reference, 1);
  EXPECT_DOUBLE_EQ(st.ppm_ref_hz, 1000);
  EXPECT_DOUBLE_EQ(st.ppm_ref_ppm, 4.65);
  EXPECT_TRUE(st.warnings.empty());

  FitState set;
  set.path = st.path;
  set.fnm = "svs.dat";
  set.spectrometer_mhz = 300;
  set.has_ppm_reference = 1;
  set.ppm_ref_hz = 5;
  set.ppm_ref_ppm = 1;
  set.ap = 1024;  // not the sidecar's axis: accepted knowingly, with a warning each
  set.Hz_pp = 2000.0 / 1024;
  // Turns the two mismatches, in points and in Hz per point, into warnings instead of a fatal
  // exit; values already set stay as they are.
  set.ignore_sidecar = 1;
  const std::string out = testsupport::captured([&] { apply_data_sidecar(set); });
  EXPECT_DOUBLE_EQ(set.spectrometer_mhz, 300);
  EXPECT_DOUBLE_EQ(set.ppm_ref_hz, 5);
  EXPECT_EQ(set.warnings.size(), 2u) << out;

  FitState refused;
  refused.path = st.path;
  refused.fnm = "svs.dat";
  refused.ap = 1024;
  refused.Hz_pp = 2000.0 / 2048;
  int status = 0;
  const std::string said = testsupport::captured([&] {
    // Caught inside the captured function, so that it returns normally and said receives the text
    // printed before the throw.
    try {
      apply_data_sidecar(refused);
    } catch (const ExitRequest& e) {
      status = e.status;
    }
  });
  EXPECT_EQ(status, 1);
  EXPECT_NE(said.find("data check -> fatal error"), std::string::npos) << said;
  EXPECT_NE(said.find("describes 2048 points, the control file n_pnts 1024"), std::string::npos) << said;
  EXPECT_NE(said.find("ignore_sidecar 1"), std::string::npos) << said;

  // No sidecar exists for this name: the frequency stays 0 and no warning is added.
  FitState none;
  none.path = st.path;
  none.fnm = "other.dat";
  apply_data_sidecar(none);
  EXPECT_EQ(none.spectrometer_mhz, 0);
  EXPECT_TRUE(none.warnings.empty());

  // Malformed JSON costs one warning, not the run, and the frequency stays 0.
  dir.write("bad.dat.sidecar.json", "{not json");
  FitState bad;
  bad.path = st.path;
  bad.fnm = "bad.dat";
  testsupport::captured([&] { apply_data_sidecar(bad); });
  EXPECT_EQ(bad.spectrometer_mhz, 0);
  ASSERT_EQ(bad.warnings.size(), 1u);
  EXPECT_NE(bad.warnings[0].find("is not valid JSON"), std::string::npos);
}
