#include "python/watched_run.hpp"

#include <utility>

namespace py = pybind11;

namespace zelt::py_api {

WatchedRun::WatchedRun(bool show, const char* label)
    : progress_([this](const ProgressUpdate& u) { return listen(u); }) {
    const py::module_ module = py::module_::import("zelt.progress");
    poll_ = module.attr("poll");
    if (show) bars_ = module.attr("PhaseBars")(label);
}

WatchedRun::~WatchedRun() { close_bars(); }

bool WatchedRun::listen(const ProgressUpdate& u) {
    py::gil_scoped_acquire gil;
    try {
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        // PyPy runs its signal handlers only between bytecodes of Python code.
        poll_();
        if (bars_) bars_(py::str(u.phase.data(), u.phase.size()), py::str(u.unit.data(), u.unit.size()), u.done,
                         u.total);
        return true;
    } catch (...) {
        // Kept for `finish`: the work stops as soon as it can.
        error_ = std::current_exception();
        return false;
    }
}

void WatchedRun::close_bars() noexcept {
    if (!bars_) return;
    py::object bars = std::move(bars_);
    try {
        bars.attr("close")();
    } catch (...) {
        // Only when nothing else is raised: the first failure is the one to report.
        if (!error_) error_ = std::current_exception();
    }
}

void WatchedRun::finish() {
    close_bars();
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

}  // namespace zelt::py_api
