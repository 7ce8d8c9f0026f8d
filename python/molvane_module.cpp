// The compiled half of the Python module: the library's fit call, the FID
// to spectrum formula and the importer's command line, with NumPy arrays in
// and out. python/molvane/__init__.py builds the public interface on it.
#include <glog/logging.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <complex>
#include <string>
#include <vector>

#include "api/fit.h"
#include "core/console.h"
#include "core/exit_request.h"
#include "import/fid_to_spectrum.h"
#include "import/import_run.h"

namespace py = pybind11;

namespace {

using cfloat_array = py::array_t<std::complex<float>, py::array::c_style | py::array::forcecast>;
using cdouble_array = py::array_t<std::complex<double>, py::array::c_style | py::array::forcecast>;

cfloat_array to_array(const std::vector<std::complex<float>>& v) {
  cfloat_array a(static_cast<py::ssize_t>(v.size()));
  std::copy(v.begin(), v.end(), a.mutable_data());
  return a;
}

py::dict fit(cfloat_array spectrum, const std::string& control_text, const std::string& control_name,
             const std::string& data_name, const std::string& folder, const std::string& output_folder,
             const std::string& sidecar_json) {
  molvane::FitRequest rq;
  rq.spectrum.assign(spectrum.data(), spectrum.data() + spectrum.size());
  rq.control_text = control_text;
  rq.control_name = control_name;
  rq.data_name = data_name;
  rq.folder = folder;
  rq.output_folder = output_folder;
  rq.sidecar_json = sidecar_json;
  molvane::FitResult r;
  {
    py::gil_scoped_release release;
    r = molvane::fit(rq);
  }
  py::dict files;
  for (const auto& [name, bytes] : r.files) files[py::str(name)] = py::bytes(bytes);
  py::dict d;
  d["status"] = r.status;
  d["fitted"] = r.fitted;
  d["error"] = r.error;
  d["console"] = py::bytes(r.console);
  d["files"] = files;
  d["summary_json"] = py::bytes(r.summary_json);
  d["report_html"] = py::bytes(r.report_html);
  d["data"] = to_array(r.data);
  d["corrected"] = to_array(r.corrected);
  d["model"] = to_array(r.model);
  d["residual"] = to_array(r.residual);
  d["warnings"] = r.warnings;
  return d;
}

cdouble_array fid_spectrum(cdouble_array fid, int n_points, double delay_points) {
  std::vector<std::complex<double>> x(fid.data(), fid.data() + fid.size());
  return cdouble_array(py::cast(fid_to_spectrum(x, n_points, delay_points)));
}

// The importer's command line, run in this process with its console kept.
py::tuple import_main(const std::vector<std::string>& args) {
  std::vector<std::string> words = {"molvane-import"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int status = 0;
  std::string text;
  {
    py::gil_scoped_release release;
    ConsoleCapture console;
    try {
      status = molvane_import_main(static_cast<int>(words.size()), argv.data());
    } catch (const ExitRequest& e) {
      status = e.status;
    } catch (const std::exception& e) {
      console_printf("\nfatal error : %s \n", e.what());
      status = 1;
    }
    text = console.text();
  }
  return py::make_tuple(status, py::bytes(text));
}

}  // namespace

PYBIND11_MODULE(_molvane, m) {
  // The solver logs a step it ends early (a model that cannot be
  // evaluated) on stderr; in Python the fit's own report says so, and
  // nothing below a fatal error reaches the interpreter's stderr.
  FLAGS_minloglevel = google::GLOG_FATAL;
  m.doc() = "molvane's fit, in this process";
  m.def("fit", &fit, py::arg("spectrum"), py::arg("control_text"), py::arg("control_name"),
        py::arg("data_name"), py::arg("folder"), py::arg("output_folder"), py::arg("sidecar_json") = "");
  m.def("fid_to_spectrum", &fid_spectrum, py::arg("fid"), py::arg("n_points"), py::arg("delay_points"));
  m.def("import_main", &import_main, py::arg("args"));
}
