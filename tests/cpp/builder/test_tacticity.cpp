// Backbone stereocentres of repeat units, the hands of tactic chains, and
// the hands of chains grown with a tacticity.
#include <gtest/gtest.h>

#include <cmath>

#include "builder/chain_walk.hpp"
#include "builder/polymer.hpp"
#include "builder/tacticity.hpp"
#include "core/random.hpp"
#include "embed/embedding.hpp"
#include "smiles/polymer_indices.hpp"

using namespace zelt;

namespace {

// Pairs a parsed repeat unit with the chain parameters resolved for it; tests change the
// tacticity, meso fraction or conformation fields before calling the builder.
struct Unit {
    MoleculeTemplate t;
    PolymerParams p;
};

// Resolves head, tail and both leaving indices with no indices given, and sets up a single chain
// of degree units; the default degree is 5.
Unit unit_for(const char* smiles, std::uint64_t degree = 5) {
    auto unit = parse_smiles(smiles, 3);
    EXPECT_TRUE(unit.ok());
    auto idx = resolve_polymer_indices(*unit, std::nullopt, std::nullopt);
    EXPECT_TRUE(idx.ok());
    PolymerParams p;
    p.degree = degree;
    p.n_chains = 1;
    p.head_index = idx->head;
    p.tail_index = idx->tail;
    p.head_leaving_index = idx->h_leaving;
    p.tail_leaving_index = idx->t_leaving;
    return {std::move(unit).value(), p};
}

// Expected number of backbone stereocentres and, when there is at least one, the element of the
// side atom of the first; the element is empty when none is expected.
struct CentreCase {
    const char* smiles;
    std::size_t centres;
    const char* side;  // element of the side atom of the first centre
};

class BackboneCentres : public ::testing::TestWithParam<CentreCase> {};

TEST_P(BackboneCentres, FoundWhereTheTwoSubstituentsDiffer) {
    const auto& c = GetParam();
    const Unit u = unit_for(c.smiles);
    const auto found = backbone_stereocentres(u.t, u.p);
    ASSERT_EQ(found.size(), c.centres) << c.smiles;
    // With no centres found[0] does not exist, so the side and bond checks stop here.
    if (c.centres == 0) return;
    const Atom& side = u.t.atoms[found[0].side];
    EXPECT_EQ(side.element, c.side) << c.smiles;
    // The centre carries the side atom and is not a hydrogen.
    bool bonded = false;
    // Bonds are unordered pairs, so both directions between centre and side atom are accepted.
    for (const auto& b : u.t.bonds) bonded |= (b.i == found[0].centre && b.j == found[0].side) ||
                                              (b.j == found[0].centre && b.i == found[0].side);
    EXPECT_TRUE(bonded) << c.smiles;
}

// A centre counts only where its two substituents off the backbone differ. The two fluorines of
// "*CC(F)(F)*" and the two methyls of "*CC(*)(C)C" give none. Propylene, styrene and vinyl
// chloride give one each, and "*C(C)C(C)*" gives two.
INSTANTIATE_TEST_SUITE_P(
    Units, BackboneCentres,
    ::testing::Values(CentreCase{"*CC*", 0, ""}, CentreCase{"*CC(F)(F)*", 0, ""}, CentreCase{"*CCO*", 0, ""},
                      CentreCase{"*CC(*)C", 1, "C"}, CentreCase{"*CC(*)c1ccccc1", 1, "C"},
                      CentreCase{"*CC(*)Cl", 1, "Cl"}, CentreCase{"*CC(C)(*)C(=O)OC", 1, "C"},
                      CentreCase{"*C(C)C(C)*", 2, "C"}, CentreCase{"*CC(*)(C)C", 0, ""}));

TEST(Tacticity, MethacrylateSideIsTheEster) {
    // Of methyl and the ester group, the larger group is the side of reference.
    const Unit u = unit_for("*CC(C)(*)C(=O)OC");
    const auto found = backbone_stereocentres(u.t, u.p);
    ASSERT_EQ(found.size(), 1u);
    std::size_t heavy_neighbours = 0;
    for (const auto& b : u.t.bonds)
        if (b.i == found[0].side || b.j == found[0].side) {
            const auto o = b.i == found[0].side ? b.j : b.i;
            heavy_neighbours += u.t.atoms[o].element != "H";
        }
    // The methyl carbon has one heavy neighbour, the centre; the carbonyl carbon has three: the
    // centre and both oxygens. So three heavy neighbours picks out the ester carbon.
    EXPECT_EQ(heavy_neighbours, 3u);
}

struct HandCase {
    double meso;
    // The range of observed meso dyad fractions accepted for the asked fraction.
    double low, high;
};

class DrawnHands : public ::testing::TestWithParam<HandCase> {};

TEST_P(DrawnHands, DyadsMesoAsAsked) {
    const auto& c = GetParam();
    std::mt19937_64 rng = seeded_rng(5, 0);
    std::vector<char> hands;
    std::size_t meso = 0, dyads = 0;
    // 100 chains of 100 hands give 99 dyads each, 9900 in all; a dyad is meso when two
    // neighbouring hands are equal.
    for (int chain = 0; chain < 100; ++chain) {
        // A null first hand lets draw_hands draw the first hand itself. The same vector is passed
        // again on every call and must hold the new chain's hands afterwards.
        draw_hands(c.meso, 100, rng, std::nullopt, hands);
        for (std::size_t i = 1; i < hands.size(); ++i) {
            meso += hands[i] == hands[i - 1];
            ++dyads;
        }
    }
    const double f = static_cast<double>(meso) / static_cast<double>(dyads);
    EXPECT_GE(f, c.low);
    EXPECT_LE(f, c.high);
}

INSTANTIATE_TEST_SUITE_P(Fractions, DrawnHands,
                         ::testing::Values(HandCase{1.0, 1.0, 1.0}, HandCase{0.0, 0.0, 0.0}, HandCase{0.5, 0.48, 0.52},
                                           HandCase{0.2, 0.18, 0.22}, HandCase{0.85, 0.83, 0.87}));

TEST(Tacticity, FirstHandGivenOrDrawn) {
    std::mt19937_64 rng = seeded_rng(9, 0);
    std::vector<char> hands;
    // With meso fraction 0 every dyad alternates, and a first hand of false starts at 0, so four
    // hands read 0, 1, 0, 1.
    draw_hands(0.0, 4, rng, false, hands);
    EXPECT_EQ(hands, (std::vector<char>{0, 1, 0, 1}));
    int ones = 0;
    for (int k = 0; k < 400; ++k) {
        draw_hands(1.0, 3, rng, std::nullopt, hands);
        EXPECT_TRUE(hands[0] == hands[1] && hands[1] == hands[2]);
        ones += hands[0];
    }
    // With the first hand drawn and meso fraction 1, each chain of three hands is all 0 or all 1.
    // Over 400 chains the number of all-1 chains must lie between 150 and 250, about half.
    EXPECT_GT(ones, 150);
    EXPECT_LT(ones, 250);
}

struct RefusalCase {
    const char* smiles;
    std::optional<Tacticity> tacticity;
    std::optional<double> meso;
    ChainConformation conformation;
    const char* message_part;
};

class TacticityRefused : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(TacticityRefused, WithAMessage) {
    const auto& c = GetParam();
    Unit u = unit_for(c.smiles);
    u.p.tacticity = c.tacticity;
    u.p.meso_fraction = c.meso;
    u.p.conformation = c.conformation;
    const auto st = check_tacticity(u.t, u.p);
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().message.find(c.message_part), std::string::npos) << st.error().message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TacticityRefused,
    ::testing::Values(
        RefusalCase{"*CC*", Tacticity::Isotactic, std::nullopt, ChainConformation::RandomWalk, "has none"},
        RefusalCase{"*CC(F)(F)*", Tacticity::Atactic, 0.3, ChainConformation::RandomWalk, "has none"},
        RefusalCase{"*CC(*)C", Tacticity::Isotactic, 0.3, ChainConformation::RandomWalk, "needs tacticity"},
        RefusalCase{"*CC(*)C", std::nullopt, 0.3, ChainConformation::RandomWalk, "needs tacticity"},
        RefusalCase{"*CC(*)C", Tacticity::Atactic, 1.5, ChainConformation::RandomWalk, "between 0 and 1"},
        RefusalCase{"*CC(*)C", Tacticity::Atactic, std::nan(""), ChainConformation::RandomWalk, "between 0 and 1"},
        RefusalCase{"*CC(*)C", Tacticity::Syndiotactic, std::nullopt, ChainConformation::Straight, "straight"}));

TEST(Tacticity, AcceptedForVinylUnits) {
    Unit u = unit_for("*CC(*)c1ccccc1");
    u.p.tacticity = Tacticity::Atactic;
    u.p.meso_fraction = 0.25;
    EXPECT_TRUE(check_tacticity(u.t, u.p).ok());
}

// The hand of every middle unit of grown chains, from their coordinates:
// the sign of the volume spanned by the bonds of the backbone centre to the
// backbone atoms before and after it and to its side atom.
std::vector<std::vector<int>> grown_hands(const char* smiles, Tacticity t, std::optional<double> meso,
                                          std::uint64_t degree, std::size_t chains) {
    Unit u = unit_for(smiles, degree);
    u.p.tacticity = t;
    u.p.meso_fraction = meso;
    auto plan = plan_chain(u.t, u.p);
    EXPECT_TRUE(plan.ok()) << plan.error().message;
    const auto centre = backbone_stereocentres(u.t, u.p).at(0);
    // The chain atom of repeat-unit atom a in unit i (atoms kept in unit order).
    auto chain_atom = [&](std::uint64_t i, std::uint64_t a) {
        std::size_t k = plan->start[i];
        for (std::uint64_t b = 0; b < a; ++b)
            if (placed_in_unit(u.t, u.p, i, degree - 1, b)) ++k;
        return k;
    };
    const double edge = 400.0;
    // One grid of capacity chains times atoms per chain, in a 400 cube; it and rng are shared by
    // all chains grown below.
    PlacementGrid grid(std::array<double, 3>{edge, edge, edge}, 2.6, chains * plan->chain.atoms.size());
    std::mt19937_64 rng = seeded_rng(21, 0);
    std::vector<std::vector<int>> out;
    GrowthStats stats;
    for (std::size_t c = 0; c < chains; ++c) {
        std::vector<Vec3> x(plan->chain.atoms.size());
        // Starts lie on a grid five wide, 60 apart in x and y at z = 200: chain 7 starts at (170,
        // 110, 200).
        const Vec3 start{50.0 + 60.0 * static_cast<double>(c % 5), 50.0 + 60.0 * static_cast<double>(c / 5), 200.0};
        grow_chain(*plan, start, static_cast<std::uint32_t>(c), Clearance{}, grid, rng, x, stats);
        std::vector<int> hands;
        const std::uint64_t head = *u.p.head_index, tail = *u.p.tail_index;
        // Only units 1 to degree - 2 are measured; with degree 60 that is 58 hands and 57 dyads
        // per chain.
        for (std::uint64_t i = 1; i + 1 < degree; ++i) {
            // A vinyl unit "*CC(*)X": the centre is the tail, bonded to the
            // unit's head before it and the next unit's head after it.
            const Vec3 c0 = x[chain_atom(i, centre.centre)];
            const Vec3 before = x[chain_atom(i, head)];
            const Vec3 after = x[chain_atom(i + 1, head)];
            const Vec3 side = x[chain_atom(i, centre.side)];
            EXPECT_EQ(centre.centre, tail);
            const double v = dot(cross(before - c0, after - c0), side - c0);
            // The sign of the triple product gives the hand; a volume of exactly zero counts as
            // -1.
            hands.push_back(v > 0 ? 1 : -1);
        }
        out.push_back(std::move(hands));
    }
    return out;
}

// The share of neighbouring hands that are equal, pooled over all chains, so longer chains weigh
// more.
double meso_share(const std::vector<std::vector<int>>& hands) {
    std::size_t meso = 0, dyads = 0;
    for (const auto& h : hands)
        for (std::size_t i = 1; i < h.size(); ++i) {
            meso += h[i] == h[i - 1];
            ++dyads;
        }
    return static_cast<double>(meso) / static_cast<double>(dyads);
}

struct GrownCase {
    const char* smiles;
    Tacticity tacticity;
    std::optional<double> meso;
    double low, high;
};

class GrownTacticity : public ::testing::TestWithParam<GrownCase> {};

TEST_P(GrownTacticity, MesoDyadsFromCoordinates) {
    const auto& c = GetParam();
    // 10 chains of 60 units give 570 dyads.
    const double f = meso_share(grown_hands(c.smiles, c.tacticity, c.meso, 60, 10));
    EXPECT_GE(f, c.low) << c.smiles;
    EXPECT_LE(f, c.high) << c.smiles;
}

INSTANTIATE_TEST_SUITE_P(
    Units, GrownTacticity,
    ::testing::Values(GrownCase{"*CC(*)C", Tacticity::Isotactic, std::nullopt, 1.0, 1.0},
                      GrownCase{"*CC(*)C", Tacticity::Syndiotactic, std::nullopt, 0.0, 0.0},
                      GrownCase{"*CC(*)c1ccccc1", Tacticity::Isotactic, std::nullopt, 1.0, 1.0},
                      GrownCase{"*CC(*)c1ccccc1", Tacticity::Syndiotactic, std::nullopt, 0.0, 0.0},
                      GrownCase{"*CC(*)c1ccccc1", Tacticity::Atactic, 0.3, 0.25, 0.35},
                      GrownCase{"*CC(C)(*)C(=O)OC", Tacticity::Syndiotactic, std::nullopt, 0.0, 0.0},
                      GrownCase{"*CC(C)(*)C(=O)OC", Tacticity::Atactic, std::nullopt, 0.45, 0.55}));

}  // namespace
