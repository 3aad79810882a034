// The engine's system: atoms, bonds and cell, typed on construction, with the
// interaction terms that its bonds imply worked out once.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/result.hpp"
#include "forcefield/atom.hpp"
#include "core/cell.hpp"
#include "forcefield/derived.hpp"
#include "forcefield/exclusions.hpp"
#include "forcefield/params.hpp"
#include "forcefield/typing.hpp"

namespace zelt::forcefield {

// Energies of one evaluation, kcal/mol; `total` = bond + angle + torsion +
// inversion + vdw + coulomb, added in that order. `virial` (kcal/mol) is
// filled only when the evaluation asks for it (Evaluation::virial), else
// zero: W_ab = -∂E/∂ε_ab for the homogeneous strain r -> r (I + ε) of
// positions and cell (positions as row vectors), which for a pair term with
// d = r_i - r_j and force f on i is Σ d_a f_b. The pressure without the
// kinetic part is trace(W) / (3V), and the stress in ASE's sign -W / V.
struct EnergyTerms {
    double bond = 0.0;
    double angle = 0.0;
    double torsion = 0.0;
    double inversion = 0.0;
    double vdw = 0.0;
    double coulomb = 0.0;
    double total = 0.0;
    Mat3 virial{};
};

// The terms a system's bonds imply, with their constants. Only terms whose
// atoms have parameter rows are listed; torsions without a barrier are left
// out, as they contribute neither energy nor force (they still count when a
// bond's barrier is shared among its torsions).
struct Topology {
    struct BondTerm {
        std::uint32_t i, j;
        BondConstants c;
    };
    struct AngleTerm {
        std::uint32_t a, c, b;  // centre c
        AngleConstants k;
    };
    struct TorsionTerm {
        std::uint32_t i, j, k, l;  // central bond j–k
        TorsionConstants c;
    };
    struct InversionTerm {
        std::uint32_t i, centre, k, l;  // l: the out-of-plane neighbour
        InversionConstants c;
    };

    std::vector<const UffParams*> rows;  // per atom; nullptr: no parameters
    BondGraph graph;                      // bonded neighbors, rows in bond order
    ExclusionTable exclusions;
    std::vector<BondTerm> bonds;          // in bond order
    std::vector<AngleTerm> angles;        // by centre, then pairs of list positions p < q
    std::vector<TorsionTerm> torsions;    // by central bond, then i, then l in list order
    std::vector<InversionTerm> inversions;  // by centre, three per centre
    // Non-bonded: the atoms with parameters, their pair-table type, and the
    // pair tables x_ij and √(d1_i · d1_j) over those types. Pairs one or two
    // bonds apart are excluded; all others count in full.
    std::vector<std::uint32_t> lj_members;
    std::vector<std::uint32_t> lj_type;  // per atom (meaningful for members)
    std::size_t type_count = 0;
    std::vector<double> pair_x;
    std::vector<double> pair_d;

    // A small system without periodicity keeps the well of every pair of
    // members p < q (positions in lj_members), 0 for an excluded pair,
    // row by row: row p holds q = p + 1 .. M - 1 from listed_row[p]. An
    // excluded pair has depth 0 and so contributes exactly nothing.
    // Evaluating the non-bonded term then runs along these rows and needs no
    // pair grid. `pairs_listed` says whether the rows were made. Three
    // unused entries follow the last row (rows are read four at a time).
    bool pairs_listed = false;
    std::vector<std::size_t> listed_row;
    std::vector<double> listed_x;
    std::vector<double> listed_d;
};

// Systems without periodicity up to this many non-bonded members list their pairs.
inline constexpr std::size_t listed_pair_limit = 256;

class System {
public:
    // What to do with an atom that cannot be typed: refuse the system (every
    // user-facing evaluation), or leave the atom out of every term (the
    // builders' own relaxations of templates with attachment markers).
    enum class Untyped { refuse, ignore };

    // Types every atom and works out the terms. Fails when a bond refers to
    // an atom index not below the atom count, when there are more atoms
    // than the engine indexes (2^32 - 1), or (refuse) when an atom cannot
    // be typed, naming the first such atom.
    static Result<System> create(std::vector<Atom> atoms, std::vector<Bond> bonds, Cell cell,
                                 Untyped untyped = Untyped::refuse);

    const Cell& cell() const { return cell_; }
    // Positions may be changed and forces are written here. Labels are fixed
    // when the system is created: the terms use the parameters found then.
    std::span<Atom> atoms() { return atoms_; }
    std::span<const Atom> atoms() const { return atoms_; }
    std::span<const Bond> bonds() const { return bonds_; }
    const Topology& topology() const { return topology_; }
    // Replaces the cell (the same atoms in another box): the terms stay as
    // they are; a periodic cell drops the listed pairs of a small system
    // without periodicity, whose non-bonded term then runs on the pair grid.
    void set_cell(const Cell& cell);
    // Names the terms: systems made by separate calls of create differ, a
    // copy keeps the id of its original (it has the same terms).
    std::uint64_t id() const { return id_; }

private:
    System() = default;
    std::uint64_t id_ = 0;
    Cell cell_;
    std::vector<Atom> atoms_;
    std::vector<Bond> bonds_;
    Topology topology_;
};

}  // namespace zelt::forcefield
