// Test-side synthesis of spectra and compact control files for the fit
// tests. The spectra come from the documented time-domain line formula by a
// direct DFT, never through the program's own model code, so a fit that
// recovers the parameters checks the model, the minimisers and the result
// files against an independent truth.
#pragma once

#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace fitsynth {

constexpr double pi = 3.14159265358979323846;

// One line in internal units: frequency in points, widths in points, phase
// in degrees. type 1 Gaussian, 2 Lorentzian, 3 Voigt.
struct Line {
  int type = 2;
  double area = 1, freq = 0, gwidth = 0, phase = 0, lwidth = 0;
};

// Spectrum of N points of the sum of the lines: the time signal
//   s_k = A exp(-pi^2 G^2 t_k^2 - pi L t_k) exp(i (2 pi f t_k + pi p0 / 180)),
//   t_k = (k + phi1 / 360) / N,
// with point 0 halved, transformed by Y[j] = (1/N) sum_k s_k exp(-2 pi i j k / N).
// (The model's (-1)^k factor and its half-spectrum rotation cancel.)
inline std::vector<std::complex<double>> spectrum(int N, const std::vector<Line>& lines, double phi1 = 0) {
  std::vector<std::complex<double>> s(N);
  for (const Line& l : lines) {
    const double G = l.type == 2 ? 0.0 : l.gwidth;
    const double L = l.type == 1 ? 0.0 : l.lwidth;
    for (int k = 0; k < N; ++k) {
      const double t = (k + phi1 / 360.0) / N;
      const double env = l.area * std::exp(-pi * pi * G * G * t * t - pi * L * t);
      s[k] += std::polar(env, 2 * pi * l.freq * t + pi * l.phase / 180.0);
    }
  }
  s[0] *= 0.5;
  std::vector<std::complex<double>> tw(N);
  for (int m = 0; m < N; ++m) tw[m] = std::polar(1.0, -2 * pi * m / N);
  std::vector<std::complex<double>> y(N);
  for (int j = 0; j < N; ++j) {
    std::complex<double> sum = 0;
    for (int k = 0; k < N; ++k) sum += s[k] * tw[(static_cast<long>(j) * k) % N];
    y[j] = sum / static_cast<double>(N);
  }
  return y;
}

// Interleaved single-precision samples of a spectrum, with Gaussian noise of
// deviation sigma on both channels, followed by n_extra points of noise
// alone (a noise region beyond the spectrum).
inline std::vector<float> samples(const std::vector<std::complex<double>>& y, double sigma, unsigned seed,
                                  int n_extra = 0) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<float> out;
  out.reserve(2 * (y.size() + n_extra));
  for (const auto& v : y) {
    out.push_back(static_cast<float>(v.real() + sigma * g(gen)));
    out.push_back(static_cast<float>(v.imag() + sigma * g(gen)));
  }
  for (int k = 0; k < n_extra; ++k) {
    out.push_back(static_cast<float>(sigma * g(gen)));
    out.push_back(static_cast<float>(sigma * g(gen)));
  }
  return out;
}

// A line of the control file: starting values in internal units and the
// links of its five parameters (0 free, own number fixed, other tied).
struct CtrlLine {
  Line start;
  int link[5] = {0, 0, 0, 0, 0};
  // min_value, max_value of each parameter in file units (written unless
  // the control file's ranges is 2).
  double range[5][2] = {};
};

// Everything a compact control file of the tests says.
struct Control {
  int ap = 256;
  int noistr = 0, noistp = 0;
  double phi1 = 0, hz_pp = 1.0;
  int fit_mo = 1, verbose = 0, showli = 1, clcerr = 1, ranges = 0, ignore = 0;
  std::string sg_idl = "none";
  std::vector<std::string> steps;  // strategy rows, each starting with "@"
  std::vector<CtrlLine> lines;
};

// File units of a line's five values (Hz and degrees) from internal units.
inline void file_units(const Line& l, double hz_pp, double v[5]) {
  const double t_acq = 1.0 / hz_pp;
  v[0] = l.area;
  v[1] = l.freq * hz_pp;
  v[2] = l.type == 2 ? l.gwidth / t_acq : l.gwidth * 1.67 / t_acq;
  v[3] = l.phase;
  v[4] = l.type == 3 ? l.lwidth / t_acq : l.lwidth;
}

inline std::string num(double x) {
  char b[64];
  std::snprintf(b, sizeof b, "%.9g", x);
  return b;
}

inline std::string control_text(const Control& c) {
  std::string s = "version_3\n";
  auto kw = [&](const char* k, const std::string& v) { s += std::string(k) + " " + v + "\n"; };
  kw("n_pnts", std::to_string(c.ap));
  kw("noistr", std::to_string(c.noistr));
  kw("noistp", std::to_string(c.noistp));
  kw("nLines", std::to_string(c.lines.size()));
  kw("lsfcfs", "0");
  kw("phi__1", num(c.phi1));
  kw("Hz_p_p", num(c.hz_pp));
  kw("f__tol", "1e-10");
  kw("fit_mo", std::to_string(c.fit_mo));
  kw("verbos", std::to_string(c.verbose));
  kw("showli", std::to_string(c.showli));
  kw("clcerr", std::to_string(c.clcerr));
  kw("sg_idl", c.sg_idl);
  kw("ranges", std::to_string(c.ranges));
  kw("ignore", std::to_string(c.ignore));
  kw("pattrn", "0");
  s += "   algor trunc  ampli  frequ  width  phase  voigt  lsfft  wtype  convo  niter  cmplx   n_int   min   max\n";
  for (const auto& r : c.steps) s += r + "\n";
  s += "number       area          frequency      gausswidth        phase        lorentzwidth \n";
  for (std::size_t i = 0; i < c.lines.size(); ++i) {
    double v[5];
    file_units(c.lines[i].start, c.hz_pp, v);
    s += std::to_string(i + 1);
    for (double x : v) s += " " + num(x);
    s += "\n";
  }
  for (std::size_t i = 0; i < c.lines.size(); ++i) {
    double v[5];
    file_units(c.lines[i].start, c.hz_pp, v);
    s += "#" + std::to_string(i + 1) + "\nlsffit 0\n";
    for (int j = 0; j < 5; ++j) {
      s += std::to_string(c.lines[i].start.type) + " " + std::to_string(c.lines[i].link[j]) + " " + num(v[j]);
      if (c.ranges != 2) s += " " + num(c.lines[i].range[j][0]) + " " + num(c.lines[i].range[j][1]);
      s += "\n";
    }
  }
  s += "lsf_coefs\nend_of_lsf\n";
  return s;
}

// Rows of a whitespace-separated numeric table (.mat, .err).
inline std::vector<std::vector<double>> table(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::vector<double> row;
    const char* p = text.c_str() + pos;
    const char* stop = text.c_str() + end;
    while (p < stop) {
      char* q = nullptr;
      double x = std::strtod(p, &q);
      if (q == p) { ++p; continue; }
      row.push_back(x);
      p = q;
    }
    if (!row.empty()) rows.push_back(row);
    pos = end + 1;
  }
  return rows;
}

// Fields of a tab-separated line.
inline std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> f;
  std::size_t pos = 0;
  while (true) {
    std::size_t t = line.find('\t', pos);
    if (t == std::string::npos) {
      f.push_back(line.substr(pos));
      return f;
    }
    f.push_back(line.substr(pos, t - pos));
    pos = t + 1;
  }
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t e = text.find('\n', pos);
    if (e == std::string::npos) {
      if (pos < text.size()) out.push_back(text.substr(pos));
      break;
    }
    out.push_back(text.substr(pos, e - pos));
    pos = e + 1;
  }
  return out;
}

}  // namespace fitsynth
