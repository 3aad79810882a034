/*
 * Checks the progress reports of Builder::build_recipe on a seeded box of 200 waters and three
 * 20-unit chains grown from SMILES. waters_and_chains makes the same builder on each call, and
 * each test hands build_recipe a Progress whose callback either records every update or refuses to
 * go on. The first test reads the records as runs of one phase name, checks that each run climbs
 * from zero to a fixed total and that the phases come in a set order, then checks that watching
 * does not change the atoms built. The second stops the build in each of three phases and checks
 * that the earlier system survives.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builder/packing.hpp"

using namespace zelt;

namespace {

// The charges sum to zero (-0.8 + 2 × 0.4), and both O–H bonds go from atom 0, so the template is
// one connected molecule.
MoleculeTemplate water() {
    MoleculeTemplate t;
    t.atoms = {Atom{"W", "O", "O", 0, 0, {0, 0, 0}, -0.8, 0}, Atom{"W", "H", "H", 1, 0, {0.96, 0, 0}, 0.4, 0},
               Atom{"W", "H", "H", 2, 0, {-0.24, 0.93, 0}, 0.4, 0}};
    t.bonds = {{0, 1, 1.0}, {0, 2, 1.0}};
    return t;
}

// Waters and a few random-walk chains of ethylene units from SMILES.
Builder waters_and_chains() {
    Builder b;
    b.seed = 11;
    // The component named "water" below finds this template through this key.
    b.templates["water"] = water();
    auto& r = b.ensure_recipe();
    r.system.cell_shape = std::array<double, 3>{30.0, 30.0, 30.0};
    ComponentConfig w;
    w.name = "water";
    w.role = ComponentRole::Molecule;
    w.count = 200;
    r.components.push_back(w);
    ComponentConfig pe;
    pe.name = "pe";
    pe.role = ComponentRole::Polymer;
    pe.input.smiles = "*CC*";
    PolymerParams p;
    p.degree = 20;
    p.n_chains = 3;
    pe.polymer_params = p;
    // Three chains of 20 units give 60 units to grow, the total the first test expects for
    // "growing chains".
    r.components.push_back(pe);
    return b;
}

// One recorded update; the phase is copied into a string so the records can be compared after the
// callback has returned.
struct Seen {
    std::string phase;
    std::uint64_t done, total;
};

}  // namespace

TEST(BuildProgress, EveryPhaseCountsUpToItsTotal) {
    std::vector<Seen> seen;
    Progress progress(
        [&](const ProgressUpdate& u) {
            seen.push_back(Seen{std::string(u.phase), u.done, u.total});
            // Returning true lets the build go on after each update.
            return true;
        },
        std::chrono::steady_clock::duration::zero());
    Builder b = waters_and_chains();
    ASSERT_TRUE(b.build_recipe(progress));
    std::vector<std::string> phases;
    // A phase run begins wherever the name differs from the record before it; e.g. records
    // (A,0,5),(A,3,5),(A,5,5),(B,0,2) pass, but a run ending at (A,4,5) fails the last check
    // because its final done is short of its total.
    for (std::size_t k = 0; k < seen.size(); ++k) {
        if (phases.empty() || phases.back() != seen[k].phase) {
            phases.push_back(seen[k].phase);
            EXPECT_EQ(seen[k].done, 0u) << seen[k].phase;
        } else {
            EXPECT_GE(seen[k].done, seen[k - 1].done) << seen[k].phase;
            EXPECT_EQ(seen[k].total, seen[k - 1].total) << seen[k].phase;
        }
        EXPECT_LE(seen[k].done, seen[k].total);
        if (k + 1 == seen.size() || seen[k + 1].phase != seen[k].phase) EXPECT_EQ(seen[k].done, seen[k].total);
    }
    const std::vector<std::string> expected{"embedding SMILES", "relaxing templates", "growing chains",
                                            "placing molecules"};
    ASSERT_GE(phases.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(phases[k], expected[k]);
    for (const Seen& s : seen) {
        // 60 is 3 chains × 20 units and 200 is the water count, so growth is counted per unit and
        // placement per molecule.
        if (s.phase == "growing chains") EXPECT_EQ(s.total, 60u);
        if (s.phase == "placing molecules") EXPECT_EQ(s.total, 200u);
    }
    // The count goes with the build: the same seed builds the same box
    // whether it is watched or not.
    Builder quiet = waters_and_chains();
    // No Progress here; with the same seed 11 every atom must land in the same place as in the
    // watched build.
    ASSERT_TRUE(quiet.build_recipe());
    ASSERT_EQ(quiet.system->atoms.size(), b.system->atoms.size());
    for (std::size_t i = 0; i < b.system->atoms.size(); ++i)
        EXPECT_EQ(quiet.system->atoms[i].position, b.system->atoms[i].position);
}

TEST(BuildProgress, AStopKeepsThePreviousSystem) {
    Builder b = waters_and_chains();
    ASSERT_TRUE(b.build_recipe());
    // Taken from a completed build, so each stopped build below is compared against it; b is
    // reused, so a failed build must also leave the system from the run before.
    const System before = *b.system;
    for (const std::string stop_at : {"relaxing templates", "growing chains", "placing molecules"}) {
        std::vector<std::string> after_stop;
        bool stopped = false;
        Progress progress(
            [&](const ProgressUpdate& u) {
                if (stopped) after_stop.emplace_back(u.phase);
                // stopped turns true on the first update of stop_at, and that update already gets
                // false back, so any later update is a report made after the build was told to
                // stop.
                stopped = stopped || u.phase == stop_at;
                return !stopped;
            },
            std::chrono::steady_clock::duration::zero());
        const Status st = b.build_recipe(progress);
        ASSERT_FALSE(st) << stop_at;
        ASSERT_TRUE(st.error().cause) << stop_at;
        // The stop is reported as the cause inside the error, carrying the stopped_failure
        // message.
        EXPECT_EQ(st.error().cause->message, stopped_failure) << stop_at;
        EXPECT_TRUE(after_stop.empty()) << stop_at;
        ASSERT_EQ(b.system->atoms.size(), before.atoms.size());
        for (std::size_t i = 0; i < before.atoms.size(); ++i)
            EXPECT_EQ(b.system->atoms[i].position, before.atoms[i].position);
    }
}
