// Long core work run from Python with the interpreter lock released: the
// work's progress listener takes the lock at each report (at most ten times
// a second, on the working thread), lets Python handle pending signals, so
// that Ctrl-C stops the work, and, when asked, draws progress bars on
// standard error (zelt.progress.PhaseBars: tqdm's, else a plain line). An
// exception raised there (KeyboardInterrupt, a failing bar) stops the work
// and is raised once it has returned.
#pragma once

#include <pybind11/pybind11.h>

#include <exception>

#include "core/progress.hpp"

namespace zelt::py_api {

class WatchedRun {
public:
    // With the interpreter lock held. `label` heads the bars ("zelt build");
    // without `show` nothing is drawn.
    WatchedRun(bool show, const char* label);
    WatchedRun(const WatchedRun&) = delete;
    WatchedRun& operator=(const WatchedRun&) = delete;
    ~WatchedRun();

    // The progress to hand to the work, which must run with the lock
    // released (pybind11::gil_scoped_release).
    Progress& progress() { return progress_; }

    // With the lock held, after the work: closes the bars, then raises the
    // exception that stopped the work, if any.
    void finish();

private:
    bool listen(const ProgressUpdate& update);
    void close_bars() noexcept;

    pybind11::object poll_;  // zelt.progress.poll
    pybind11::object bars_;
    std::exception_ptr error_;
    Progress progress_;
};

}  // namespace zelt::py_api
