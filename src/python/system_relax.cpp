#include "python/system_relax.hpp"

#include "forcefield/relax.hpp"
#include "python/engine.hpp"
#include "python/errors.hpp"
#include "python/relax_options.hpp"

namespace zelt::py_api {

namespace {

// Relaxes the object's own system in place (the optimizer's report, when
// asked, goes to the process's standard output) and unwraps it; bonds and
// cell stay. The engine is built before anything changes and positions come
// back only from a finished run, so a failure leaves the object as it was.
// What compute_energy refuses (positions that are not finite, a cell of
// zero volume, atoms the engine cannot type) raises ValueError before
// anything runs.
void relax(PySystem& self, const RelaxOptions& options) {
    const forcefield::UffOptimizer settings = relax_settings(options);
    ExclusiveBorrow borrow(self.borrow);
    relax_periodic(self.system, settings, "Relaxation failed: ");
}

}  // namespace

void bind_system_relax(pybind11::class_<PySystem>& cls) { def_relax(cls, &relax); }

}  // namespace zelt::py_api
