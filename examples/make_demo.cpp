// Makes the demo data of molvane: a synthetic in-vivo spectrum of 2048
// points (six metabolite lines, Lorentzian and Voigt, one line following
// another in frequency and width, a first-order phase, noise), the compact
// control file that fits it, and the table of the parameters it was made
// from. It computes the lines directly from the time-domain line formula
// and a plain DFT, independently of the program, so the fit can be judged
// against the truth.
//
//   make_demo write DIR     writes DIR/demo.dat, DIR/demo.par, DIR/demo_truth.txt
//   make_demo verify DIR    checks that the files in DIR are those it writes
//   make_demo compare DIR   compares DIR/demo.dat.mat and .err with the truth
//
// Use it as a template for test data of your own: edit the table `demo`
// below (units as in the control file: Hz and degrees).
#include <cmath>
#include <cstdarg>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "generator_support.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr int n_points = 2048;
constexpr double hz_per_point = 1.0;  // spectral width 2048 Hz
constexpr double phi1_degrees = 36.0; // acquisition delay of a tenth of a dwell time
constexpr double noise_sigma = 3.0;
constexpr int noise_first = 1700, noise_end = 2048;

// One metabolite line, file units: Hz and degrees. type 1 Gaussian,
// 2 Lorentzian, 3 Voigt. `follows` names the line whose frequency and Lorentzian width
// this one follows (0: none); phases all follow line 1.
struct DemoLine {
  const char* name;
  int type;
  double area, freq, gwidth, phase, lwidth;
  int follows;
};

// Protons each line counts, for the concentrations.
const double demo_protons[] = {3, 3, 9, 2, 4, 2};

// The unsuppressed water of the same voxel: its peak split into two Voigt
// lines 1.5 Hz apart, as a poorly shimmed water peak is, of total area
// water_area.
constexpr double water_area = 4.0e6;
const std::vector<DemoLine> water = {
    {"W1", 3, 0.7 * water_area, 1500.0, 3.0, 25.0, 3.0, 0},
    {"W2", 3, 0.3 * water_area, 1501.5, 2.0, 25.0, 4.0, 0},
};

// The concentration a line stands for (mM): per proton area over the
// water's, times 55510 mM of pure water and the water content of a voxel
// taken as half grey matter (0.78 g/ml), half white matter (0.65 g/ml),
// without relaxation.
double demo_concentration(std::size_t i);

const std::vector<DemoLine> demo = {
    {"NAA", 3, 2000.0, 1300.0, 3.0, 25.0, 2.5, 0},
    {"Cr", 2, 1500.0, 1050.0, 0.0, 25.0, 4.0, 0},
    {"Cho", 2, 1100.0, 985.0, 0.0, 25.0, 4.0, 0},
    {"Cr2", 2, 1200.0, 720.0, 0.0, 25.0, 4.0, 2},
    {"mI", 3, 900.0, 830.0, 4.0, 25.0, 3.0, 0},
    {"Glx", 3, 600.0, 1200.0, 6.0, 25.0, 4.0, 0},
};

// Internal units of the model: frequency in points, Gaussian width in
// points (file width / 1.67 / Hz per point), Lorentzian width in points
// (file width / Hz per point). A Lorentzian line has no Gaussian width and
// a Gaussian line no Lorentzian one.
void internal_units(const DemoLine& l, double& f, double& g, double& w) {
  f = l.freq / hz_per_point;
  g = l.type == 2 ? 0.0 : l.gwidth / hz_per_point / 1.67;
  w = l.type == 1 ? 0.0 : l.lwidth / hz_per_point;
}

// s_k = A exp(-pi^2 G^2 t^2 - pi L t) exp(i (2 pi f t + pi p0 / 180)),
// t = (k + phi1 / 360) / N, point 0 halved, then
// Y[j] = (1/N) sum_k s_k exp(-2 pi i j k / N).
std::vector<std::complex<double>> synthesise(const std::vector<DemoLine>& lines) {
  const int N = n_points;
  std::vector<std::complex<double>> s(N);
  for (const DemoLine& l : lines) {
    double f, g, w;
    internal_units(l, f, g, w);
    for (int k = 0; k < N; ++k) {
      const double t = (k + phi1_degrees / 360.0) / N;
      const double env = l.area * std::exp(-pi * pi * g * g * t * t - pi * w * t);
      s[k] += std::polar(env, 2 * pi * f * t + pi * l.phase / 180.0);
    }
  }
  s[0] *= 0.5;
  std::vector<std::complex<double>> tw(N), y(N);
  for (int m = 0; m < N; ++m) tw[m] = std::polar(1.0, -2 * pi * m / N);
  for (int j = 0; j < N; ++j) {
    std::complex<double> sum = 0;
    for (int k = 0; k < N; ++k) sum += s[k] * tw[(static_cast<std::int64_t>(j) * k) % N];
    y[j] = sum / static_cast<double>(N);
  }
  return y;
}

std::string data_bytes() {
  gen::Noise noise(20240627u);
  return gen::noisy_bytes(synthesise(demo), noise_sigma, noise);
}

std::string water_bytes() {
  gen::Noise noise(20240628u);
  return gen::noisy_bytes(synthesise(water), noise_sigma, noise);
}

double demo_concentration(std::size_t i) {
  return demo[i].area / demo_protons[i] / (water_area / 2) * 55510.0 * (0.5 * 0.78 + 0.5 * 0.65);
}

// Starting values a user might guess: areas and widths off by up to a
// quarter, frequencies by a few Hz, the phase unknown.
void starting_values(std::size_t i, double v[5]) {
  const DemoLine& l = demo[i];
  const double area_factor[] = {0.8, 1.2, 0.85, 1.15, 1.25, 0.75};
  const double freq_offset[] = {2.0, 2.0, -1.5, 2.0, 1.0, -2.5};
  v[0] = l.area * area_factor[i];
  v[1] = l.freq + freq_offset[i];
  v[2] = l.gwidth * 1.2;
  v[3] = 0.0;
  v[4] = l.lwidth * 1.2;
}

std::string control_text() {
  std::string f;
  gen::put(f, "version_3\n");
  gen::put(f, "n_pnts %d\nnoistr %d\nnoistp %d\nnLines %zu\nlsfcfs 0\n", n_points, noise_first, noise_end,
               demo.size());
  gen::put(f, "phi__1 %g\nHz_p_p %g\nf__tol 1.0E-10\nfit_mo 1\nverbos 1\nshowli 1\nclcerr 1\n", phi1_degrees,
               hz_per_point);
  gen::put(f, "sg_idl none\nranges 0\nignore 0\npattrn 0\n");
  gen::put(f, "   algor trunc  ampli  frequ  width  phase  voigt  lsfft  wtype  convo  niter  cmplx   n_int   min   max\n");
  // Levenberg-Marquardt: first areas, frequencies and the phase, then
  // everything.
  gen::put(f, "@ 3 2048  1  1  0  1  0  0  1  0  50  2  1  600 1400\n");
  gen::put(f, "@ 3 2048  1  1  1  1  1  0  1  0  50  2  1  600 1400\n");
  gen::put(f, "number       area          frequency      gausswidth        phase        lorentzwidth \n");
  for (std::size_t i = 0; i < demo.size(); ++i) {
    double v[5];
    starting_values(i, v);
    gen::put(f, "%zu %.6f %.6f %.6f %.6f %.6f\n", i + 1, v[0], v[1], v[2], v[3], v[4]);
  }
  for (std::size_t i = 0; i < demo.size(); ++i) {
    const DemoLine& l = demo[i];
    const int own = static_cast<int>(i + 1);
    double v[5];
    starting_values(i, v);
    int link[5] = {0, l.follows, l.type == 2 ? own : 0, i == 0 ? 0 : 1, l.follows};
    gen::put(f, "#%d\nlsffit 0\n", own);
    for (int j = 0; j < 5; ++j) gen::put(f, "%d %d %.6f 0 0\n", l.type, link[j], v[j]);
  }
  gen::put(f, "lsf_coefs\nend_of_lsf\n");
  // The names label the lines in the report and the JSON summary.
  gen::put(f, "begin_extensions\n");
  for (std::size_t i = 0; i < demo.size(); ++i) gen::put(f, "name %zu %s\n", i + 1, demo[i].name);
  // Protons of each line and the water reference: the fit reports
  // concentrations.
  for (std::size_t i = 0; i < demo.size(); ++i) gen::put(f, "protons %zu %g\n", i + 1, demo_protons[i]);
  gen::put(f, "water_reference demo_water.dat\n");
  gen::put(f, "end_extensions\n");
  return f;
}

std::string truth_text() {
  std::string f;
  gen::put(f, "# Parameters of the demo spectrum demo.dat, in the units of the .mat file:\n");
  gen::put(f, "# area (a.u.), frequency (Hz), Gaussian width (Hz), phase (degrees),\n");
  gen::put(f, "# Lorentzian width (Hz). %d points, %g Hz per point, first-order phase\n", n_points,
               hz_per_point);
  gen::put(f, "# %g degrees, noise deviation %g in each channel.\n", phi1_degrees, noise_sigma);
  gen::put(f, "# line  name  type        area   frequency  gausswidth   phase  lorentzwidth\n");
  for (std::size_t i = 0; i < demo.size(); ++i) {
    const DemoLine& l = demo[i];
    gen::put(f, "%4zu  %-5s  %d  %12.4f  %10.4f  %10.4f  %6.2f  %12.4f\n", i + 1, l.name, l.type, l.area, l.freq,
                 l.gwidth, l.phase, l.lwidth);
  }
  gen::put(f, "# Water reference demo_water.dat: area %.1f (two Voigt lines 1.5 Hz apart).\n", water_area);
  gen::put(f, "# Concentrations (mM) of the lines, tissue taken as GM 0.5, WM 0.5, no relaxation:\n");
  gen::put(f, "# line  name  protons  concentration\n");
  for (std::size_t i = 0; i < demo.size(); ++i)
    gen::put(f, "#%4zu  %-5s  %5g  %10.4f\n", i + 1, demo[i].name, demo_protons[i], demo_concentration(i));
  return f;
}

// Prints truth, fit and bound of every parameter; exit status 0 when every
// fitted parameter with a bound lies within two bounds of the truth.
int compare(const std::string& dir) {
  auto mat = gen::read_rows(dir + "/demo.dat.mat");
  auto err = gen::read_rows(dir + "/demo.dat.err");
  if (mat.size() != demo.size() || err.size() != demo.size()) {
    std::printf("make_demo: no complete demo.dat.mat / demo.dat.err in %s\n", dir.c_str());
    return 2;
  }
  const char* names[5] = {"area", "frequency", "gausswidth", "phase", "lorentzwidth"};
  int outside = 0, compared = 0;
  std::printf("\nline  name  parameter          truth         fitted      bound  |fit-truth|/bound\n");
  for (std::size_t i = 0; i < demo.size(); ++i) {
    const DemoLine& l = demo[i];
    const double truth[5] = {l.area, l.freq, l.gwidth, l.phase, l.lwidth};
    for (int j = 0; j < 5; ++j) {
      if (l.type == 2 && j == 2) continue;  // a Lorentzian line has no Gaussian width
      const double dev = err[i][j] > 0 ? std::fabs(mat[i][j] - truth[j]) / err[i][j] : 0.0;
      std::printf("%4zu  %-5s %-12s %12.4f %14.4f %10.4f  %8.2f\n", i + 1, l.name, names[j], truth[j], mat[i][j],
                  err[i][j], dev);
      if (err[i][j] > 0) {
        ++compared;
        if (dev > 2.0) ++outside;
      }
    }
  }
  std::printf("\n%d of %d parameters with a bound lie within two bounds of the truth.\n", compared - outside,
              compared);
  return outside == 0 ? 0 : 1;
}

struct DemoFile {
  const char* name;
  std::string content;
};

std::vector<DemoFile> demo_files() {
  return {{"demo.dat", data_bytes()},
          {"demo.par", control_text()},
          {"demo_truth.txt", truth_text()},
          {"demo_water.dat", water_bytes()}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "write") == 0) {
    for (const auto& f : demo_files()) {
      if (!gen::write_file(std::string(argv[2]) + "/" + f.name, f.content)) {
        std::printf("make_demo: cannot write %s into %s\n", f.name, argv[2]);
        return 1;
      }
    }
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "verify") == 0) {
    int stale = 0;
    for (const auto& f : demo_files()) {
      if (gen::read_file(std::string(argv[2]) + "/" + f.name) != f.content) {
        std::printf("make_demo: %s/%s differs from what make_demo writes\n", argv[2], f.name);
        ++stale;
      }
    }
    return stale == 0 ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "compare") == 0) return compare(argv[2]);
  std::printf("usage: make_demo write DIR | make_demo compare DIR\n");
  return 2;
}
