// Tables of named peaks: their faults are reported with the line, and the
// control file made from a table reads back through the program's own
// compact reader and checks, with every peak at its ppm on the data's axis
// and the links of the table as prior knowledge.
#include "import/prior_csv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "control/load.h"
#include "control/validate.h"
#include "core/fit_state.h"
#include "support/run_program.h"
#include "unit/control/control_test_util.h"

namespace {

SpectralAxis axis_3t() {
  SpectralAxis ax;
  ax.points = 1024;
  ax.dwell_s = 0.0005;  // 2000 Hz, 1.953125 Hz per point
  ax.spectrometer_mhz = 123.2;
  ax.reference_ppm = 4.65;
  return ax;
}

// A flat spectrum with a unit bump at every point: areas come out positive.
std::vector<std::complex<double>> flat_spectrum(int n) { return std::vector<std::complex<double>>(n, {1.0, 0.0}); }

}  // namespace

TEST(PriorTable, FaultsNameTheirLine) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"name,type,ppm,height\nNAA,voigt,2.0,1\n", "line 1: unknown column \"height\""},
      {"type,ppm\nvoigt,2.0\n", "line 1: the header row has no column \"name\""},
      {"# comment\nname,type,ppm\nNAA,sinc,2.0\n", "line 3: line type \"sinc\" is not gauss, lorentz or voigt"},
      {"name,type,ppm\nNAA,voigt,two\n", "line 2: column ppm: \"two\" is not a number"},
      {"name,type,ppm\nNAA,voigt,2.0\nNAA,voigt,2.1\n", "line 3: peak name NAA appears twice (first on line 2)"},
      {"name,type,ppm\nN A A,voigt,2.0\n", "line 2: peak name \"N A A\" must be one word"},
      {"name,type,ppm,tie\nNAA,voigt,2.0,area+shape\n", "line 2: tie \"shape\" is not one of"},
      {"name,type,ppm\n", "the table holds no peaks"},
      {"name,type,ppm\nNAA,voigt,2.0,1\n", "line 2: more cells than the header row has columns"},
      // Another separator: the message says which.
      {"name;type;ppm;lorentz_hz\nNAA;voigt;2.0;4\n", "separates its columns by semicolons; the table's columns "
                                                       "are separated by commas"},
      {"name\ttype\tppm\nNAA\tvoigt\t2.0\n", "separates its columns by tabs"},
      // Only bounds may be infinite.
      {"name,type,ppm,lorentz_hz\nNAA,voigt,2.0,inf\n", "column lorentz_hz: \"inf\" is not a number"},
      {"name,type,ppm,area_max\nNAA,voigt,2.0,lots\n", "(a bound may also be inf or -inf)"},
      {"name,type,ppm,protons\nNAA,voigt,2.0,0\n", "line 2: column protons: \"0\" is not a number above 0"},
  };
  for (const Case& c : cases) {
    std::vector<PriorPeak> peaks;
    std::string error;
    EXPECT_FALSE(parse_prior_csv(c.text, peaks, error)) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(PriorTable, LinksThatCannotBeResolvedAreRefused) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"name,type,ppm,link\nA,lorentz,2.0,\nB,lorentz,2.1,C\n", "peak B follows C, which is not in the table"},
      {"name,type,ppm,link\nA,lorentz,2.0,B\nB,lorentz,2.1,A\n", "every peak follows another one"},
      {"name,type,ppm,link\nA,lorentz,2.0,\nB,lorentz,2.1,C\nC,lorentz,2.2,B\n", "go round in a circle"},
      {"name,type,link\nA,lorentz,\nB,lorentz,A\n", "peak A has no ppm"},
      {"name,type,ppm,link\nA,lorentz,2.0,\nB,voigt,2.1,A\n", "follows the widths of A, which has another line type"},
      {"name,type,ppm\nA,lorentz,40.0\n", "peak A lies outside the spectrum"},
      {"name,type,ppm,gauss_hz,link,tie\nA,voigt,2.0,6,,\nB,voigt,2.1,4,A,width\n", "starts narrower"},
      {"name,type,ppm,phase,phase_min,phase_max\nA,lorentz,2.0,10,20,30\n", "the starting phase lies outside"},
      {"name,type,ppm,area_min,area_max\nA,lorentz,2.0,5,5\n", "the bounds of the area leave no room"},
  };
  for (const Case& c : cases) {
    std::vector<PriorPeak> peaks;
    std::string error, text;
    std::vector<std::string> notes;
    ASSERT_TRUE(parse_prior_csv(c.text, peaks, error)) << error;
    EXPECT_FALSE(prior_control_text(peaks, axis_3t(), flat_spectrum(1024), ControlSettings{}, text, notes, error))
        << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// A chain resolves per parameter: C follows B, which follows A in area and
// frequency only, so C's area and frequency follow A's and its width and
// phase B's. Starts on a bound, infinite bounds and phase bounds come
// through to the control file, which the program's checks accept.
TEST(PriorTable, ChainsStartsOnBoundsInfiniteAndPhaseBoundsReachTheControlFile) {
  const char* table =
      "name,type,ppm,area,phase,link,tie,area_min,area_max,phase_min,phase_max,ppm_min,ppm_max\n"
      "A,lorentz,2.0,100,0,,,100,inf,-30,30,-inf,\n"
      "B,lorentz,2.1,,0,A,area+freq,,,,,,\n"
      "C,lorentz,2.2,,0,B,,,,,,,\n";
  std::vector<PriorPeak> peaks;
  std::string error, text;
  std::vector<std::string> notes;
  ASSERT_TRUE(parse_prior_csv(table, peaks, error)) << error;
  ControlSettings cs;
  cs.free_phases = true;
  ASSERT_TRUE(prior_control_text(peaks, axis_3t(), flat_spectrum(1024), cs, text, notes, error)) << error;
  testsupport::TempDir dir;
  FitState st;
  st.strtvalfnm = dir.write("t.par", text).string();
  const auto loaded = control_test::captured([&] { MakeInitValFile(st); });
  ASSERT_EQ(st.file_corrupt, 0) << loaded.out;
  // Lines: A, then B and C in table order.
  EXPECT_EQ(st.fixpar[par_index(2, off::area)].link, 1);
  EXPECT_EQ(st.fixpar[par_index(2, off::freq)].link, 1);
  EXPECT_EQ(st.fixpar[par_index(2, off::lwidth)].link, 0);
  EXPECT_EQ(st.fixpar[par_index(2, off::phase)].link, 0);
  EXPECT_EQ(st.fixpar[par_index(3, off::area)].link, 1);
  EXPECT_EQ(st.fixpar[par_index(3, off::freq)].link, 1);
  EXPECT_EQ(st.fixpar[par_index(3, off::lwidth)].link, 2);
  EXPECT_EQ(st.fixpar[par_index(3, off::phase)].link, 2);
  EXPECT_NEAR(st.par[par_index(3, off::area)], st.par[par_index(1, off::area)], 1e-9);
  // The area starts on its lower bound, which is accepted.
  EXPECT_DOUBLE_EQ(st.fixpar[par_index(1, off::area)].min_value, st.par[par_index(1, off::area)]);
  EXPECT_GT(st.fixpar[par_index(1, off::area)].max_value, 1e20 * st.par[par_index(1, off::area)]);
  EXPECT_LT(st.fixpar[par_index(1, off::freq)].min_value, -1e20);
  // Phase bounds in degrees.
  EXPECT_DOUBLE_EQ(st.fixpar[par_index(1, off::phase)].min_value, -30);
  EXPECT_DOUBLE_EQ(st.fixpar[par_index(1, off::phase)].max_value, 30);
  // The fitted points stay near the peaks: an infinite bound widens nothing.
  EXPECT_LT((st.hxmax[1][1] - st.hxmin[1][1]) * (2000.0 / 1024) / 123.2, 1.5);
  int verdict = 0;
  const auto checked = control_test::captured([&] { verdict = TestInitValueFile(st); });
  EXPECT_EQ(verdict, 1) << checked.out;
}

TEST(PriorTable, ControlFileReadsBackWithPeaksAtTheirPpmAndTheTableAsPriorKnowledge) {
  const char* table =
      "name,type,ppm,lorentz_hz,gauss_hz,phase,area,link,ratio,offset_hz,fix\n"
      "PCr,voigt,0.00,4,3,10,1000,,,,gauss\n"
      "g1,lorentz,-2.48,12,,0,,,,-8,\n"
      "g2,lorentz,,12,,0,,g1,0.5,16,\n";
  std::vector<PriorPeak> peaks;
  std::string error, text;
  std::vector<std::string> notes;
  ASSERT_TRUE(parse_prior_csv(table, peaks, error)) << error;
  SpectralAxis ax = axis_3t();
  ax.spectrometer_mhz = 51.7;
  ax.reference_ppm = 0.0;
  ControlSettings cs;
  cs.truncation = 700;
  cs.phi_1_deg = 36;
  ASSERT_TRUE(prior_control_text(peaks, ax, flat_spectrum(1024), cs, text, notes, error)) << error;

  testsupport::TempDir dir;
  const std::string path = dir.write("t.par", text).string();
  FitState st;
  st.strtvalfnm = path;
  const auto loaded = control_test::captured([&] { MakeInitValFile(st); });
  ASSERT_EQ(st.file_corrupt, 0) << loaded.out;
  EXPECT_EQ(st.ap, 1024);
  EXPECT_EQ(st.nLines, 3);
  EXPECT_FLOAT_EQ(st.Hz_pp, 2000.0 / 1024);
  EXPECT_FLOAT_EQ(st.phi_1, 36);
  EXPECT_EQ(st.var_ap_trunc[1], 700);
  EXPECT_EQ(st.n_fit_strat_steps, 3);
  // Frequencies in points: SW/2 + (ppm - 0) * MHz, plus the J offsets.
  const double hzpp = 2000.0 / 1024;
  EXPECT_NEAR(st.par[par_index(1, off::freq)], 1000.0 / hzpp, 1e-3);
  EXPECT_NEAR(st.par[par_index(2, off::freq)], (1000.0 - 2.48 * 51.7 - 8) / hzpp, 1e-3);
  EXPECT_NEAR(st.par[par_index(3, off::freq)], (1000.0 - 2.48 * 51.7 + 8) / hzpp, 1e-3);
  // g2 follows g1: area by the ratio, frequency, Lorentzian width; every
  // phase follows the first peak's; the fixed Gaussian width of PCr.
  EXPECT_EQ(st.fixpar[par_index(3, off::area)].link, 2);
  EXPECT_NEAR(st.par[par_index(3, off::area)] / st.par[par_index(2, off::area)], 0.5, 1e-6);
  EXPECT_EQ(st.fixpar[par_index(3, off::freq)].link, 2);
  EXPECT_EQ(st.fixpar[par_index(3, off::lwidth)].link, 2);
  EXPECT_EQ(st.fixpar[par_index(2, off::phase)].link, 1);
  EXPECT_EQ(st.fixpar[par_index(3, off::phase)].link, 1);
  EXPECT_NEAR(st.par[par_index(1, off::phase)] - st.par[par_index(2, off::phase)], 10, 1e-6);
  EXPECT_EQ(st.fixpar[par_index(1, off::gwidth)].link, 1);
  EXPECT_EQ(st.fixpar[par_index(1, off::area)].link, 0);
  EXPECT_FLOAT_EQ(st.par[par_index(1, off::area)], 1000);
  // The fitted points span the peaks and stay clear of the noise region.
  const int lo = st.hxmin[1][1], hi = st.hxmax[1][1];
  EXPECT_LT(lo, st.par[par_index(3, off::freq)]);
  EXPECT_GT(hi, st.par[par_index(1, off::freq)]);
  EXPECT_TRUE(st.noise_stop <= lo || st.noise_strt > hi);
  // ... and no more than the bounds, widths and margin beyond them (a tied
  // line's range must not widen it).
  const double ppm_span = 2.48 + 16 / 51.7, margin = 0.1 + 0.2 + 3 * 12 / 51.7;
  EXPECT_LE((hi - lo) * hzpp / 51.7, ppm_span + 2 * margin);
  EXPECT_GE(st.noise_stop - st.noise_strt, 64);
  // The program's checks pass.
  int verdict = 0;
  const auto checked = control_test::captured([&] { verdict = TestInitValueFile(st); });
  EXPECT_EQ(verdict, 1) << checked.out;
  // The extension block names the lines, carries the axis and asks for
  // the noise deviation about a trend.
  EXPECT_NE(text.find("begin_extensions\nname 1 PCr\nname 2 g1\nname 3 g2\nspectrometer_mhz 51.7\n"
                      "ppm_reference 1000 0\nnoise_estimate detrended\nend_extensions\n"),
            std::string::npos)
      << text;
}

// A width far beyond any spectrum (found by the fuzz target of the table)
// gives a control file or a message, never an integer overflow while the
// starting area is estimated from the data.
TEST(PriorTable, AbsurdWidthsStayWithinTheSpectrum) {
  for (const char* width : {"1e76", "1e300"}) {
    SCOPED_TRACE(width);
    std::vector<PriorPeak> peaks;
    std::string error;
    ASSERT_TRUE(parse_prior_csv(std::string("name,type,ppm,lorentz_hz,gauss_hz\nNAA,voigt,2.0,3,") + width + "\n",
                                peaks, error))
        << error;
    std::string text;
    std::vector<std::string> notes;
    ControlSettings cs;
    cs.truncation = 1024;
    if (prior_control_text(peaks, axis_3t(), flat_spectrum(1024), cs, text, notes, error))
      EXPECT_NE(text.find("name 1 NAA"), std::string::npos);
    else
      EXPECT_FALSE(error.empty());
  }
}
