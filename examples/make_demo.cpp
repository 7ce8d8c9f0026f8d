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
std::vector<std::complex<double>> synthesise() {
  const int N = n_points;
  std::vector<std::complex<double>> s(N);
  for (const DemoLine& l : demo) {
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

// Gaussian noise by Box-Muller from the 32-bit Mersenne Twister, so the
// same file comes out on every platform.
struct Noise {
  std::mt19937 gen{20240627u};
  double next() {
    const double u1 = (gen() + 0.5) / 4294967296.0;
    const double u2 = (gen() + 0.5) / 4294967296.0;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2 * pi * u2);
  }
};

std::string data_bytes() {
  auto y = synthesise();
  Noise noise;
  std::string out;
  for (const auto& v : y) {
    float pair[2] = {static_cast<float>(v.real() + noise_sigma * noise.next()),
                     static_cast<float>(v.imag() + noise_sigma * noise.next())};
    unsigned char bytes[8];
    for (int q = 0; q < 2; ++q) {  // little endian on every host
      std::uint32_t u;
      std::memcpy(&u, &pair[q], 4);
      for (int b = 0; b < 4; ++b) bytes[4 * q + b] = static_cast<unsigned char>(u >> (8 * b));
    }
    out.append(reinterpret_cast<const char*>(bytes), 8);
  }
  return out;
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

// printf into a string.
[[gnu::format(printf, 2, 3)]] void put(std::string& out, const char* fmt, ...) {
  char buf[512];
  std::va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  out += buf;
}

std::string control_text() {
  std::string f;
  put(f, "version_3\n");
  put(f, "n_pnts %d\nnoistr %d\nnoistp %d\nnLines %zu\nlsfcfs 0\n", n_points, noise_first, noise_end,
               demo.size());
  put(f, "phi__1 %g\nHz_p_p %g\nf__tol 1.0E-10\nfit_mo 1\nverbos 1\nshowli 1\nclcerr 1\n", phi1_degrees,
               hz_per_point);
  put(f, "sg_idl none\nranges 0\nignore 0\npattrn 0\n");
  put(f, "   algor trunc  ampli  frequ  width  phase  voigt  lsfft  wtype  convo  niter  cmplx   n_int   min   max\n");
  // Levenberg-Marquardt: first areas, frequencies and the phase, then
  // everything.
  put(f, "@ 3 2048  1  1  0  1  0  0  1  0  50  2  1  600 1400\n");
  put(f, "@ 3 2048  1  1  1  1  1  0  1  0  50  2  1  600 1400\n");
  put(f, "number       area          frequency      gausswidth        phase        lorentzwidth \n");
  for (std::size_t i = 0; i < demo.size(); ++i) {
    double v[5];
    starting_values(i, v);
    put(f, "%zu %.6f %.6f %.6f %.6f %.6f\n", i + 1, v[0], v[1], v[2], v[3], v[4]);
  }
  for (std::size_t i = 0; i < demo.size(); ++i) {
    const DemoLine& l = demo[i];
    const int own = static_cast<int>(i + 1);
    double v[5];
    starting_values(i, v);
    int link[5] = {0, l.follows, l.type == 2 ? own : 0, i == 0 ? 0 : 1, l.follows};
    put(f, "#%d\nlsffit 0\n", own);
    for (int j = 0; j < 5; ++j) put(f, "%d %d %.6f 0 0\n", l.type, link[j], v[j]);
  }
  put(f, "lsf_coefs\nend_of_lsf\n");
  // The names label the lines in the report and the JSON summary.
  put(f, "begin_extensions\n");
  for (std::size_t i = 0; i < demo.size(); ++i) put(f, "name %zu %s\n", i + 1, demo[i].name);
  put(f, "end_extensions\n");
  return f;
}

std::string truth_text() {
  std::string f;
  put(f, "# Parameters of the demo spectrum demo.dat, in the units of the .mat file:\n");
  put(f, "# area (a.u.), frequency (Hz), Gaussian width (Hz), phase (degrees),\n");
  put(f, "# Lorentzian width (Hz). %d points, %g Hz per point, first-order phase\n", n_points,
               hz_per_point);
  put(f, "# %g degrees, noise deviation %g in each channel.\n", phi1_degrees, noise_sigma);
  put(f, "# line  name  type        area   frequency  gausswidth   phase  lorentzwidth\n");
  for (std::size_t i = 0; i < demo.size(); ++i) {
    const DemoLine& l = demo[i];
    put(f, "%4zu  %-5s  %d  %12.4f  %10.4f  %10.4f  %6.2f  %12.4f\n", i + 1, l.name, l.type, l.area, l.freq,
                 l.gwidth, l.phase, l.lwidth);
  }
  return f;
}

std::vector<std::vector<double>> read_rows(const std::string& name) {
  std::vector<std::vector<double>> rows;
  std::FILE* f = std::fopen(name.c_str(), "r");
  if (!f) return rows;
  double v[5];
  while (std::fscanf(f, "%lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4]) == 5)
    rows.push_back({v[0], v[1], v[2], v[3], v[4]});
  std::fclose(f);
  return rows;
}

// Prints truth, fit and bound of every parameter; exit status 0 when every
// fitted parameter with a bound lies within two bounds of the truth.
int compare(const std::string& dir) {
  auto mat = read_rows(dir + "/demo.dat.mat");
  auto err = read_rows(dir + "/demo.dat.err");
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

bool write_file(const std::string& name, const std::string& content) {
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  return std::fclose(f) == 0 && ok;
}

std::string read_file(const std::string& name) {
  std::string out;
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

struct DemoFile {
  const char* name;
  std::string content;
};

std::vector<DemoFile> demo_files() {
  return {{"demo.dat", data_bytes()}, {"demo.par", control_text()}, {"demo_truth.txt", truth_text()}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "write") == 0) {
    for (const auto& f : demo_files()) {
      if (!write_file(std::string(argv[2]) + "/" + f.name, f.content)) {
        std::printf("make_demo: cannot write %s into %s\n", f.name, argv[2]);
        return 1;
      }
    }
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "verify") == 0) {
    int stale = 0;
    for (const auto& f : demo_files()) {
      if (read_file(std::string(argv[2]) + "/" + f.name) != f.content) {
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
