"""molvane in Python: fits MR spectra in this process.

    import molvane
    result = molvane.fit(spectrum, "my_fit.par")      # a path, a text or a Control
    result.parameters                                  # one row per line parameter
    result.model, result.residual, result.summary, result.warnings

The fit runs molvane's own fit run (the same as the molvane program's, bit
for bit) without writing files unless asked (output=FOLDER), and releases
the GIL while it runs, so that threads fit spectra in parallel.
"""

import json
import os
import pathlib

import numpy as np

from . import _molvane

__all__ = ["fit", "Control", "FitResult", "ControlError", "FitError", "import_nifti", "read_results",
           "fid_to_spectrum"]


class ControlError(ValueError):
    """The control file has errors; the message is molvane's, with line numbers."""


class FitError(RuntimeError):
    """The run ended without a fit for another reason than the control file."""


_PARAMETERS = ("area", "frequency", "gauss_width", "phase", "lorentz_width")
_STEP_COLUMNS = ("algor", "trunc", "ampli", "frequ", "width", "phase", "voigt", "lsfft", "wtype", "convo",
                 "niter", "cmplx", "n_int")


class Control:
    """A control file's text (read from a path or given as text).

    str(control) is the text the fit reads; `name` is the file name the run
    gives it (the rewritten control files are named after it). A compact
    control file (first word version_3, as molvane-import and the demo
    write it) can be edited in place: its settings (control["f__tol"]),
    its strategy steps (niter is a column of each), the starting values
    and the prior knowledge (bounds, fixed and free parameters) of every
    line. Lines and steps count from 1; parameters are named area,
    frequency, gauss_width, phase, lorentz_width.
    """

    def __init__(self, text, name="control.par"):
        self.text = text
        self.name = name

    @classmethod
    def from_file(cls, path):
        path = pathlib.Path(path)
        return cls(path.read_text(), path.name)

    def __str__(self):
        return self.text

    def __repr__(self):
        return f"Control(name={self.name!r}, {len(self.text.splitlines())} lines)"

    # -- the compact layout, line by line ------------------------------------
    def _lines(self):
        lines = self.text.split("\n")
        if not lines or lines[0].split()[:1] != ["version_3"]:
            raise ValueError("only a compact control file (first word version_3) can be edited")
        return lines

    def _find(self, lines, test, what):
        for k, line in enumerate(lines):
            if test(line.split()):
                return k
        raise ValueError(f"the control file has no {what}")

    def _set_words(self, lines, k, words):
        lines[k] = " ".join(words)
        self.text = "\n".join(lines)

    @staticmethod
    def _number(v):
        return repr(float(v)) if isinstance(v, float) else str(v)

    def __getitem__(self, key):
        lines = self._lines()
        k = self._find(lines[1:17], lambda w: w[:1] == [key], f"setting {key}") + 1
        return lines[k].split()[1]

    def __setitem__(self, key, value):
        lines = self._lines()
        k = self._find(lines[1:17], lambda w: w[:1] == [key], f"setting {key}") + 1
        self._set_words(lines, k, [key, self._number(value)])

    def _step_rows(self, lines):
        title = self._find(lines, lambda w: w[:2] == ["algor", "trunc"], "strategy step table")
        rows = []
        for k in range(title + 1, len(lines)):
            if lines[k].split()[:1] != ["@"]:
                break
            rows.append(k)
        return rows

    @property
    def quantification(self):
        """The summary's concentrations (method, constants, water,
        metabolites, sums), or None when the run computed none."""
        return self.summary.get("quantification")

    @property
    def steps(self):
        """The strategy steps, one dict each (the table's columns; the
        fitted intervals as a list of (min, max) points under intervals)."""
        lines = self._lines()
        out = []
        for k in self._step_rows(lines):
            w = lines[k].split()[1:]
            row = dict(zip(_STEP_COLUMNS, w[:13]))
            rest = w[13:]
            row["intervals"] = [(rest[i], rest[i + 1]) for i in range(0, len(rest) - 1, 2)]
            out.append(row)
        return out

    def set_step(self, step, **columns):
        """Changes columns of strategy step `step`, e.g. set_step(1, niter=100),
        or its intervals=[(min, max), ...]."""
        lines = self._lines()
        rows = self._step_rows(lines)
        if not 1 <= step <= len(rows):
            raise ValueError(f"step {step} is not one of the {len(rows)} steps")
        w = lines[rows[step - 1]].split()
        for key, v in columns.items():
            if key == "intervals":
                w = w[:13] + [str(len(v))] + [self._number(x) for pair in v for x in pair]
            elif key in _STEP_COLUMNS:
                w[1 + _STEP_COLUMNS.index(key)] = self._number(v)
            else:
                raise ValueError(f"a step has no column {key}")
        self._set_words(lines, rows[step - 1], w)

    def _start_row(self, lines, line):
        title = self._find(lines, lambda w: w[:2] == ["number", "area"], "table of starting values")
        for k in range(title + 1, len(lines)):
            w = lines[k].split()
            if not w or w[0].startswith("#"):
                break
            if w[0] == str(line):
                return k
        raise ValueError(f"the control file has no starting values of line {line}")

    def start(self, line):
        """The starting values of a line, by parameter."""
        lines = self._lines()
        w = lines[self._start_row(lines, line)].split()
        return dict(zip(_PARAMETERS, (float(x) for x in w[1:6])))

    def set_start(self, line, **values):
        """Changes starting values of a line, e.g. set_start(2, area=1500.0);
        the value of its prior-knowledge row follows, as the file wants."""
        lines = self._lines()
        k = self._start_row(lines, line)
        w = lines[k].split()
        for name, v in values.items():
            w[1 + self._parameter(name)] = self._number(v)
        self._set_words(lines, k, w)
        for name, v in values.items():
            self._edit_prior(line, name, value=v)

    @staticmethod
    def _parameter(name):
        if name not in _PARAMETERS:
            raise ValueError(f"no parameter {name}: one of {', '.join(_PARAMETERS)}")
        return _PARAMETERS.index(name)

    def _prior_row(self, lines, line, name):
        block = self._find(lines, lambda w: w == [f"#{line}"], f"prior-knowledge block #{line}")
        return block + 2 + self._parameter(name)

    def prior(self, line, name):
        """(type, link, value, min, max) of a parameter's prior-knowledge row
        (min and max None when the file has none)."""
        lines = self._lines()
        w = lines[self._prior_row(lines, line, name)].split()
        lo, hi = (float(w[3]), float(w[4])) if len(w) >= 5 else (None, None)
        return int(w[0]), int(w[1]), float(w[2]), lo, hi

    def _edit_prior(self, line, name, link=None, value=None, bounds=None):
        lines = self._lines()
        k = self._prior_row(lines, line, name)
        w = lines[k].split()
        if link is not None:
            w[1] = str(int(link))
        if value is not None:
            w[2] = self._number(value)
        if bounds is not None:
            w = w[:3] + [self._number(bounds[0]), self._number(bounds[1])]
        self._set_words(lines, k, w)

    def set_bounds(self, line, name, low, high):
        """The range min_value..max_value of a parameter (used with ranges 1 or 3)."""
        self._edit_prior(line, name, bounds=(low, high))

    def fix(self, line, name):
        """Keeps a parameter at its starting value."""
        self._edit_prior(line, name, link=line)

    def free(self, line, name):
        """Lets a parameter move (no link)."""
        self._edit_prior(line, name, link=0)


def _control_of(control):
    if isinstance(control, Control):
        return control
    if isinstance(control, os.PathLike):
        return Control.from_file(control)
    if isinstance(control, str):
        if "\n" not in control and os.path.isfile(control):
            return Control.from_file(control)
        if "\n" not in control:
            raise FileNotFoundError(f"control file not found: {control}")
        return Control(control)
    raise TypeError("control must be a path, a control file's text or a molvane.Control")


def _is_power_of_two(n):
    return n >= 1 and (n & (n - 1)) == 0


def fid_to_spectrum(fid, dwell, points=None, first_order_phase=0.0):
    """The data file spectrum of a FID sampled every `dwell` seconds, as
    molvane-import makes it (zero-filled to `points`, a power of two)."""
    fid = _checked_array(fid, "fid")
    if not (dwell > 0 and np.isfinite(dwell)):
        raise ValueError(f"dwell must be a positive number of seconds, not {dwell!r}")
    n = points if points is not None else 1 << (len(fid) - 1).bit_length()
    if not _is_power_of_two(n) or n < len(fid):
        raise ValueError(f"points must be a power of two of at least {len(fid)}, not {n}")
    delay = first_order_phase / 360.0
    return _molvane.fid_to_spectrum(fid.astype(np.complex128), int(n), float(delay))


def _checked_array(a, what):
    a = np.asarray(a)
    if a.ndim != 1:
        raise ValueError(f"{what} must be a one-dimensional array, not of shape {a.shape}")
    if not np.iscomplexobj(a):
        raise ValueError(f"{what} must be a complex array (complex64 or complex128), not {a.dtype}")
    if a.dtype not in (np.complex64, np.complex128):
        raise ValueError(f"{what} must be complex64 or complex128, not {a.dtype}")
    if len(a) == 0:
        raise ValueError(f"{what} is empty")
    bad = np.flatnonzero(~np.isfinite(a))
    if len(bad):
        raise ValueError(f"{what} has {len(bad)} values that are not finite, the first at index {bad[0]}")
    return a


def _sidecar(mhz, reference_ppm, dwell, points):
    """The sidecar of a data file made from a FID: the spectrometer
    frequency and, with the dwell time, the ppm of the middle point, which
    the FID's frequency 0 lands on."""
    if not (mhz > 0 and np.isfinite(mhz)):
        raise ValueError(f"mhz must be a positive spectrometer frequency in MHz, not {mhz!r}")
    side = {"spectrometer_mhz": float(mhz)}
    if dwell is not None:
        side["ppm_reference"] = {"hz": 0.5 / dwell, "ppm": float(reference_ppm)}
        side["hz_per_point"] = 1.0 / (points * dwell)
        side["points"] = points
    return json.dumps(side)


def fit(spectrum, control, *, dwell=None, mhz=None, reference_ppm=4.65, first_order_phase=0.0, folder=".",
        output=None, data_name="spectrum.dat"):
    """Fits `spectrum` with `control`; returns a FitResult.

    spectrum: complex array in the data file convention (the frequency-domain
        points the data file holds), or a FID when dwell= (seconds) is given.
    mhz: the spectrometer frequency, for the ppm axis of the summary and the
        report (with dwell=, the FID's frequency 0 is at reference_ppm),
        when the control file does not give it.
    control: path of a control file, its text, or a molvane.Control.
    folder: where pattern and reference files the control file names lie.
    output: a folder to write the result files to (none are written otherwise).
    """
    if dwell is not None:
        spectrum = fid_to_spectrum(spectrum, dwell, first_order_phase=first_order_phase)
    spectrum = _checked_array(spectrum, "spectrum")
    if not _is_power_of_two(len(spectrum)):
        raise ValueError(f"spectrum has {len(spectrum)} points; a spectrum has a power of two points")
    if spectrum.dtype == np.complex128:
        big = np.abs(spectrum.view(np.float64)) > np.finfo(np.float32).max
        if big.any():
            raise ValueError("spectrum has values beyond the single precision of a data file")
    c = _control_of(control)
    side = "" if mhz is None else _sidecar(mhz, reference_ppm, dwell, len(spectrum))
    raw = _molvane.fit(np.ascontiguousarray(spectrum, dtype=np.complex64), c.text, c.name, data_name,
                       str(folder), "" if output is None else str(output), side)
    if not raw["fitted"]:
        message = raw["console"].decode("utf-8", "replace")
        if "control file" in message or "fit_check_message" in message:
            raise ControlError(message)
        raise FitError(message)
    return FitResult._from_raw(raw)


def _ppm_of(summary, hz):
    """The chemical shift of `hz` on the fit's axis, or None without a
    spectrometer frequency and ppm reference."""
    acq = summary.get("acquisition", {})
    mhz, ref = acq.get("spectrometer_mhz"), acq.get("ppm_reference")
    if not mhz or not isinstance(ref, dict) or hz is None:
        return None
    return ref["ppm"] + (hz - ref["hz"]) / mhz


def _lines_table(summary):
    rows = []
    for line in summary.get("lines", []):
        for pname, p in line["parameters"].items():
            row = {"line": line["number"], "name": line["name"], "type": line["type"], "parameter": pname}
            row.update({k: p.get(k) for k in ("value", "unit", "status", "sigma", "bound_2sigma",
                                               "relative_bound_percent", "range_min", "range_max")})
            row["ppm"] = p.get("ppm", _ppm_of(summary, p.get("value")) if pname == "frequency" else None)
            row["on_lower_bound"] = p.get("status") == "on_lower_bound"
            row["on_upper_bound"] = p.get("status") == "on_upper_bound"
            rows.append(row)
    return rows


class Parameters(list):
    """One dict per line parameter: line, name, type, parameter, value,
    unit, status, sigma, bound_2sigma, relative_bound_percent, range_min,
    range_max, ppm, on_lower_bound, on_upper_bound."""

    def column(self, key):
        return [r[key] for r in self]

    def to_pandas(self):
        import pandas
        return pandas.DataFrame(list(self))


class FitResult:
    """The results of one fit."""

    def __init__(self, summary, files, data=None, corrected=None, model=None, residual=None,
                 warnings=(), console="", report_html=""):
        self.summary = summary
        self.files = files
        self.data, self.corrected, self.model, self.residual = data, corrected, model, residual
        self.warnings = list(warnings)
        self.console = console
        self.report_html = report_html
        self.parameters = Parameters(_lines_table(summary))

    @classmethod
    def _from_raw(cls, raw):
        return cls(json.loads(raw["summary_json"]), dict(raw["files"]), raw["data"], raw["corrected"],
                   raw["model"], raw["residual"], raw["warnings"], raw["console"].decode("utf-8", "replace"),
                   raw["report_html"].decode("utf-8", "replace"))

    @property
    def baseline(self):
        """The fitted baseline as a complex array, or None without one."""
        b = self.summary.get("baseline")
        if not b:
            return None
        return np.asarray(b["values_re"], dtype=np.float64) + 1j * np.asarray(b["values_im"], dtype=np.float64)

    @property
    def covariance(self):
        """{names, matrix, correlation} of the fitted parameters, or None
        when the run reports none."""
        c = self.summary.get("covariance")
        if not c:
            return None
        return {"names": c["names"], "matrix": np.asarray(c["matrix"], dtype=np.float64),
                "correlation": np.asarray(c.get("correlation", []), dtype=np.float64)}

    @property
    def quantification(self):
        """The summary's concentrations (method, constants, water,
        metabolites, sums), or None when the run computed none."""
        return self.summary.get("quantification")

    @property
    def steps(self):
        return self.summary.get("steps", [])

    def _repr_html_(self):
        return self.report_html or None

    def __repr__(self):
        n = len(self.summary.get("lines", []))
        q = self.summary.get("quality", {}).get("fit_quality")
        return f"<molvane.FitResult: {n} lines, fit quality {q}, {len(self.warnings)} warnings>"


def read_results(path):
    """Reads the files of a fit from disk: `path` is the data file that was
    fitted (or the name of its summary, NAME.json). Returns a FitResult."""
    p = str(path)
    if p.endswith(".json"):
        p = p[:-5]
    elif not os.path.exists(p + ".json") and p.endswith(".bin") and os.path.exists(p[:-4] + ".json"):
        p = p[:-4]
    with open(p + ".json") as f:
        summary = json.load(f)

    def spectrum(ext):
        q = p + ext
        return np.fromfile(q, dtype="<f4").view(np.complex64) if os.path.exists(q) else None

    folder, base = os.path.split(p)
    files = {}
    for name in os.listdir(folder or "."):
        if name.startswith(base + "."):
            with open(os.path.join(folder or ".", name), "rb") as f:
                files[name] = f.read()
    html = files.get(base + ".html", b"").decode("utf-8", "replace")
    return FitResult(summary, files, spectrum(".org"), spectrum(".cor"), spectrum(".fit"), spectrum(".res"),
                     summary.get("warnings", []), "", html)


def import_nifti(input, outdir, *options):
    """Runs molvane-import on a NIfTI-MRS file (or a plain FID) in this
    process: `options` are its command-line options as strings, e.g.
    import_nifti("svs.nii.gz", "out", "--prior", "brain_1h.csv").
    Returns the list of files written to outdir; raises FitError with the
    importer's message when it fails."""
    before = set(os.listdir(outdir)) if os.path.isdir(outdir) else set()
    status, console = _molvane.import_main([str(input), str(outdir)] + [str(o) for o in options])
    if status != 0:
        raise FitError(console.decode("utf-8", "replace"))
    after = set(os.listdir(outdir)) if os.path.isdir(outdir) else set()
    return sorted(after - before) or sorted(after)
