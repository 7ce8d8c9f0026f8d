// Loading binary and parametric patterns into the pattern store, and how
// the model sees a stored pattern.
#include "model/patterns.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "core/exit_request.h"
#include "model/fft.h"
#include "model/lineshape.h"
#include "support/capture.h"
#include "support/run_program.h"

namespace {

using cplx = std::complex<double>;
using testsupport::TempDir;

constexpr double pi = 3.14159265358979323846;
constexpr double tol_tight = 1e-9;   // double-precision paths
constexpr double tol_float = 2e-6;   // values that went through a float file

using testsupport::captured;
using testsupport::run_ending;

// A fit state with n_patterns patterns of N points, arrays allocated.
FitState pattern_state(int N, const std::vector<std::string>& names, double Hz_pp = 1.0,
                       double phi_1 = 0.0) {
  // The arrays are allocated only after the counts are filled in, and the names go in last because
  // pat_name has to exist before it is written.
  FitState st;
  st.ap = N;
  st.nLines = 0;
  st.n_patterns = static_cast<int>(names.size());
  st.Hz_pp = Hz_pp;
  st.T_acq = 1.0 / Hz_pp;
  st.phi_1 = phi_1;
  st.verbose = 0;
  allocate_parameter_arrays(st);
  // Patterns are numbered from 1, so names[0] lands in pat_name[1] and its results are read from
  // st.pat[1] and st.pattern_norm[1].
  for (std::size_t p = 0; p < names.size(); ++p) st.pat_name[p + 1] = names[p];
  return st;
}

// A slot is one flat array with all real parts first and the imaginary parts starting at
// pattern_points, whatever the spectrum length is. k must stay below pattern_points, otherwise the
// first index runs into the imaginary half.
cplx slot_point(const FitState& st, int p, int k) {
  return {st.pat[p][k], st.pat[p][pattern_points + k]};
}

// Rounds through float and back. Expected values need the same rounding as the loader's, because a
// float's relative error of up to about 6e-8 would already break tol_tight.
double sp(double x) { return static_cast<double>(static_cast<float>(x)); }

// The field order is that of the numbers in a voigt record, so a record can be copied into an
// initialiser. Lorentz records have no gauss width and gauss records no lorentz width; the missing
// one is written as 0 here.
struct Line {
  double area, freq_hz, gauss_hz, phase_deg, lorentz_hz;
};

// Closed form of a model line in the time domain, including the factor
// (-1)^k: A exp(-pi^2 G^2 t^2 - pi L t) exp(i(2 pi f t + pi k + pi p0/180)),
// t = (k + phi_1/360) / N, with f, G, L in points.
// The numbers are taken at single precision, as a pattern file holds them.
cplx line_signal(const Line& l, int k, int N, double Hz_pp, double phi_1) {
  // Dividing by Hz_pp turns Hz into points: 200 Hz at 2 Hz per point is 100 points.
  const double f = sp(l.freq_hz) / Hz_pp, L = sp(l.lorentz_hz) / Hz_pp;
  // The gauss width has the extra divisor 1.67, which the lorentz width lacks: 3.34 Hz at 2 Hz per
  // point becomes 1 point.
  const double G = sp(l.gauss_hz) / (Hz_pp * 1.67);
  // The first-order phase acts as a time shift by a fraction of a sample; 45 degrees moves each
  // sample by 0.125. With a nonzero phi_1 the point k = 0 is therefore already damped and rotated
  // a little.
  const double t = (k + phi_1 / 360.0) / N;
  // The area must not be negative here, since the envelope is passed to std::polar as a magnitude.
  const double env = sp(l.area) * std::exp(-pi * pi * G * G * t * t - pi * L * t);
  return std::polar(env, 2 * pi * f * t + pi * k + pi * sp(l.phase_deg) / 180.0);
}

std::string pattern_text(const std::vector<std::string>& records, const char* tail = "end_of_pattern\n") {
  // The announced line count is taken from the records, so it always matches them. Tests that need
  // a wrong count write the file text by hand.
  std::string s = "start_pattern\nnumber_of_lines " + std::to_string(records.size()) +
                  "\nparameters\nname line_type area frequency gauss_width zero_phase lorentz_width\n";
  for (const auto& r : records) s += r + "\n";
  // The tail replaces the terminator completely, so an empty tail gives a file that ends right
  // after its last record.
  return s + tail;
}

// The model's view of pattern p with area factor 1 and no other attribute.
std::vector<cplx> pattern_spectrum(FitState& st, int p) {
  const int N = st.ap;
  std::array<double, 256> table{};
  create_lookup(table.data(), N, 1);
  LineContext c;
  c.N = N;
  c.T = N;
  c.phi_1 = st.phi_1;
  c.table = table.data();
  c.pat = &st.pat;
  std::vector<double> re(N), im(N);
  // The amplitude factor 1 and the zero attributes leave the stored signal unmodified, so the
  // result still carries the normalisation. Callers multiply by pattern_norm to get back to the
  // file's amplitudes.
  Calculate_FD_Pattern(p, st.nLines, c, 1.0, 0.0, 0.0, 0.0, 0.0, re.data(), im.data());
  std::vector<cplx> out(N);
  for (int j = 0; j < N; ++j) out[j] = {re[j], im[j]};
  return out;
}

// Direct DFT P[j] = sum_t x[t] exp(-2 pi i j t / N).
std::vector<cplx> direct_dft(const std::vector<cplx>& x) {
  // Plain double loop, independent of the program's own transform and without a 1/N factor. It
  // costs N * N steps, 65536 for 256 points, which is fine at test sizes.
  const int N = static_cast<int>(x.size());
  std::vector<cplx> P(N);
  for (int j = 0; j < N; ++j)
    for (int t = 0; t < N; ++t) P[j] += x[t] * std::polar(1.0, -2 * pi * double(j) * t / N);
  return P;
}

// Writes real and imaginary parts alternately as floats, so N points give 2N values. Rounding to
// float here is what limits the binary tests to the looser tolerances.
void write_spectrum(const std::string& path, const std::vector<cplx>& P) {
  std::vector<float> v;
  for (const cplx& z : P) {
    v.push_back(static_cast<float>(z.real()));
    v.push_back(static_cast<float>(z.imag()));
  }
  testsupport::write_floats(path, v);
}

}  // namespace

TEST(PatternsParametric, StoresTheNormalisedLineSignalsInInternalUnits) {
  struct Case {
    const char* name;
    double Hz_pp, phi_1;
    std::vector<std::string> records;
    std::vector<Line> lines;
  };
  // The records and the expected lines are two spellings of the same data. For example "l lorentz
  // 3 20 90 1.5" means area 3, frequency 20, phase 90 and lorentz width 1.5, with gauss width 0 in
  // the Line.
  const Case cases[] = {
      {"voigt, 1 Hz per point", 1.0, 0.0, {"a voigt 2.5 100 5 30 4"}, {{2.5, 100, 5, 30, 4}}},
      {"voigt, 2 Hz per point and a first-order phase", 2.0, 45.0, {"a voigt 1 200 3.34 -20 4"},
       {{1, 200, 3.34, -20, 4}}},
      {"lorentz takes four numbers", 0.5, 0.0, {"l lorentz 3 20 90 1.5"}, {{3, 20, 0, 90, 1.5}}},
      {"gauss takes four numbers", 1.0, 0.0, {"g gauss 2 -30 6 10"}, {{2, -30, 6, 10, 0}}},
      {"three lines are summed", 1.5, 10.0,
       {"x voigt 1.299E+03 1.270E+02 5.02E+00 9.5E+00 3.92E+00", "y gauss 400 60 4 0",
        "z lorentz 250 -45 180 2.5"},
       {{1299, 127, 5.02, 9.5, 3.92}, {400, 60, 4, 0, 0}, {250, -45, 0, 180, 2.5}}},
  };
  const int N = 256;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.write("m.pat", pattern_text(c.records)).string();
    FitState st = pattern_state(N, {path}, c.Hz_pp, c.phi_1);
    fetch_patterns(st);

    // The lines are summed as complex signals before anything is normalised, so a single norm
    // applies to the whole pattern and the relative areas of its lines survive.
    std::vector<cplx> want(N);
    for (int k = 0; k < N; ++k)
      for (const Line& l : c.lines) want[k] += line_signal(l, k, N, c.Hz_pp, c.phi_1);
    // The tolerance is relative because the norm ranges from about 1 to more than a thousand in
    // the summed case.
    EXPECT_NEAR(st.pattern_norm[1], std::abs(want[0]), tol_tight * std::abs(want[0]));
    EXPECT_NEAR(std::abs(slot_point(st, 1, 0)), 1.0, tol_tight);
    // ASSERT leaves the test at the first wrong point, which avoids hundreds of follow-up failures
    // but also skips the remaining cases.
    for (int k = 0; k < N; ++k) {
      ASSERT_NEAR(std::abs(slot_point(st, 1, k) - want[k] / st.pattern_norm[1]), 0.0, tol_tight)
          << "point " << k;
    }
    // Beyond the spectrum the slot stays zero.
    EXPECT_EQ(st.pat[1][N], 0.0);
    // The imaginary half has its own unused tail, so it is checked at its own offset and not just
    // after the real parts.
    EXPECT_EQ(st.pat[1][pattern_points + N], 0.0);
  }
}

TEST(PatternsParametric, PatternNormIsTheMagnitudeOfTheFirstPoint) {
  // Areas 3 and 4 at phases 0 and 90 degrees: the first point is 3 + 4i.
  TempDir dir;
  // The different frequencies do not matter for the first point: with phi_1 = 0 it lies at t = 0,
  // where only area and phase count.
  const std::string path =
      dir.write("n.pat", pattern_text({"a voigt 3 10 0 0 0", "b voigt 4 50 0 90 0"})).string();
  FitState st = pattern_state(64, {path});
  fetch_patterns(st);
  // |3 + 4i| = 5, and dividing the point by it gives 0.6 + 0.8i: the magnitude is normalised while
  // the phase stays in the stored signal.
  EXPECT_NEAR(st.pattern_norm[1], 5.0, tol_tight);
  EXPECT_NEAR(slot_point(st, 1, 0).real(), 0.6, tol_tight);
  EXPECT_NEAR(slot_point(st, 1, 0).imag(), 0.8, tol_tight);
}

TEST(PatternsParametric, NumbersKeepSinglePrecision) {
  TempDir dir;
  const std::string path = dir.write("s.pat", pattern_text({"a voigt 1.23456789012 0 0 0 0"})).string();
  FitState st = pattern_state(64, {path});
  fetch_patterns(st);
  // Exact comparison works because a single line at phase 0 and t = 0 has its own area as first
  // point. The float literal gives the value that the text rounds to at single precision.
  EXPECT_EQ(st.pattern_norm[1], static_cast<double>(1.23456789012f));
}

TEST(PatternsParametric, OneLinePatternGivesTheModelLineUpToItsNorm) {
  // The same line once as a pattern (attributes area 1, all others 0) and
  // once as a model line in internal units.
  const int N = 512;
  // Neither value is neutral, so a missing unit conversion or a lost first-order phase would
  // separate the two spectra.
  const double Hz_pp = 2.0, phi_1 = 30.0;
  TempDir dir;
  const std::string path = dir.write("v.pat", pattern_text({"naa voigt 7 300 8.35 25 6"})).string();
  FitState st = pattern_state(N, {path}, Hz_pp, phi_1);
  fetch_patterns(st);
  std::vector<cplx> from_pattern = pattern_spectrum(st, 1);

  std::array<double, 256> table{};
  create_lookup(table.data(), N, 1);
  LineContext c;
  c.N = N;
  c.T = N;
  c.phi_1 = phi_1;
  c.table = table.data();
  std::vector<double> re(N), im(N);
  // Only the gauss width goes through sp, because 8.35 is not exact in float while 7, 300, 25 and
  // 6 are. It comes to about 8.35 / 3.34 = 2.5 points.
  Calculate_ifft_VoigtCurve(1, c, 7.0, 300.0 / Hz_pp, sp(8.35) / (Hz_pp * 1.67), 25.0, 6.0 / Hz_pp,
                            re.data(), im.data());
  double peak = 0;
  int at = -1;
  for (int j = 0; j < N; ++j) {
    const cplx line(re[j], im[j]);
    // Multiplying by the norm undoes the normalisation, which brings the pattern back to the area
    // 7 given to the model line.
    ASSERT_NEAR(std::abs(from_pattern[j] * st.pattern_norm[1] - line), 0.0, 1e-9) << "index " << j;
    if (std::abs(line) > peak) peak = std::abs(line), at = j;
  }
  EXPECT_EQ(at, 150);  // 300 Hz at 2 Hz per point
}

TEST(PatternsParametric, UnitLineAtOneHundredHzPeaksAtIndexOneHundred) {
  TempDir dir;
  const std::string path = dir.write("u.pat", pattern_text({"u voigt 1 100 0 0 0"})).string();
  FitState st = pattern_state(256, {path});
  fetch_patterns(st);
  EXPECT_NEAR(std::abs(slot_point(st, 1, 0)), 1.0, tol_tight);
  EXPECT_NEAR(st.pattern_norm[1], 1.0, tol_tight);
  std::vector<cplx> spec = pattern_spectrum(st, 1);
  // An undamped line is a single bin; halving the first point leaves
  // -1/(2N) everywhere else.
  for (int j = 0; j < 256; ++j) {
    // With N = 256 the halved first point takes 0.5 / 256 = 0.001953125 off every bin, so the peak
    // is 0.998046875 and the other bins are -0.001953125.
    const double want = j == 100 ? 1.0 - 0.5 / 256 : -0.5 / 256;
    ASSERT_NEAR(spec[j].real(), want, tol_tight) << j;
    ASSERT_NEAR(spec[j].imag(), 0.0, tol_tight) << j;
  }
}

TEST(PatternsParametric, VerboseThreeReportsTheFileAndEveryLine) {
  TempDir dir;
  const std::string path = dir.write("r.pat", pattern_text({"cr voigt 1 10 1 0 1", "pcr gauss 1 20 1 0"})).string();
  FitState st = pattern_state(64, {path});
  st.verbose = 3;
  std::string out = captured([&] { fetch_patterns(st); });
  // The file is reported once and then each line in record order with its type, the path and its
  // name. The comparison is exact, including the blank before each newline.
  EXPECT_EQ(out, "opened : " + path + " \ncalculating voigt line " + path + " cr \ncalculating gauss line " +
                     path + " pcr \n");
}

TEST(PatternsParametric, TerminatorIsTheLaterOfTheNextTwoWords) {
  struct Case {
    const char* tail;
    bool ok;
  };
  // One or two words are read after the last record and the last one read decides. A lone
  // end_of_pattern passes, a word before it is tolerated, a word after it replaces it and fails,
  // and with two words before it the terminator is never reached.
  const Case cases[] = {
      {"end_of_pattern\n", true},       {"end_of_pattern", true},
      {"comment end_of_pattern\n", true}, {"end_of_pattern extra\n", false},
      {"", false},                      {"end_of_file\n", false},
      {"a b end_of_pattern\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    TempDir dir;
    const std::string path = dir.write("t.pat", pattern_text({"a voigt 1 10 0 0 0"}, c.tail)).string();
    FitState st = pattern_state(64, {path});
    auto [status, out] = run_ending([&] { fetch_patterns(st); });
    if (c.ok) {
      // 12345 is the status expected wherever fetch_patterns returns normally; a pattern fault
      // gives -1.
      EXPECT_EQ(status, 12345);
      EXPECT_EQ(out, "");
    } else {
      EXPECT_EQ(status, -1);
      EXPECT_EQ(out, "fatal error reading pattern file : " + path + "\nillegal file-terminator (end_of_pattern) ");
    }
  }
}

TEST(PatternsFaults, EveryPatternFileFaultPrintsItsLinesAndEndsWithMinusOne) {
  // The header is on one line here but spread over several in pattern_text, and both must load,
  // since words are separated by any whitespace. The trailing blank lets a record be appended
  // directly.
  const std::string head = "start_pattern number_of_lines 1 parameters name line_type area frequency "
                           "gauss_width zero_phase lorentz_width ";
  struct Case {
    const char* name;
    std::string file;     // file name inside the temp dir
    std::string content;  // nullopt-like: "<none>" means the file is not written
    std::string want;     // expected output; @ stands for the file's path
  };
  // Each file is wrong in one respect, so the expected text pins down which check fires. The
  // 64-letter name is quoted with its first 63 letters and dots, and the file announcing
  // 2000000000 lines but holding two is reported at record 3. The two cancelling lines have areas
  // 1 and -1 at the same frequency and phase, so their first point is 1 - 1 = 0.
  const Case cases[] = {
      {"neither extension", "x.txt", "whatever",
       " fatal error : \n\nfile  :  @ \n\nno valid file extension\nonly .bin (binary file) or .pat (ascii "
       "file)\nare allowed \n"},
      {"parametric file missing", "gone.pat", "<none>",
       " I/O-error : pattern file could not be opened : \n  check existence of : @ \n "},
      {"first word", "a.pat", "begin_pattern number_of_lines 1",
       "fatal error reading pattern file : @\nillegal pattern file-format : file starts with : start_pattern \n"},
      {"empty file", "e.pat", "",
       "fatal error reading pattern file : @\nillegal pattern file-format : file starts with : start_pattern \n"},
      {"second word", "b.pat", "start_pattern lines 1",
       "fatal error reading pattern file line 6: @\nillegal pattern file-format : fifth expected attribute  "
       "spectral_resolution "},
      {"column titles", "c.pat",
       "start_pattern number_of_lines 1 parameters name line_type area frequency gauss_width zero_phase "
       "lwidth a voigt 1 2 3 4 5 end_of_pattern",
       "fatal error reading pattern file line 7, 8: @\nillegal pattern file-format line 7, 8 should have the "
       "following format \nparameters \nname     line_type      area       frequency     gauss_width   "
       "zero_phase  lorentz_width \n"},
      {"capital line type", "d.pat", head + "a Voigt 1 2 3 4 5 end_of_pattern",
       "fatal error : illegal lineshape encountered ...\n"},
      {"unknown line type", "f.pat", head + "a lorentzian 1 2 3 4 end_of_pattern",
       "fatal error : illegal lineshape encountered ...\n"},
      {"word over 63 characters", "g.pat", head + std::string(64, 'n') + " voigt 1 2 3 4 5 end_of_pattern",
       "fatal error reading pattern file : @\nillegal pattern file-format : word of more than 63 characters : " +
           std::string(63, 'n') + "... \n"},
      {"negative line count", "h.pat",
       "start_pattern number_of_lines -2 parameters name line_type area frequency gauss_width zero_phase "
       "lorentz_width end_of_pattern",
       "fatal error reading pattern file : @\nillegal pattern file-format : number_of_lines must be followed "
       "by a number of lines of 0 or more \n"},
      {"line count not a number", "i.pat", "start_pattern number_of_lines many parameters",
       "fatal error reading pattern file : @\nillegal pattern file-format : number_of_lines must be followed "
       "by a number of lines of 0 or more \n"},
      {"more lines announced than the file holds", "j.pat",
       "start_pattern number_of_lines 2000000000 parameters name line_type area frequency gauss_width "
       "zero_phase lorentz_width a voigt 1 2 3 4 5 b gauss 1 2 3 4",
       "fatal error reading pattern file : @\nillegal pattern file-format : line record 3 of 2000000000 : "
       "file ends \n"},
      {"number not readable", "k.pat", head + "a voigt 1 2 x 4 5 end_of_pattern",
       "fatal error reading pattern file : @\nillegal pattern file-format : line record 1 of 1 : number "
       "missing or not readable \n"},
      {"no lines: nothing to normalise", "l.pat",
       "start_pattern number_of_lines 0 parameters name line_type area frequency gauss_width zero_phase "
       "lorentz_width end_of_pattern",
       "fatal error : pattern file : @ \nthe first time point of the pattern is 0 : the pattern cannot be "
       "normalised \n"},
      {"lines that cancel", "m.pat",
       "start_pattern number_of_lines 2 parameters name line_type area frequency gauss_width zero_phase "
       "lorentz_width a voigt 1 10 0 0 0 b voigt -1 10 0 0 0 end_of_pattern",
       "fatal error : pattern file : @ \nthe first time point of the pattern is 0 : the pattern cannot be "
       "normalised \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The path is built whether or not the file gets written, because the missing-file case needs
    // it both as input and in the expected message.
    const std::string path = (dir.path() / c.file).string();
    if (c.content != "<none>") dir.write(c.file, c.content);
    FitState st = pattern_state(64, {path});
    auto [status, out] = run_ending([&] { fetch_patterns(st); });
    std::string want = c.want;
    // The search resumes behind the inserted path, so an @ inside the path itself is neither
    // replaced again nor able to keep the loop running.
    for (std::size_t p = want.find('@'); p != std::string::npos; p = want.find('@', p + path.size()))
      want.replace(p, 1, path);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(out, want);
  }
}

TEST(PatternsFaults, ALaterPatternFaultStopsAfterTheEarlierOnesLoaded) {
  TempDir dir;
  const std::string good = dir.write("good.pat", pattern_text({"a voigt 2 10 0 0 0"})).string();
  // The second name fails on its extension, and the file is never created.
  FitState st = pattern_state(64, {good, (dir.path() / "second.txt").string()});
  auto [status, out] = run_ending([&] { fetch_patterns(st); });
  EXPECT_EQ(status, -1);
  EXPECT_NE(out.find("second.txt"), std::string::npos);
  // Patterns are loaded in order, so slot 1 already holds its norm, the area 2, when the second
  // one ends the run.
  EXPECT_NEAR(st.pattern_norm[1], 2.0, tol_tight);
}

TEST(PatternsFaults, SpectrumLongerThanAPatternSlotIsRejected) {
  TempDir dir;
  const std::string path = dir.write("big.pat", pattern_text({"a voigt 1 10 0 0 0"})).string();
  // 4097 is one above the limit, and 8192 shows that a power of 2 does not help.
  for (int N : {8192, 4097}) {
    SCOPED_TRACE(N);
    FitState st = pattern_state(64, {path});
    // The point count is changed after the arrays were allocated for 64, so the oversized value
    // reaches only fetch_patterns.
    st.ap = N;
    auto [status, out] = run_ending([&] { fetch_patterns(st); });
    EXPECT_EQ(status, -1);
    EXPECT_EQ(out, "fatal error : a spectrum of " + std::to_string(N) +
                       " points cannot be combined with patterns\na pattern holds 1 to 4096 points \n");
  }
  // Exactly one slot is fine, and the second half of the slot holds the
  // imaginary parts.
  FitState st = pattern_state(4096, {path});
  fetch_patterns(st);
  // An undamped line of area 1 has magnitude 1 at every point, so the last point of a full slot is
  // as easy to check as the first.
  EXPECT_NEAR(std::abs(slot_point(st, 1, 4095)), 1.0, tol_tight);
}

TEST(PatternsFaults, SpectrumOfNoPointsStoresNothingButStillChecksTheFiles) {
  // A point count below 1 is a control-file fault that the control-file
  // checks report (the run then ends with status 0); the patterns store no
  // point, but a faulty pattern file is still a pattern-file fault.
  TempDir dir;
  const std::string good = dir.write("good.pat", pattern_text({"a voigt 1 10 0 0 0"})).string();
  const std::string bad = dir.write("bad.pat", pattern_text({"a Voigt 1 10 0 0 0"})).string();
  const std::string bin = (dir.path() / "p.bin").string();
  // Eight equal points form a loadable spectrum, so this file gives no fault of its own and the
  // binary path is covered too.
  write_spectrum(bin, std::vector<cplx>(8, cplx(1, 0)));
  for (int N : {0, -5}) {
    SCOPED_TRACE(N);
    FitState st = pattern_state(64, {good, bin});
    st.ap = N;
    auto [status, out] = run_ending([&] { fetch_patterns(st); });
    // A count of 0 or -5 raises neither the slot limit nor the power-of-2 fault; loading returns
    // normally and silently.
    EXPECT_EQ(status, 12345);
    EXPECT_EQ(out, "");
    // The norm stays 0 without causing the "first time point is 0" fault, because with no points
    // there is nothing to normalise.
    EXPECT_EQ(st.pattern_norm[1], 0.0);
    EXPECT_EQ(st.pattern_norm[2], 0.0);
    for (double v : st.pat[1]) ASSERT_EQ(v, 0.0);
    for (double v : st.pat[2]) ASSERT_EQ(v, 0.0);

    // A fresh state is used so that the bad file is pattern 1 and nothing from the previous load
    // remains.
    FitState faulty = pattern_state(64, {bad});
    faulty.ap = N;
    auto [fstatus, fout] = run_ending([&] { fetch_patterns(faulty); });
    EXPECT_EQ(fstatus, -1);
    EXPECT_EQ(fout, "fatal error : illegal lineshape encountered ...\n");
  }
}

TEST(PatternsFaults, NoPatternsTouchesNothing) {
  FitState st;
  // This count would be rejected if there were a pattern to load, and no arrays have been
  // allocated. Without patterns neither may matter.
  st.ap = 100000;
  st.n_patterns = 0;
  EXPECT_EQ(captured([&] { fetch_patterns(st); }), "");
}

TEST(PatternsBinary, StoredSignalIsTheConjugateKernelTransformOfTheFile) {
  const int N = 64;
  std::vector<cplx> P(N);
  // The terms have different periods in the real and imaginary parts, so swapped parts, a reversed
  // index or a wrong exponent sign would change the result.
  for (int j = 0; j < N; ++j)
    P[j] = {std::sin(0.3 * j) + 0.25 * (j % 5), std::cos(0.7 * j) - 0.5 * (j % 3)};
  TempDir dir;
  const std::string path = (dir.path() / "spec.bin").string();
  write_spectrum(path, P);
  FitState st = pattern_state(N, {path});
  fetch_patterns(st);

  // (-1)^t (1/N) sum_j P[j] exp(2 pi i j t / N), P at single precision.
  std::vector<cplx> want(N);
  for (int t = 0; t < N; ++t) {
    for (int j = 0; j < N; ++j) {
      const cplx pj(static_cast<float>(P[j].real()), static_cast<float>(P[j].imag()));
      // The positive exponent makes this the inverse of direct_dft, once the sum is divided by N.
      want[t] += pj * std::polar(1.0, 2 * pi * double(j) * t / N);
    }
    // Scaling and alternating sign are applied after the sum: point 0 is multiplied by 1/64 and
    // point 1 by -1/64.
    want[t] *= (t % 2 ? -1.0 : 1.0) / N;
  }
  EXPECT_NEAR(st.pattern_norm[1], std::abs(want[0]), tol_tight);
  for (int t = 0; t < N; ++t)
    ASSERT_NEAR(std::abs(slot_point(st, 1, t) - want[t] / std::abs(want[0])), 0.0, tol_tight) << t;
}

TEST(PatternsBinary, FeatureAtIndexJEntersTheModelAtIndexJWithItsPhase) {
  const int N = 128;
  // The indices include both ends and the middle, where an off-by-one or a swap of the spectrum
  // halves would show.
  for (int j0 : {0, 5, 64, 100, 127}) {
    SCOPED_TRACE(j0);
    const double phase = 0.7;
    std::vector<cplx> P(N);
    P[j0] = std::polar(3.0, phase);
    TempDir dir;
    const std::string path = (dir.path() / "peak.bin").string();
    write_spectrum(path, P);
    FitState st = pattern_state(N, {path});
    fetch_patterns(st);
    // A single nonzero bin gives a signal of constant magnitude 3/N, here 0.0234375. The tolerance
    // is divided by N as well to stay in proportion.
    EXPECT_NEAR(st.pattern_norm[1], 3.0 / N, tol_float / N);
    std::vector<cplx> spec = pattern_spectrum(st, 1);
    const cplx u = std::polar(1.0, phase);
    for (int j = 0; j < N; ++j) {
      // Normalising removes the amplitude 3 but keeps the phase, so the peak is u. Halving the
      // first time point takes u * 0.5 / N, that is 0.00390625 u, off every bin.
      const cplx want = u * ((j == j0 ? 1.0 : 0.0) - 0.5 / N);
      ASSERT_NEAR(std::abs(spec[j] - want), 0.0, tol_float) << j;
    }
  }
}

TEST(PatternsBinary, BinaryAndParametricPatternsOfTheSameLinesAgree) {
  const int N = 256;
  const double Hz_pp = 2.0;
  const std::vector<Line> lines = {{5, 120, 6, 15, 3}, {2, 300, 0, -40, 5}};
  TempDir dir;
  const std::string pat = dir.write("m.pat", pattern_text({"a voigt 5 120 6 15 3", "b lorentz 2 300 -40 5"})).string();
  // The binary file holds the spectrum of the same time signal without the
  // factor (-1)^k: P = DFT(x).
  std::vector<cplx> x(N);
  // line_signal already contains (-1)^k, so multiplying by it again cancels it. Loading the binary
  // file puts the factor back, and without this step the two patterns would differ in sign at
  // every odd point.
  for (int k = 0; k < N; ++k)
    for (const Line& l : lines) x[k] += line_signal(l, k, N, Hz_pp, 0.0) * (k % 2 ? -1.0 : 1.0);
  const std::string bin = (dir.path() / "m.bin").string();
  // The unscaled sum is the right input, because loading a binary pattern divides by N.
  write_spectrum(bin, direct_dft(x));

  FitState st = pattern_state(N, {pat, bin}, Hz_pp);
  fetch_patterns(st);
  // Both norms should be the magnitude of 5 at 15 degrees plus 2 at -40 degrees, about 6.36. They
  // agree only to float accuracy, since the binary spectrum was stored in single precision.
  EXPECT_NEAR(st.pattern_norm[1], st.pattern_norm[2], 1e-5 * st.pattern_norm[1]);
  for (int k = 0; k < N; ++k)
    ASSERT_NEAR(std::abs(slot_point(st, 1, k) - slot_point(st, 2, k)), 0.0, 1e-5) << k;
  std::vector<cplx> s1 = pattern_spectrum(st, 1), s2 = pattern_spectrum(st, 2);
  for (int j = 0; j < N; ++j) ASSERT_NEAR(std::abs(s1[j] - s2[j]), 0.0, 1e-5) << j;
}

TEST(PatternsBinary, VerboseThreeNamesTheFile) {
  const int N = 16;
  // A flat spectrum transforms to a signal whose first point is 1, so normalisation succeeds and
  // the report is the only output.
  std::vector<cplx> P(N, cplx(1.0, 0.0));
  TempDir dir;
  const std::string path = (dir.path() / "v.bin").string();
  write_spectrum(path, P);
  FitState st = pattern_state(N, {path});
  st.verbose = 3;
  // Binary files are announced with "opening", parametric ones with "opened", and no line reports
  // follow.
  EXPECT_EQ(captured([&] { fetch_patterns(st); }), "opening : " + path + " \n");
}

TEST(PatternsBinary, FileFaults) {
  TempDir dir;
  {
    SCOPED_TRACE("all-zero spectrum cannot be normalised");
    const std::string path = (dir.path() / "zero.bin").string();
    write_spectrum(path, std::vector<cplx>(32));
    FitState st = pattern_state(32, {path});
    auto [status, out] = run_ending([&] { fetch_patterns(st); });
    EXPECT_EQ(status, -1);
    EXPECT_EQ(out, "fatal error : pattern file : " + path +
                       " \nthe first time point of the pattern is 0 : the pattern cannot be normalised \n");
  }
  {
    SCOPED_TRACE("number of points not a power of two");
    const std::string path = (dir.path() / "odd.bin").string();
    // The flat spectrum has a nonzero first time point, so the length of 48 is the only fault in
    // this file.
    write_spectrum(path, std::vector<cplx>(48, cplx(1, 0)));
    FitState st = pattern_state(48, {path});
    auto [status, out] = run_ending([&] { fetch_patterns(st); });
    EXPECT_EQ(status, -1);
    EXPECT_EQ(out, "fatal error : binary pattern file : " + path +
                       " \nthe spectrum has 48 points; a binary pattern needs a power of 2 \n");
  }
  {
    SCOPED_TRACE("short file: reported by the reader, the missing points are 0");
    const std::string path = (dir.path() / "short.bin").string();
    std::vector<cplx> P(16, cplx(2.0, 0.0));
    write_spectrum(path, P);  // 16 of 32 points
    FitState st = pattern_state(32, {path});
    auto [status, out] = run_ending([&] { fetch_patterns(st); });
    // A short file does not end the run: the reader prints a message and loading carries on to
    // store and normalise the pattern.
    EXPECT_EQ(status, 12345);
    EXPECT_NE(out.find("cnt"), std::string::npos);
    EXPECT_NEAR(st.pattern_norm[1], 1.0, tol_float);  // 16 points of 2, divided by 32
  }
  {
    SCOPED_TRACE("missing binary file ends the run in the reader");
    FitState st = pattern_state(32, {(dir.path() / "none.bin").string()});
    auto [status, out] = run_ending([&] { fetch_patterns(st); });
    // A missing binary file ends with status 1, while a missing .pat file ends with -1.
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("none.bin"), std::string::npos);
  }
}

TEST(PatternsExamples, BinaryAndParametricExamplesDescribeTheSamePattern) {
  // examples/patterns/creatine.bin was made from creatine.pat for 1024
  // points at 2 Hz per point.
  const std::string dir = std::string(MOLVANE_EXAMPLES) + "/patterns/";
  // The point count and Hz per point must be those the binary file was made for; the parametric
  // file follows any setting, but the binary one is fixed to its grid.
  FitState st = pattern_state(1024, {dir + "creatine.pat", dir + "creatine.bin"}, 2.0);
  fetch_patterns(st);
  EXPECT_NEAR(st.pattern_norm[1], 5.0, 1e-9);  // areas 3 and 2, both at phase 0
  // The looser tolerance allows for the float storage of the binary file, while the parametric
  // norm is computed in double from areas that float holds exactly.
  EXPECT_NEAR(st.pattern_norm[2], 5.0, 1e-4);
  for (int k = 0; k < 1024; ++k)
    ASSERT_NEAR(std::abs(slot_point(st, 1, k) - slot_point(st, 2, k)), 0.0, 1e-5) << k;
}
