#include "python/relax_options.hpp"

#include <string_view>

#include "python/arguments.hpp"
#include "python/errors.hpp"

namespace py = pybind11;

namespace zelt::py_api {

forcefield::UffOptimizer relax_settings(const RelaxOptions& options) {
    auto settings = options.settings();
    if (!settings) throw ValueError(settings.error());
    if (options.threshold) check_non_negative_finite("threshold", *options.threshold, "kcal/mol/Å");
    if (options.verbose)
        settings->report = [failed = false](std::string_view line) mutable {
            if (failed) return;
            try {
                const py::object out = py::module_::import("sys").attr("stdout");
                if (out.is_none()) return;
                out.attr("write")(py::str(line.data(), line.size()));
                out.attr("flush")();
            } catch (const py::error_already_set&) {
                failed = true;  // a stream that refuses the report does not stop the relaxation
            }
        };
    return *settings;
}

}  // namespace zelt::py_api
