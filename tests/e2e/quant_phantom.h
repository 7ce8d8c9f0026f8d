// The creatine phantom of the quantification tests: a metabolite and a
// water spectrum of known concentration, written from the closed-form line
// formula, and the control file that fits it.
#pragma once

#include <cmath>
#include <string>

#include "e2e/fit_synthesis.h"
#include "support/run_program.h"

namespace quantphantom {

using fitsynth::Control;
using fitsynth::CtrlLine;

const std::string full_step = "@ 2 256 1 1 1 1 1 0 1 0 200 2 1 0 255";

// The creatine phantom: 10 mM, 3 protons, TE 30 ms, GM 60 %, WM 40 %,
// water contents 0.78 and 0.65 g/ml, water T2 110 and 80 ms, creatine T2
// 160 ms. Areas by the signal equation with a receiver scale k.
struct Phantom {
  double k = 0.04;
  double te = 0.030;
  double cr_area() const { return k * 3 * 10.0 * std::exp(-te / 0.160); }
  double water_area() const {
    return k * 2 * 55510 * (0.6 * 0.78 * std::exp(-te / 0.110) + 0.4 * 0.65 * std::exp(-te / 0.080));
  }
};

inline const char* const phantom_settings =
    "begin_extensions\n"
    "name 1 Cr\n"
    "protons 1 3\n"
    "water_reference water.dat\n"
    "tissue 0.6 0.4 0\n"
    "water_content 0.78 0.65 0.97\n"
    "water_t2 0.110 0.080 0.5\n"
    "metabolite_t2 Cr 0.160\n"
    "echo_time 0.030\n"
    "end_extensions\n";

// Writes spec.dat (one Lorentzian creatine singlet), water.dat (two Voigt
// lines 1.5 Hz apart) and fit.ctl with `settings` into dir.
inline void write_phantom(const testsupport::TempDir& dir, const std::string& settings, int verbose = 0,
                          const std::string& prefix = "") {
  const Phantom p;
  const int ap = 256;
  const auto y = fitsynth::spectrum(ap, {{2, p.cr_area(), 100.0, 0.0, 10.0, 4.0}});
  testsupport::write_floats(dir.path() / (prefix + "spec.dat"), fitsynth::samples(y, 0.002, 11, 1024));
  const double w = p.water_area();
  const auto yw = fitsynth::spectrum(ap, {{3, 0.7 * w, 120.0, 3.0, 10.0, 4.0}, {3, 0.3 * w, 121.5, 2.0, 10.0, 3.0}});
  testsupport::write_floats(dir.path() / (prefix + "water.dat"), fitsynth::samples(yw, 0.002, 12));
  Control ctl;
  ctl.ap = ap;
  ctl.noistr = ap;
  ctl.noistp = ap + 1024;
  ctl.verbose = verbose;
  ctl.steps = {full_step};
  CtrlLine c;
  c.start = {2, 0.8 * p.cr_area(), 101.0, 0.0, 0.0, 4.5};
  c.link[2] = 1;
  ctl.lines = {c};
  dir.write(prefix + "fit.ctl", fitsynth::control_text(ctl) + settings);
}

}  // namespace quantphantom
