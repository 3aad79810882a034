/*
 * Checks bond guessing from element radii and interatomic distance: a table of small fixed cases,
 * a comparison with a brute-force search over every pair in a random triclinic box, and spot
 * values from the radius table. The brute-force helper tests each pair i < j once, so its output
 * is in ascending (i, j) order, each bond with order 1.0. Because EXPECT_EQ compares whole
 * vectors, guess_bonds must return the same bonds in that same order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "core/cell.hpp"
#include "core/elements.hpp"
#include "spatial/guess_bonds.hpp"

using namespace zelt;

namespace {

// Sets only the element and position; every other Atom field keeps its default.
Atom at(const char* element, double x, double y = 0.0, double z = 0.0) {
    Atom a;
    a.element = element;
    a.position = {x, y, z};
    return a;
}

// Every pair by the distance rule, each on its minimum image: the grid-free answer.
std::vector<Bond> every_pair(const Cell& cell, const std::vector<Atom>& atoms) {
    std::vector<Bond> out;
    for (std::size_t i = 0; i < atoms.size(); ++i)
        for (std::size_t j = i + 1; j < atoms.size(); ++j) {
            const auto zi = atomic_number(atoms[i].element), zj = atomic_number(atoms[j].element);
            // Both atoms must pass bonds_guessed_for; otherwise the pair is never bonded, whatever
            // the distance.
            if (!bonds_guessed_for(zi) || !bonds_guessed_for(zj)) continue;
            const double d = norm(cell.distance_vector(atoms[i].position, atoms[j].position));
            // Strict comparison: a pair at exactly the scaled sum of the two radii is not bonded.
            if (d < bond_guess_factor * covalent_radius(zi) + bond_guess_factor * covalent_radius(zj))
                out.push_back(Bond{i, j, 1.0});
        }
    return out;
}

}  // namespace

TEST(GuessBonds, Cases) {
    const Cell box = Cell::cube(20.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        Cell cell;
        std::vector<Atom> atoms;
        std::vector<Bond> expected;
    };
    // In the face case the minimum image of 0.4 and 18.9 in a 20 Å cube is 0.4 + 20 − 18.9 = 1.5
    // Å, so they bond. Without periodicity the same pair is 18.5 Å apart, so they do not.
    const std::vector<Case> cases = {
        {"water", Cell::open(), {at("O", 0), at("H", 0.96), at("H", -0.24, 0.93)}, {{0, 1, 1.0}, {0, 2, 1.0}}},
        {"C-H of 1.09 A, H-H of 0.9 A apart", Cell::open(), {at("C", 0), at("H", 1.09), at("H", 1.09, 0.9)},
         {{0, 1, 1.0}}},
        {"across the cell's face", box, {at("C", 0.4), at("C", 18.9)}, {{0, 1, 1.0}}},
        {"the same pair without periodicity", Cell::open(), {at("C", 0.4), at("C", 18.9)}, {}},
        {"a sodium ion beside water's oxygen", Cell::open(), {at("Na", 0), at("O", 2.3)}, {}},
        {"calcium and chloride", Cell::open(), {at("Ca", 0), at("Cl", 2.7)}, {}},
        {"an attachment marker and an unknown symbol", Cell::open(), {at("R", 0), at("C", 1.0), at("Xx", 2.0)}, {}},
        {"a position that is not a number", Cell::open(), {at("C", nan), at("C", 1.0)}, {}},
        {"lower and upper case symbols", Cell::open(), {at("CL", 0), at("c", 1.75)}, {{0, 1, 1.0}}},
        {"one atom", box, {at("C", 1)}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(guess_bonds(c.cell, c.atoms), c.expected) << c.what;
}

// A random triclinic box of mixed elements at liquid density, unwrapped
// positions included: the grid finds what testing every pair finds, in a
// periodic cell and without one, and in a cell whose grid has few bins.
TEST(GuessBonds, SameAsEveryPairInATriclinicBox) {
    const char* elements[] = {"C", "H", "H", "O", "N", "Cl", "Na", "S", "Br", "H"};
    for (const double edge : {34.0, 9.0}) {
        const Mat3 m{{{edge, 0, 0}, {0.3 * edge, 0.9 * edge, 0}, {-0.2 * edge, 0.25 * edge, 0.85 * edge}}};
        const Cell cell = Cell::from_matrix(m);
        // About 0.1 atoms per cubic ångström: 0.765·edge³ of volume gives about 3006 atoms for
        // edge 34 and 55 for edge 9.
        const auto n = static_cast<std::size_t>(0.1 * cell.volume());
        std::mt19937_64 rng(7);
        // Fractional coordinates in [−0.5, 1.5) put many atoms outside the cell, as unwrapped
        // positions.
        std::uniform_real_distribution<double> u(-0.5, 1.5);
        std::vector<Atom> atoms;
        for (std::size_t k = 0; k < n; ++k) {
            const Vec3 s{u(rng), u(rng), u(rng)};
            atoms.push_back(at(elements[k % 10], 0.0));
            atoms.back().position = cell.to_cartesian(s);
        }
        // The same atoms are tested once with the periodic cell and once open.
        for (const Cell& c : {cell, Cell::open()}) {
            const auto want = every_pair(c, atoms);
            EXPECT_FALSE(want.empty());
            EXPECT_EQ(guess_bonds(c, atoms), want) << "edge " << edge << (c.periodic ? " periodic" : " open");
        }
    }
}

TEST(GuessBonds, RadiiAreCorderos) {
    EXPECT_DOUBLE_EQ(covalent_radius(1), 0.31);
    EXPECT_DOUBLE_EQ(covalent_radius(6), 0.76);
    EXPECT_DOUBLE_EQ(covalent_radius(96), 1.69);
    // The table covers atomic numbers 1 to 96; 0 and 97 fall outside it and read as 0.
    EXPECT_EQ(covalent_radius(0), 0.0);
    EXPECT_EQ(covalent_radius(97), 0.0);
    EXPECT_FALSE(bonds_guessed_for(97));
    EXPECT_TRUE(bonds_guessed_for(4));  // beryllium bonds covalently
}
