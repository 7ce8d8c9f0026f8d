#!/usr/bin/python3
"""molvane-batch's maps of an MRSI grid, read back with nibabel.

The grid is written by the tests' own NIfTI-MRS writer (nibabel): 4x4x2
voxels with a rotated, scaled and shifted affine, two Lorentzian lines whose
areas follow a known spatial pattern, a voxel of zeros and a voxel of noise
only. The built molvane-batch fits every voxel; the maps must carry the
grid's affine, the areas of the pattern within two bounds, NaN and the
documented ending code where a fit did not succeed, and a mask of exactly
the fitted voxels. A merge of shards and `molvane-batch maps` must write the
same bytes as a single run.

usage: batch_maps_test.py --batch PROG --import PROG --writer SCRIPT
"""
import argparse
import csv
import filecmp
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import nibabel as nib
import numpy as np

ARGS = None
NX, NY, NZ = 4, 4, 2
AREAS = (60.0, 40.0)       # NAA at 2.01 ppm, Cr at 3.03 ppm
ZERO_VOXEL = (1, 1, 0)     # FID of zeros
NOISE_VOXEL = (2, 1, 0)    # noise only
# The ending codes as the README documents them.
ENDING_CODES = {"fitted": 0, "fitted_with_warnings": 1, "not_fitted": 2, "failed": 3, "crashed": 4,
                "timeout": 5, "invalid": 6, "interrupted": 7}


def flat(x, y, z):
    return x + NX * (y + NY * z)


def factors(x, y, z):
    """The known pattern: NAA rises along x and y, Cr falls along x, rises along z."""
    if (x, y, z) == NOISE_VOXEL:
        return [0.0, 0.0]
    return [1 + 0.25 * x + 0.5 * y, 1.5 - 0.2 * x + 0.5 * z]


def affine():
    c, s = math.cos(math.radians(30)), math.sin(math.radians(30))
    return [[10 * c, -12 * s, 0, -20.0], [10 * s, 12 * c, 0, 35.5], [0, 0, 15, -7.25], [0, 0, 0, 1]]


def run(args, cwd, want=(0,)):
    r = subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=300)
    if r.returncode not in want:
        raise AssertionError("%s ended with %d:\n%s%s" % (args, r.returncode, r.stdout, r.stderr))
    return r


def write_and_import(folder, plan):
    """Writes the NIfTI-MRS file of plan in folder and imports it into
    folder/ref with the prior table of the two lines."""
    with open(os.path.join(folder, "plan.json"), "w") as f:
        json.dump(plan, f)
    with open(os.path.join(folder, "peaks.csv"), "w") as f:
        f.write("name,type,ppm,lorentz_hz,gauss_hz,phase,link,ratio,offset_hz,tie,ppm_min,ppm_max\n"
                "NAA,lorentz,2.01,4,,0,,,,,1.95,2.07\nCr,lorentz,3.03,4,,0,,,,,2.97,3.09\n")
    run([sys.executable, ARGS.writer, "plan.json"], folder)
    run([ARGS.importer, plan["path"], "ref", "--prior", "peaks.csv"], folder)


def make_grid(folder):
    """grid.nii.gz and the control file of its import."""
    lines = [[AREAS[0], 2.01, 5, 0, 0], [AREAS[1], 3.03, 5, 0, 0]]
    plan = {"path": "grid.nii.gz", "version": 2, "dims": [NX, NY, NZ, 512, 1, 1, 1], "ndim": 4,
            "dwell": 5e-4, "mhz": 123.2, "lines": lines, "noise": 0.5, "seed": 3, "affine": affine(),
            "voxel_lines": [factors(x, y, z) for z in range(NZ) for y in range(NY) for x in range(NX)],
            "zero_voxels": [flat(*ZERO_VOXEL)]}
    write_and_import(folder, plan)


def batch(folder, out, *extra, want=(1,)):
    # The voxel of zeros fails the data check, so a whole run ends with status 1.
    return run([ARGS.batch, "-o", out, "-q", "-j", "4", *extra, "-c", "ref/grid_x0_y0_z0.par", "grid.nii.gz"],
               folder, want)


def load(out, quantity):
    return nib.load(os.path.join(out, "maps", "grid", quantity + ".nii.gz"))


def statuses(out):
    """Ending of every voxel, from batch.csv."""
    with open(os.path.join(out, "batch.csv")) as f:
        return {(int(r["index_x"]), int(r["index_y"]), int(r["index_z"])): r["status"] for r in csv.DictReader(f)}


def voxels():
    return [(x, y, z) for z in range(NZ) for y in range(NY) for x in range(NX)]


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def snapshot(out):
    """Relative path -> bytes of batch.html and every file under maps/."""
    files = {"batch.html": read_bytes(os.path.join(out, "batch.html"))}
    for root, _, names in os.walk(os.path.join(out, "maps")):
        for n in names:
            p = os.path.join(root, n)
            files[os.path.relpath(p, out)] = read_bytes(p)
    return files


class GridMaps(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="molvane_maps_")
        make_grid(cls.tmp)
        cls.out = os.path.join(cls.tmp, "out")
        batch(cls.tmp, "out")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_maps_have_the_grid_geometry_and_the_area_pattern(self):
        want = np.array(affine())
        for q in ("NAA_area", "Cr_area_bound", "mask", "ending"):
            img = load(self.out, q)
            self.assertEqual(img.shape, (NX, NY, NZ), q)
            self.assertEqual(img.get_data_dtype(), np.float32, q)
            qform, qcode = img.header.get_qform(coded=True)
            sform, scode = img.header.get_sform(coded=True)
            self.assertEqual((int(qcode), int(scode)), (1, 1), q)
            np.testing.assert_allclose(qform, want, rtol=1e-6, atol=1e-5, err_msg=q)
            np.testing.assert_allclose(sform, want, rtol=1e-6, atol=1e-5, err_msg=q)
            self.assertEqual(img.header.get_xyzt_units()[0], "mm", q)
        for k, name in enumerate(("NAA", "Cr")):
            area = load(self.out, name + "_area").get_fdata()
            bound = load(self.out, name + "_area_bound").get_fdata()
            for v in voxels():
                if v == ZERO_VOXEL:
                    continue
                truth = AREAS[k] * factors(*v)[k]
                self.assertGreater(bound[v], 0, (name, v))
                self.assertLessEqual(abs(area[v] - truth), 2 * bound[v], (name, v, area[v], truth, bound[v]))

    def test_zero_voxel_has_no_fit_quality_and_the_mask_holds_the_fitted_voxels(self):
        st = statuses(self.out)
        self.assertEqual(len(st), NX * NY * NZ)
        mask = load(self.out, "mask").get_fdata()
        ending = load(self.out, "ending").get_fdata()
        for v in voxels():
            self.assertEqual(ending[v], ENDING_CODES[st[v]], v)
            self.assertEqual(mask[v], 1.0 if st[v] in ("fitted", "fitted_with_warnings") else 0.0, v)
        # The voxel of zeros is refused by the data check: no fit, NaN in every map.
        self.assertEqual(st[ZERO_VOXEL], "failed")
        self.assertEqual(mask[ZERO_VOXEL], 0.0)
        for q in ("fit_quality", "snr"):
            m = load(self.out, q).get_fdata()
            self.assertTrue(math.isnan(m[ZERO_VOXEL]), q)
            self.assertTrue(np.isfinite(m[NOISE_VOXEL]), q)

    def test_a_failed_voxel_is_nan_with_its_ending_code_and_outside_the_mask(self):
        out = os.path.join(self.tmp, "failing")
        batch(self.tmp, "failing")
        os.remove(os.path.join(out, "imports", "grid", "grid_x3_y0_z1.dat"))
        batch(self.tmp, "failing")
        st = statuses(out)
        self.assertEqual(st[(3, 0, 1)], "failed")
        mask, ending = load(out, "mask").get_fdata(), load(out, "ending").get_fdata()
        area = load(out, "NAA_area").get_fdata()
        for v in voxels():
            self.assertEqual(ending[v], ENDING_CODES[st[v]], v)
            failed = v in ((3, 0, 1), ZERO_VOXEL)
            self.assertEqual(mask[v], 0.0 if failed else 1.0, v)
            self.assertEqual(math.isnan(area[v]), failed, v)

    def test_every_ending_has_its_code_when_the_maps_are_rebuilt(self):
        out = os.path.join(self.tmp, "endings")
        shutil.copytree(self.out, out, symlinks=True)
        path = os.path.join(out, "batch.json")
        with open(path) as f:
            doc = json.load(f)
        given = {}
        for fit, status in zip(doc["fits"], ENDING_CODES):
            fit["status"] = status
            idx = {c["column"]: c["value"] for c in fit["spectrum_index"]}
            given[(idx["index_x"], idx["index_y"], idx["index_z"])] = status
        with open(path, "w") as f:
            json.dump(doc, f)
        run([ARGS.batch, "maps", "endings"], self.tmp)
        mask, ending = load(out, "mask").get_fdata(), load(out, "ending").get_fdata()
        snr = load(out, "snr").get_fdata()
        for v, status in given.items():
            fitted = status in ("fitted", "fitted_with_warnings")
            self.assertEqual(ending[v], ENDING_CODES[status], status)
            self.assertEqual(mask[v], 1.0 if fitted else 0.0, status)
            self.assertEqual(math.isnan(snr[v]), not fitted, status)


class DynamicsMaps(unittest.TestCase):
    def test_a_dynamic_series_becomes_the_fourth_dimension(self):
        tmp = tempfile.mkdtemp(prefix="molvane_maps_dyn_")
        try:
            nd = 3
            lines = [[AREAS[0], 2.01, 5, 0, 0], [AREAS[1], 3.03, 5, 0, 0]]
            plan = {"path": "dyn.nii.gz", "version": 1, "dims": [2, 2, 1, 512, nd, 1, 1], "ndim": 5,
                    "dwell": 5e-4, "mhz": 123.2, "lines": lines, "noise": 0.5, "seed": 4, "index_scale": True,
                    "header": {"dim_5": "DIM_DYN"}}
            write_and_import(tmp, plan)
            control = sorted(f for f in os.listdir(os.path.join(tmp, "ref")) if f.endswith(".par"))[0]
            run([ARGS.batch, "-o", "out", "-q", "--no-report", "-c", "ref/" + control, "dyn.nii.gz"], tmp)
            maps = os.path.join(tmp, "out", "maps", "dyn")
            self.assertFalse(os.path.exists(os.path.join(tmp, "out", "batch.html")))
            area = nib.load(os.path.join(maps, "NAA_area.nii.gz"))
            bound = nib.load(os.path.join(maps, "NAA_area_bound.nii.gz")).get_fdata()
            self.assertEqual(area.shape, (2, 2, 1, nd))
            a = area.get_fdata()
            for d in range(nd):
                for y in range(2):
                    for x in range(2):
                        # The writer scales the FID of flat index x + 2 y + 4 d by 1 + 0.25 of it.
                        truth = AREAS[0] * (1 + 0.25 * (x + 2 * y + 4 * d))
                        self.assertLessEqual(abs(a[x, y, 0, d] - truth), 2 * bound[x, y, 0, d], (x, y, d))
            self.assertEqual(nib.load(os.path.join(maps, "mask.nii.gz")).get_fdata().sum(), 4 * nd)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)


class SameBytes(unittest.TestCase):
    def test_merge_of_shards_and_maps_write_what_a_single_run_writes(self):
        tmp = tempfile.mkdtemp(prefix="molvane_maps_same_")
        try:
            make_grid(tmp)
            out = os.path.join(tmp, "out")
            batch(tmp, "out")
            single = snapshot(out)
            self.assertGreater(len(single), 20)

            shutil.rmtree(os.path.join(out, "maps"))
            os.remove(os.path.join(out, "batch.html"))
            run([ARGS.batch, "maps", "--no-report", "out"], tmp)
            self.assertFalse(os.path.exists(os.path.join(out, "batch.html")))
            run([ARGS.batch, "maps", "out/"], tmp)
            self.assertEqual(snapshot(out), single)

            # Shards refit every voxel in another folder; only the merge writes maps and page.
            for k in range(3):
                batch(tmp, "sharded", "--shard", "%d/3" % k, want=(0, 1))
            sharded = os.path.join(tmp, "sharded")
            self.assertFalse(os.path.exists(os.path.join(sharded, "maps")))
            self.assertFalse(os.path.exists(os.path.join(sharded, "batch.html")))
            # A shard's table alone is no whole batch.
            os.makedirs(os.path.join(tmp, "one_shard"))
            shutil.copy(os.path.join(sharded, "batch-shard-0-of-3.json"), os.path.join(tmp, "one_shard", "batch.json"))
            r = run([ARGS.batch, "maps", "one_shard"], tmp, want=(2,))
            self.assertIn("merge the shards first", r.stderr)
            r = run([ARGS.batch, "maps", "nowhere"], tmp, want=(2,))
            self.assertIn("batch.json", r.stderr)
            run([ARGS.batch, "merge", "sharded"], tmp, want=(1,))
            self.assertEqual(snapshot(sharded), single)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--batch", required=True)
    p.add_argument("--import", dest="importer", required=True)
    p.add_argument("--writer", required=True)
    ARGS, rest = p.parse_known_args()
    for k in ("batch", "importer", "writer"):
        setattr(ARGS, k, os.path.abspath(getattr(ARGS, k)))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
