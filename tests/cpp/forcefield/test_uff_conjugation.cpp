// Natural angles and torsion barriers of conjugated molecules (amides,
// anilines, enamines, esters, aromatic and double bonds) and of sp3
// controls, against the values of RDKit's UFF kept in
// tests/data/uff_conjugation.tsv (tests/python/test_uff_conjugation.py checks
// that file against RDKit itself). RDKit's barrier is the bond's whole V,
// which the engine shares equally among the torsions about the bond.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "forcefield/relax.hpp"
#include "smiles/template.hpp"

using namespace zelt;

namespace {

struct Reference {
    std::string name, smiles, term;
    std::vector<std::uint32_t> atoms;
    double value;
};

std::vector<Reference> references() {
    const auto path = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "data" / "uff_conjugation.tsv";
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    std::vector<Reference> out;
    bool header = true;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        if (header) {
            header = false;
            continue;
        }
        std::istringstream fields(line);
        Reference r;
        std::string atoms, value;
        std::getline(fields, r.name, '\t');
        std::getline(fields, r.smiles, '\t');
        std::getline(fields, r.term, '\t');
        std::getline(fields, atoms, '\t');
        std::getline(fields, value, '\t');
        std::istringstream list(atoms);
        for (std::string a; std::getline(list, a, ',');) r.atoms.push_back(static_cast<std::uint32_t>(std::stoul(a)));
        r.value = std::stod(value);
        out.push_back(r);
    }
    return out;
}

}  // namespace

TEST(UffConjugation, AnglesAndBarriersMatchTheReference) {
    const auto refs = references();
    ASSERT_FALSE(refs.empty());
    for (const auto& r : refs) {
        SCOPED_TRACE(r.name + " " + r.term);
        // Typing needs only the graph: heavy atoms come first, in SMILES order.
        const auto tmpl = parse_smiles_with_hydrogens(r.smiles);
        ASSERT_TRUE(tmpl.ok());
        const auto engine = as_uff_system(*tmpl);
        ASSERT_TRUE(engine.ok());
        const auto& top = engine->topology();
        if (r.term == "angle") {
            ASSERT_EQ(r.atoms.size(), 3u);
            bool found = false;
            for (const auto& a : top.angles) {
                const bool same = a.c == r.atoms[1] && ((a.a == r.atoms[0] && a.b == r.atoms[2]) ||
                                                        (a.a == r.atoms[2] && a.b == r.atoms[0]));
                if (!same) continue;
                found = true;
                EXPECT_NEAR(a.k.theta0 * 180.0 / M_PI, r.value, 1e-9);
            }
            EXPECT_TRUE(found);
        } else {
            ASSERT_EQ(r.term, "torsion");
            ASSERT_EQ(r.atoms.size(), 4u);
            // Torsions about the bond: every pair of other neighbours of
            // its two atoms (none twice, as in a three-membered ring).
            const std::uint32_t j = r.atoms[1], k = r.atoms[2];
            std::size_t about_bond = 0;
            for (const auto i : top.graph.neighbors(j))
                for (const auto l : top.graph.neighbors(k))
                    if (i != k && l != j && l != i) ++about_bond;
            bool found = false;
            for (const auto& t : top.torsions) {
                const bool forward = t.i == r.atoms[0] && t.j == j && t.k == k && t.l == r.atoms[3];
                const bool backward = t.i == r.atoms[3] && t.j == k && t.k == j && t.l == r.atoms[0];
                if (!forward && !backward) continue;
                found = true;
                EXPECT_NEAR(t.c.barrier * static_cast<double>(about_bond), r.value, 1e-9);
                EXPECT_EQ(t.c.periodicity, 2);
                EXPECT_EQ(t.c.phase, 1.0);
            }
            EXPECT_TRUE(found);
            // Every torsion about the bond has the same share.
            std::size_t listed = 0;
            for (const auto& t : top.torsions)
                if ((t.j == j && t.k == k) || (t.j == k && t.k == j)) {
                    ++listed;
                    EXPECT_NEAR(t.c.barrier * static_cast<double>(about_bond), r.value, 1e-9);
                }
            EXPECT_EQ(listed, about_bond);
        }
    }
}
