#!/usr/bin/python3
"""Levenberg-Marquardt steps on synthetic 22-pattern basis-set spectra whose
true extra Gaussian width includes 0, with `ranges 0` and `ranges 1`:
counts the steps that end at their iteration limit and compares the
iterations of each bounded step with the same step unbounded.

    /usr/bin/python3 bench/peers/width_sweep.py path/to/molvane [spectra]

The spectra follow bench/fit_bench.cpp's basis case (the same 22
metabolites as parametric .pat files, 2048 points at 1 Hz per point,
123.2 MHz, a macromolecule hump and an offset, noise 0.03), with phi_1 0
and a true extra Gaussian width cycling through 0, 0, 1.5 and 3 Hz; the
fit frees every area and shift, one common extra Gaussian and Lorentzian
width and phase, and a spline baseline with `auto` penalty.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

PI = np.pi
N = 2048
MHZ = 123.2
BASIS = [
    ("ala", 0.5, [(1.47, 3), (3.78, 1)]), ("asc", 1.0, [(4.49, 1), (4.00, 1), (3.72, 2)]),
    ("asp", 1.5, [(3.89, 1), (2.80, 1), (2.65, 1)]), ("cr", 4.0, [(3.03, 3), (3.91, 2)]),
    ("pcr", 3.5, [(3.03, 3), (3.93, 2)]), ("gaba", 1.2, [(3.01, 2), (1.89, 2), (2.28, 2)]),
    ("glc", 1.0, [(5.22, 1), (3.52, 1), (3.70, 2), (3.40, 2), (3.82, 1)]),
    ("gln", 3.0, [(3.75, 1), (2.13, 2), (2.44, 2)]), ("glu", 9.0, [(3.74, 1), (2.04, 1), (2.12, 1), (2.34, 2)]),
    ("gpc", 0.6, [(3.21, 9), (4.31, 2), (3.66, 2), (3.91, 2)]), ("pch", 0.4, [(3.21, 9), (4.28, 2), (3.64, 2)]),
    ("gsh", 1.5, [(3.77, 1), (2.15, 2), (2.55, 2), (4.56, 1), (2.93, 2)]),
    ("ins", 6.0, [(3.52, 2), (3.61, 2), (3.27, 1), (4.05, 1)]), ("lac", 0.6, [(1.31, 3), (4.10, 1)]),
    ("naa", 12.0, [(2.01, 3), (2.49, 1), (2.67, 1), (4.38, 1)]),
    ("naag", 1.5, [(2.04, 3), (2.18, 2), (1.88, 2), (2.72, 2), (4.61, 1)]),
    ("pe", 1.5, [(3.98, 2), (3.22, 2)]), ("sins", 0.3, [(3.34, 6)]), ("tau", 1.5, [(3.25, 2), (3.42, 2)]),
    ("cho", 0.2, [(3.19, 9), (4.05, 2), (3.50, 2)]), ("gly", 1.0, [(3.55, 2)]), ("ser", 0.8, [(3.84, 2), (3.94, 1)]),
]
HUMP = [(0.90, 25, 10), (1.21, 30, 9), (1.39, 30, 8), (1.67, 35, 5), (2.01, 40, 9), (2.26, 35, 5), (3.00, 45, 5)]
LW_PATTERN, LW_EXTRA, P0 = 2.0, 3.0, 15.0


def hz(ppm):
    return 1024.0 + (ppm - 4.7) * MHZ


def spectrum(g_extra, seed):
    t = np.arange(N) / N
    s = np.zeros(N, dtype=complex)

    def add(a, f, g, l):
        nonlocal s
        s = s + a * np.exp(-PI * PI * g * g * t * t - PI * l * t) * np.exp(1j * (2 * PI * f * t + PI * P0 / 180.0))
    for _, area, lines in BASIS:
        for ppm, protons in lines:
            add(area * protons, hz(ppm), g_extra, LW_PATTERN + LW_EXTRA)
    for ppm, fwhm, a in HUMP:
        add(a, hz(ppm), fwhm / 1.67, 0.0)
    s[0] *= 0.5
    y = np.fft.fft(s) / N
    rng = np.random.default_rng(seed)
    y = y + (0.015 - 0.010j) + 0.03 * (rng.standard_normal(N) + 1j * rng.standard_normal(N))
    noise = 0.03 * (rng.standard_normal(N) + 1j * rng.standard_normal(N))
    return y, noise


def control(ranges):
    lo, hi = int(hz(0.2)), int(hz(4.2))
    out = ["version_3", "n_pnts %d" % N, "noistr %d" % N, "noistp %d" % (2 * N), "nLines 0", "lsfcfs 0",
           "phi__1 0", "Hz_p_p 1", "f__tol 1.0E-10", "fit_mo 1", "verbos 0", "showli 1", "clcerr 1",
           "sg_idl none", "ranges %d" % ranges, "ignore 0", "pattrn %d" % len(BASIS)]
    out += ["%s.pat" % m[0] for m in BASIS]
    out += ["   algor trunc  ampli  frequ  width  phase  voigt  lsfft  wtype  convo  niter  cmplx   n_int   min   max",
            "@ 3 %d  1  1  1  1  1  0  1  0  200  2  1  %d %d" % (N, lo, hi),
            "number       area          frequency      gausswidth        phase        lorentzwidth "]
    for i, m in enumerate(BASIS):
        out.append("%d %g 0 1 0 2" % (i + 1, 0.8 * m[1]))
    for i, m in enumerate(BASIS):
        link = 0 if i == 0 else 1
        out += ["#%d" % (i + 1), "lsffit 0",
                "4 0 %g 0 100" % (0.8 * m[1]),
                "4 0 0 -5 5",
                "4 %d 1 0 20" % link,
                "4 %d 0 -180 180" % link,
                "4 %d 2 0 20" % link]
    out += ["lsf_coefs", "end_of_lsf", "begin_extensions", "spectrometer_mhz 123.2", "ppm_reference 1024 4.7",
            "baseline 1 spline 0.15 ppm auto", "end_extensions", ""]
    return "\n".join(out)


def patterns(d):
    for name, _, lines in BASIS:
        with open(os.path.join(d, name + ".pat"), "w") as f:
            f.write("start_pattern\nnumber_of_lines %d\nparameters\n" % len(lines))
            f.write("name line_type area frequency gauss_width zero_phase lorentz_width\n")
            for j, (ppm, protons) in enumerate(lines):
                f.write("l%d lorentz %g %g 0 %g\n" % (j + 1, protons, hz(ppm), LW_PATTERN))
            f.write("end_of_pattern\n")


def fit(exe, d, ranges):
    with open(os.path.join(d, "s.par"), "w") as f:
        f.write(control(ranges))
    subprocess.run([exe, ".", "s.dat", "s.par"], cwd=d, check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(d, "s.dat.fitres")) as f:
        for row in f:
            t = row.split()
            if len(t) > 4 and t[0] == "1" and t[1] == "Levenberg-Marquardt":
                return int(t[2]), "(LIMIT)" in row
    raise RuntimeError("no step table in " + d)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    exe = os.path.abspath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    d = tempfile.mkdtemp(prefix="molvane_widths_")
    patterns(d)
    widths = [0.0, 0.0, 1.5, 3.0]
    print("%4s %8s %12s %12s %8s" % ("fit", "true G", "iter ranges0", "iter ranges1", "ratio"))
    limits, worst = 0, 0.0
    for k in range(count):
        g = widths[k % len(widths)]
        y, noise = spectrum(g, 100 + k)
        data = np.empty(4 * N, dtype="<f4")
        both = np.concatenate([y, noise])
        data[0::2] = both.real
        data[1::2] = both.imag
        data.tofile(os.path.join(d, "s.dat"))
        i0, l0 = fit(exe, d, 0)
        i1, l1 = fit(exe, d, 1)
        limits += int(l0) + int(l1)
        worst = max(worst, i1 / max(i0, 1))
        print("%4d %8.1f %12s %12s %8.2f" % (k + 1, g, "%d%s" % (i0, " LIMIT" if l0 else ""),
                                              "%d%s" % (i1, " LIMIT" if l1 else ""), i1 / max(i0, 1)))
    print("steps at their iteration limit: %d of %d; largest ratio ranges 1 / ranges 0: %.2f (goal 2)"
          % (limits, 2 * count, worst))
    return 0


if __name__ == "__main__":
    sys.exit(main())
