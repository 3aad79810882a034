#include "io/whole_bond_orders.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "core/elements.hpp"
#include "core/matching.hpp"
#include "core/molecules.hpp"

namespace zelt {
namespace {

bool aromatic(double order) { return order == 1.5; }

// Whether an atom with this valence (aromatic bonds counted as one) takes
// one double bond more: its element's valence, shifted by the charge, is
// one higher. Elements of groups 15 and 16 below the second row may also
// reach the higher valences of expanded octets.
bool one_short(std::uint32_t z, std::int32_t charge, int valence) {
    int target;
    bool expanded = false;
    switch (z) {
        case 5: target = 3 - charge; break;                                 // B
        case 6: case 14: case 32: target = 4 - std::abs(charge); break;     // C Si Ge
        case 7: target = 3 + charge; break;                                 // N
        case 15: case 33: case 51: target = 3 + charge; expanded = true; break;  // P As Sb
        case 8: target = 2 + charge; break;                                 // O
        case 16: case 34: case 52: target = 2 + charge; expanded = true; break;  // S Se Te
        default: return false;
    }
    const int wanted = valence + 1;
    return wanted == target || (expanded && (wanted == target + 2 || wanted == target + 4));
}

}  // namespace

std::vector<int> whole_bond_orders(std::span<const Atom> atoms, std::span<const Bond> bonds) {
    const std::size_t n = atoms.size();
    std::vector<int> out(bonds.size(), 1);
    std::vector<int> valence(n, 0);
    std::vector<char> on_ring(n, 0);
    std::vector<Bond> ring_bonds;
    std::vector<std::size_t> ring_bond_number;
    for (std::size_t k = 0; k < bonds.size(); ++k) {
        const Bond& b = bonds[k];
        if (aromatic(b.order)) {
            ++valence[b.i];
            ++valence[b.j];
            on_ring[b.i] = on_ring[b.j] = 1;
            ring_bonds.push_back(b);
            ring_bond_number.push_back(k);
            continue;
        }
        const double rounded = std::round(b.order);
        if (rounded == 2.0 || rounded == 3.0) {
            if (b.order == rounded) out[k] = static_cast<int>(rounded);
            valence[b.i] += static_cast<int>(rounded);
            valence[b.j] += static_cast<int>(rounded);
        } else {
            ++valence[b.i];
            ++valence[b.j];
        }
    }
    if (ring_bonds.empty()) return out;

    // Atoms that need a double bond, grouped by aromatic system.
    const std::vector<std::uint32_t> system = molecule_ids(n, ring_bonds);
    std::vector<std::size_t> needy;
    for (std::size_t a = 0; a < n; ++a)
        if (on_ring[a] && one_short(atomic_number(atoms[a].element), atoms[a].formal_charge, valence[a]))
            needy.push_back(a);
    std::stable_sort(needy.begin(), needy.end(), [&](std::size_t x, std::size_t y) { return system[x] < system[y]; });
    std::vector<std::size_t> local(n, unmatched);
    // The aromatic bonds of each atom.
    std::vector<std::uint32_t> start(n + 1, 0);
    for (const Bond& b : ring_bonds) ++start[b.i + 1], ++start[b.j + 1];
    for (std::size_t a = 0; a < n; ++a) start[a + 1] += start[a];
    std::vector<std::uint32_t> incident(start[n]);
    {
        std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
        for (std::size_t r = 0; r < ring_bonds.size(); ++r) {
            incident[fill[ring_bonds[r].i]++] = static_cast<std::uint32_t>(r);
            incident[fill[ring_bonds[r].j]++] = static_cast<std::uint32_t>(r);
        }
    }
    std::vector<std::vector<std::size_t>> adjacency;
    std::vector<std::size_t> mate;
    for (std::size_t first = 0; first < needy.size();) {
        std::size_t last = first;
        while (last < needy.size() && system[needy[last]] == system[needy[first]]) ++last;
        for (std::size_t k = first; k < last; ++k) local[needy[k]] = k - first;
        adjacency.assign(last - first, {});
        for (std::size_t k = first; k < last; ++k)
            for (std::uint32_t e = start[needy[k]]; e < start[needy[k] + 1]; ++e) {
                const Bond& b = ring_bonds[incident[e]];
                const std::size_t other = b.i == needy[k] ? b.j : b.i;
                if (local[other] != unmatched) adjacency[k - first].push_back(local[other]);
            }
        if (!perfect_matching(adjacency, mate)) {
            for (std::size_t k = first; k < last; ++k) {
                const std::size_t a = needy[k];
                const std::size_t partner = needy[first + mate[k - first]];
                if (partner < a) continue;
                for (std::uint32_t e = start[a]; e < start[a + 1]; ++e) {
                    const Bond& b = ring_bonds[incident[e]];
                    if ((b.i == a ? b.j : b.i) == partner) out[ring_bond_number[incident[e]]] = 2;
                }
            }
        }
        for (std::size_t k = first; k < last; ++k) local[needy[k]] = unmatched;
        first = last;
    }
    return out;
}

}  // namespace zelt
