#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/sybyl_types.hpp"
#include "smiles/template.hpp"

using namespace zelt;

namespace {

MoleculeTemplate build(const std::string& smiles) {
    auto r = parse_smiles_with_hydrogens(smiles);
    if (!r.ok()) {
        ADD_FAILURE() << smiles << ": " << r.error().message;
        return {};
    }
    return std::move(r).value();
}

// The types of the heavy atoms, in SMILES order, joined by blanks.
std::string heavy_types(const std::string& smiles) {
    const MoleculeTemplate m = build(smiles);
    const SybylTypes t = sybyl_types(m.atoms, m.bonds);
    std::string out;
    for (std::size_t k = 0; k < m.atoms.size(); ++k)
        if (m.atoms[k].element != "H") out += (out.empty() ? "" : " ") + t.atoms[k];
    return out;
}

}  // namespace

// The SYBYL types of the usual functional groups (Tripos's definitions).
TEST(SybylTypes, FunctionalGroups) {
    struct Case {
        const char* smiles;
        const char* types;
    };
    const Case cases[] = {
        {"CCO", "C.3 C.3 O.3"},
        {"CC(C)=O", "C.3 C.2 C.3 O.2"},
        {"CC(=O)[O-]", "C.3 C.2 O.co2 O.co2"},
        {"CC(=O)O", "C.3 C.2 O.2 O.3"},
        {"CC(N)=O", "C.3 C.2 N.am O.2"},
        {"NC(N)=O", "N.am C.2 N.am O.2"},
        {"CC(=O)NC", "C.3 C.2 O.2 N.am C.3"},
        {"C[NH3+]", "C.3 N.4"},
        {"C[N+](C)(C)C", "C.3 N.4 C.3 C.3 C.3"},
        {"CCN(CC)CC", "C.3 C.3 N.3 C.3 C.3 C.3 C.3"},
        {"NC(N)=[NH2+]", "N.pl3 C.cat N.pl3 N.pl3"},
        {"CC(N)=[NH2+]", "C.3 C.cat N.pl3 N.pl3"},
        {"Nc1ccccc1", "N.pl3 C.ar C.ar C.ar C.ar C.ar C.ar"},
        {"c1ccncc1", "C.ar C.ar C.ar N.ar C.ar C.ar"},
        {"c1cc[nH+]cc1", "C.ar C.ar C.ar N.ar C.ar C.ar"},
        {"c1cc[nH]c1", "C.ar C.ar C.ar N.pl3 C.ar"},
        {"c1ccoc1", "C.ar C.ar C.ar O.2 C.ar"},
        {"c1ccsc1", "C.ar C.ar C.ar S.2 C.ar"},
        {"C[N+](=O)[O-]", "C.3 N.pl3 O.2 O.3"},
        {"CC#N", "C.3 C.1 N.1"},
        {"C=C=C", "C.2 C.1 C.2"},
        {"CC=NC", "C.3 C.2 N.2 C.3"},
        {"CN=[N+]=[N-]", "C.3 N.2 N.1 N.2"},
        {"CS(C)(=O)=O", "C.3 S.O2 C.3 O.2 O.2"},
        {"CS(=O)(=O)[O-]", "C.3 S.O2 O.2 O.2 O.3"},
        {"CS(C)=O", "C.3 S.O C.3 O.2"},
        {"C[S+](C)[O-]", "C.3 S.O C.3 O.3"},
        {"CSC", "C.3 S.3 C.3"},
        {"CC(N)=S", "C.3 C.2 N.pl3 S.2"},
        {"COP(=O)([O-])OC", "C.3 O.3 P.3 O.2 O.3 O.3 C.3"},
        {"O", "O.3"},
        {"[OH3+]", "O.3"},
        {"[Na+]", "Na"},
        {"[Cl-]", "Cl"},
        {"CBr", "C.3 Br"},
        {"[Ca+2]", "Ca"},
    };
    for (const Case& c : cases) EXPECT_EQ(heavy_types(c.smiles), c.types) << c.smiles;
}

// Bond types follow the orders, except the aromatic bonds of an N-H in a
// six-membered aromatic ring (2-pyridone), which are single; a five-membered
// ring's N-H (pyrrole) keeps them aromatic.
TEST(SybylTypes, BondTypes) {
    const MoleculeTemplate pyridone = build("O=c1cccc[nH]1");
    const SybylTypes p = sybyl_types(pyridone.atoms, pyridone.bonds);
    ASSERT_EQ(p.bonds.size(), pyridone.bonds.size());
    for (std::size_t k = 0; k < pyridone.bonds.size(); ++k) {
        const Bond& b = pyridone.bonds[k];
        const bool at_n = pyridone.atoms[b.i].element == "N" || pyridone.atoms[b.j].element == "N";
        const std::string expected = b.order == 2.0 ? "2" : b.order == 1.5 && !at_n ? "ar" : "1";
        EXPECT_EQ(p.bonds[k], expected) << b.i << "-" << b.j;
    }
    const MoleculeTemplate pyrrole = build("c1cc[nH]c1");
    const SybylTypes q = sybyl_types(pyrrole.atoms, pyrrole.bonds);
    for (std::size_t k = 0; k < pyrrole.bonds.size(); ++k)
        EXPECT_EQ(q.bonds[k], std::string(pyrrole.bonds[k].order == 1.5 ? "ar" : "1"));
    // Indole: the N-H is in the five-membered ring of a fused system.
    const MoleculeTemplate indole = build("c1ccc2[nH]ccc2c1");
    const SybylTypes r = sybyl_types(indole.atoms, indole.bonds);
    for (std::size_t k = 0; k < indole.bonds.size(); ++k)
        EXPECT_EQ(r.bonds[k], std::string(indole.bonds[k].order == 1.5 ? "ar" : "1"));
}

// A carboxylate drawn as MOL2 files draw it, with two aromatic bonds and no
// formal charge: O.co2, its carbon C.2, not aromatic.
TEST(SybylTypes, CarboxylateOfAromaticBonds) {
    std::vector<Atom> atoms(4);
    atoms[0].element = "C";
    atoms[1].element = "C";
    atoms[2].element = "O";
    atoms[3].element = "O";
    const std::vector<Bond> bonds{{0, 1, 1.0}, {1, 2, 1.5}, {1, 3, 1.5}};
    const SybylTypes t = sybyl_types(atoms, bonds);
    EXPECT_EQ(t.atoms, (std::vector<std::string>{"C.3", "C.2", "O.co2", "O.co2"}));
    EXPECT_EQ(std::string(t.bonds[1]), "ar");
}

// Bonds that name no atom are left out; an empty system has no types.
TEST(SybylTypes, BondsBeyondTheAtomsAreIgnored) {
    std::vector<Atom> atoms(2);
    atoms[0].element = "O";
    atoms[1].element = "H";
    const std::vector<Bond> bonds{{0, 1, 1.0}, {1, 7, 2.0}, {0, 0, 1.0}};
    const SybylTypes t = sybyl_types(atoms, bonds);
    EXPECT_EQ(t.atoms, (std::vector<std::string>{"O.3", "H"}));
    ASSERT_EQ(t.bonds.size(), 3u);
    EXPECT_EQ(std::string(t.bonds[1]), "2");
    EXPECT_TRUE(sybyl_types({}, {}).atoms.empty());
}

// Text that names no element stays one word of the atom line.
TEST(SybylTypes, AtomsOfNoElement) {
    std::vector<Atom> atoms(4);
    atoms[0].element = "";
    atoms[1].element = "big bead";
    atoms[2].element = "CL";
    atoms[3].element = "X";
    EXPECT_EQ(sybyl_types(atoms, {}).atoms, (std::vector<std::string>{"Du", "big_bead", "Cl", "X"}));
}
