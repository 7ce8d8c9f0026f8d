"""molvane.fit against the molvane program and against known truths: the
same files and numbers bit for bit as the program on the benchmark cases,
the truth of a synthetic spectrum recovered within its bounds, every bad
input a Python exception with a message, and threads that fit at once."""
import concurrent.futures
import json
import pathlib
import re
import subprocess

import numpy as np
import pytest

import molvane
import peers


def harness_spectrum(case):
    y, noise = peers.synthetic(case)
    return np.concatenate([y, noise]).astype(np.complex64)


def run_program(exe, folder, spectrum, control):
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    spectrum.astype(np.complex64).tofile(folder / "spectrum.dat")
    (folder / "control.par").write_text(control)
    out = subprocess.run([exe, ".", "spectrum.dat", "control.par"], cwd=folder, capture_output=True, check=True)
    return out.stdout.decode()


@pytest.mark.parametrize("name", sorted(peers.CASES))
def test_results_equal_the_programs_bit_for_bit(name, molvane_exe, tmp_path):
    case = peers.CASES[name]
    spectrum = harness_spectrum(case)
    control = peers.control_text(case)
    console = run_program(molvane_exe, tmp_path, spectrum, control)
    r = molvane.fit(spectrum, control)
    assert r.console == console
    for ext, array in ((".fit", r.model), (".res", r.residual), (".org", r.data), (".cor", r.corrected)):
        assert array.tobytes() == (tmp_path / ("spectrum.dat" + ext)).read_bytes(), ext
    for ext in (".mat", ".err"):
        assert r.files["spectrum.dat" + ext] == (tmp_path / ("spectrum.dat" + ext)).read_bytes()
    on_disk = json.loads((tmp_path / "spectrum.dat.json").read_text())
    assert r.summary["lines"] == on_disk["lines"]
    assert r.summary["steps"] == on_disk["steps"]
    # The notebook's page is the program's report but for the time of the run.
    def steady(html, summary):
        html = html.replace(summary["run"]["date"], "")
        return re.sub(r"<th>wall time</th><td>[^<]*</td>", "", html)
    assert steady(r._repr_html_(), r.summary) == steady((tmp_path / "spectrum.dat.html").read_text(), on_disk)
    # read_results reads the program's files into the same result.
    back = molvane.read_results(tmp_path / "spectrum.dat")
    assert back.model.tobytes() == r.model.tobytes()
    assert back.parameters == r.parameters


def test_a_synthetic_spectrum_gives_back_its_truth_within_its_bounds():
    case = peers.CASES["voigt3"]
    r = molvane.fit(harness_spectrum(case), peers.control_text(case))
    names = ("area", "frequency", "gauss_width", "phase", "lorentz_width")
    for k, line in enumerate(case["lines"]):
        truth = dict(zip(names, (line[1], line[2], line[3] * 1.67, line[4], line[5])))
        for row in r.parameters:
            if row["line"] == k + 1 and row["parameter"] in truth and row["status"] == "free":
                assert abs(row["value"] - truth[row["parameter"]]) <= 4 * row["sigma"], row
    # The residual is the data minus the model, point for point.
    assert np.allclose(r.residual, r.data - r.model, atol=1e-3 * np.abs(r.data).max())
    assert len(r.model) == case["n"]


def test_the_result_shows_in_a_notebook_and_names_its_parts():
    case = peers.CASES["lorentz1"]
    r = molvane.fit(harness_spectrum(case), molvane.Control(peers.control_text(case), "fit.par"))
    html = r._repr_html_()
    assert "<html" in html.lower() and "</html>" in html.lower()
    assert r.summary["lines"][0]["parameters"]["area"]["value"] == r.parameters[0]["value"]
    assert r.parameters[0]["parameter"] == "area"
    assert isinstance(r.warnings, list)
    assert r.baseline is None
    assert "fit.par" not in r.files


def test_files_are_written_only_when_asked(tmp_path):
    case = peers.CASES["lorentz1"]
    r = molvane.fit(harness_spectrum(case), peers.control_text(case), folder=tmp_path)
    assert list(tmp_path.iterdir()) == []
    out = tmp_path / "out"
    out.mkdir()
    molvane.fit(harness_spectrum(case), peers.control_text(case), output=out)
    assert (out / "spectrum.dat.mat").read_bytes() == r.files["spectrum.dat.mat"]


def test_a_fid_with_its_dwell_time_is_fitted_as_its_spectrum():
    # A FID of one Lorentzian line 50 Hz above the spectrometer frequency.
    n, dwell = 1024, 1.0 / 1024
    t = np.arange(n) * dwell
    fid = 1000.0 * np.exp(2j * np.pi * 50.0 * t - np.pi * 5.0 * t)
    spectrum = molvane.fid_to_spectrum(fid, dwell)
    # The spectrum of the formula of the data file convention, computed directly.
    s = fid * np.exp(1j * np.pi * np.arange(n))
    s[0] /= 2
    direct = np.array([np.sum(s * np.exp(-2j * np.pi * j * np.arange(n) / n)) for j in range(n)]) / n
    assert np.allclose(spectrum, direct, atol=1e-9 * np.abs(direct).max())


def test_a_fid_with_dwell_and_mhz_gives_its_line_in_hz_and_ppm():
    # One Lorentzian 50 Hz above the spectrometer frequency: the data file
    # puts that frequency at the middle point (512 Hz at 1 Hz per point).
    n, dwell, mhz = 1024, 1.0 / 1024, 123.2
    t = np.arange(n) * dwell
    fid = 1000.0 * np.exp(2j * np.pi * 50.0 * t - np.pi * 5.0 * t)
    case = dict(n=n, lo=500, hi=620, noise=1.0, lines=[(2, 1000.0, 562.0, 0.0, 0.0, 5.0)])
    control = peers.control_text(case).replace("noistr 1024", "noistr 900").replace("noistp 2048", "noistp 1000")
    r = molvane.fit(fid, control, dwell=dwell, mhz=mhz)
    got = {p["parameter"]: p for p in r.parameters}
    assert got["area"]["value"] == pytest.approx(1000.0, rel=1e-6)
    assert got["frequency"]["value"] == pytest.approx(562.0, abs=1e-6)
    assert got["lorentz_width"]["value"] == pytest.approx(5.0, rel=1e-6)
    assert r.summary["acquisition"]["spectrometer_mhz"] == mhz
    assert got["frequency"]["ppm"] == pytest.approx(4.65 + 50.0 / mhz, abs=1e-9)
    with pytest.raises(ValueError, match="mhz"):
        molvane.fit(fid, control, dwell=dwell, mhz=-1)


@pytest.mark.parametrize("bad, message", [
    (np.zeros(2048), "complex"),
    (np.zeros(2048, dtype=np.int32), "complex"),
    (np.zeros((2, 1024), dtype=np.complex64), "one-dimensional"),
    (np.zeros(0, dtype=np.complex64), "empty"),
    (np.zeros(1000, dtype=np.complex64), "power of two"),
    (np.array([1.0] * 2047 + [np.nan], dtype=np.complex128), "not finite"),
    (np.array([np.inf] + [1.0] * 2047, dtype=np.complex64), "not finite"),
    (np.array([1e300] * 2048, dtype=np.complex128), "single precision"),
])
def test_a_spectrum_that_cannot_be_fitted_is_a_value_error(bad, message):
    with pytest.raises(ValueError, match=message):
        molvane.fit(bad, peers.control_text(peers.CASES["voigt3"]))


def test_a_control_file_with_errors_raises_molvanes_message():
    case = peers.CASES["voigt3"]
    text = peers.control_text(case).replace("nLines 3", "nLines x")
    with pytest.raises(molvane.ControlError, match=r"(?s)line \d+.*errors in fit control file"):
        molvane.fit(harness_spectrum(case), text)
    with pytest.raises(FileNotFoundError):
        molvane.fit(harness_spectrum(case), "no_such_file.par")
    with pytest.raises(TypeError):
        molvane.fit(harness_spectrum(case), 42)


def test_threads_fit_at_once_and_each_gets_its_own_result():
    case = peers.CASES["voigt3"]
    control = peers.control_text(case)
    spectra = [harness_spectrum(case) * (1 + 0.5 * k) for k in range(8)]
    alone = [molvane.fit(s, control) for s in spectra]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        together = list(pool.map(lambda s: molvane.fit(s, control), spectra))
    for a, b in zip(alone, together):
        assert a.model.tobytes() == b.model.tobytes()
        assert a.files["spectrum.dat.mat"] == b.files["spectrum.dat.mat"]
    assert alone[0].files["spectrum.dat.mat"] != alone[1].files["spectrum.dat.mat"]


def test_import_nifti_writes_what_molvane_import_writes(source, tmp_path):
    nifti = source / "examples" / "nifti" / "svs_1h.nii.gz"
    prior = source / "examples" / "prior" / "brain_1h.csv"
    written = molvane.import_nifti(nifti, tmp_path, "--prior", prior)
    assert "svs_1h.dat" in written and "svs_1h.par" in written
    data = np.fromfile(tmp_path / "svs_1h.dat", dtype="<f4").view(np.complex64)
    r = molvane.fit(data, tmp_path / "svs_1h.par", folder=tmp_path)
    assert r.summary["lines"]
    with pytest.raises(molvane.FitError):
        molvane.import_nifti(tmp_path / "missing.nii.gz", tmp_path / "o")


def test_an_edited_control_file_fits_as_edited(source):
    control = molvane.Control.from_file(source / "examples" / "demo.par")
    spectrum = np.fromfile(source / "examples" / "demo.dat", dtype="<f4").view(np.complex64)
    assert control.start(1)["area"] == 1600.0 and control["verbos"] == "1"
    # Line 1's area held at a value of our own, one iteration in the
    # first step and the fit quieter.
    control.set_start(1, area=1700.0)
    control.fix(1, "area")
    control.set_step(1, niter=1)
    control["verbos"] = 0
    assert control.prior(1, "area")[:3] == (3, 1, 1700.0)
    assert control.steps[0]["niter"] == "1" and control.steps[0]["intervals"] == [("600", "1400")]
    r = molvane.fit(spectrum, control)
    area = next(p for p in r.parameters if p["line"] == 1 and p["parameter"] == "area")
    assert area["status"] == "fixed" and area["value"] == pytest.approx(1700.0)
    assert r.steps[0]["iterations"] <= 1
    assert r.console.count("\n") < molvane.fit(spectrum, source / "examples" / "demo.par").console.count("\n")
    control.set_bounds(2, "lorentz_width", 2.5, 7.5)
    assert control.prior(2, "lorentz_width") == (2, 0, 4.8, 2.5, 7.5)
    with pytest.raises(ValueError, match="parameter"):
        control.fix(1, "width")
    with pytest.raises(ValueError, match="step 9"):
        control.set_step(9, niter=1)
    with pytest.raises(ValueError, match="compact"):
        molvane.Control("number area\n1 2 3 4 5 6\n").start(1)
