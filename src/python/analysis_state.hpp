// The compiled side of the analysis objects zelt.RDF and zelt.MSD (written in
// Python): atom tables that resolve queries, and the accumulated states of
// an RDF and an MSD, fed chunk by chunk with frame objects, a System or
// float64 arrays, merged, saved and restored, and turned into results by the
// same cores as compute_rdf and compute_msd.
#pragma once

#include <pybind11/pybind11.h>

namespace zelt::py_api {

void bind_analysis_state(pybind11::module_& m);

}  // namespace zelt::py_api
