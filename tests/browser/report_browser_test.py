#!/usr/bin/python3
"""Opens molvane's HTML report in headless Chromium and checks what a user sees.

1. The page of the demo fit loads without a console error (messages and
   exceptions are collected over the DevTools protocol; a page with a
   deliberate error is opened first to prove that errors are caught).
2. A screenshot's plot area contains pixels of the data and fit colours.
3. The report of a fit with many lines stays readable: legend entries lie
   inside the plot and do not overlap, the page needs no horizontal
   scrolling and the parameter table has a row per line.
4. The report of the brain example fitted with a baseline draws the
   baseline in its colour and names it in the legend.
5. The report of a 31P muscle spectrum (written by the tests' NIfTI-MRS
   writer, imported with the shipped 31P table) labels each ATP multiplet
   once, and no two peak labels overlap.

Standard library only. Usage:
  report_browser_test.py --molvane PROG --importer PROG --examples DIR [--screenshot PNG]
A missing browser fails the test with a message; it never skips.
"""
import argparse
import base64
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

CHROMIUM = os.environ.get("MOLVANE_CHROMIUM", "/usr/bin/chromium")
DATA_RGB = (0x1A, 0x1A, 0x1A)
FIT_RGB = (0xD6, 0x27, 0x28)
BASELINE_RGB = (0xC5, 0x1B, 0x7D)
WIDTH, HEIGHT = 1100, 1400


def fail(msg):
    print("FAIL: " + msg, file=sys.stderr)
    sys.exit(1)


class Browser:
    """Headless Chromium driven over --remote-debugging-pipe (fds 3 and 4)."""

    def __init__(self, profile):
        if not (os.path.isfile(CHROMIUM) and os.access(CHROMIUM, os.X_OK)):
            fail("Chromium was not found at %s. Install it with: sudo scripts/install-deps test "
                 "(Debian package chromium)." % CHROMIUM)
        to_child_r, self.to_child = os.pipe()
        self.from_child, from_child_w = os.pipe()
        args = [CHROMIUM, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + profile, "--remote-debugging-pipe",
                "--window-size=%d,%d" % (WIDTH, HEIGHT), "--hide-scrollbars", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")

        def child_fds():
            os.dup2(to_child_r, 3)
            os.dup2(from_child_w, 4)

        self.proc = subprocess.Popen(args, preexec_fn=child_fds, pass_fds=(3, 4),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_child_r)
        os.close(from_child_w)
        self.buf = b""
        self.next_id = 0
        self.events = []
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for m in ("Runtime.enable", "Log.enable", "Page.enable"):
            self.call(m, session=True)
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": WIDTH, "height": HEIGHT, "deviceScaleFactor": 1, "mobile": False}, session=True)

    def _read(self):
        while b"\0" not in self.buf:
            chunk = os.read(self.from_child, 1 << 20)
            if not chunk:
                fail("Chromium closed its DevTools pipe")
            self.buf += chunk
        msg, self.buf = self.buf.split(b"\0", 1)
        return json.loads(msg)

    def call(self, method, params=None, session=False):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = self.session
        os.write(self.to_child, json.dumps(msg).encode() + b"\0")
        while True:
            m = self._read()
            if m.get("id") == self.next_id:
                if "error" in m:
                    fail("%s: %s" % (method, m["error"]))
                return m.get("result", {})
            self.events.append(m)

    def wait_event(self, name):
        for i, e in enumerate(self.events):
            if e.get("method") == name:
                del self.events[: i + 1]
                return e
        while True:
            e = self._read()
            if e.get("method") == name:
                return e
            self.events.append(e)

    def open(self, url):
        """Loads url and returns the console errors it produced."""
        self.events = []
        self.call("Page.navigate", {"url": url}, session=True)
        self.wait_event("Page.loadEventFired")
        # A round trip, so that messages of the load have arrived.
        self.call("Runtime.evaluate", {"expression": "1"}, session=True)
        errors = []
        for e in self.events:
            p = e.get("params", {})
            if e.get("method") == "Runtime.consoleAPICalled" and p.get("type") in ("error", "assert"):
                errors.append("console.%s: %s" % (p["type"], [a.get("value") for a in p.get("args", [])]))
            elif e.get("method") == "Runtime.exceptionThrown":
                errors.append("exception: %s" % p.get("exceptionDetails", {}).get("text"))
            elif e.get("method") == "Log.entryAdded" and p.get("entry", {}).get("level") == "error":
                errors.append("log: %s" % p["entry"].get("text"))
        return errors

    def evaluate(self, expr):
        r = self.call("Runtime.evaluate", {"expression": expr, "returnByValue": True}, session=True)
        if "exceptionDetails" in r:
            fail("script error: %s" % r["exceptionDetails"])
        return r["result"].get("value")

    def screenshot(self):
        r = self.call("Page.captureScreenshot", {"format": "png"}, session=True)
        return base64.b64decode(r["data"])

    def close(self):
        try:
            self.call("Browser.close")
        except SystemExit:
            pass
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def decode_png(data):
    """Width, height and rows of RGB triples of an 8-bit RGB or RGBA PNG."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("the screenshot is not a PNG")
    pos, idat, w = 8, b"", 0
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            w, h, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or ctype not in (2, 6) or interlace:
                fail("unexpected PNG format %d/%d/%d" % (depth, ctype, interlace))
            bpp = 3 if ctype == 2 else 4
        elif kind == b"IDAT":
            idat += body
    raw = zlib.decompress(idat)
    stride = w * bpp
    rows, prev, i = [], bytearray(stride), 0
    for _ in range(h):
        f, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if f == 1:
                line[x] = (line[x] + a) & 255
            elif f == 2:
                line[x] = (line[x] + b) & 255
            elif f == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, bpp)])
        prev = line
    return w, h, rows


def count_colour(rows, box, rgb, tol=30):
    x0, y0, x1, y1 = [int(round(v)) for v in box]
    n = 0
    for y in range(max(y0 + 2, 0), min(y1 - 2, len(rows))):
        row = rows[y]
        for x in range(max(x0 + 2, 0), min(x1 - 2, len(row))):
            p = row[x]
            if abs(p[0] - rgb[0]) <= tol and abs(p[1] - rgb[1]) <= tol and abs(p[2] - rgb[2]) <= tol:
                n += 1
    return n


GEOMETRY = """JSON.stringify((() => {
  const box = e => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
  const svg = document.querySelector('#plot svg');
  const table = document.getElementById('parameter-table');
  return {
    area: box(document.getElementById('plot-area')),
    svg: box(svg),
    legend: [...document.querySelectorAll('#legend .legend-entry')].map(e => box(e).concat([e.textContent])),
    legendText: [...document.querySelectorAll('#legend .legend-entry text')].map(box),
    scrollWidth: document.documentElement.scrollWidth,
    innerWidth: window.innerWidth,
    table: box(table),
    tableScroll: [table.scrollWidth, table.clientWidth],
    rows: table.tBodies[0].rows.length,
    peakLabels: [...document.querySelectorAll('#plot svg .peak-label')].map(e => box(e).concat([e.textContent])),
    scripts: document.scripts.length
  };
})())"""


def open_report(browser, url, what):
    """Opens a report, fails on console errors, returns its geometry."""
    errors = browser.open(url)
    if errors:
        fail("the %s report logged console errors: %s" % (what, errors))
    return json.loads(browser.evaluate(GEOMETRY))


def run_fit(molvane, work, data, control_text, name="fit.par"):
    os.makedirs(work, exist_ok=True)
    shutil.copy(data, os.path.join(work, "demo.dat"))
    water = os.path.join(os.path.dirname(data), "demo_water.dat")
    if os.path.exists(water):
        shutil.copy(water, os.path.join(work, "demo_water.dat"))
    with open(os.path.join(work, name), "w") as f:
        f.write(control_text)
    env = dict(os.environ)
    env.pop("MOLVANE_NO_REPORT", None)
    r = subprocess.run([molvane, ".", "demo.dat", name], cwd=work, env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    html = os.path.join(work, "demo.dat.html")
    if r.returncode != 0 or not os.path.exists(html):
        fail("the fit in %s did not write its report (status %d):\n%s" % (work, r.returncode, r.stdout[-2000:]))
    return "file://" + html


def run_brain(molvane, work, examples):
    """Fits examples/brain with its baseline control file; returns the report's URL."""
    shutil.copytree(os.path.join(examples, "brain"), work)
    env = dict(os.environ)
    env.pop("MOLVANE_NO_REPORT", None)
    r = subprocess.run([molvane, ".", "brain.dat", "brain_baseline.par"], cwd=work, env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    html = os.path.join(work, "brain.dat.html")
    if r.returncode != 0 or not os.path.exists(html):
        fail("the baseline fit in %s did not write its report (status %d):\n%s" % (work, r.returncode, r.stdout[-2000:]))
    return "file://" + html


def run_31p(molvane, importer, work, examples):
    """A 31P muscle spectrum: PCr, Pi and the ATP doublets and triplet 16 Hz
    apart, imported with the shipped table and fitted; returns the report's URL."""
    os.makedirs(work)
    j = 16.0 / 51.7
    lines = [[3000, 0.02, 4.5, 3, 0], [600, 4.95, 9, 0, 0],
             [900, -2.48 - j / 2, 13, 0, 0], [900, -2.48 + j / 2, 13, 0, 0],
             [900, -7.52 - j / 2, 13, 0, 0], [900, -7.52 + j / 2, 13, 0, 0],
             [450, -16.26 - j, 15, 0, 0], [900, -16.26, 15, 0, 0], [450, -16.26 + j, 15, 0, 0]]
    plan = {"path": os.path.join(work, "calf.nii.gz"), "version": 2, "dims": [1, 1, 1, 1024, 1, 1, 1],
            "ndim": 4, "dwell": 0.2, "time_unit": "ms", "mhz": 51.7, "nucleus": "31P", "ppm_ref": 0.0,
            "lines": lines, "noise": 20, "seed": 4}
    with open(os.path.join(work, "plan.json"), "w") as f:
        json.dump(plan, f)
    writer = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "write_nifti_mrs.py")
    env = dict(os.environ)
    env.pop("MOLVANE_NO_REPORT", None)
    steps = [["/usr/bin/python3", writer, os.path.join(work, "plan.json")],
             [importer, "calf.nii.gz", "out", "--prior", os.path.join(examples, "prior", "muscle_31p.csv")],
             [molvane, "out", "calf.dat", "out/calf.par"]]
    for cmd in steps:
        r = subprocess.run(cmd, cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
        if r.returncode != 0:
            fail("%s ended with status %d:\n%s" % (cmd, r.returncode, r.stdout[-2000:]))
    return "file://" + os.path.join(work, "out", "calf.dat.html")


def many_lines_control(n):
    """A compact control file of n Lorentzian lines over the demo spectrum,
    with long names and a ppm axis."""
    s = ["version_3", "n_pnts 2048", "noistr 1700", "noistp 2048", "nLines %d" % n, "lsfcfs 0",
         "phi__1 36", "Hz_p_p 1", "f__tol 1.0E-6", "fit_mo 1", "verbos 0", "showli 1", "clcerr 1",
         "sg_idl none", "ranges 0", "ignore 0", "pattrn 0",
         "   algor trunc  ampli  frequ  width  phase  voigt  lsfft  wtype  convo  niter  cmplx   n_int   min   max",
         "@ 2 2048  1  0  0  0  0  0  1  0  5  2  1  600 1400",
         "number       area          frequency      gausswidth        phase        lorentzwidth"]
    freqs = [620 + i * 760.0 / (n - 1) for i in range(n)]
    for i, f in enumerate(freqs):
        s.append("%d 300.0 %.1f 0.0 25.0 4.0" % (i + 1, f))
    for i, f in enumerate(freqs):
        s += ["#%d" % (i + 1), "lsffit 0", "2 0 300.0 0 0", "2 %d %.1f 0 0" % (i + 1, f),
              "2 %d 0.0 0 0" % (i + 1), "2 %d 25.0 0 0" % (i + 1), "2 %d 4.0 0 0" % (i + 1)]
    s += ["lsf_coefs", "end_of_lsf", "begin_extensions"]
    s += ["name %d Glutamate_multiplet_component_%02d" % (i + 1, i + 1) for i in range(n)]
    s += ["spectrometer_mhz 123.2", "ppm_reference 1024 3.0", "end_extensions", ""]
    return "\n".join(s)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--molvane", required=True)
    ap.add_argument("--importer", required=True)
    ap.add_argument("--examples", required=True)
    ap.add_argument("--screenshot", help="where to keep the demo report's screenshot (PNG)")
    a = ap.parse_args()
    a.molvane = os.path.abspath(a.molvane)
    a.importer = os.path.abspath(a.importer)

    tmp = tempfile.mkdtemp(prefix="molvane_browser_")
    browser = None
    try:
        demo_url = run_fit(a.molvane, os.path.join(tmp, "demo"), os.path.join(a.examples, "demo.dat"),
                           open(os.path.join(a.examples, "demo.par")).read(), "demo.par")
        many_url = run_fit(a.molvane, os.path.join(tmp, "many"), os.path.join(a.examples, "demo.dat"),
                           many_lines_control(30))
        brain_url = run_brain(a.molvane, os.path.join(tmp, "brain"), a.examples)
        p31_url = run_31p(a.molvane, a.importer, os.path.join(tmp, "p31"), a.examples)
        bad = os.path.join(tmp, "bad.html")
        with open(bad, "w") as f:
            f.write("<!DOCTYPE html><html><body><script>console.error('deliberate');"
                    "throw new Error('deliberate too');</script></body></html>")

        browser = Browser(os.path.join(tmp, "profile"))

        # The detector must see the errors of a page that has them.
        caught = browser.open("file://" + bad)
        if len(caught) < 2:
            fail("the console-error detector missed the errors of a faulty page: %s" % caught)

        # 1. The demo's report loads without a console error, with no script.
        g = open_report(browser, demo_url, "demo")
        if g["scripts"] != 0:
            fail("the report holds %d scripts" % g["scripts"])

        # 2. Data and fit curves are drawn in the plot area.
        png = browser.screenshot()
        if a.screenshot:
            with open(a.screenshot, "wb") as f:
                f.write(png)
        w, h, rows = decode_png(png)
        area = g["area"]
        if area[3] > h or area[2] > w:
            fail("the plot area %s is not inside the %dx%d screenshot" % (area, w, h))
        n_data = count_colour(rows, area, DATA_RGB)
        n_fit = count_colour(rows, area, FIT_RGB)
        print("plot area %s: %d data pixels, %d fit pixels" % ([round(v) for v in area], n_data, n_fit))
        if n_data < 200 or n_fit < 200:
            fail("the plot area shows too few data (%d) or fit (%d) pixels" % (n_data, n_fit))

        # 2b. The concentration table: one row per metabolite, each with a
        # number in mM, visible on the page and not cut off.
        conc = json.loads(browser.evaluate("""JSON.stringify((() => {
  const t = document.getElementById('concentration-table');
  const c = document.getElementById('correlation-table');
  if (!t || !c) return null;
  const r = t.getBoundingClientRect();
  return {rows: [...t.tBodies[0].rows].map(r => [...r.cells].map(c => c.innerText)),
          box: [r.left, r.right, r.height], scroll: [t.scrollWidth, t.clientWidth],
          correlations: c.tBodies[0].rows.length, width: window.innerWidth};
})())"""))
        if conc is None:
            fail("the demo report has no concentration or correlation table")
        if len(conc["rows"]) != 6:
            fail("the concentration table has %d rows for six metabolites" % len(conc["rows"]))
        for cells in conc["rows"]:
            try:
                mm = float(cells[1])
            except ValueError:
                fail("the concentration of %s is not a number: %r" % (cells[0], cells[1]))
            if not 0.5 < mm < 50:
                fail("the concentration of %s, %g mM, is not that of the demo" % (cells[0], mm))
        if conc["box"][2] <= 0 or conc["box"][1] > conc["width"] or conc["scroll"][0] > conc["scroll"][1] + 1:
            fail("the concentration table is hidden or cut off: %s %s" % (conc["box"], conc["scroll"]))
        if conc["correlations"] < 1:
            fail("the report shows no correlation")
        print("concentrations: %s" % ", ".join("%s %s mM" % (c[0], c[1]) for c in conc["rows"]))

        # 3. Thirty lines with long names: nothing cut off or overlapping.
        g = open_report(browser, many_url, "many-line")
        if g["rows"] != 30:
            fail("the parameter table has %d rows for 30 lines" % g["rows"])
        if len(g["legend"]) != 33:
            fail("the legend has %d entries for 30 lines, data, fit and residual" % len(g["legend"]))
        svg = g["svg"]
        for e in g["legend"]:
            if e[0] < svg[0] - 0.5 or e[2] > svg[2] + 0.5 or e[1] < svg[1] - 0.5 or e[3] > svg[3] + 0.5:
                fail("legend entry %r lies outside the plot %s" % (e[4], svg))
        texts = g["legendText"]
        for i in range(len(texts)):
            for j in range(i + 1, len(texts)):
                p, q = texts[i], texts[j]
                if p[0] < q[2] - 0.5 and q[0] < p[2] - 0.5 and p[1] < q[3] - 0.5 and q[1] < p[3] - 0.5:
                    fail("legend entries %r and %r overlap" % (g["legend"][i][4], g["legend"][j][4]))
        if g["scrollWidth"] > g["innerWidth"]:
            fail("the page is wider (%d) than the window (%d)" % (g["scrollWidth"], g["innerWidth"]))
        if g["table"][2] > g["innerWidth"] or g["tableScroll"][0] > g["tableScroll"][1] + 1:
            fail("the parameter table is cut off: %s, %s" % (g["table"], g["tableScroll"]))
        print("many lines: %d legend entries inside the plot, none overlapping; table of %d rows fits"
              % (len(g["legend"]), g["rows"]))

        # 4. A fit with a baseline draws it and names it.
        g = open_report(browser, brain_url, "baseline")
        names = [e[4] for e in g["legend"]]
        if "baseline" not in names:
            fail("the legend of the baseline fit has no baseline entry: %s" % names)
        w, h, rows = decode_png(browser.screenshot())
        n_base = count_colour(rows, g["area"], BASELINE_RGB)
        print("baseline fit: %d baseline pixels in the plot area" % n_base)
        if n_base < 200:
            fail("the plot area shows too few baseline pixels (%d)" % n_base)

        # 5. Multiplets are labelled once, and no label covers another.
        g = open_report(browser, p31_url, "31P")
        labels = g["peakLabels"]
        names = sorted(e[4] for e in labels)
        if names != sorted(["PCr", "Pi", "gATP", "aATP", "bATP"]):
            fail("the 31P plot's peak labels are %s, not one per line and multiplet" % names)
        for i in range(len(labels)):
            for k in range(i + 1, len(labels)):
                p, q = labels[i], labels[k]
                if p[0] < q[2] and q[0] < p[2] and p[1] < q[3] and q[1] < p[3]:
                    fail("peak labels %r and %r overlap" % (p[4], q[4]))
        print("31P: peak labels %s, none overlapping" % names)
    finally:
        if browser:
            browser.close()
        shutil.rmtree(tmp, ignore_errors=True)
    print("PASS")


if __name__ == "__main__":
    main()
