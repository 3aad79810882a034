/*
 * Builds a straight chain by laying copies of a repeat unit along one step vector. Each kept atom
 * is renumbered, unit bonds whose two ends both survive are copied, and each unit's head is bonded
 * to the previous unit's tail. placed_in_unit decides which atoms each unit keeps, and
 * generate_chain tracks their chain indices in two per-unit maps.
 */
#include "builder/polymer.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/memory.hpp"

namespace zelt {
namespace {

constexpr std::uint64_t none = UINT64_MAX;

}  // namespace

bool placed_in_unit(const MoleculeTemplate& unit, const PolymerParams& p, std::uint64_t i, std::uint64_t last,
                    std::uint64_t a) {
    if (unit.atoms[a].element == "R")
        return (i == 0 && (p.head_index == a || p.head_leaving_index == a)) ||
               (i == last && (p.tail_index == a || p.tail_leaving_index == a));
    // A leaving atom is dropped only on a side that joins another unit: the head leaving atom from
    // every unit but the first, the tail leaving atom from every unit but the last. With a single
    // unit, both stay.
    return !((i > 0 && p.head_leaving_index == a) || (i < last && p.tail_leaving_index == a));
}

Result<MoleculeTemplate> generate_chain(const MoleculeTemplate& unit, const PolymerParams& params) {
    const std::uint64_t w = unit.atoms.size();
    if (w == 0) return fail("Repeat unit has no atoms");
    const std::uint64_t head = params.head_index.value_or(0);
    const std::uint64_t tail = params.tail_index.value_or(w - 1);
    if (head >= w) return fail(fmt::format("Head index {} is out of range for a repeat unit of {} atoms", head, w));
    if (tail >= w) return fail(fmt::format("Tail index {} is out of range for a repeat unit of {} atoms", tail, w));
    for (const auto& b : unit.bonds)
        if (b.i >= w || b.j >= w)
            return fail(fmt::format("Repeat unit bond ({}, {}) names an atom beyond its {} atoms", b.i, b.j, w));

    const Vec3& ph = unit.atoms[head].position;
    const Vec3& pt = unit.atoms[tail].position;
    const Vec3 d{pt[0] - ph[0], pt[1] - ph[1], pt[2] - ph[2]};
    const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    Vec3 step;
    if (r >= 0.1) {
        // The head-to-tail vector is stretched by one junction length, so the next copy's head
        // lands junction_length past this tail along the same line. For example, head (0,0,0) and
        // tail (2.5,0,0) give f = 1.616 and a step of (4.04,0,0), which is 1.54 Å beyond the tail.
        const double f = 1.0 + junction_length / r;
        step = {d[0] * f, d[1] * f, d[2] * f};
    } else {
        // Head and tail (nearly) coincide, or the distance is not a number:
        // step along x only.
        step = {junction_length, d[1], d[2]};
    }

    // Refused before anything is allocated or walked: a chain too long to hold.
    if (saturating_product({params.degree, w, sizeof(Atom)}) > usable_memory())
        return fail(fmt::format("A chain of {} units of {} atoms would need {} atoms, more than fit in memory",
                                params.degree, w, decimal_product({params.degree, w})));

    MoleculeTemplate chain;
    // A degree of 0 gives an empty chain, but only after the unit and memory checks have passed.
    if (params.degree == 0) return chain;
    const std::uint64_t last = params.degree - 1;
    chain.atoms.reserve(params.degree * w);
    chain.bonds.reserve(params.degree * (unit.bonds.size() + 1));

    // map holds the chain index of each atom kept in the current unit, and previous holds those of
    // the unit before. An entry of none drops that atom's bonds, and at the tail or head it also
    // drops the junction bond.
    std::vector<std::uint64_t> map(w, none), previous(w, none);
    std::uint64_t n = 0;
    for (std::uint64_t i = 0; i <= last; ++i) {
        std::fill(map.begin(), map.end(), none);
        const double o[3] = {step[0] * static_cast<double>(i), step[1] * static_cast<double>(i),
                             step[2] * static_cast<double>(i)};
        for (std::uint64_t a = 0; a < w; ++a) {
            if (!placed_in_unit(unit, params, i, last, a)) continue;
            const Atom& src = unit.atoms[a];
            Atom atom = src;
            if (src.element == "R") {  // an end cap
                atom.element = "H";
                atom.atom_type = "H";
            }
            atom.index = n;
            // Each unit becomes its own residue, numbered from 1.
            atom.residue_id = i + 1;
            for (int k = 0; k < 3; ++k) atom.position[k] = src.position[k] + o[k];
            chain.atoms.push_back(std::move(atom));
            map[a] = n++;
        }
        for (const auto& b : unit.bonds)
            if (map[b.i] != none && map[b.j] != none) chain.bonds.push_back(Bond{map[b.i], map[b.j], b.order});
        if (i > 0 && previous[tail] != none && map[head] != none)
            chain.bonds.push_back(Bond{previous[tail], map[head], 1.0});
        // The swap carries this unit's indices to the next junction without copying them; the fill
        // at the top of the loop clears the reused buffer.
        std::swap(map, previous);
    }
    return chain;
}

}  // namespace zelt
