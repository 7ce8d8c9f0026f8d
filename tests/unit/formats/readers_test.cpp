// The readers of other programs' files, from small texts: what each field
// becomes (sense of rotation, normalisation, axis), the spectrum of a
// .BASIS element against a direct inverse DFT, and every fault reported
// with the file and the line.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "formats/fsl_basis.h"
#include "formats/jmrui_text.h"
#include "formats/lcmodel_basis.h"
#include "formats/lcmodel_raw.h"

namespace {

using cd = std::complex<double>;
constexpr double pi = 3.14159265358979323846;
// Absolute tolerance for the jMRUI values that change unit; against a dwell time of 2.5e-4 s it
// allows a relative error of 4e-6.
constexpr double tol = 1e-9;

}  // namespace

TEST(LcmodelRaw, GroupsGiveTheAxisAndScaleAndTheFidIsConjugated) {
  // The header spans six lines and mixes layouts: a group over several lines, one on a single
  // line, and values with and without commas or quotes. The D in 5.0D-04 is a Fortran exponent, at
  // which a C number parser stops and yields 5, so the reader has to handle it itself.
  const std::string text =
      " $SEQPAR\n ECHOT=30.\n HZPPPM= 1.2320E+02\n SEQ='PRESS'\n DWELLTIME=5.0D-04 $END\n"
      " $NMID ID='water', FMTDAT='(2E15.6)', VOLUME=8.0, TRAMP=2.0 $END\n"
      "  1.000000E+00  2.000000E+00\n -3.0E+00-4.0E+00\n 5.0 6.0\n";
  Signal s;
  std::string error;
  ASSERT_TRUE(read_lcmodel_raw(text, "w.H2O", s, error)) << error;
  EXPECT_EQ(s.name, "water");
  EXPECT_DOUBLE_EQ(s.spectrometer_mhz, 123.2);
  EXPECT_DOUBLE_EQ(s.dwell_s, 5e-4);
  // The scale is TRAMP / VOLUME = 2 / 8 = 0.25.
  EXPECT_DOUBLE_EQ(s.scale, 2.0 / 8.0);
  EXPECT_EQ(s.data_line, 7);
  ASSERT_EQ(s.fid.size(), 3u);
  // Touching fixed-width numbers are split; LCModel's sense is turned round.
  EXPECT_EQ(s.fid[0], cd(1, -2));
  EXPECT_EQ(s.fid[1], cd(-3, 4));
  EXPECT_EQ(s.fid[2], cd(5, -6));
}

TEST(LcmodelBasis, ElementsAreTheConjugateInverseTransformOfTheirRolledSpectra) {
  // Two elements of 4 points; the second rolled by ISHIFT = 1.
  const std::vector<cd> spec = {{1, 0.5}, {2, -1}, {0.25, 3}, {-1, 1}};
  // Writes one complex point per line. std::to_string keeps six decimals, which is enough to hold
  // these values exactly, so the text adds no rounding.
  auto numbers = [](const std::vector<cd>& v) {
    std::string out;
    for (const cd& x : v) out += " " + std::to_string(x.real()) + " " + std::to_string(x.imag()) + "\n";
    return out;
  };
  // Point j of the spectrum is stored at (j + 1) mod 4, so the last point comes first. The reader
  // must undo this roll before its transform, or Cr would differ from NAA.
  const std::vector<cd> rolled = {spec[3], spec[0], spec[1], spec[2]};
  const std::string text = " $SEQPAR\n HZPPPM = 297.2 $END\n $BASIS1\n BADELT = 2.5E-04,\n NDATAB = 4 $END\n"
                           " $NMUSED\n FILERAW='a.RAW' $END\n $BASIS\n METABO = 'NAA ',\n CONC = 4.0,\n TRAMP = 2.0,\n"
                           " VOLUME = 1.0,\n ISHIFT = 0 $END\n" +
                           numbers(spec) +
                           " $BASIS\n ID = 'Cr', ISHIFT = 1 $END\n" + numbers(rolled);
  std::vector<Signal> out;
  std::string error;
  ASSERT_TRUE(read_lcmodel_basis(text, "set.BASIS", out, error)) << error;
  ASSERT_EQ(out.size(), 2u);
  // The quoted 'NAA ' loses its trailing blank. The second element has no METABO, so its name
  // comes from ID.
  EXPECT_EQ(out[0].name, "NAA");
  EXPECT_EQ(out[1].name, "Cr");
  // The first element gives CONC 4, TRAMP 2 and VOLUME 1. Cr gives none of them and must get 1,
  // which also shows that nothing carries over from the element before.
  EXPECT_DOUBLE_EQ(out[0].scale, 0.5);
  EXPECT_DOUBLE_EQ(out[1].scale, 1.0);
  EXPECT_DOUBLE_EQ(out[0].dwell_s, 2.5e-4);
  EXPECT_DOUBLE_EQ(out[0].spectrometer_mhz, 297.2);
  for (const Signal& s : out) {
    ASSERT_EQ(s.fid.size(), 4u);
    // Both elements are compared with the transform of the unrolled spectrum. At k = 0 the sum is
    // 2.25 + 3.5i, a quarter of it is 0.5625 + 0.875i, and the expected point is its conjugate,
    // 0.5625 - 0.875i.
    for (int k = 0; k < 4; ++k) {
      cd x = 0;
      for (int j = 0; j < 4; ++j) x += spec[j] * std::polar(1.0, 2 * pi * j * k / 4);
      x = std::conj(x / 4.0);
      EXPECT_NEAR(std::abs(s.fid[k] - x), 0, 1e-6) << s.name << " point " << k;
    }
  }
}

// Both signs of the imaginary part are covered: 2 becomes -2 and -0.25 becomes 0.25. basis_width
// and meta are present without an expectation of their own; they must not make the read fail.
TEST(FslBasis, FieldsAndTheConjugateFid) {
  const std::string text = R"({"basis": {"basis_re": [1, 0.5], "basis_im": [2, -0.25], "basis_dwell": 0.0004,
      "basis_centre": 123.2, "basis_width": 2.0, "basis_name": "GABA"}, "meta": {}})";
  Signal s;
  std::string error;
  ASSERT_TRUE(read_fsl_basis(text, "GABA.json", s, error)) << error;
  EXPECT_EQ(s.name, "GABA");
  EXPECT_DOUBLE_EQ(s.dwell_s, 4e-4);
  EXPECT_DOUBLE_EQ(s.spectrometer_mhz, 123.2);
  ASSERT_EQ(s.fid.size(), 2u);
  EXPECT_EQ(s.fid[0], cd(1, -2));
  EXPECT_EQ(s.fid[1], cd(0.5, 0.25));
}

// Unlike the other formats, the imaginary parts keep their sign. The first signal has four columns
// and the second two, and just the first two columns enter the FID.
TEST(JmruiText, SignalsAreReadInTheirOwnSenseWithNamesAndAxis) {
  const std::string text =
      "jMRUI Data Textfile\n\nFilename: set.txt\n\nPointsInDataset: 2\nDatasetsInFile: 2\n"
      "SamplingInterval: 2.5E-1\nTransmitterFrequency: 1.232E8\nSignalNames: NAA;Cr;\n\n"
      "Signal and FFT\nsig(real)\tsig(imag)\tfft(real)\tfft(imag)\n"
      "Signal 0 out of 2 in file\n1.0\t2.0\t9\t9\n3.0\t4.0\t9\t9\n\n"
      "Signal 1 out of 2 in file\n5.0\t6.0\n7.0\t8.0\n";
  std::vector<Signal> out;
  std::string error;
  ASSERT_TRUE(looks_like_jmrui_text(text));
  ASSERT_TRUE(read_jmrui_text(text, "set.txt", out, error)) << error;
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].name, "NAA");
  EXPECT_EQ(out[1].name, "Cr");
  // SamplingInterval is in milliseconds and TransmitterFrequency in hertz: 0.25 becomes 2.5e-4 s
  // and 1.232E8 becomes 123.2 MHz.
  EXPECT_NEAR(out[0].dwell_s, 2.5e-4, tol);
  EXPECT_NEAR(out[1].spectrometer_mhz, 123.2, tol);
  EXPECT_EQ(out[0].fid[1], cd(3, 4));
  EXPECT_EQ(out[1].fid[0], cd(5, 6));
}

TEST(FormatReaders, FaultsNameTheFileAndTheLine) {
  enum Reader { raw, basis, fsl, jmrui };
  // The pointers own nothing, so the strings built below must stay alive and unchanged until the
  // loop has finished.
  struct Case {
    Reader reader;
    const char* text;
    const char* message;
  };
  const char* head4 = " $BASIS1\n BADELT=1E-3, NDATAB=2 $END\n";
  const std::string b_short = std::string(head4) + " $BASIS\n METABO='A' $END\n 1 2 3\n";
  const std::string b_nan = std::string(head4) + " $BASIS\n METABO='A' $END\n 1 2\n nan 4\n";
  const std::string b_none = std::string(head4);
  const std::string b_long = std::string(head4) + " $BASIS\n METABO='A' $END\n 1 2 3 4 5 6\n";
  const Case cases[] = {
      {raw, " $NMID\n ID='x'\n", "f, line 1: the group $NMID has no $END"},
      {raw, " $NMID ID='x' $END\n", "f, line 2: no data after the header"},
      {raw, " $NMID ID='x' $END\n 1 2\n 3\n", "f, line 2: an odd count of numbers (3)"},
      {raw, " $NMID ID='x' $END\n 1 2\n 3 inf\n", "f, line 3: \"inf\" is not a finite number"},
      {raw, " $SEQPAR HZPPPM=-1 $END\n $NMID $END\n 1 2\n", "f, line 1: HZPPPM in $SEQPAR must be a positive"},
      {raw, "1 2 3 4\n", "f, line 1: no namelist header"},
      {basis, b_short.c_str(), "f, line 5: element A holds 3 numbers; NDATAB says 4"},
      {basis, b_nan.c_str(), "f, line 6: \"nan\" is not a finite number"},
      {basis, b_none.c_str(), "the file holds no element"},
      {basis, b_long.c_str(), "f, line 5: more numbers than the file declares"},
      {basis, " $SEQPAR HZPPPM=123 $END\n", "f, line 1: no $BASIS1 group"},
      {fsl, "{\"basis\": {\"basis_re\": [1,\n 2], \"basis_im\": [0]}}", "f: \"basis\".basis_re holds 2 points and basis_im 1"},
      {fsl, "{\"basis\": {\"basis_re\": [], \"basis_im\": [], \"basis_dwell\": 1e-3}}", "f: \"basis\".basis_re holds 0 points"},
      {fsl, "{\"basis\": {\"basis_re\": [1], \"basis_im\": [0], \"basis_dwell\": 0}}", "f: \"basis\".basis_dwell must be a positive"},
      {fsl, "{\"basis\": {\"basis_re\": [1], \"basis_im\": [\"x\"], \"basis_dwell\": 1}}", "f: \"basis\".basis_im[0] is not a finite"},
      {fsl, "{\n\"basis\": [1,,]}", "f, line 2: not JSON"},
      {fsl, "{\"metabolite\": 1}", "f: no object \"basis\""},
      {fsl, "{\"basis\": {\"basis_re\": [2.6e536276]}}", "f: not JSON that can be read"},  // no exception escapes
      {jmrui, "PointsInDataset: 2\nSamplingInterval: 0.5\nSignal and FFT\nt\nSignal 0 out of 1 in file\n1 2\n",
       "f, line 6: the file holds 1 signals, the last of 1 points; the header says 1 of 2"},
      {jmrui, "PointsInDataset: 1\nSamplingInterval: 0.5\nSignal and FFT\nt\nSignal 0 out of 1 in file\n1 x\n",
       "f, line 6: expected the real and imaginary part"},
      {jmrui, "PointsInDataset: 1\nSamplingInterval: 0\nSignal and FFT\nt\nSignal 0 out of 1 in file\n1 2\n",
       "f: SamplingInterval must be positive"},
      {jmrui, "PointsInDataset: 1\nSignal and FFT\n", "f, line 2: the header has no SamplingInterval"},
      {jmrui, "PointsInDataset: 1\n", "no line \"Signal and FFT\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    Signal s;
    std::vector<Signal> v;
    // Starts as true so that a case that reaches no reader fails the test.
    bool ok = true;
    if (c.reader == raw) ok = read_lcmodel_raw(c.text, "f", s, error);
    if (c.reader == basis) ok = read_lcmodel_basis(c.text, "f", v, error);
    if (c.reader == fsl) ok = read_fsl_basis(c.text, "f", s, error);
    if (c.reader == jmrui) ok = read_jmrui_text(c.text, "f", v, error);
    EXPECT_FALSE(ok);
    // A substring is enough, so a message may continue after the expected part, and some cases
    // leave out the file name.
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}
