// Makes a synthetic 1H brain-like spectrum for the baseline example: five
// metabolite patterns (NAA, creatine, choline, myo-inositol, glutamate) on a
// broad macromolecule hump and an offset left by a distorted first time
// point, with a first-order phase and noise. It writes the pattern files,
// the spectrum, two control files that fit it (without and with a smooth
// baseline) and the table of the parameters it was made from. The signals
// come straight from the time-domain line formula and a plain DFT,
// independently of the program.
//
//   make_brain write DIR     writes the files into DIR
//   make_brain verify DIR    checks that the files in DIR are those it writes
//   make_brain compare DIR   compares DIR/brain.dat.mat and .err with the truth
#include <cmath>
#include <cstdarg>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../generator_support.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr int n_points = 2048;
constexpr double hz_per_point = 1.0;      // spectral width 2048 Hz
constexpr double mhz = 123.2;             // 3 T
constexpr double ref_hz = 1024.0;         // 4.7 ppm (water) at the centre
constexpr double ref_ppm = 4.7;
constexpr double phi1_degrees = 20.0;     // acquisition delay
constexpr double noise_sigma = 0.03;
constexpr int noise_first = 1615, noise_end = 1865;
constexpr int fit_first = 470, fit_last = 962;  // 0.2 .. 4.2 ppm

double hz_of(double ppm) { return ref_hz + (ppm - ref_ppm) * mhz; }

// One line of a pattern: shift in ppm, relative area (protons), phase.
struct PatLine {
  const char* name;
  double ppm, area;
};

// A metabolite: its pattern lines and the truth of its attributes (area
// factor, shift in points).
struct Metabolite {
  const char* file;
  std::vector<PatLine> lines;
  double area, shift;
};

constexpr double pattern_lwidth = 2.0;  // Hz, every pattern line
const double extra_lwidth = 3.0;        // points, the broadening of every pattern in the data
const double zero_phase = 15.0;         // degrees, every pattern

const std::vector<Metabolite> metabolites = {
    {"naa.pat", {{"ch3", 2.008, 3}, {"ch2a", 2.486, 0.5}, {"ch2b", 2.522, 0.5}, {"ch2c", 2.673, 0.5}, {"ch2d", 2.713, 0.5}}, 10.0, 0.4},
    {"cr.pat", {{"ch3", 3.027, 3}, {"ch2", 3.913, 2}}, 8.0, -0.3},
    {"cho.pat", {{"nme3", 3.185, 9}, {"nch2", 3.507, 2}, {"och2", 4.054, 2}}, 2.0, 0.2},
    {"ins.pat", {{"h5", 3.272, 1}, {"h13", 3.522, 2}, {"h46", 3.614, 2}, {"h2", 4.055, 1}}, 6.0, -0.2},
    {"glu.pat", {{"h2", 3.744, 1}, {"h3a", 2.042, 1}, {"h3b", 2.120, 1}, {"h4", 2.344, 2}}, 9.0, 0.3},
};

// The macromolecule hump: broad Gaussian lines (ppm, FWHM Hz, area), and
// the complex offset of a distorted first point.
struct Broad {
  double ppm, fwhm, area;
};
const std::vector<Broad> hump = {{0.90, 25, 10}, {1.21, 30, 9}, {1.39, 30, 8}, {1.67, 35, 5},
                                 {2.01, 40, 9},  {2.26, 35, 5}, {3.00, 45, 5}};
const std::complex<double> offset(0.015, -0.010);

// s_k of a line: A exp(-pi^2 G^2 t^2 - pi L t) exp(i (2 pi f t + p0)) at
// t = (k + phi1/360) / N, f, G, L in points (G = FWHM / 1.67).
void add_line(std::vector<std::complex<double>>& s, double A, double f, double G, double L, double p0) {
  for (int k = 0; k < n_points; ++k) {
    const double t = (k + phi1_degrees / 360.0) / n_points;
    s[static_cast<std::size_t>(k)] += std::polar(A * std::exp(-pi * pi * G * G * t * t - pi * L * t),
                                                 2 * pi * f * t + pi * p0 / 180.0);
  }
}

// A pattern with file area a: a times the sum of its lines, each broadened
// and moved by the attributes.
void add_metabolite(std::vector<std::complex<double>>& s, const Metabolite& m) {
  for (const PatLine& l : m.lines)
    add_line(s, m.area * l.area, hz_of(l.ppm) / hz_per_point + m.shift, 0.0,
             pattern_lwidth / hz_per_point + extra_lwidth, zero_phase);
}

// Point 0 halved, then Y[j] = (1/N) sum_k s_k exp(-2 pi i j k / N).
std::vector<std::complex<double>> spectrum_of(std::vector<std::complex<double>> s) {
  const int N = n_points;
  s[0] *= 0.5;
  std::vector<std::complex<double>> tw(N), y(N);
  for (int m = 0; m < N; ++m) tw[static_cast<std::size_t>(m)] = std::polar(1.0, -2 * pi * m / N);
  for (int j = 0; j < N; ++j) {
    std::complex<double> sum = 0;
    for (int k = 0; k < N; ++k) sum += s[static_cast<std::size_t>(k)] * tw[static_cast<std::size_t>((static_cast<std::int64_t>(j) * k) % N)];
    y[static_cast<std::size_t>(j)] = sum / static_cast<double>(N);
  }
  return y;
}

std::vector<std::complex<double>> synthesise() {
  std::vector<std::complex<double>> s(n_points);
  for (const Metabolite& m : metabolites) add_metabolite(s, m);
  for (const Broad& b : hump) add_line(s, b.area, hz_of(b.ppm) / hz_per_point, b.fwhm / hz_per_point / 1.67, 0.0, zero_phase);
  auto y = spectrum_of(s);
  for (auto& v : y) v += offset;
  return y;
}

std::string data_bytes() {
  gen::Noise noise(20261218u);
  return gen::noisy_bytes(synthesise(), noise_sigma, noise);
}

std::string pattern_text(const Metabolite& m) {
  std::string f;
  gen::put(f, "start_pattern\nnumber_of_lines %zu\nparameters\n", m.lines.size());
  gen::put(f, "name line_type area frequency gauss_width zero_phase lorentz_width\n");
  for (const PatLine& l : m.lines)
    gen::put(f, "%s lorentz %g %.4f 0 %.4f\n", l.name, l.area, hz_of(l.ppm), pattern_lwidth);
  gen::put(f, "end_of_pattern\n");
  return f;
}

// The compact control file: areas, shifts, one common phase and one common
// extra Lorentzian width, starting a little off the truth. `extensions`
// goes into the extension block (none when empty).
std::string control_text(const char* extensions) {
  std::string f;
  gen::put(f, "version_3\n");
  gen::put(f, "n_pnts %d\nnoistr %d\nnoistp %d\nnLines 0\nlsfcfs 0\n", n_points, noise_first, noise_end);
  gen::put(f, "phi__1 %g\nHz_p_p %g\nf__tol 1.0E-10\nfit_mo 1\nverbos 1\nshowli 1\nclcerr 1\n", phi1_degrees, hz_per_point);
  gen::put(f, "sg_idl none\nranges 0\nignore 0\npattrn %zu\n", metabolites.size());
  for (const Metabolite& m : metabolites) gen::put(f, "%s\n", m.file);
  gen::put(f, "   algor trunc  ampli  frequ  width  phase  voigt  lsfft  wtype  convo  niter  cmplx   n_int   min   max\n");
  gen::put(f, "@ 3 2048  1  1  0  1  1  0  1  0  100  2  1  %d %d\n", fit_first, fit_last);
  gen::put(f, "number       area          frequency      gausswidth        phase        lorentzwidth \n");
  for (std::size_t i = 0; i < metabolites.size(); ++i)
    gen::put(f, "%zu %.6f %.6f %.6f %.6f %.6f\n", i + 1, metabolites[i].area * 0.8, 0.0, 0.0, 0.0, 2.0);
  for (std::size_t i = 0; i < metabolites.size(); ++i) {
    const int own = static_cast<int>(i + 1);
    // Phases and extra Lorentzian widths follow pattern 1; no extra Gaussian width.
    const int link[5] = {0, 0, own, i == 0 ? 0 : 1, i == 0 ? 0 : 1};
    const double v[5] = {metabolites[i].area * 0.8, 0.0, 0.0, 0.0, 2.0};
    gen::put(f, "#%d\nlsffit 0\n", own);
    for (int j = 0; j < 5; ++j) gen::put(f, "4 %d %.6f 0 0\n", link[j], v[j]);
  }
  gen::put(f, "lsf_coefs\nend_of_lsf\n");
  if (*extensions) {
    gen::put(f, "begin_extensions\n");
    for (std::size_t i = 0; i < metabolites.size(); ++i) {
      std::string stem = metabolites[i].file;
      stem.resize(stem.size() - 4);
      gen::put(f, "name %zu %s\n", i + 1, stem.c_str());
    }
    gen::put(f, "spectrometer_mhz %g\nppm_reference %g %g\n%send_extensions\n", mhz, ref_hz, ref_ppm, extensions);
  }
  return f;
}

std::string truth_text() {
  std::string f;
  gen::put(f, "# Parameters of brain.dat, in the units of the .mat file: area factor of\n");
  gen::put(f, "# the pattern file, shift (points), extra Gaussian and Lorentzian width\n");
  gen::put(f, "# (points), phase (degrees). %d points, %g Hz per point, %g MHz,\n", n_points, hz_per_point, mhz);
  gen::put(f, "# first-order phase %g degrees, noise deviation %g in each channel, on a\n", phi1_degrees, noise_sigma);
  gen::put(f, "# macromolecule hump of %zu broad Gaussian lines and an offset of (%g, %g).\n", hump.size(),
      offset.real(), offset.imag());
  gen::put(f, "# pattern  file       area   shift  gausswidth  phase  lorentzwidth\n");
  for (std::size_t i = 0; i < metabolites.size(); ++i) {
    const Metabolite& m = metabolites[i];
    gen::put(f, "%4zu  %-9s %8.4f %7.3f %8.3f %8.2f %10.3f\n", i + 1, m.file, m.area, m.shift, 0.0, zero_phase,
        extra_lwidth);
  }
  return f;
}

// Prints truth, fit and bound of every pattern area; exit status 0 when
// each lies within three standard deviations (1.5 bounds: the program
// writes two-sigma bounds) of the truth.
int compare(const std::string& dir) {
  auto mat = gen::read_rows(dir + "/brain.dat.mat");
  auto err = gen::read_rows(dir + "/brain.dat.err");
  if (mat.size() != metabolites.size() || err.size() != metabolites.size()) {
    std::printf("make_brain: no complete brain.dat.mat / brain.dat.err in %s\n", dir.c_str());
    return 2;
  }
  int outside = 0;
  std::printf("\npattern    truth area    fitted     bound  |fit-truth|/sigma\n");
  for (std::size_t i = 0; i < metabolites.size(); ++i) {
    const double sigma = 0.5 * err[i][0];
    const double dev = sigma > 0 ? std::fabs(mat[i][0] - metabolites[i].area) / sigma : 1e9;
    std::printf("%-9s %10.4f %10.4f %9.4f %10.2f\n", metabolites[i].file, metabolites[i].area, mat[i][0], err[i][0], dev);
    if (dev > 3.0) ++outside;
  }
  std::printf("\n%zu of %zu pattern areas lie within three standard deviations of the truth.\n",
              metabolites.size() - static_cast<std::size_t>(outside), metabolites.size());
  return outside == 0 ? 0 : 1;
}

struct OutFile {
  std::string name, content;
};

std::vector<OutFile> files() {
  std::vector<OutFile> out = {{"brain.dat", data_bytes()},
                              {"brain.par", control_text("")},
                              {"brain_baseline.par", control_text("baseline 1 spline 0.15 ppm 1.0\nfit_phi1 1\n")},
                              {"brain_truth.txt", truth_text()}};
  for (const Metabolite& m : metabolites) out.push_back({m.file, pattern_text(m)});
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "write") == 0) {
    for (const auto& f : files())
      if (!gen::write_file(std::string(argv[2]) + "/" + f.name, f.content)) {
        std::printf("make_brain: cannot write %s into %s\n", f.name.c_str(), argv[2]);
        return 1;
      }
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "verify") == 0) {
    int stale = 0;
    for (const auto& f : files())
      if (gen::read_file(std::string(argv[2]) + "/" + f.name) != f.content) {
        std::printf("make_brain: %s/%s differs from what make_brain writes\n", argv[2], f.name.c_str());
        ++stale;
      }
    return stale == 0 ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "compare") == 0) return compare(argv[2]);
  std::printf("usage: make_brain write DIR | make_brain verify DIR | make_brain compare DIR\n");
  return 2;
}
