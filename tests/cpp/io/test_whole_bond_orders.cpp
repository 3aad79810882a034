#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/whole_bond_orders.hpp"
#include "smiles/template.hpp"

using namespace zelt;

namespace {

MoleculeTemplate molecule(const char* smiles) {
    auto m = parse_smiles_with_hydrogens(smiles);
    EXPECT_TRUE(m.ok()) << smiles;
    return std::move(m).value();
}

// Per atom, the number of double bonds among the given orders.
std::vector<int> doubles_per_atom(const MoleculeTemplate& m, const std::vector<int>& orders) {
    std::vector<int> count(m.atoms.size(), 0);
    for (std::size_t k = 0; k < m.bonds.size(); ++k)
        if (orders[k] == 2) ++count[m.bonds[k].i], ++count[m.bonds[k].j];
    return count;
}

struct Case {
    const char* smiles;
    // Heavy atoms (in SMILES order) that get a double bond in a Kekulé form.
    std::vector<int> with_double;
};

TEST(WholeBondOrders, KekuleFormsOfAromaticRings) {
    const Case cases[] = {
        {"c1ccccc1", {0, 1, 2, 3, 4, 5}},
        {"c1ccncc1", {0, 1, 2, 3, 4, 5}},              // pyridine: N takes a double bond
        {"c1cc[nH]c1", {0, 1, 2, 4}},                  // pyrrole: NH does not
        {"c1ccoc1", {0, 1, 2, 4}},                     // furan
        {"c1ccsc1", {0, 1, 2, 4}},                     // thiophene
        {"c1ccc2ccccc2c1", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},  // naphthalene
        {"Cc1ccccc1C(=O)O", {1, 2, 3, 4, 5, 6, 7, 8}},  // the carbonyl keeps its own double bond
        {"c1cc[n+]([O-])cc1", {0, 1, 2, 3, 5, 6}},      // pyridine N-oxide
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.smiles);
        const MoleculeTemplate m = molecule(c.smiles);
        const std::vector<int> orders = whole_bond_orders(m.atoms, m.bonds);
        ASSERT_EQ(orders.size(), m.bonds.size());
        const std::vector<int> doubles = doubles_per_atom(m, orders);
        for (std::size_t a = 0; a < m.atoms.size(); ++a) {
            const bool wanted = std::find(c.with_double.begin(), c.with_double.end(), static_cast<int>(a)) !=
                                c.with_double.end();
            EXPECT_EQ(doubles[a], wanted ? 1 : 0) << "atom " << a << " " << m.atoms[a].element;
        }
        for (std::size_t k = 0; k < m.bonds.size(); ++k) {
            EXPECT_TRUE(orders[k] == 1 || orders[k] == 2 || orders[k] == 3);
            if (m.bonds[k].order != 1.5) {
                EXPECT_EQ(orders[k], static_cast<int>(m.bonds[k].order));
            }
        }
    }
}

TEST(WholeBondOrders, OtherOrders) {
    MoleculeTemplate m;
    for (int k = 0; k < 6; ++k) {
        Atom a;
        a.element = "C";
        a.index = k;
        m.atoms.push_back(a);
    }
    m.bonds = {Bond{0, 1, 1.0}, Bond{1, 2, 2.0}, Bond{2, 3, 3.0}, Bond{3, 4, 1.25}, Bond{4, 5, 4.0}};
    EXPECT_EQ(whole_bond_orders(m.atoms, m.bonds), (std::vector<int>{1, 2, 3, 1, 1}));
}

TEST(WholeBondOrders, RingWithoutKekuleFormStaysSingle) {
    // Five aromatic CH carbons (a neutral cyclopentadienyl): five atoms need
    // a double bond, and no pairing covers them all.
    MoleculeTemplate m;
    for (int k = 0; k < 10; ++k) {
        Atom a;
        a.element = k < 5 ? "C" : "H";
        a.index = k;
        m.atoms.push_back(a);
    }
    for (std::uint64_t k = 0; k < 5; ++k) {
        m.bonds.push_back(Bond{k, (k + 1) % 5, 1.5});
        m.bonds.push_back(Bond{k, k + 5, 1.0});
    }
    // A separate benzene ring beside it still gets its form.
    const MoleculeTemplate benzene = molecule("c1ccccc1");
    const std::uint64_t offset = m.atoms.size();
    for (Atom a : benzene.atoms) {
        a.index += offset;
        m.atoms.push_back(a);
    }
    for (Bond b : benzene.bonds) m.bonds.push_back(Bond{b.i + offset, b.j + offset, b.order});
    const std::vector<int> orders = whole_bond_orders(m.atoms, m.bonds);
    const std::vector<int> doubles = doubles_per_atom(m, orders);
    for (std::size_t a = 0; a < 10; ++a) EXPECT_EQ(doubles[a], 0);
    for (std::size_t a = 10; a < 16; ++a) EXPECT_EQ(doubles[a], 1);
}

}  // namespace
