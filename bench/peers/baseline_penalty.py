#!/usr/bin/python3
"""The spline baseline's penalty on truth-known spectra of two kinds: areas
fitted with `auto` against fixed penalties in units of the noise, and
against no baseline at all.

    /usr/bin/python3 bench/peers/baseline_penalty.py path/to/molvane [spectra]

Both kinds use the 22 parametric patterns of bench/peers/width_sweep.py
(2048 points at 1 Hz per point, 123.2 MHz, noise 0.03, true extra Gaussian
width 1.5 Hz, extra Lorentzian width 3 Hz, phase 15 degrees) with areas
varied by up to 20 % from spectrum to spectrum:

- in-vivo-like: a macromolecule hump, two broad lipid lines (0.9 and
  1.3 ppm, 25-40 Hz wide) and a smooth complex baseline (three broad
  Gaussians over the fitted range plus a slope) whose largest magnitude is
  the height of the NAA peak;
- clean: the metabolites and the noise only.

Every fit frees every area and shift, one common extra Gaussian and
Lorentzian width and phase (`ranges 1`), and, except in the row `none`, a
spline baseline with knots 0.15 ppm apart over 0.2-4.2 ppm. The row `gcv`
is a candidate criterion measured, not one the program has: for each
spectrum, the fixed penalty whose finished fit has the lowest generalized
cross-validation score. The table gives
the RMSE against the truth of the NAA area, the tCr (Cr + PCr) area, the
Ins area and the mean over the 22 metabolites of the RMSE relative to each
true area.
"""
import json
import os
import re
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import width_sweep as ws  # noqa: E402  (patterns, axis and control layout)

PI = np.pi
N = ws.N
G_EXTRA, LW_EXTRA = 1.5, 3.0
PENALTIES = ["none", "auto", "0.01", "0.1", "1", "10", "100", "1e3", "1e4", "1e5", "1e6", "1e7"]
FREE_LINE_PARAMETERS = 2 * len(ws.BASIS) + 3
POINTS = int(ws.hz(4.2)) - int(ws.hz(0.2)) + 1
LIPIDS = [(0.90, 30.0), (1.30, 40.0)]


def fid_lines(lines, t):
    s = np.zeros(N, dtype=complex)
    for a, f, g, l in lines:
        s = s + a * np.exp(-PI * PI * g * g * t * t - PI * l * t) * np.exp(1j * (2 * PI * f * t + PI * ws.P0 / 180.0))
    return s


def to_spectrum(s):
    s = s.copy()
    s[0] *= 0.5
    return np.fft.fft(s) / N


def smooth_baseline(rng, height):
    """Three broad Gaussians (0.6-1.5 ppm wide) in the fitted range and a
    slope, complex, scaled so that the largest magnitude is height."""
    f = np.arange(N, dtype=float)
    lo, hi = ws.hz(0.2), ws.hz(4.2)
    b = np.zeros(N, dtype=complex)
    for _ in range(3):
        c = rng.uniform(lo, hi)
        w = rng.uniform(0.6, 1.5) * ws.MHZ
        b = b + rng.uniform(0.3, 1.0) * np.exp(1j * rng.uniform(0, 2 * PI)) * np.exp(-0.5 * ((f - c) / w) ** 2)
    b = b + rng.uniform(-0.5, 0.5) * (f - lo) / (hi - lo)
    inside = slice(int(lo), int(hi) + 1)
    return b * (height / np.max(np.abs(b[inside])))


def spectrum(kind, seed):
    rng = np.random.default_rng(seed)
    t = np.arange(N) / N
    areas = np.array([m[1] for m in ws.BASIS]) * rng.uniform(0.8, 1.2, len(ws.BASIS))
    metab = []
    for area, (_, _, lines) in zip(areas, ws.BASIS):
        metab += [(area * p, ws.hz(ppm), G_EXTRA, ws.LW_PATTERN + LW_EXTRA) for ppm, p in lines]
    y = to_spectrum(fid_lines(metab, t))
    if kind == "invivo":
        naa = [i for i, m in enumerate(ws.BASIS) if m[0] == "naa"][0]
        naa_lines = [(areas[naa] * p, ws.hz(ppm), G_EXTRA, ws.LW_PATTERN + LW_EXTRA)
                     for ppm, p in ws.BASIS[naa][2]]
        height = np.max(np.abs(to_spectrum(fid_lines(naa_lines, t))))
        broad = [(a, ws.hz(ppm), fwhm / 1.67, 0.0) for ppm, fwhm, a in ws.HUMP]
        broad += [(rng.uniform(15, 40), ws.hz(ppm), 0.0, rng.uniform(0.6, 1.0) * fwhm / PI) for ppm, fwhm in LIPIDS]
        y = y + to_spectrum(fid_lines(broad, t)) + smooth_baseline(rng, height)
    y = y + 0.03 * (rng.standard_normal(N) + 1j * rng.standard_normal(N))
    noise = 0.03 * (rng.standard_normal(N) + 1j * rng.standard_normal(N))
    return y, noise, areas


def control(penalty):
    text = ws.control(1).replace("verbos 0", "verbos 1")
    if penalty == "none":
        return text.replace("baseline 1 spline 0.15 ppm auto\n", "")
    return text.replace("baseline 1 spline 0.15 ppm auto", "baseline 1 spline 0.15 ppm " + penalty)


def fit(exe, d, penalty):
    with open(os.path.join(d, "s.par"), "w") as f:
        f.write(control(penalty))
    run = subprocess.run([exe, ".", "s.dat", "s.par"], cwd=d, check=True, stdout=subprocess.PIPE, text=True)
    chosen = re.search(r"baseline penalty (\S+) in units of the noise.*effective dimension (\S+)", run.stdout)
    with open(os.path.join(d, "s.dat.json")) as f:
        summary = json.load(f)
    areas = np.array([line["parameters"]["area"]["value"] for line in summary["lines"]])
    weight, dimension = (float(chosen.group(1)), float(chosen.group(2))) if chosen else (0.0, 0.0)
    return areas, weight, gcv(summary["quality"]["chi_square_weighted"], dimension)


def gcv(chi_square, dimension):
    """Generalized cross-validation score of a finished fit: the residual
    sum of squares over (n - degrees of freedom)^2, n the real and
    imaginary points of the step, the baseline counting its effective
    dimension once per channel. Only its ordering over penalties matters."""
    n = 2.0 * POINTS
    return n * chi_square / (n - FREE_LINE_PARAMETERS - 2.0 * dimension) ** 2


def write_data(d, y, noise):
    data = np.empty(4 * N, dtype="<f4")
    both = np.concatenate([y, noise])
    data[0::2] = both.real
    data[1::2] = both.imag
    data.tofile(os.path.join(d, "s.dat"))


def sweep(exe, d, kind, count):
    names = [m[0] for m in ws.BASIS]
    idx = {n: i for i, n in enumerate(names)}
    err = {p: [] for p in PENALTIES + ["gcv"]}
    truth, chosen = [], []
    for k in range(count):
        y, noise, areas = spectrum(kind, 1000 * (kind == "invivo") + k)
        write_data(d, y, noise)
        truth.append(areas)
        scores = {}
        for p in PENALTIES:
            fitted, weight, score = fit(exe, d, p)
            err[p].append(fitted - areas)
            if p == "auto":
                chosen.append(weight)
            elif p != "none":
                scores[p] = score
        err["gcv"].append(err[min(scores, key=scores.get)][-1])
    truth = np.array(truth)
    rows = {}
    for p in PENALTIES + ["gcv"]:
        e = np.array(err[p])
        tcr = e[:, idx["cr"]] + e[:, idx["pcr"]]
        rel = np.sqrt(np.mean((e / truth) ** 2, axis=0))
        rows[p] = (np.sqrt(np.mean(e[:, idx["naa"]] ** 2)), np.sqrt(np.mean(tcr ** 2)),
                   np.sqrt(np.mean(e[:, idx["ins"]] ** 2)), 100.0 * np.mean(rel))
    return rows, chosen


def report(kind, rows, chosen, count):
    print("\n%s, %d spectra (true NAA area 12, tCr 7.5, Ins 6 on average)" % (kind, count))
    print("%8s %10s %10s %10s %14s" % ("penalty", "NAA RMSE", "tCr RMSE", "Ins RMSE", "mean rel. %"))
    for p in PENALTIES + ["gcv"]:
        print("%8s %10.4f %10.4f %10.4f %14.2f" % ((p,) + rows[p]))
    fixed = [p for p in PENALTIES if p not in ("none", "auto")]
    best = min(fixed, key=lambda p: rows[p][0])
    ratio = rows["auto"][0] / rows[best][0]
    print("penalties auto chose: %.3g to %.3g (median %.3g)" % (min(chosen), max(chosen), np.median(chosen)))
    print("NAA RMSE, auto / best fixed penalty (%s): %.3f (%s 1.10)"
          % (best, ratio, "within" if ratio <= 1.10 else "above"))
    choice = min(fixed + ["none"], key=lambda p: rows[p][0])
    ratio = rows["auto"][0] / rows[choice][0]
    print("NAA RMSE, auto / best of fixed penalties and none (%s): %.3f (%s 1.10)"
          % (choice, ratio, "within" if ratio <= 1.10 else "above"))


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    exe = os.path.abspath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    d = tempfile.mkdtemp(prefix="molvane_penalty_")
    ws.patterns(d)
    for kind in ("invivo", "clean"):
        rows, chosen = sweep(exe, d, kind, count)
        report(kind, rows, chosen, count)
    return 0


if __name__ == "__main__":
    sys.exit(main())
