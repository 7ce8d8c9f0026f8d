#!/usr/bin/python3
"""Independent NIfTI-MRS writer of the tests (nibabel, numpy; Debian's
/usr/bin/python3). Synthesises FIDs from a list of lines with known areas
and chemical shifts, straight from the NIfTI-MRS standard's conventions
(time-domain data, a line at +nu Hz relative to the spectrometer frequency
rotates as exp(+2 pi i nu t), dwell time in pixdim[4]), and writes them with
the MRS metadata in a header extension of code 44 composed here by hand.

usage: write_nifti_mrs.py PLAN.json

PLAN keys:
  path        output file (.nii or .nii.gz)
  version     1 or 2 (NIfTI-1 or NIfTI-2)
  dims        [x, y, z, points, d5, d6, d7]; ndim: how many to declare (4..7)
  dwell       dwell time in `time_unit` ("s", "ms", "us")
  dtype       "complex64", "complex128" or a real type such as "float32"
  mhz, nucleus, ppm_ref (ppm of the spectrometer frequency), acq_start (s)
  lines       [[area, ppm, lorentz_hz, gauss_hz, phase_deg], ...]
  index_scale true: the FID of flat index f (over all but the time
              dimension) is scaled by 1 + 0.25 f
  coil_phase  degrees added per index of dim 5 (uncombined coils)
  noise       standard deviation of complex noise per point; seed
  voxel_lines per spatial voxel (flat index, x fastest) the factor of each
              line: [[f1, f2, ...], ...]; a voxel of factors 0 is noise only
  zero_voxels flat spatial indices whose FID is all zeros (no noise either)
  affine      4x4 voxel-to-world matrix, written as qform and sform (code 1);
              without it the identity with 10000 mm voxels
  header      extra keys of the extension's JSON (dim_5, ...)
  extension   "json" (default), "none", or "text:..." (raw extension text)
  drop_keys   required keys to leave out
"""
import json
import sys

import nibabel as nib
import numpy as np


def fid(plan, n, t, factors=None):
    out = np.zeros(n, dtype=np.complex128)
    for k, (area, ppm, lw, gw, phase) in enumerate(plan["lines"]):
        if factors is not None:
            area = area * factors[k]
        nu = (ppm - plan.get("ppm_ref", 4.65)) * plan["mhz"]
        env = np.exp(-np.pi * lw * t - (np.pi * gw / 1.67 * t) ** 2)
        out += area * env * np.exp(1j * (2 * np.pi * nu * t + np.deg2rad(phase)))
    return out


def main():
    plan = json.load(open(sys.argv[1]))
    dims = plan["dims"]
    ndim = plan.get("ndim", len(dims))
    n = dims[3]
    unit = plan.get("time_unit", "s")
    seconds = {"s": 1.0, "ms": 1e-3, "us": 1e-6}[unit]
    dwell_s = plan["dwell"] * seconds
    t = plan.get("acq_start", 0.0) + dwell_s * np.arange(n)
    base = fid(plan, n, t)
    rng = np.random.default_rng(plan.get("seed", 1))
    data = np.zeros(dims, dtype=np.complex128, order="F")
    flat = 0
    # Flat index over x, y, z, d5, d6, d7 with x fastest (NIfTI order).
    for i7 in range(dims[6]):
        for i6 in range(dims[5]):
            for i5 in range(dims[4]):
                for z in range(dims[2]):
                    for y in range(dims[1]):
                        for x in range(dims[0]):
                            voxel = x + dims[0] * (y + dims[1] * z)
                            if voxel in plan.get("zero_voxels", []):
                                flat += 1
                                continue
                            if "voxel_lines" in plan:
                                f = fid(plan, n, t, plan["voxel_lines"][voxel])
                            else:
                                f = base.copy()
                            if plan.get("index_scale"):
                                f *= 1 + 0.25 * flat
                            f *= np.exp(1j * np.deg2rad(plan.get("coil_phase", 0.0) * i5))
                            sd = plan.get("noise", 0.0)
                            if sd > 0:
                                f += sd * (rng.standard_normal(n) + 1j * rng.standard_normal(n))
                            data[x, y, z, :, i5, i6, i7] = f
                            flat += 1
    data = data.reshape(dims[:ndim] if ndim >= 4 else dims, order="F")
    dtype = plan.get("dtype", "complex64")
    data = data.real.astype(dtype) if not dtype.startswith("complex") else data.astype(dtype)
    cls = nib.Nifti2Image if plan.get("version", 2) == 2 else nib.Nifti1Image
    affine = np.array(plan["affine"], dtype=np.float64) if "affine" in plan else np.eye(4)
    img = cls(data, affine)
    hdr = img.header
    hdr.set_xyzt_units("mm", {"s": "sec", "ms": "msec", "us": "usec"}[unit])
    if "affine" in plan:
        img.set_qform(affine, code=1)
        img.set_sform(affine, code=1)
    pix = hdr["pixdim"].copy()
    if "affine" not in plan:
        pix[1:4] = 10000.0
    pix[4] = plan["dwell"]
    hdr["pixdim"] = pix
    hdr.set_intent(0, (), name="mrs_v0_9")
    meta = {"SpectrometerFrequency": [plan["mhz"]], "ResonantNucleus": [plan.get("nucleus", "1H")]}
    if "acq_start" in plan:
        meta["AcquisitionStartTime"] = plan["acq_start"]
    meta.update(plan.get("header", {}))
    for k in plan.get("drop_keys", []):
        meta.pop(k, None)
    ext = plan.get("extension", "json")
    if ext == "json":
        content = json.dumps(meta).encode("utf-8")
    elif ext.startswith("text:"):
        content = ext[5:].encode("utf-8")
    else:
        content = None
    if content is not None:
        hdr.extensions.append(nib.nifti1.Nifti1Extension(44, content))
    nib.save(img, plan["path"])


if __name__ == "__main__":
    main()
