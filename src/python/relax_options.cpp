#include "python/relax_options.hpp"

#include "python/errors.hpp"

namespace py = pybind11;

namespace zelt::py_api {

forcefield::UffOptimizer relax_settings(const RelaxOptions& options) {
    auto settings = options.settings();
    if (!settings) throw ValueError(settings.error());
    return *settings;
}

PythonReport::PythonReport(bool verbose) {
    if (!verbose) return;
    sink_.emplace([failed = false](const std::string& line) mutable {
        if (failed) return;
        try {
            const py::object out = py::module_::import("sys").attr("stdout");
            if (out.is_none()) return;
            out.attr("write")(py::str(line));
            out.attr("flush")();
        } catch (const py::error_already_set&) {
            failed = true;  // a stream that refuses the report does not stop the relaxation
        }
    });
}

}  // namespace zelt::py_api
