#include "forcefield/relax.hpp"

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "core/elements.hpp"
#include "core/geometry.hpp"
#include "spatial/curve_order.hpp"

namespace zelt {

namespace {

namespace ff = forcefield;

ff::Atom engine_atom(const Atom& a) {
    ff::Atom out = ff::Atom::make(atomic_number(a.element), a.position, a.formal_charge);
    out.charge = a.charge;
    return out;
}

Result<ff::System> to_engine(const std::vector<Atom>& atoms, const std::vector<Bond>& bonds, const Cell& cell,
                             ff::System::Untyped untyped = ff::System::Untyped::refuse) {
    std::vector<ff::Atom> engine_atoms;
    engine_atoms.reserve(atoms.size());
    for (const Atom& a : atoms) engine_atoms.push_back(engine_atom(a));
    std::vector<ff::Bond> engine_bonds;
    engine_bonds.reserve(bonds.size());
    for (const Bond& b : bonds) engine_bonds.push_back({b.i, b.j, static_cast<float>(b.order)});
    auto engine = ff::System::create(std::move(engine_atoms), std::move(engine_bonds), cell, untyped);
    if (!engine && untyped == ff::System::Untyped::refuse) {
        // Name the element as the caller wrote it.
        const std::string& message = engine.error().message;
        if (message.rfind("atom ", 0) == 0) {
            const std::size_t index = std::strtoull(message.c_str() + 5, nullptr, 10);
            if (index < atoms.size() && atomic_number(atoms[index].element) == 0)
                return fail(fmt::format("atom {} (element '{}') cannot be typed: the force field knows no such element",
                                        index, atoms[index].element));
        }
    }
    return engine;
}

void copy_positions(const ff::System& engine, std::vector<Atom>& atoms) {
    const auto relaxed = engine.atoms();
    for (std::size_t i = 0; i < atoms.size(); ++i) atoms[i].position = relaxed[i].position;
}

ff::UffOptimizer quiet(std::uint64_t steps, double threshold) {
    ff::UffOptimizer o;
    o.max_iterations = steps;
    o.threshold = threshold;
    o.num_threads = 0;
    o.cutoff = 6.0;
    o.history_size = 10;
    return o;
}

}  // namespace

Result<forcefield::UffOptimizer> RelaxOptions::settings() const {
    if (!(cutoff > 0.0 && std::isfinite(cutoff)))
        return fail(fmt::format("cutoff must be a positive finite number of Å, got {}", cutoff));
    forcefield::UffOptimizer o;
    o.max_iterations = steps.value_or(1000);
    o.threshold = threshold.value_or(1.0);
    o.num_threads = num_threads;
    o.cutoff = cutoff;
    o.history_size = history_size;
    if (auto st = forcefield::check_evaluation({coulomb, false}); !st) return st.error();
    o.coulomb = coulomb;
    return o;
}

forcefield::UffOptimizer smiles_relax_settings() { return quiet(1000, 0.1); }
forcefield::UffOptimizer packing_relax_settings() { return quiet(200, 1.0); }

Result<forcefield::System> as_uff_system(const MoleculeTemplate& tmpl) {
    return to_engine(tmpl.atoms, tmpl.bonds, Cell::open(), ff::System::Untyped::ignore);
}

Result<forcefield::System> as_periodic_uff_system(const System& system) {
    return to_engine(system.atoms, system.bonds, system.cell);
}

namespace {

// Systems at least this large are relaxed with their atoms in an order of
// the engine's own, along a space-filling curve: the neighbour list, the
// bonded terms and the optimizer then read the atoms' data nearly in order,
// where the caller's order (a packing's, say) may scatter neighbours over
// all memory. Smaller systems fit in the caches whatever their order.
constexpr std::size_t curve_order_threshold = 20000;

// The engine's system of the atoms in the order `order` (position k holds
// atom order[k]), bonds renumbered and sorted by their first atom.
Result<ff::System> to_engine_in_order(const std::vector<Atom>& atoms, const std::vector<Bond>& bonds,
                                      const Cell& cell, const std::vector<std::uint32_t>& order) {
    std::vector<std::uint32_t> rank(atoms.size());
    for (std::size_t k = 0; k < order.size(); ++k) rank[order[k]] = static_cast<std::uint32_t>(k);
    std::vector<ff::Atom> engine_atoms;
    engine_atoms.reserve(atoms.size());
    for (const std::uint32_t i : order) engine_atoms.push_back(engine_atom(atoms[i]));
    std::vector<ff::Bond> engine_bonds;
    engine_bonds.reserve(bonds.size());
    for (const Bond& b : bonds) {
        // An index out of range is left for the engine to refuse.
        const bool known = b.i < atoms.size() && b.j < atoms.size();
        const std::uint64_t i = known ? rank[b.i] : b.i, j = known ? rank[b.j] : b.j;
        engine_bonds.push_back({std::min(i, j), std::max(i, j), static_cast<float>(b.order)});
    }
    std::sort(engine_bonds.begin(), engine_bonds.end(),
              [](const ff::Bond& x, const ff::Bond& y) { return x.i != y.i ? x.i < y.i : x.j < y.j; });
    return ff::System::create(std::move(engine_atoms), std::move(engine_bonds), cell);
}

// Relaxes the atoms with the engine in the given cell; positions come back
// only from a finished run, so a failure leaves the atoms as they were.
Status relax_atoms(std::vector<Atom>& atoms, const std::vector<Bond>& bonds, const Cell& cell,
                   const forcefield::UffOptimizer& settings,
                   ff::System::Untyped untyped = ff::System::Untyped::refuse) {
    if (atoms.empty()) return Ok{};
    if (atoms.size() >= curve_order_threshold && atoms.size() < std::numeric_limits<std::uint32_t>::max() &&
        untyped == ff::System::Untyped::refuse) {
        std::vector<Vec3> positions(atoms.size());
        for (std::size_t i = 0; i < atoms.size(); ++i) positions[i] = atoms[i].position;
        const std::vector<std::uint32_t> order = spatial::curve_order(positions, cell);
        positions = {};
        auto engine = to_engine_in_order(atoms, bonds, cell, order);
        // A refusal names atoms and bonds as the caller numbers them.
        if (!engine) {
            auto as_given = to_engine(atoms, bonds, cell, untyped);
            return as_given ? engine.error() : as_given.error();
        }
        if (auto st = settings.optimize(*engine); !st) return st;
        const auto relaxed = engine->atoms();
        for (std::size_t k = 0; k < order.size(); ++k) atoms[order[k]].position = relaxed[k].position;
        return Ok{};
    }
    auto engine = to_engine(atoms, bonds, cell, untyped);
    if (!engine) return engine.error();
    if (auto st = settings.optimize(*engine); !st) return st;
    copy_positions(*engine, atoms);
    return Ok{};
}

}  // namespace

Status minimize(System& system, const forcefield::UffOptimizer& settings) {
    return relax_atoms(system.atoms, system.bonds, system.cell, settings);
}

Status relax_template(MoleculeTemplate& tmpl, const forcefield::UffOptimizer& settings) {
    return relax_atoms(tmpl.atoms, tmpl.bonds, Cell::open(), settings, ff::System::Untyped::ignore);
}

Status relax_system_in_place(System& system, const forcefield::UffOptimizer& settings) {
    if (auto st = minimize(system, settings); !st) return st;
    return unwrap(system);
}

Status relax_molecule_template(MoleculeTemplate& tmpl, const forcefield::UffOptimizer& settings) {
    System work = System::from_cell(cubic_cell(50.0));
    work.atoms = tmpl.atoms;
    for (std::size_t i = 0; i < work.atoms.size(); ++i) work.atoms[i].index = i;
    work.bonds = tmpl.bonds;
    if (auto st = minimize(work, settings); !st) return st;
    tmpl.atoms = std::move(work.atoms);
    return Ok{};
}

}  // namespace zelt
