// The Python face of the converter: argument conversion only; the work is in
// processCharts.
#include <Python.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "module/driver.h"
#include "module/finish.h"

namespace py = pybind11;

namespace {

constexpr const char* kBuiltFor = "3.8";

bool InterpreterMatches(const char* version) {
  return std::strncmp(version, kBuiltFor, 3) == 0 &&
         !std::isdigit(static_cast<unsigned char>(version[3]));
}

int ExecModule(PyObject* moduleObject) {
  try {
    auto m = py::reinterpret_borrow<py::module_>(moduleObject);
    m.attr("__doc__") = "Core that translates S-57 ENC cells into a SpatiaLite vector database";
    m.def(
        "process_charts",
        [](const std::string& db_path, const std::vector<std::string>& chart_files,
           const std::string& resource_folder) {
          processCharts(db_path, chart_files, resource_folder);
        },
        "Parse S-57 files and output to a SpatiaLite database", py::arg("db_path"),
        py::arg("chart_files"), py::arg("resource_folder") = "");
    m.def("finish_database", &finishDatabase,
          "Write table OBJECT_CLASS from the catalogue and run UpdateLayerStatistics(); "
          "returns the number of classes",
          py::arg("db_path"), py::arg("resource_folder"), py::arg("busy_timeout") = 300.0,
          py::call_guard<py::gil_scoped_release>());
    return 0;
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
  }
  return -1;
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(ExecModule)},
    {0, nullptr},
};

PyModuleDef kModuleDef = {
    PyModuleDef_HEAD_INIT, "_marlune_core", nullptr, 0, nullptr, kSlots, nullptr, nullptr, nullptr,
};

}  // namespace

extern "C" PYBIND11_EXPORT PyObject* PyInit__marlune_core() {
  const char* version = Py_GetVersion();
  if (!InterpreterMatches(version)) {
    PyErr_Format(PyExc_ImportError,
                 "Python version mismatch: module was compiled for Python %s, but the interpreter "
                 "version is incompatible: %s.",
                 kBuiltFor, version);
    return nullptr;
  }
  py::detail::get_internals();
  return PyModuleDef_Init(&kModuleDef);
}
