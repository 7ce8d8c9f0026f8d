#!/usr/bin/python3
"""Bounded fits side by side: molvane's Levenberg-Marquardt step with
`ranges 1` against scipy.optimize.least_squares(method='trf') with the same
bounds, objective and start, on synthetic spectra whose best fit has
parameters on their bounds. Prints both chi-squares (the same sum of
squares, evaluated by this script's model at each program's parameters),
their relative difference, the bounds active at molvane's end point, and
the iterations of molvane's step.

    /usr/bin/python3 bench/peers/bounded.py path/to/molvane

The model, data layout and control file follow bench/peers/peers.py.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy.optimize import least_squares

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peers  # noqa: E402

# Each case: lines as in peers.py, plus bounds (line, parameter index 0..4,
# low, high) in the model's units; every other parameter is bounded by
# +-1e6 (and widths below by 0, as molvane keeps them).
CASES = {
    # The middle line's frequency held below its true value.
    "voigt3_freq": dict(n=2048, lo=940, hi=1080, noise=2.0, lines=peers.CASES["voigt3"]["lines"],
                        bounds=[(1, 1, 1000.0, 1011.5)]),
    # Two widths held below their true values, one area held above.
    "voigt3_widths": dict(n=2048, lo=940, hi=1080, noise=2.0, lines=peers.CASES["voigt3"]["lines"],
                          bounds=[(0, 4, 0.0, 2.5), (2, 3 - 1, 0.0, 2.0), (1, 0, 1500.0, 3000.0)]),
    # A Lorentzian narrower than its lower width bound allows.
    "lorentz1_width": dict(n=1024, lo=400, hi=600, noise=2.0, lines=peers.CASES["lorentz1"]["lines"],
                           bounds=[(0, 4, 4.5, 10.0)]),
    # A Voigt line whose true Gaussian width is 0 (held at 0 by the noise
    # in some realisations) and a pure Lorentzian beside it.
    "voigt_g0": dict(n=1024, lo=420, hi=600, noise=4.0, lines=[
        (3, 2000.0, 500.0, 0.0, 20.0, 4.0), (2, 800.0, 520.0, 0.0, 20.0, 3.0)], bounds=[]),
    # The same Voigt line with its Lorentzian width held above the true
    # one: the Gaussian width ends on its bound 0.
    "voigt_g_held": dict(n=1024, lo=420, hi=600, noise=4.0, lines=[
        (3, 2000.0, 500.0, 0.0, 20.0, 4.0), (2, 800.0, 520.0, 0.0, 20.0, 3.0)], bounds=[(0, 4, 5.0, 10.0)]),
}

BIG = 1.0e6


def box(case):
    """Lower and upper bounds of the five parameters of every line, in the
    model's units."""
    lo, hi = [], []
    for i, line in enumerate(case["lines"]):
        for j in range(5):
            l, h = -BIG, BIG
            if j in (2, 4):
                l = 0.0
            for (bi, bj, bl, bh) in case["bounds"]:
                if bi == i and bj == j:
                    l, h = bl, bh
            lo.append(l)
            hi.append(h)
    return np.array(lo), np.array(hi)


def control_text(case):
    """peers.py's control file with ranges 1 and the case's bounds (the
    Gaussian width in the file is 1.67 times the model's)."""
    text = peers.control_text(case).replace("ranges 0", "ranges 1")
    lo, hi = box(case)
    out, line, j = [], -1, 0
    table = False
    for row in text.split("\n"):
        t = row.split()
        if row.startswith("number"):
            table = True
        elif table and len(t) == 6:
            i = int(t[0]) - 1
            for j in range(5):
                f = 1.67 if j == 2 else 1.0
                t[j + 1] = "%.6f" % min(max(float(t[j + 1]), lo[5 * i + j] * f), hi[5 * i + j] * f)
            row = " ".join(t)
        else:
            table = False
        if row.startswith("#"):
            line, j = int(row[1:]) - 1, 0
        elif line >= 0 and j < 5 and len(row.split()) == 5 and not row.startswith("lsffit"):
            t = row.split()
            k = 5 * line + j
            f = 1.67 if j == 2 else 1.0
            start = float(t[2])
            lo_k, hi_k = lo[k] * f, hi[k] * f
            start = min(max(start, lo_k), hi_k)
            t[2] = "%.6f" % start
            row = "%s %s %s %.6f %.6f" % (t[0], t[1], t[2], lo_k, hi_k)
            j += 1
        out.append(row)
    return "\n".join(out)


def molvane_fit(exe, case, y, noise):
    d = tempfile.mkdtemp(prefix="molvane_bounded_")
    data = np.empty(4 * case["n"], dtype="<f4")
    both = np.concatenate([y, noise])
    data[0::2] = both.real
    data[1::2] = both.imag
    data.tofile(os.path.join(d, "spec.dat"))
    with open(os.path.join(d, "spec.par"), "w") as f:
        f.write(control_text(case))
    env = dict(os.environ, MOLVANE_NO_REPORT="1")
    run = subprocess.run([exe, ".", "spec.dat", "spec.par"], cwd=d, env=env, check=True, capture_output=True,
                         text=True)
    mat = np.loadtxt(os.path.join(d, "spec.dat.mat"), ndmin=2)
    p = mat.flatten().copy()
    p[2::5] /= 1.67  # the model's Gaussian width
    # The step table of the .fitres: step, method, iterations, evaluations, why it stopped.
    words = "?"
    with open(os.path.join(d, "spec.dat.fitres")) as f:
        for row in f:
            t = row.split()
            if len(t) > 5 and t[0] == "1" and t[1] == "Levenberg-Marquardt":
                words = "%s iterations, %s" % (t[2], " ".join(t[4:]))
    return p, words


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    exe = os.path.abspath(sys.argv[1])
    print("%-15s %16s %16s %10s %8s  %s" % ("case", "chi2 molvane", "chi2 scipy trf", "rel diff", "active",
                                           "molvane step"))
    worst = 0.0
    for name, case in CASES.items():
        y, noise = peers.synthetic(case)
        # Data as molvane reads them: 32-bit floats.
        y = y.astype(np.complex64).astype(complex)
        n, lo_pt, hi_pt = case["n"], case["lo"], case["hi"]
        types = [l[0] for l in case["lines"]]
        start = np.array([v for l in case["lines"] for v in peers.start_of(l)[1:]], dtype=float)
        free = [k for k in range(len(start)) if not (types[k // 5] == 2 and k % 5 == 2)]
        lo, hi = box(case)

        def full(x):
            p = start.copy()
            p[free] = x
            return p

        def residual(x):
            r = (y - peers.model(n, full(x), types))[lo_pt:hi_pt + 1]
            return np.concatenate([r.real, r.imag])

        x0 = np.clip(start[free], lo[free], hi[free])
        res = least_squares(residual, x0, bounds=(lo[free], hi[free]), method="trf", xtol=1e-15, ftol=1e-15,
                            gtol=1e-15, max_nfev=20000)
        chi_s = float(np.sum(res.fun ** 2))
        p_m, words = molvane_fit(exe, case, y, noise)
        chi_m = float(np.sum(residual(p_m[free]) ** 2))
        active = int(np.sum((np.abs(p_m[free] - lo[free]) < 1e-6) | (np.abs(p_m[free] - hi[free]) < 1e-6)))
        rel = (chi_m - chi_s) / chi_s
        worst = max(worst, rel)
        print("%-15s %16.9g %16.9g %10.2e %8d  %s" % (name, chi_m, chi_s, rel, active, words))
    print("largest relative excess of molvane's chi-square over scipy's: %.2e (goal 1e-6)" % worst)
    return 0


if __name__ == "__main__":
    sys.exit(main())
