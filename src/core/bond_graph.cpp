/*
 * Turns per-atom neighbour counts into running row starts and sizes the rows.
 */
#include "core/bond_graph.hpp"

namespace zelt {

void BondGraph::lay_out_rows() {
    const std::size_t n = atom_count();
    for (std::size_t a = 0; a < n; ++a) start_[a + 1] += start_[a];
    atoms_.resize(start_[n]);
    bonds_.resize(start_[n]);
}

}  // namespace zelt
