#!/usr/bin/python3
"""Fits the same synthetic spectra with molvane (Levenberg-Marquardt steps,
algor 3, a whole process with its result files), with lmfit (in-process,
MINPACK's leastsq) and with scipy.optimize.least_squares (method 'lm'), and
prints molvane's whole-process time as a ratio to each peer's fit, side by
side in one run.

    /usr/bin/python3 bench/peers/peers.py path/to/molvane [repeats]

Cases: three overlapping Voigt lines at 2048 points (15 free parameters) and
a single Lorentzian line at 1024 points. The spectra follow the program's
time-domain model (t = k / N, point 0 halved, Y = FFT(s) / N); the peers fit
the same model, complex residual over the same interval, from the same
starting values, with the relative tolerance of MINPACK's default (f__tol
1.5e-8 for molvane, ftol = xtol = 1.49e-8 for the peers). Every fit's chi-square is printed next to its time: the
peers and molvane must reach the same minimum. Times are the best of
`repeats` runs (default 7). molvane is timed as a user runs it (with its
HTML report and SVG plot) and again with MOLVANE_NO_REPORT=1; the time of
`molvane -h 0` shows the fixed cost of starting the process. When the
Python module is built beside the program (build/python), molvane.fit is
timed in this process too, on the same data and control file, side by
side with lmfit and scipy.
"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import lmfit
from scipy.optimize import least_squares

PI = np.pi

# name, type (2 Lorentzian, 3 Voigt), area, frequency [points = Hz at 1 Hz
# per point], Gaussian width [internal: Hz / 1.67], phase [deg], Lorentzian width [Hz]
CASES = {
    "voigt3": dict(n=2048, lo=940, hi=1080, noise=2.0, lines=[
        (3, 2000.0, 1000.0, 3.0, 20.0, 3.0),
        (3, 1400.0, 1012.0, 3.6, 20.0, 4.0),
        (3, 1000.0, 1025.0, 2.4, 20.0, 3.5)]),
    "lorentz1": dict(n=1024, lo=400, hi=600, noise=2.0, lines=[
        (2, 2000.0, 500.0, 0.0, 20.0, 4.0)]),
}


def start_of(line):
    t, a, f, g, p, l = line
    return (t, 0.85 * a, f + 0.6, 1.25 * g, p - 10.0, 0.8 * l)


def model(n, params, types):
    """Spectrum of the lines: params holds five values per line."""
    t = np.arange(n) / n
    s = np.zeros(n, dtype=complex)
    for i, typ in enumerate(types):
        a, f, g, p, l = params[5 * i:5 * i + 5]
        if typ == 2:
            g = 0.0
        s += a * np.exp(-PI * PI * g * g * t * t - PI * l * t) * np.exp(1j * (2 * PI * f * t + PI * p / 180.0))
    s[0] *= 0.5
    return np.fft.fft(s) / n


def synthetic(case, seed=7):
    n = case["n"]
    types = [l[0] for l in case["lines"]]
    truth = [v for l in case["lines"] for v in l[1:]]
    y = model(n, truth, types)
    rng = np.random.default_rng(seed)
    y = y + case["noise"] * (rng.standard_normal(n) + 1j * rng.standard_normal(n))
    noise = case["noise"] * (rng.standard_normal(n) + 1j * rng.standard_normal(n))
    return y, noise


def control_text(case):
    n, lo, hi = case["n"], case["lo"], case["hi"]
    lines = [start_of(l) for l in case["lines"]]
    out = ["version_3", "n_pnts %d" % n, "noistr %d" % n, "noistp %d" % (2 * n), "nLines %d" % len(lines),
           "lsfcfs 0", "phi__1 0", "Hz_p_p 1", "f__tol 1.5E-08", "fit_mo 1", "verbos 0", "showli 1",
           "clcerr 1", "sg_idl none", "ranges 0", "ignore 0", "pattrn 0",
           "   algor trunc  ampli  frequ  width  phase  voigt  lsfft  wtype  convo  niter  cmplx   n_int   min   max",
           "@ 3 %d 1 1 1 1 1 0 1 0 100 2 1 %d %d" % (n, lo, hi),
           "number       area          frequency      gausswidth        phase        lorentzwidth "]
    for i, (t, a, f, g, p, l) in enumerate(lines):
        out.append("%d %.6f %.6f %.6f %.6f %.6f" % (i + 1, a, f, g * 1.67 if t == 3 else 0.0, p, l))
    for i, (t, a, f, g, p, l) in enumerate(lines):
        out += ["#%d" % (i + 1), "lsffit 0"]
        for j, v in enumerate((a, f, g * 1.67 if t == 3 else 0.0, p, l)):
            link = i + 1 if (t == 2 and j == 2) else 0
            out.append("%d %d %.6f 0 0" % (t, link, v))
    out += ["lsf_coefs", "end_of_lsf", ""]
    return "\n".join(out)


def best_of(repeats, fn):
    best, result = None, None
    for _ in range(repeats):
        t0 = time.perf_counter()
        result = fn()
        dt = time.perf_counter() - t0
        best = dt if best is None or dt < best else best
    return best, result


def run_molvane(exe, case, y, noise, repeats, report):
    """Best wall time of a whole molvane process, each run in a fresh folder
    (as a batch job fits new data; rewriting old result files costs the file
    system more). With `report` the process runs as a user runs it and also
    writes the HTML report and its SVG plot; without, MOLVANE_NO_REPORT=1
    leaves those two out (every other result file is written)."""
    root = tempfile.mkdtemp(prefix="molvane_peers_")
    data = np.empty(4 * case["n"], dtype="<f4")
    both = np.concatenate([y, noise])
    data[0::2] = both.real
    data[1::2] = both.imag
    env = dict(os.environ)
    env.pop("MOLVANE_NO_REPORT", None)
    if not report:
        env["MOLVANE_NO_REPORT"] = "1"
    best = None
    for r in range(repeats):
        d = os.path.join(root, "run%d" % r)
        os.mkdir(d)
        data.tofile(os.path.join(d, "spec.dat"))
        with open(os.path.join(d, "spec.par"), "w") as f:
            f.write(control_text(case))
        t0 = time.perf_counter()
        subprocess.run([exe, ".", "spec.dat", "spec.par"], cwd=d, env=env, check=True,
                       stdout=subprocess.DEVNULL)
        dt = time.perf_counter() - t0
        best = dt if best is None or dt < best else best
    dt = best
    chi = None
    with open(os.path.join(root, "run0", "spec.dat.fitres")) as f:
        for line in f:
            if line.startswith("Chi-square after  (weighted)"):
                chi = float(line.split(":")[1])
    return dt, chi


def process_start(exe, repeats):
    """Best wall time of `molvane -h 0` (load the program, print a help
    text): the fixed cost of a process before any fit or file."""
    def once():
        subprocess.run([exe, "-h", "0"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return best_of(repeats, once)[0]


def peer_problem(case, y):
    n, lo, hi = case["n"], case["lo"], case["hi"]
    types = [l[0] for l in case["lines"]]
    start = [v for l in case["lines"] for v in start_of(l)[1:]]
    free = [k for k in range(len(start)) if not (types[k // 5] == 2 and k % 5 == 2)]

    def residual(x):
        p = np.array(start, dtype=float)
        p[free] = x
        r = (y - model(n, p, types))[lo:hi + 1]
        return np.concatenate([r.real, r.imag])
    return residual, np.array(start)[free], free


def run_lmfit(case, y, repeats):
    residual, x0, free = peer_problem(case, y)

    def once():
        params = lmfit.Parameters()
        for k, v in enumerate(x0):
            params.add("p%d" % k, value=v)
        res = lmfit.minimize(lambda ps: residual(np.array([ps["p%d" % k].value for k in range(len(x0))])),
                             params, method="leastsq")
        return res
    dt, res = best_of(repeats, once)
    return dt, float(np.sum(res.residual ** 2)), res.nfev


def run_scipy(case, y, repeats):
    residual, x0, free = peer_problem(case, y)
    dt, res = best_of(repeats, lambda: least_squares(residual, x0, method="lm"))
    return dt, float(np.sum(res.fun ** 2)), res.nfev


def import_module(exe):
    """molvane's Python module of the build tree beside `exe`, or None."""
    sys.path.insert(0, os.path.join(os.path.dirname(exe), "python"))
    try:
        import molvane
        return molvane
    except ImportError:
        return None


def run_module(molvane, case, y, noise, repeats):
    """Best wall time of molvane.fit in this process on the same data file
    and control file as the molvane process (no file written), and the
    weighted chi-square of its summary."""
    spectrum = np.concatenate([y, noise]).astype(np.complex64)
    control = control_text(case)
    dt, r = best_of(repeats, lambda: molvane.fit(spectrum, control))
    return dt, r.summary["quality"]["chi_square_weighted"]


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    exe = os.path.abspath(sys.argv[1])
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    print("%-9s %-30s %10s %14s %8s" % ("case", "fit", "time [ms]", "chi-square", "evals"))
    print("(molvane: the chi-square of its .fitres, data scaled as in the file; peers: the same sum)")
    ratios = {}
    module = import_module(exe)
    module_ratios = {}
    for name, case in CASES.items():
        y, noise = synthetic(case)
        t_m, chi_m = run_molvane(exe, case, y, noise, repeats, report=True)
        t_n, chi_n = run_molvane(exe, case, y, noise, repeats, report=False)
        t_l, chi_l, ev_l = run_lmfit(case, y, repeats)
        t_s, chi_s, ev_s = run_scipy(case, y, repeats)
        print("%-9s %-30s %10.2f %14.6g %8s" % (name, "molvane process (algor 3)", 1e3 * t_m, chi_m, "-"))
        print("%-9s %-30s %10.2f %14.6g %8s" % (name, "  same, MOLVANE_NO_REPORT=1", 1e3 * t_n, chi_n, "-"))
        if module is not None:
            t_p, chi_p = run_module(module, case, y, noise, repeats)
            print("%-9s %-30s %10.2f %14.6g %8s" % (name, "molvane.fit (Python, in-process)", 1e3 * t_p, chi_p, "-"))
        print("%-9s %-30s %10.2f %14.6g %8d" % (name, "lmfit leastsq (in-process)", 1e3 * t_l, chi_l, ev_l))
        print("%-9s %-30s %10.2f %14.6g %8d" % (name, "scipy least_squares lm", 1e3 * t_s, chi_s, ev_s))
        ratios[name] = (t_l / t_m, t_s / t_m, t_l / t_n, t_s / t_n)
        if module is not None:
            module_ratios[name] = (t_l / t_p, t_s / t_p)
    print("%-9s %-30s %10.2f" % ("-", "molvane -h 0 (process start)", 1e3 * process_start(exe, repeats)))
    print()
    print("speed of a whole molvane process relative to each peer's fit (peer time / molvane time):")
    for name, (rl, rs, nl, ns) in ratios.items():
        print("  %-9s lmfit %6.1fx   scipy %6.1fx   (MOLVANE_NO_REPORT=1: lmfit %6.1fx   scipy %6.1fx)"
              % (name, rl, rs, nl, ns))
    if module is not None:
        print("speed of molvane.fit in the same Python process relative to each peer's fit:")
        for name, (rl, rs) in module_ratios.items():
            print("  %-9s lmfit %6.1fx   scipy %6.1fx" % (name, rl, rs))
    else:
        print("(molvane's Python module is not built beside the program: no in-process column)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
