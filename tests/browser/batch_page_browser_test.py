#!/usr/bin/python3
"""Opens molvane-batch's page batch.html in headless Chromium.

1. A batch of 50 fits (49 synthetic spectra of two lines, one of them with
   three times the areas, one fit stopped by its iteration limit, and one
   row whose data file is missing): the page loads without a console error,
   needs no horizontal scrolling, counts the endings, lists the fits in the
   order of the fit quality number (the missing one first) with links to
   files that exist and with the warning, and draws one strip plot per line
   with a point for every fitted fit, the scaled spectrum marked as the
   outlier.
2. A 3x3 MRSI grid (written by the tests' nibabel writer) gets a heat map per
   map in maps/grid/; in the map of an area that grows along x and y the
   largest voxel is drawn top right in the ramp's last colour, the smallest
   bottom left in its first.

The browser is driven as in report_browser_test.py. Usage:
  batch_page_browser_test.py --batch PROG --spectra PROG --import PROG --writer SCRIPT
"""
import argparse
import array
import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from report_browser_test import Browser, fail  # noqa: E402

FITS = 50
OUTLIER = "spec_0007"
SHORT = "spec_0003"     # fitted with niter 2: a warning
MISSING = "spec_0049"   # its data file is removed: invalid
RAMP_LOW, RAMP_HIGH = "#440154", "#fde725"


def run(args, cwd, want=(0,)):
    r = subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=300)
    if r.returncode not in want:
        fail("%s ended with %d:\n%s%s" % (args, r.returncode, r.stdout, r.stderr))


def study(tmp, args):
    """The 50-fit batch; returns the page's path."""
    run([args.spectra, tmp, str(FITS)], tmp)
    spectra = os.path.join(tmp, "spectra")
    path = os.path.join(spectra, OUTLIER + ".dat")
    samples = array.array("f")
    with open(path, "rb") as f:
        samples.frombytes(f.read())
    with open(path, "wb") as f:
        f.write(array.array("f", (3 * v for v in samples)).tobytes())
    os.remove(os.path.join(spectra, MISSING + ".dat"))
    with open(os.path.join(tmp, "fit.par")) as f:
        control = f.read()
    short = control.replace("@ 2 256 1 1 0 1 0 0 1 0 200 ", "@ 2 256 1 1 0 1 0 0 1 0 2 ")
    if short == control:
        fail("the control file of make_batch_spectra has no step line to shorten")
    with open(os.path.join(tmp, "short.par"), "w") as f:
        f.write(short)
    with open(os.path.join(tmp, "manifest.csv")) as f:
        rows = f.read().replace("spectra,%s.dat,fit.par" % SHORT, "spectra,%s.dat,short.par" % SHORT)
    with open(os.path.join(tmp, "manifest.csv"), "w") as f:
        f.write(rows)
    run([args.batch, "-q", "-j", "8", "-o", "out", "manifest.csv"], tmp, want=(1,))
    return os.path.join(tmp, "out", "batch.html")


def grid(tmp, args):
    """A 3x3 MRSI batch; returns the page's path and the maps' index."""
    plan = {"path": "grid.nii.gz", "version": 1, "dims": [3, 3, 1, 512, 1, 1, 1], "ndim": 4, "dwell": 5e-4,
            "mhz": 123.2, "lines": [[60, 2.01, 5, 0, 0], [40, 3.03, 5, 0, 0]], "noise": 0.5, "seed": 5,
            "voxel_lines": [[1 + 0.5 * x + 0.25 * y, 1.0] for y in range(3) for x in range(3)]}
    with open(os.path.join(tmp, "plan.json"), "w") as f:
        json.dump(plan, f)
    with open(os.path.join(tmp, "peaks.csv"), "w") as f:
        f.write("name,type,ppm,lorentz_hz,gauss_hz,phase,link,ratio,offset_hz,tie,ppm_min,ppm_max\n"
                "NAA,lorentz,2.01,4,,0,,,,,1.95,2.07\nCr,lorentz,3.03,4,,0,,,,,2.97,3.09\n")
    run(["/usr/bin/python3", args.writer, "plan.json"], tmp)
    run([args.importer, "grid.nii.gz", "ref", "--prior", "peaks.csv"], tmp)
    run([args.batch, "-q", "-o", "out", "-c", "ref/grid_x0_y0.par", "grid.nii.gz"], tmp)
    with open(os.path.join(tmp, "out", "maps", "grid", "maps.json")) as f:
        index = json.load(f)
    return os.path.join(tmp, "out", "batch.html"), index


STUDY_PAGE = r"""(() => {
  const rows = [...document.querySelectorAll('#fit-table tbody tr')].map(tr => {
    const c = tr.querySelectorAll('td'), a = c[1].querySelector('a');
    return {name: c[1].textContent, ending: c[2].textContent, q: c[3].getAttribute('data-value'),
            href: a ? a.href : null, warnings: [...c[6].querySelectorAll('li')].map(l => l.textContent)};
  });
  const endings = [...document.querySelectorAll('#endings tbody tr')].map(tr =>
    [...tr.querySelectorAll('td')].map(td => td.textContent));
  const strips = [...document.querySelectorAll('figure.strip')].map(f => {
    const svg = f.querySelector('svg').getBoundingClientRect();
    const out = [...f.querySelectorAll('g.outlier')].map(g => {
      const r = g.querySelector('circle').getBoundingClientRect();
      return {title: g.querySelector('title').textContent, inside: r.left >= svg.left && r.right <= svg.right &&
              r.top >= svg.top && r.bottom <= svg.bottom && r.width > 0};
    });
    return {id: f.id, points: f.querySelectorAll('g.point').length, outliers: out, width: svg.width};
  });
  return {rows, endings, strips, heat: document.querySelectorAll('figure.heatmap').length,
          scrollWidth: document.documentElement.scrollWidth, innerWidth: window.innerWidth};
})()"""

HEAT_PAGE = r"""(() => {
  const maps = [...document.querySelectorAll('figure.heatmap')].map(f => f.id);
  const links = [...document.querySelectorAll('figure.heatmap figcaption a')].map(a => a.href);
  const f = document.getElementById('map-grid-NAA_area');
  if (!f) return {maps, links};
  const svg = f.querySelector('svg').getBoundingClientRect();
  const cells = [...f.querySelectorAll('svg rect')].slice(1).map(r => {
    const b = r.getBoundingClientRect();
    return {fill: r.getAttribute('fill'), cx: (b.left + b.right) / 2 - svg.left, cy: (b.top + b.bottom) / 2 - svg.top};
  });
  return {maps, links, cells, w: svg.width, h: svg.height};
})()"""


def check_study(browser, page):
    errors = browser.open("file://" + page)
    if errors:
        fail("the batch page logs errors: %s" % errors)
    g = browser.evaluate(STUDY_PAGE)
    rows = g["rows"]
    if len(rows) != FITS:
        fail("the fit table has %d rows, not %d" % (len(rows), FITS))
    if rows[0]["name"] != MISSING or rows[0]["ending"] != "invalid":
        fail("the fit without a data file is not first: %s" % rows[0])
    quality = [float(r["q"]) for r in rows[1:]]
    if any(a < b for a, b in zip(quality, quality[1:])):
        fail("the fits are not sorted by fit quality, largest first: %s" % quality)
    for r in rows[1:]:
        path = urllib.parse.unquote(urllib.parse.urlparse(r["href"] or "").path)
        if not path.endswith(r["name"] + ".dat.html") or not os.path.isfile(path):
            fail("fit %s links to %s, not to its report" % (r["name"], r["href"]))
    short = [r for r in rows if r["name"] == SHORT][0]
    if not any("iteration limit" in w for w in short["warnings"]):
        fail("the warning of %s is not shown: %s" % (SHORT, short))
    if short["ending"] != "fitted_with_warnings":
        fail("the fit with a warning does not end fitted_with_warnings: %s" % short)
    if sorted(e[0] for e in g["endings"]) != ["fitted", "fitted_with_warnings", "invalid"] or \
            sum(int(e[2]) for e in g["endings"]) != FITS:
        fail("the endings are not counted: %s" % g["endings"])
    ids = sorted(s["id"] for s in g["strips"])
    if ids != ["strip-line_1_area", "strip-line_2_area"]:
        fail("the strip plots are not one per line: %s" % ids)
    for s in g["strips"]:
        if s["points"] + len(s["outliers"]) != FITS - 1:
            fail("%s has %d points and %d outliers for %d fitted fits"
                 % (s["id"], s["points"], len(s["outliers"]), FITS - 1))
        names = [o["title"].split(":")[0] for o in s["outliers"]]
        if names != [OUTLIER] or not all(o["inside"] for o in s["outliers"]):
            fail("%s marks %s as outliers, not %s alone inside the plot" % (s["id"], s["outliers"], OUTLIER))
    if g["heat"] != 0:
        fail("a batch without MRSI entries shows %d heat maps" % g["heat"])
    if g["scrollWidth"] > g["innerWidth"]:
        fail("the page is wider (%d) than the window (%d)" % (g["scrollWidth"], g["innerWidth"]))
    print("study page: %d fits sorted, %d strip plots, outlier %s marked" % (len(rows), len(ids), OUTLIER))


def check_grid(browser, page, index):
    errors = browser.open("file://" + page)
    if errors:
        fail("the MRSI batch page logs errors: %s" % errors)
    g = browser.evaluate(HEAT_PAGE)
    want = ["map-grid-" + m["quantity"] for m in index["maps"]]
    if g["maps"] != want:
        fail("the heat maps %s are not the maps %s" % (g["maps"], want))
    for link in g["links"]:
        path = urllib.parse.unquote(urllib.parse.urlparse(link).path)
        if not os.path.isfile(path):
            fail("a heat map links to %s, which is no file" % link)
    if len(g["links"]) != len(want):
        fail("%d of %d heat maps link to their image" % (len(g["links"]), len(want)))
    cells = g.get("cells", [])
    if len(cells) != 9:
        fail("the NAA area map draws %d of 9 voxels" % len(cells))
    high = [c for c in cells if c["fill"] == RAMP_HIGH]
    low = [c for c in cells if c["fill"] == RAMP_LOW]
    if len(high) != 1 or len(low) != 1:
        fail("the NAA area map has not one largest and one smallest voxel: %s" % cells)
    w, h = g["w"], g["h"]
    if not (high[0]["cx"] > 2 * w / 3 and high[0]["cy"] < h / 3):
        fail("the largest NAA area (x 2, y 2) is not drawn top right: %s of %gx%g" % (high[0], w, h))
    if not (low[0]["cx"] < w / 3 and low[0]["cy"] > 2 * h / 3):
        fail("the smallest NAA area (x 0, y 0) is not drawn bottom left: %s of %gx%g" % (low[0], w, h))
    print("MRSI page: %d heat maps, NAA area oriented x right, y up" % len(want))


def main():
    p = argparse.ArgumentParser()
    for k in ("batch", "spectra", "import", "writer"):
        p.add_argument("--" + k, required=True)
    args = p.parse_args()
    args.importer = os.path.abspath(getattr(args, "import"))
    for k in ("batch", "spectra", "writer"):
        setattr(args, k, os.path.abspath(getattr(args, k)))
    tmp = tempfile.mkdtemp(prefix="molvane_batch_page_")
    browser = None
    try:
        os.makedirs(os.path.join(tmp, "study"))
        os.makedirs(os.path.join(tmp, "grid"))
        study_page = study(os.path.join(tmp, "study"), args)
        grid_page, index = grid(os.path.join(tmp, "grid"), args)
        browser = Browser(os.path.join(tmp, "profile"))
        # A page with a deliberate error proves that errors are seen.
        if not browser.open("data:text/html,<script>throw new Error('seen')</script>"):
            fail("a page with a script error logged nothing; the error check is blind")
        check_study(browser, study_page)
        check_grid(browser, grid_page, index)
    finally:
        if browser:
            browser.close()
        shutil.rmtree(tmp, ignore_errors=True)
    print("PASS")


if __name__ == "__main__":
    main()
