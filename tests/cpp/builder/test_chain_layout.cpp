// Chains composed from the unit shapes of several kinds of unit: their atoms
// and bonds against the chains generate_chain makes, end groups in place of
// the caps, and grown chains whose bonds keep their lengths.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "builder/chain_layout.hpp"
#include "builder/placement_grid.hpp"
#include "builder/polymer.hpp"
#include "core/random.hpp"
#include "embed/embedding.hpp"
#include "smiles/polymer_indices.hpp"

using namespace zelt;

namespace {

UnitKind kind_for(const char* smiles) {
    auto unit = parse_smiles(smiles, 3);
    EXPECT_TRUE(unit.ok());
    auto idx = resolve_polymer_indices(*unit, std::nullopt, std::nullopt);
    EXPECT_TRUE(idx.ok());
    UnitKind k;
    k.unit = std::move(unit).value();
    k.params.head_index = idx->head;
    k.params.tail_index = idx->tail;
    k.params.head_leaving_index = idx->h_leaving;
    k.params.tail_leaving_index = idx->t_leaving;
    return k;
}

// Counts atoms per element symbol.
std::map<std::string, int> elements(const MoleculeTemplate& t) {
    std::map<std::string, int> out;
    for (const auto& a : t.atoms) ++out[a.element];
    return out;
}

// Bonds as sorted element pairs with their orders, counted.
std::map<std::string, int> bond_kinds(const MoleculeTemplate& t) {
    std::map<std::string, int> out;
    for (const auto& b : t.bonds) {
        // The two symbols are put in order so that a bond listed as H to C counts with one listed
        // as C to H.
        std::string x = t.atoms[b.i].element, y = t.atoms[b.j].element;
        if (y < x) std::swap(x, y);
        ++out[x + "-" + y + ":" + std::to_string(b.order)];
    }
    return out;
}

TEST(ChainLayout, HomopolymerComposedAsGenerated) {
    // A composed chain of one kind has the atoms and bonds of generate_chain's.
    const std::vector<UnitKind> kinds{kind_for("*CC(*)c1ccccc1")};
    // Degree 1 checks a chain of a single unit, where both caps sit on the same unit.
    for (const std::uint64_t d : {1, 2, 3, 7}) {
        const ChainMakeup m{std::vector<std::uint8_t>(d, 0)};
        auto plans = plan_kinds(kinds, std::span<const ChainMakeup>(&m, 1));
        ASSERT_TRUE(plans.ok()) << plans.error().message;
        const ChainPlan c = compose_chain(*plans, m);
        PolymerParams p = kinds[0].params;
        p.degree = d;
        auto reference = generate_chain(kinds[0].unit, p);
        ASSERT_TRUE(reference.ok());
        EXPECT_EQ(c.chain.atoms.size(), reference->atoms.size()) << d;
        EXPECT_EQ(elements(c.chain), elements(*reference)) << d;
        EXPECT_EQ(bond_kinds(c.chain), bond_kinds(*reference)) << d;
        EXPECT_EQ(c.degree, d);
        // start holds d + 1 offsets: the atoms of unit i are [start[i], start[i+1]), and the last
        // offset is the atom count.
        ASSERT_EQ(c.start.size(), d + 1);
        EXPECT_EQ(c.start.back(), c.chain.atoms.size());
        for (std::uint64_t i = 0; i < d; ++i)
            for (std::size_t a = c.start[i]; a < c.start[i + 1]; ++a) EXPECT_EQ(c.chain.atoms[a].residue_id, i + 1);
        auto mass = makeup_mass(kinds, m);
        ASSERT_TRUE(mass.ok());
        double expected = 0.0;
        // The expected mass sums 12.011 per C and 1.008 per H over the reference chain, with 0.01
        // allowed per unit.
        for (const auto& a : reference->atoms) expected += a.element == "C" ? 12.011 : 1.008;
        EXPECT_NEAR(*mass, expected, 0.01 * d);
    }
}

TEST(ChainLayout, CopolymerUnitsJoinTailToHead) {
    const std::vector<UnitKind> kinds{kind_for("*CC*"), kind_for("*CCO*")};
    // Five units with kind 1 (the one with oxygen) at positions 1, 2 and 4.
    const ChainMakeup m{{0, 1, 1, 0, 1}};
    auto plans = plan_kinds(kinds, std::span<const ChainMakeup>(&m, 1));
    ASSERT_TRUE(plans.ok());
    const ChainPlan c = compose_chain(*plans, m);
    // H-(CH2CH2)-(CH2CH2O)2-(CH2CH2)-(CH2CH2O)-H: 10 C, 3 O, 2 + 4 * 5 H.
    EXPECT_EQ(elements(c.chain), (std::map<std::string, int>{{"C", 10}, {"H", 22}, {"O", 3}}));
    // Here 10 + 22 + 3 = 35 atoms, so 34 bonds.
    EXPECT_EQ(c.chain.bonds.size(), c.chain.atoms.size() - 1);  // a tree: one molecule without rings
    // Each unit's shape is its kind's.
    for (std::uint64_t i = 0; i < 5; ++i) {
        // shape_index maps a unit position to its entry in shapes, so units of one kind share a
        // shape.
        const UnitShape& s = c.shapes[c.shape_index(i)];
        EXPECT_EQ(s.atoms, c.start[i + 1] - c.start[i]);
        std::size_t oxygens = 0;
        for (std::size_t a = c.start[i]; a < c.start[i + 1]; ++a) oxygens += c.chain.atoms[a].element == "O";
        // Kind 0 has no oxygen and kind 1 has one, so each unit's oxygen count equals its kind
        // index.
        EXPECT_EQ(oxygens, m.sequence[i]);
    }
}

TEST(ChainLayout, EndGroupsReplaceTheCaps) {
    const std::vector<UnitKind> kinds{kind_for("*CC*")};
    auto methyl = parse_smiles("*C", 1), hydroxyl = parse_smiles("*O", 1);
    ASSERT_TRUE(methyl.ok() && hydroxyl.ok());
    // The methyl is made as the head group (true) and the hydroxyl as the tail group (false).
    auto head = make_end_group(*methyl, true), tail = make_end_group(*hydroxyl, false);
    ASSERT_TRUE(head.ok() && tail.ok());
    for (const std::uint64_t d : {1, 4}) {
        const ChainMakeup m{std::vector<std::uint8_t>(d, 0)};
        auto plans = plan_kinds(kinds, std::span<const ChainMakeup>(&m, 1), *head, *tail);
        ASSERT_TRUE(plans.ok());
        const ChainPlan c = compose_chain(*plans, m);
        // CH3-(CH2CH2)d-OH
        EXPECT_EQ(elements(c.chain), (std::map<std::string, int>{
                                         {"C", static_cast<int>(2 * d + 1)}, {"H", static_cast<int>(4 * d + 4)}, {"O", 1}}));
        EXPECT_EQ(c.degree, d + 2);  // the groups are walked as units
        EXPECT_EQ(c.chain.atoms.front().residue_id, 1u);
        // The residue ids still run 1 to d, so the end groups take the ids of the first and last
        // repeat units.
        EXPECT_EQ(c.chain.atoms.back().residue_id, d);
        auto mass = makeup_mass(kinds, m, *head, *tail);
        ASSERT_TRUE(mass.ok());
        // For d = 1: 3 × 12.011 + 8 × 1.008 + 15.999 = 60.096.
        EXPECT_NEAR(*mass, (2.0 * d + 1) * 12.011 + (4.0 * d + 4) * 1.008 + 15.999, 0.01);
    }
}

TEST(ChainLayout, EndGroupRefusals) {
    // "C" has no attachment point, "*C*" has two, and "*=C" attaches by a double bond; all parse
    // but none becomes an end group.
    for (const char* bad : {"C", "*C*", "*=C"}) {
        auto t = parse_smiles(bad, 1);
        ASSERT_TRUE(t.ok()) << bad;
        EXPECT_FALSE(make_end_group(*t, true).ok()) << bad;
    }
}

TEST(ChainLayout, GrownCopolymerKeepsItsBonds) {
    const std::vector<UnitKind> kinds{kind_for("*CC*"), kind_for("*CC(*)c1ccccc1")};
    auto methyl = parse_smiles("*C", 1);
    auto head = make_end_group(*methyl, true);
    ASSERT_TRUE(head.ok());
    // Ten units mixing both kinds, with a methyl head and no tail group, so the tail keeps its
    // cap.
    const ChainMakeup m{{0, 1, 0, 1, 1, 0, 1, 0, 0, 1}};
    auto plans = plan_kinds(kinds, std::span<const ChainMakeup>(&m, 1), *head, std::nullopt);
    ASSERT_TRUE(plans.ok());
    const ChainPlan c = compose_chain(*plans, m);
    const double edge = 200.0;
    PlacementGrid grid(std::array<double, 3>{edge, edge, edge}, 2.6, c.chain.atoms.size());
    std::mt19937_64 rng = seeded_rng(4, 0);
    std::vector<Vec3> x(c.chain.atoms.size());
    GrowthStats stats;
    // The chain starts at the centre of the 200-edge box, far from every wall.
    grow_chain(c, Vec3{100, 100, 100}, 0, Clearance{}, grid, rng, x, stats);
    EXPECT_EQ(stats.crowded_units, 0u);
    for (const auto& b : c.chain.bonds) {
        const double r = norm(x[b.i] - x[b.j]);
        const bool h = c.chain.atoms[b.i].element == "H" || c.chain.atoms[b.j].element == "H";
        // Bonds to hydrogen must lie in 0.9–1.2, all others in 1.3–1.65, a range that takes both
        // single and aromatic C–C bonds.
        EXPECT_GT(r, h ? 0.9 : 1.3) << b.i << "-" << b.j;
        EXPECT_LT(r, h ? 1.2 : 1.65) << b.i << "-" << b.j;
    }
}

}  // namespace
