#!/usr/bin/python3
"""Independent writer of one known synthetic basis set in the four formats
molvane-import reads, and of spectra made from it (numpy; Debian's
/usr/bin/python3). Each format is written as its owners describe it:

  LCModel .BASIS  $SEQPAR (HZPPPM), $BASIS1 (BADELT, NDATAB), per element
                  $NMUSED, $BASIS (METABO, CONC, TRAMP, VOLUME, ISHIFT) and
                  the spectrum of the conjugate FID in DFT order (receiver
                  frequency first), rolled by ISHIFT points, 6 numbers a line
  LCModel .RAW    $SEQPAR (HZPPPM), $NMID (ID, FMTDAT, TRAMP, VOLUME), the
                  conjugate FID as (real, imaginary) pairs
  FSL-MRS .json   {"basis": {basis_re, basis_im (the conjugate FID),
                  basis_dwell (s), basis_centre (MHz), basis_width (Hz),
                  basis_name}}
  jMRUI .txt      "Key: value" header (SamplingInterval in ms,
                  TransmitterFrequency in Hz), "Signal and FFT", the FID
                  itself (NIfTI-MRS sense) with its spectrum in columns 3-4

Every FID here turns as exp(+2 pi i nu t) for a line nu Hz above the
receiver frequency (the NIfTI-MRS sense), the receiver at 4.65 ppm.

usage: write_basis.py OUTDIR [bad]
  writes OUTDIR/basis.BASIS, OUTDIR/raw/*.RAW, OUTDIR/json/*.json,
  OUTDIR/jmrui/*.txt, OUTDIR/truth.json (the elements, the spectrum's
  parameters and the fitted areas they give), OUTDIR/nifti_plan.json (for
  write_nifti_mrs.py), OUTDIR/data.RAW (no dwell time in it) and
  OUTDIR/data.txt (jMRUI). With "bad", OUTDIR/bad/ holds one faulty basis
  folder or file per case.
"""
import json
import os
import sys

import numpy as np

MHZ = 123.2
DWELL = 0.0005          # basis and data: 2000 Hz
BASIS_POINTS = 2048
DATA_POINTS = 1024
CENTRE_PPM = 4.65
BASIS_LW = 1.0          # Lorentzian width of every basis line, Hz
J_LAC = 6.9

# name -> lines (ppm, amplitude at time zero)
ELEMENTS = {
    "NAA": [(2.01, 3.0)],
    "Cr": [(3.03, 3.0), (3.92, 2.0)],
    "Cho": [(3.20, 9.0)],
    "Lac": [(1.31 - J_LAC / 2 / MHZ, 1.5), (1.31 + J_LAC / 2 / MHZ, 1.5)],
}
# The spectrum: concentrations (multiples of each element), extra
# Lorentzian broadening, shift, zero-order phase, a broad baseline hump and
# noise.
CONC = {"NAA": 10.0, "Cr": 8.0, "Cho": 2.0, "Lac": 3.0}
EXTRA_LW = 3.0
SHIFT_PPM = 0.02
PHASE_DEG = 25.0
HUMP = (40.0, 2.4, 0.0, 300.0)  # area, ppm, lorentz Hz, gauss Hz
NOISE = 0.05


def element_fid(lines, n, lw=BASIS_LW, shift_ppm=0.0, phase_deg=0.0):
    t = DWELL * np.arange(n)
    out = np.zeros(n, dtype=np.complex128)
    for ppm, amp in lines:
        nu = (ppm + shift_ppm - CENTRE_PPM) * MHZ
        out += amp * np.exp(-np.pi * lw * t) * np.exp(1j * (2 * np.pi * nu * t + np.deg2rad(phase_deg)))
    return out


def spectrum_lines():
    """The spectrum as [area, ppm, lorentz_hz, gauss_hz, phase_deg] lines."""
    out = []
    for name, lines in ELEMENTS.items():
        for ppm, amp in lines:
            out.append([CONC[name] * amp, ppm + SHIFT_PPM, BASIS_LW + EXTRA_LW, 0.0, PHASE_DEG])
    out.append([HUMP[0], HUMP[1], HUMP[2], HUMP[3], PHASE_DEG])
    return out


def spectrum_fid(seed):
    t = DWELL * np.arange(DATA_POINTS)
    out = np.zeros(DATA_POINTS, dtype=np.complex128)
    for area, ppm, lw, gw, phase in spectrum_lines():
        nu = (ppm - CENTRE_PPM) * MHZ
        env = np.exp(-np.pi * lw * t - (np.pi * gw / 1.67 * t) ** 2)
        out += area * env * np.exp(1j * (2 * np.pi * nu * t + np.deg2rad(phase)))
    rng = np.random.default_rng(seed)
    return out + NOISE * (rng.standard_normal(DATA_POINTS) + 1j * rng.standard_normal(DATA_POINTS))


def fortran_rows(values, per_line, fmt):
    rows = []
    for i in range(0, len(values), per_line):
        rows.append(" " + " ".join(fmt % v for v in values[i:i + per_line]))
    return "\n".join(rows) + "\n"


def interleave(z):
    out = np.empty(2 * len(z))
    out[0::2] = z.real
    out[1::2] = z.imag
    return out


def write_lcmodel_basis(path, elements, conc_scale=None, ishift=None, ndatab=None, drop_points=0):
    conc_scale = conc_scale or {}
    ishift = ishift or {}
    n = BASIS_POINTS
    with open(path, "w") as f:
        f.write(" $SEQPAR\n FWHMBA = 0.008,\n HZPPPM = %.6f,\n ECHOT = 30.0,\n SEQ = 'PRESS' $END\n" % MHZ)
        f.write(" $BASIS1\n IDBASI = 'synthetic',\n FMTBAS = '(6E17.9)',\n BADELT = %.8E,\n NDATAB = %d $END\n"
                % (DWELL, ndatab or n))
        for name, lines in elements.items():
            conc = conc_scale.get(name, 1.0)
            shift = ishift.get(name, 0)
            # The element of concentration CONC holds CONC times the signal.
            x = conc * element_fid(lines, n)
            spec = np.fft.fft(np.conj(x))
            spec = np.roll(spec, shift)
            f.write(" $NMUSED\n FILERAW = '%s.RAW',\n AUTOSC = F $END\n" % name)
            f.write(" $BASIS\n ID = '%s',\n METABO = '%s',\n CONC = %.4f,\n TRAMP = 1.0,\n VOLUME = 1.0,\n"
                    " ISHIFT = %d $END\n" % (name, name, conc, shift))
            vals = interleave(spec)
            if drop_points:
                vals = vals[:-2 * drop_points]
            f.write(fortran_rows(vals, 6, "%16.9E"))


def write_lcmodel_raw(path, name, x, with_dwell=True, mhz=MHZ):
    with open(path, "w") as f:
        f.write(" $SEQPAR\n ECHOT=30.0\n HZPPPM=%.6f\n" % mhz)
        if with_dwell:
            f.write(" DWELLTIME=%.8E\n" % DWELL)
        f.write(" SEQ='PRESS'\n $END\n")
        f.write(" $NMID\n ID='%s', FMTDAT='(2E18.9)'\n VOLUME=1.0\n TRAMP=1.0\n $END\n" % name)
        xc = np.conj(x)
        for r, i in zip(xc.real, xc.imag):
            f.write("%18.9E%18.9E\n" % (r, i))


def write_fsl_json(path, name, x, dwell=DWELL, mhz=MHZ):
    xc = np.conj(x)
    doc = {"basis": {"basis_re": xc.real.tolist(), "basis_im": xc.imag.tolist(), "basis_dwell": dwell,
                     "basis_centre": mhz, "basis_width": BASIS_LW, "basis_name": name},
           "meta": {"SimVersion": "write_basis.py"}}
    with open(path, "w") as f:
        json.dump(doc, f)


def write_jmrui(path, names, fids, dwell=DWELL, mhz=MHZ):
    n = len(fids[0])
    with open(path, "w") as f:
        f.write("jMRUI Data Textfile\n\nFilename: %s\n\n" % os.path.basename(path))
        f.write("PointsInDataset: %d\nDatasetsInFile: %d\nSamplingInterval: %.6E\n" % (n, len(fids), dwell * 1e3))
        f.write("ZeroOrderPhase: 0E0\nBeginTime: 0E0\nTransmitterFrequency: %.6E\nMagneticField: 0E0\n"
                % (mhz * 1e6))
        f.write("TypeOfNucleus: 0E0\nNameOfPatient: \nSignalNames: %s\n\n\n" % ";".join(names))
        f.write("Signal and FFT\nsig(real)\tsig(imag)\tfft(real)\tfft(imag)\n")
        for i, x in enumerate(fids):
            spec = np.fft.fftshift(np.fft.fft(x))
            f.write("Signal %d out of %d in file\n" % (i, len(fids)))
            for a, b in zip(x, spec):
                f.write("%.9E\t%.9E\t%.9E\t%.9E\n" % (a.real, a.imag, b.real, b.imag))
            f.write("\n")


def write_all_formats(out):
    for sub in ("raw", "json", "jmrui"):
        os.makedirs(os.path.join(out, sub), exist_ok=True)
    # One element at twice the concentration and one rolled by ISHIFT
    # points: both are undone on reading.
    write_lcmodel_basis(os.path.join(out, "basis.BASIS"), ELEMENTS, conc_scale={"Cho": 2.0}, ishift={"Cr": 3})
    for name, lines in ELEMENTS.items():
        x = element_fid(lines, BASIS_POINTS)
        write_lcmodel_raw(os.path.join(out, "raw", name + ".RAW"), name, x)
        write_fsl_json(os.path.join(out, "json", name + ".json"), name, x)
        write_jmrui(os.path.join(out, "jmrui", name + ".txt"), [name], [x])


def write_data(out):
    x = spectrum_fid(seed=7)
    write_lcmodel_raw(os.path.join(out, "data.RAW"), "data", x, with_dwell=False)
    write_jmrui(os.path.join(out, "data.txt"), ["data"], [spectrum_fid(seed=8)])
    plan = {"path": os.path.join(out, "data.nii.gz"), "version": 1, "dims": [1, 1, 1, DATA_POINTS, 1, 1, 1],
            "ndim": 4, "dwell": DWELL, "dtype": "complex64", "mhz": MHZ, "nucleus": "1H", "ppm_ref": CENTRE_PPM,
            "lines": spectrum_lines(), "noise": NOISE, "seed": 9}
    with open(os.path.join(out, "nifti_plan.json"), "w") as f:
        json.dump(plan, f)
    truth = {"areas": {name: CONC[name] * sum(a for _, a in lines) for name, lines in ELEMENTS.items()},
             "protons": {name: sum(a for _, a in lines) for name, lines in ELEMENTS.items()},
             "peaks_ppm": {name: [p for p, _ in lines] for name, lines in ELEMENTS.items()},
             "mhz": MHZ, "dwell": DWELL, "points": DATA_POINTS, "shift_ppm": SHIFT_PPM, "phase_deg": PHASE_DEG}
    with open(os.path.join(out, "truth.json"), "w") as f:
        json.dump(truth, f, indent=1)


def write_bad(out):
    bad = os.path.join(out, "bad")
    os.makedirs(bad, exist_ok=True)
    two = {k: ELEMENTS[k] for k in ("NAA", "Cr")}
    # A .BASIS element with fewer numbers than NDATAB.
    write_lcmodel_basis(os.path.join(bad, "short_count.BASIS"), two, drop_points=5)
    # A non-finite value in a .RAW element.
    d = os.path.join(bad, "nonfinite")
    os.makedirs(d)
    with open(os.path.join(d, "NAA.RAW"), "w") as f:
        f.write(" $NMID\n ID='NAA', FMTDAT='(2E16.6)'\n $END\n 1.0 0.0\n NaN 0.0\n")
    # A .RAW element with no data.
    d = os.path.join(bad, "nodata")
    os.makedirs(d)
    with open(os.path.join(d, "NAA.RAW"), "w") as f:
        f.write(" $NMID\n ID='NAA', FMTDAT='(2E18.9)'\n $END\n")
    # Two json files naming the same metabolite.
    d = os.path.join(bad, "duplicate")
    os.makedirs(d)
    x = element_fid(ELEMENTS["NAA"], BASIS_POINTS)
    write_fsl_json(os.path.join(d, "a.json"), "NAA", x)
    write_fsl_json(os.path.join(d, "b.json"), "NAA", x)
    # A folder of files of no basis format, and a dwell time of 0.
    d = os.path.join(bad, "unknown")
    os.makedirs(d)
    open(os.path.join(d, "notes.md"), "w").write("no basis here\n")
    d = os.path.join(bad, "zero_dwell")
    os.makedirs(d)
    write_jmrui(os.path.join(d, "NAA.txt"), ["NAA"], [x], dwell=0.0)
    # Much shorter than the data, and made for another field.
    d = os.path.join(bad, "short")
    os.makedirs(d)
    write_fsl_json(os.path.join(d, "NAA.json"), "NAA", x[:256])
    d = os.path.join(bad, "field")
    os.makedirs(d)
    write_fsl_json(os.path.join(d, "NAA.json"), "NAA", x, mhz=MHZ * 1.02)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write_all_formats(out)
    write_data(out)
    if len(sys.argv) > 2 and sys.argv[2] == "bad":
        write_bad(out)


if __name__ == "__main__":
    main()
