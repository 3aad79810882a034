/*
 * Exercises the PDB reader and writer: parse_pdb on hand-written texts laid out as other programs
 * write them, write_pdb on built systems, and round trips that write, read back and compare
 * elements, charges, residues, positions, bonds and the cell. The helpers turn bond lists into
 * direction-free sets, give atoms their vector positions as indices, and pick the records of one
 * kind out of a written text. mixed() builds a triclinic system from SMILES with hydrogens, and
 * several tests share it. The refusal tables compare whole error messages, so any rewording in the
 * reader or writer must be repeated here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/molecules.hpp"
#include "io/mol2.hpp"
#include "io/pdb.hpp"
#include "smiles/template.hpp"

using namespace zelt;

namespace {

using BondSet = std::set<std::tuple<std::uint64_t, std::uint64_t, double>>;

// Stores each bond as (smaller index, larger index, order), so a comparison ignores which end a
// bond was stored from and the order of the vector. Bond{2, 0, 1.0} and Bond{0, 2, 1.0} both
// become (0, 2, 1.0) and count once. Two bonds of one pair with different orders stay separate
// entries.
BondSet bond_set(const std::vector<Bond>& bonds) {
    BondSet s;
    for (const Bond& b : bonds) s.emplace(std::min(b.i, b.j), std::max(b.i, b.j), b.order);
    return s;
}

// The index field is not set here. The writer names bonded atoms by that field, so callers must
// call number() or assign indices themselves before write_pdb.
Atom atom(const char* element, const char* residue, Vec3 r, std::int32_t formal = 0) {
    Atom a;
    a.element = element;
    a.residue_name = residue;
    a.position = r;
    a.formal_charge = formal;
    return a;
}

// Makes each atom's index equal its place in the vector, so Bond{0, 1} names the first two atoms.
// The writer refusal cases rely on this before they call write_pdb.
void number(std::vector<Atom>& atoms) {
    for (std::size_t k = 0; k < atoms.size(); ++k) atoms[k].index = k;
}

// The lines of a text that begin with `record`.
std::vector<std::string> records(const std::string& text, const std::string& record) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // The line is cut before its newline, so callers compare against record text that has no
        // trailing '\n'.
        const std::string line = text.substr(start, end - start);
        // rfind with start position 0 can only match at offset 0, so this is a prefix test.
        // "CONECT" matches "CONECT    1    2" but not a line that merely contains the word.
        if (line.rfind(record, 0) == 0) out.push_back(line);
        start = end + 1;
    }
    return out;
}

// A PDB text as other programs write them: an amino acid with aligned atom
// names, an ion with a charge, a water, a molecule without element columns
// and a double bond listed once from one atom; a second model; records
// after END.
const char* const foreign =
    "HEADER    MIXED\n"
    "CRYST1   10.000   12.000   14.000  80.00  95.00 100.00 P 1           1\n"
    "MODEL        1\n"
    "ATOM      1  N   ALA A   1       1.000   2.000   3.000  1.00  0.00           N  \n"
    "ATOM      2  CA  ALA A   1       2.000   2.000   3.000  1.00  0.00           C  \n"
    "HETATM    3 NA    NA B   2       5.000   5.000   5.000  1.00  0.00          NA1+\n"
    "HETATM    4  O   HOH C   3       7.000   7.000  -7.250  1.00  0.00           O  \n"
    "HETATM    5  C1  ETH D   4       0.000   0.000   0.000\n"
    "HETATM    6  C2  ETH D   4       1.330   0.000   0.000  1.00  0.00\n"
    "HETATM    7 CL1  TIP4E   5       3.000   0.000   0.000  1.00  0.00          Cl1-\n"
    "TER       8      TIP4E   5\n"
    "ENDMDL\n"
    "MODEL        2\n"
    "ATOM      1  N   ALA A   1       9.000   9.000   9.000  1.00  0.00           N  \n"
    "ENDMDL\n"
    "CONECT    1    2\n"
    "CONECT    2    1\n"
    "CONECT    5    6    6\n"
    "END\n"
    "HETATM    9  C   XXX     9       0.000   0.000   0.000  1.00  0.00           C  \n";

// Only the first model counts: the atom of model 2 and the HETATM after END are not read, which
// leaves 7 atoms.
TEST(PdbReader, ReadsWhatOtherProgramsWrite) {
    auto r = parse_pdb(foreign);
    ASSERT_TRUE(r.ok()) << r.error().message;
    const System& s = *r;
    ASSERT_EQ(s.atoms.size(), 7u);
    // "NA" in the element columns becomes "Na" and "Cl1-" gives "Cl". The ETH atoms have no
    // element columns, so their carbons come from the atom names C1 and C2.
    const char* elements[] = {"N", "C", "Na", "O", "C", "C", "Cl"};
    // "TIP4E" reads as residue "TIP4", so the residue name is taken from columns 18-21 and the "E"
    // in column 22 is not part of it.
    const char* residues[] = {"ALA", "ALA", "NA", "HOH", "ETH", "ETH", "TIP4"};
    const std::uint64_t numbers[] = {1, 1, 2, 3, 4, 4, 5};
    // The formal charges come from columns 79-80: "1+" gives 1 and "1-" gives -1. Records with
    // short or blank charge columns give 0.
    const std::int32_t charges[] = {0, 0, 1, 0, 0, 0, -1};
    for (std::size_t k = 0; k < 7; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(s.atoms[k].element, elements[k]);
        EXPECT_EQ(s.atoms[k].residue_name, residues[k]);
        EXPECT_EQ(s.atoms[k].residue_id, numbers[k]);
        EXPECT_EQ(s.atoms[k].formal_charge, charges[k]);
        // A PDB record carries no partial charge, so every atom read has charge 0.
        EXPECT_EQ(s.atoms[k].charge, 0.0);
        EXPECT_EQ(s.atoms[k].index, k);
    }
    EXPECT_EQ(s.atoms[3].position, (Vec3{7.0, 7.0, -7.25}));
    // Serials 1 and 2 become indices 0 and 1. "CONECT 1 2" with "2 1" is one single bond seen from
    // both ends. Serial 5 lists 6 twice from one end only, which gives the double bond (4, 5,
    // 2.0).
    EXPECT_EQ(bond_set(s.bonds), (BondSet{{0, 1, 1.0}, {4, 5, 2.0}}));
    // The CRYST1 lengths and angles must give the same matrix that cell_from_parameters builds,
    // compared exactly.
    EXPECT_EQ(s.cell.matrix, cell_from_parameters(10, 12, 14, 80, 95, 100));
}

TEST(PdbReader, FirstModelEndsAtTheNextModelWithoutEndmdl) {
    const std::string atom = "ATOM      1  C   MOL     1       0.000   0.000   0.000  1.00  0.00           C  \n";
    // A second MODEL record closes model 1 even without ENDMDL. The two atoms after it are
    // dropped, so the result holds one atom.
    auto r = parse_pdb("MODEL        1\n" + atom + "MODEL        2\n" + atom + atom);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->atoms.size(), 1u);
}

TEST(PdbReader, BondOrdersFromRepeatedEntries) {
    std::string atoms;
    for (int k = 1; k <= 6; ++k)
        atoms += "HETATM    " + std::to_string(k) + "  C   MOL     1       " + std::to_string(k) +
                 ".000   0.000   0.000  1.00  0.00           C  \n";
    // The six carbons have serials 1-6, or indices 0-5. In the second case, 1 lists 2 twice and 2
    // lists 1 twice, giving order 2. Atoms 2 and 3 list each other once each, giving order 1, so a
    // bond listed from both ends is not counted twice. In the third case, serial 5 appears once on
    // each of atom 1's two lines, giving (0, 4, 2.0).
    const std::pair<const char*, BondSet> cases[] = {
        // Listed from one atom only (as RDKit writes), or from both.
        {"CONECT    1    2    2\nCONECT    2    3    3    3\n", {{0, 1, 2.0}, {1, 2, 3.0}}},
        {"CONECT    1    2    2\nCONECT    2    1    1    3\nCONECT    3    2\n", {{0, 1, 2.0}, {1, 2, 1.0}}},
        // Entries of one atom over continuation lines count together.
        {"CONECT    1    2    3    4    5\nCONECT    1    5    6\n",
         {{0, 1, 1.0}, {0, 2, 1.0}, {0, 3, 1.0}, {0, 4, 2.0}, {0, 5, 1.0}}},
        // Unaligned trailing blanks are no entries.
        {"CONECT    4    5          \n", {{3, 4, 1.0}}},
    };
    for (const auto& [conect, bonds] : cases) {
        SCOPED_TRACE(conect);
        auto r = parse_pdb(atoms + conect);
        ASSERT_TRUE(r.ok()) << r.error().message;
        EXPECT_EQ(bond_set(r->bonds), bonds);
    }
}

// An absent CRYST1 and the 1 Å and 0 Å placeholder cells with right angles all give the same 20 Å
// cube.
TEST(PdbReader, CellPlaceholdersGiveTheDefaultCube) {
    const std::string atom = "ATOM      1  C   MOL     1       0.000   0.000   0.000  1.00  0.00           C  \n";
    for (const char* cryst : {"", "CRYST1    1.000    1.000    1.000  90.00  90.00  90.00 P 1           1\n",
                              "CRYST1    0.000    0.000    0.000  90.00  90.00  90.00 P 1           1\n"}) {
        auto r = parse_pdb(cryst + atom);
        ASSERT_TRUE(r.ok()) << r.error().message;
        EXPECT_EQ(r->cell.matrix, cubic_cell(20.0));
    }
}

TEST(PdbReader, Refusals) {
    const std::string c1 = "HETATM    1  C   MOL     1       0.000   0.000   0.000  1.00  0.00           C  \n";
    const std::string c2 = "HETATM    2  C   MOL     1       1.000   0.000   0.000  1.00  0.00           C  \n";
    const std::pair<std::string, std::string> cases[] = {
        {"REMARK nothing\n", "the text has no ATOM or HETATM record"},
        {"ATOM      1  C   MOL     1       0.000   0.000\n",
         "line 1: an ATOM record needs its coordinates in columns 31-54, and the line has 46 characters"},
        {"ATOM      1  C   MOL     1       0.000   zero    0.000  1.00  0.00           C  \n",
         "line 1: the y coordinate 'zero' in columns 39-46 is not a number"},
        {"ATOM      1  C   MOL     1       0.000   0.000     nan  1.00  0.00           C  \n",
         "line 1: the z coordinate 'nan' in columns 47-54 is not a number"},
        {"ATOM      1  C   MOL    1x       0.000   0.000   0.000  1.00  0.00           C  \n",
         "line 1: the residue number '  1x' in columns 23-26 is not a number"},
        {"ATOM      1  C   MOL     1       0.000   0.000   0.000  1.00  0.00           C++\n",
         "line 1: the formal charge '++' in columns 79-80 is not a charge such as 1+ or 2-"},
        {"ATOM      1 123  MOL     1       0.000   0.000   0.000  1.00  0.00             \n",
         "line 1: neither the element columns 77-78 nor the atom name '123' give an element"},
        {"ATOM      1  C   MÖL     1       0.000   0.000   0.000  1.00  0.00           C  \n",
         "line 1: the ATOM record holds characters outside ASCII"},
        {"CRYST1   10.000   10.000   10.000 100.00 100.00 170.00 P 1           1\n" + c1,
         "line 1: the CRYST1 angles 100, 100 and 170 describe no cell"},
        {"CRYST1   10.000      ten   10.000  90.00  90.00  90.00 P 1           1\n" + c1,
         "line 1: the length b 'ten' in columns 16-24 is not a number"},
        {c1 + c2 + "CONECT    1    3\n",
         "line 3: the CONECT record names atom serial 3, which no ATOM or HETATM record of the first model has"},
        {c1 + c2 + "CONECT    1    1\n", "line 3: the CONECT record bonds atom serial 1 to itself"},
        {c1 + c2 + "CONECT    1   x2\n",
         "line 3: the atom serial '   x2' in columns 12-16 of the CONECT record is not a number"},
        {c1 + c1 + "CONECT    1    2\n",
         "atom serial 1 is given on lines 1 and 2, so the CONECT records cannot tell the atoms apart"},
        {"HETATM*****  C   MOL     1       0.000   0.000   0.000  1.00  0.00           C  \n" + c2 +
             "CONECT    2    1\n",
         "line 1: the atom serial '*****' in columns 7-11 is not a number, so the CONECT records cannot name the "
         "atoms"},
    };
    // Every text must be refused, and the message must match character for character.
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        auto r = parse_pdb(text);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, message);
    }
    // Without CONECT records, serials need not be numbers or distinct.
    auto r = parse_pdb("HETATM*****  C   MOL     1       0.000   0.000   0.000  1.00  0.00           C  \n" + c1);
    ASSERT_TRUE(r.ok()) << r.error().message;
    // The unparseable serial "*****" and the second atom pass because no CONECT record needs to
    // look up a serial.
    EXPECT_EQ(r->atoms.size(), 2u);
}

// A mixed system: water, ethanol, Na+, Cl-, benzene (aromatic bonds), an
// alkyne, a residue name longer than four characters; triclinic cell.
System mixed() {
    // The cell has three unequal lengths and three non-right angles, so a round trip must carry a
    // fully triclinic CRYST1.
    System s = System::from_cell(cell_from_parameters(25.0, 27.5, 30.0, 75.0, 100.0, 110.0));
    // Parses each SMILES with its hydrogens and renames the residue. It places atom k of the
    // molecule at shift + (0.7k, 0.31(k mod 3), -0.123), so k = 4 lands at shift + (2.8, 0.31,
    // -0.123).
    const auto add = [&](const char* smiles, const char* name, Vec3 shift) {
        auto m = parse_smiles_with_hydrogens(smiles);
        EXPECT_TRUE(m.ok()) << smiles;
        // The offset is the number of atoms already added. It moves the molecule's own 0-based
        // indices and bond ends to their places in s.
        const std::uint64_t offset = s.atoms.size();
        for (std::size_t k = 0; k < m->atoms.size(); ++k) {
            Atom a = m->atoms[k];
            a.residue_name = name;
            a.position = shift + Vec3{0.7 * static_cast<double>(k), 0.31 * static_cast<double>(k % 3), -0.123};
            a.index = offset + k;
            s.atoms.push_back(a);
        }
        // The bonds keep their SMILES orders. Benzene's ring bonds come through as 1.5, which the
        // round trip later checks against a Kekulé form.
        for (Bond b : m->bonds) s.bonds.push_back(Bond{b.i + offset, b.j + offset, b.order});
    };
    // Water's three atoms and ethanol's nine put Na+ at index 12 and Cl- at index 13, which the
    // column test reads directly.
    add("O", "HOH", {1, 1, 1});
    add("CCO", "ethanol", {5, 2, 3});
    add("[Na+]", "NA", {9, 9, 9});
    add("[Cl-]", "CL", {-3.5, 12, 4});
    add("c1ccccc1", "BNZ", {10, 15, 2});
    add("CC#N", "ACN", {0, 20, 20});
    add("O", "HOH", {20, 1, 1});
    return s;
}

TEST(PdbRoundTrip, MixedTriclinicSystem) {
    const System s = mixed();
    auto text = write_pdb(s.atoms, s.bonds, s.cell.matrix);
    ASSERT_TRUE(text.ok()) << text.error().message;
    auto r = parse_pdb(*text);
    ASSERT_TRUE(r.ok()) << r.error().message;
    const System& back = *r;
    ASSERT_EQ(back.atoms.size(), s.atoms.size());
    // Each connected molecule gets one id. The writer numbers residues by molecule, 1-based, so
    // ethanol's atoms must come back as residue 2.
    const std::vector<std::uint32_t> molecule = molecule_ids(s.atoms.size(), s.bonds);
    for (std::size_t k = 0; k < s.atoms.size(); ++k) {
        SCOPED_TRACE(k);
        const Atom &a = s.atoms[k], &b = back.atoms[k];
        EXPECT_EQ(b.element, a.element);
        EXPECT_EQ(b.formal_charge, a.formal_charge);
        // Residue names are cut to four characters, so "ethanol" returns as "etha" while "HOH" is
        // unchanged.
        EXPECT_EQ(b.residue_name, a.residue_name.substr(0, 4));
        EXPECT_EQ(b.residue_id, molecule[k] + 1);
        // Coordinates are written with three decimals, so each one may differ by at most half of
        // 0.001.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(b.position[c], a.position[c], 5e-4);
    }
    // The cell to the precision of CRYST1 (3 decimals, angles to 0.01°).
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(back.cell.matrix[i][j], s.cell.matrix[i][j], 5e-3);
    // Orders 1, 2, 3 as they are; benzene's aromatic bonds in a Kekulé form.
    ASSERT_EQ(back.bonds.size(), s.bonds.size());
    // Holds only the bonds that must return unchanged (orders 1, 2 and 3). Aromatic bonds are
    // checked separately below.
    BondSet expected;
    for (const Bond& b : s.bonds)
        if (b.order != 1.5) expected.emplace(std::min(b.i, b.j), std::max(b.i, b.j), b.order);
    // Counts the double bonds at each atom among bonds that were aromatic, so each benzene
    // carbon's count can be checked afterwards.
    std::vector<int> doubles(s.atoms.size(), 0);
    for (const auto& [i, j, order] : bond_set(back.bonds)) {
        // The ends are copied into the lambda as i = i and j = j because structured bindings
        // cannot be captured by name before C++20. A bond may be stored from either end.
        const auto original = std::find_if(s.bonds.begin(), s.bonds.end(), [&, i = i, j = j](const Bond& b) {
            return (b.i == i && b.j == j) || (b.i == j && b.j == i);
        });
        ASSERT_NE(original, s.bonds.end());
        if (original->order == 1.5) {
            EXPECT_TRUE(order == 1.0 || order == 2.0);
            // Every aromatic bond must come back as a single or a double bond.
            if (order == 2.0) ++doubles[i], ++doubles[j];
        } else {
            EXPECT_TRUE(expected.count({i, j, order})) << i << "-" << j << " " << order;
        }
    }
    for (std::size_t k = 0; k < s.atoms.size(); ++k)
        if (s.atoms[k].residue_name == "BNZ" && s.atoms[k].element == "C") {
            // Exactly one double bond per ring carbon means the six ring bonds alternate, giving
            // three doubles in a valid Kekulé structure.
            EXPECT_EQ(doubles[k], 1);
        }
    // Writing what was read gives the same text.
    auto again = write_pdb(back.atoms, back.bonds, back.cell.matrix);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(records(*again, "HETATM"), records(*text, "HETATM"));
    EXPECT_EQ(records(*again, "CONECT"), records(*text, "CONECT"));
}

TEST(PdbWriter, ColumnsOfTheRecords) {
    const System s = mixed();
    auto text = write_pdb(s.atoms, s.bonds, s.cell.matrix);
    ASSERT_TRUE(text.ok());
    const auto cryst = records(*text, "CRYST1");
    ASSERT_EQ(cryst.size(), 1u);
    // The lengths are written with three decimals in 9 columns and the angles with two decimals in
    // 7 columns, followed by the space group "P 1" and Z = 1.
    EXPECT_EQ(cryst[0], "CRYST1   25.000   27.500   30.000  75.00 100.00 110.00 P 1           1");
    const auto atoms = records(*text, "HETATM");
    ASSERT_EQ(atoms.size(), s.atoms.size());
    // Every atom record is padded to the full 80 columns, charge columns included.
    for (const std::string& line : atoms) EXPECT_EQ(line.size(), 80u) << line;
    // Water O: one-letter element from column 14; residue 1.
    EXPECT_EQ(atoms[0].substr(0, 27), "HETATM    1  O1  HOH     1 ");
    // Columns 77-78 hold the element right-justified, and columns 79-80 stay blank for a neutral
    // atom.
    EXPECT_EQ(atoms[0].substr(76, 4), " O  ");
    // Ethanol's name keeps four characters (columns 18-21).
    EXPECT_EQ(atoms[3].substr(12, 14), " C1  etha    2");
    // Na+: a two-letter element from column 13, the charge in 79-80.
    EXPECT_EQ(atoms[12].substr(12, 14), "NA1   NA     3");
    EXPECT_EQ(atoms[12].substr(76, 4), "NA1+");
    EXPECT_EQ(atoms[13].substr(76, 4), "CL1-");
    // Every bond in both directions: C#N listed three times from each end.
    const auto conect = records(*text, "CONECT");
    // Serials are indices plus 1. n_atom is the nitrile N's serial. c_atom is the first ACN
    // carbon's index plus 2, which is the serial of the second carbon, the one bonded to N in
    // "CC#N".
    std::size_t c_atom = 0, n_atom = 0;
    for (std::size_t k = 0; k < s.atoms.size(); ++k) {
        if (s.atoms[k].residue_name == "ACN" && s.atoms[k].element == "N") n_atom = k + 1;
        if (s.atoms[k].residue_name == "ACN" && s.atoms[k].element == "C" && c_atom == 0) c_atom = k + 2;
    }
    // Right-justifies a serial in the 5 columns of a CONECT field, so 7 becomes "    7".
    const auto field = [](std::size_t serial) {
        std::string t = std::to_string(serial);
        return std::string(5 - t.size(), ' ') + t;
    };
    // The N has only its triple bond, so its whole record must be its own serial followed by the
    // carbon's serial three times.
    EXPECT_NE(std::find(conect.begin(), conect.end(), "CONECT" + field(n_atom) + field(c_atom) + field(c_atom) +
                                                          field(c_atom)),
              conect.end())
        << *text;
}

TEST(PdbRoundTrip, HybridSerialsAndWrappedResidueNumbers) {
    // 100,010 atoms in diatomic molecules: bonds across serial 99,999 / A0000
    // and residue numbers past 9999.
    System s = System::from_cell(cubic_cell(300.0));
    // n is past 99,999, so atom serials must go beyond five decimal digits. The 50,005 diatomic
    // molecules push residue numbers far past 9999.
    const std::size_t n = 100010;
    s.atoms.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        Atom& a = s.atoms[k];
        a.element = k % 2 == 0 ? "C" : "O";
        a.residue_name = "CO";
        a.index = k;
        // Every coordinate is a multiple of 0.25 below 250, so three decimals hold it exactly and
        // the exact comparison at the end can hold.
        a.position = {static_cast<double>(k % 250), static_cast<double>((k / 250) % 250) * 0.5, (k % 7) * 1.25};
    }
    // The bonds pair atoms (0, 1), (2, 3) and so on. The bond starting at k is a triple bond when
    // k mod 3 is 2, for example k = 2, 8 or 14.
    for (std::uint64_t k = 0; k + 1 < n; k += 2) s.bonds.push_back(Bond{k, k + 1, k % 3 == 2 ? 3.0 : 1.0});
    auto text = write_pdb(s.atoms, s.bonds, s.cell.matrix);
    ASSERT_TRUE(text.ok()) << text.error().message;
    EXPECT_NE(text->find("HETATMA0000 "), std::string::npos);
    // Index 99998 has serial 99999 and bonds to serial 100000, written "A0000". Because 99998 mod
    // 3 is 2, that bond is triple and its partner appears three times.
    EXPECT_NE(text->find("CONECT99999A0000A0000A0000\n"), std::string::npos);
    auto r = parse_pdb(*text);
    ASSERT_TRUE(r.ok()) << r.error().message;
    ASSERT_EQ(r->atoms.size(), n);
    EXPECT_EQ(bond_set(r->bonds), bond_set(s.bonds));
    for (std::size_t k = 0; k < n; ++k) {
        // Residues follow molecules, so atoms 2m and 2m+1 share residue m+1. Residue 5001 and
        // beyond must come back as full numbers.
        ASSERT_EQ(r->atoms[k].residue_id, k / 2 + 1) << k;
        ASSERT_EQ(r->atoms[k].position, s.atoms[k].position) << k;
    }
}

// Minimum-image distances between all atoms.
std::vector<double> distances(const System& s) {
    // Holds one entry per pair i < j in a fixed order, so the lists of two systems with the same
    // atom order compare pair by pair. distance_vector applies the cell's minimum image, so the
    // result depends on the cell as well as the positions.
    std::vector<double> d;
    for (std::size_t i = 0; i < s.atoms.size(); ++i)
        for (std::size_t j = i + 1; j < s.atoms.size(); ++j)
            d.push_back(norm(s.cell.distance_vector(s.atoms[i].position, s.atoms[j].position)));
    return d;
}

TEST(PdbRoundTrip, TurnedAndLeftHandedCellsKeepTheStructure) {
    System standard = mixed();
    // The same structure turned about an oblique axis.
    const Vec3 u = (1.0 / std::sqrt(14.0)) * Vec3{1, 2, 3};
    const double angle = 0.7, c = std::cos(angle), sn = std::sin(angle);
    Mat3 rot{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) rot[i][j] = (i == j ? c : 0.0) + (1 - c) * u[i] * u[j];
    rot[0][1] -= sn * u[2], rot[0][2] += sn * u[1], rot[1][0] += sn * u[2];
    rot[1][2] -= sn * u[0], rot[2][0] -= sn * u[1], rot[2][1] += sn * u[0];
    const auto turn = [&](const Vec3& r) {
        return Vec3{dot(rot[0], r), dot(rot[1], r), dot(rot[2], r)};
    };
    System turned = standard;
    Mat3 m = standard.cell.matrix;
    // The cell vectors are the matrix rows, and each one is turned like an atom position. Cell and
    // atoms keep their relative placement, so no distance changes.
    for (auto& row : m) row = turn(row);
    turned.set_cell(m);
    for (Atom& a : turned.atoms) a.position = turn(a.position);
    System left = standard;
    Mat3 l = standard.cell.matrix;
    // Negating the third vector gives a left-handed cell with the same lattice. The atoms stay
    // where they are, so minimum-image distances do not change.
    l[2] = -l[2];
    left.set_cell(l);

    const std::vector<double> expected = distances(standard);
    // CRYST1 keeps only lengths and angles. Distances can therefore only match if the writer
    // expresses the atoms in the orientation that those parameters describe.
    for (const System* s : {&turned, &left}) {
        auto text = write_pdb(s->atoms, s->bonds, s->cell.matrix);
        ASSERT_TRUE(text.ok()) << text.error().message;
        auto r = parse_pdb(*text);
        ASSERT_TRUE(r.ok());
        // A 0.5 Å³ margin allows for the rounding of CRYST1's three-decimal lengths and
        // two-decimal angles.
        EXPECT_NEAR(r->cell.volume(), s->cell.volume(), 0.5);
        const std::vector<double> got = distances(*r);
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t k = 0; k < got.size(); ++k) ASSERT_NEAR(got[k], expected[k], 5e-3) << k;
    }
}

TEST(PdbWriter, MoleculeWithoutCell) {
    auto m = parse_smiles_with_hydrogens("CCO");
    ASSERT_TRUE(m.ok());
    // Without a cell, no CRYST1 is written, and the reader then falls back to its default 20 Å
    // cube.
    auto text = write_pdb(m->atoms, m->bonds, std::nullopt);
    ASSERT_TRUE(text.ok());
    EXPECT_TRUE(records(*text, "CRYST1").empty());
    auto r = parse_pdb(*text);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->cell.matrix, cubic_cell(20.0));
    EXPECT_EQ(bond_set(r->bonds), bond_set(m->bonds));
}

TEST(PdbWriter, BondsNameAtomsByTheirIndexFields) {
    std::vector<Atom> atoms = {atom("C", "X", {0, 0, 0}), atom("O", "X", {1.2, 0, 0}), atom("C", "Y", {5, 0, 0})};
    // The index fields differ from the vector positions, so Bond{20, 10} names the first two
    // atoms. They read back as indices 0 and 1.
    atoms[0].index = 10, atoms[1].index = 20, atoms[2].index = 30;
    const std::vector<Bond> bonds = {Bond{20, 10, 2.0}};
    auto text = write_pdb(atoms, bonds, std::nullopt);
    ASSERT_TRUE(text.ok()) << text.error().message;
    auto r = parse_pdb(*text);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(bond_set(r->bonds), (BondSet{{0, 1, 2.0}}));
    // The third atom has no bonds, so it forms the second molecule and gets residue 2 even though
    // its residue name also differs.
    EXPECT_EQ(r->atoms[2].residue_id, 2u);
}

TEST(PdbWriter, Refusals) {
    struct Case {
        std::vector<Atom> atoms;
        std::vector<Bond> bonds;
        std::optional<Mat3> cell;
        std::string message;
    };
    // The coordinate limits follow the 8-column %.3f field: 10000.000 needs 9 characters and
    // -1000.000 needs 9. A NaN is refused with these messages too. A charge of ±10 needs two
    // digits in a one-digit field.
    std::vector<Case> cases = {
        {{atom("C", "X", {10000.0, 0, 0})}, {}, std::nullopt,
         "atom 0 has the x coordinate 10000 Å, which the 8 columns of a PDB coordinate (-999.999 to 9999.999) "
         "cannot hold"},
        {{atom("C", "X", {0, -1000.0, 0})}, {}, std::nullopt,
         "atom 0 has the y coordinate -1000 Å, which the 8 columns of a PDB coordinate (-999.999 to 9999.999) "
         "cannot hold"},
        {{atom("C", "X", {0, 0, std::nan("")})}, {}, std::nullopt,
         "atom 0 has the z coordinate nan Å, which the 8 columns of a PDB coordinate (-999.999 to 9999.999) "
         "cannot hold"},
        {{atom("C", "X", {0, 0, 0}, 10)}, {}, std::nullopt,
         "atom 0 has the formal charge 10, beyond the ±9 that the PDB charge columns hold"},
        {{atom("Dummy", "X", {0, 0, 0})}, {}, std::nullopt,
         "atom 0 has the element 'Dummy', which the two element columns of a PDB file cannot hold"},
        {{atom("", "X", {0, 0, 0})}, {}, std::nullopt,
         "atom 0 has the element '', which the two element columns of a PDB file cannot hold"},
        {{atom("C", "Wässer", {0, 0, 0})}, {}, std::nullopt,
         "atom 0 has the residue name 'Wässer', which is not printable ASCII as a PDB file needs"},
        {{atom("C", "X", {0, 0, 0}), atom("C", "X", {1, 0, 0})}, {Bond{0, 1, 1.0}, Bond{1, 0, 2.0}}, std::nullopt,
         "atoms 0 and 1 are bonded twice, which CONECT records would read as one bond of a higher order"},
        {{atom("C", "X", {0, 0, 0})}, {Bond{0, 0, 1.0}}, std::nullopt, "bond (0, 0) bonds atom 0 to itself"},
        {{atom("C", "X", {0, 0, 0})}, {Bond{0, 4, 1.0}}, std::nullopt,
         "bond (0, 4) refers to atom index 4, which no atom has"},
        {{atom("C", "X", {0, 0, 0})}, {}, Mat3{Vec3{10, 0, 0}, Vec3{20, 0, 0}, Vec3{0, 0, 10}},
         "the cell has zero volume or numbers that are not finite, which a CRYST1 record cannot describe"},
        {{atom("C", "X", {0, 0, 0})}, {}, cubic_cell(100000.0),
         "the cell length 100000 Å does not fit the 9 columns of a CRYST1 record"},
        {{atom("C", "X", {0, 0, 0})}, {}, Mat3{Vec3{10, 0, 0}, Vec3{0, 10, 0}, Vec3{0, 0, 0.0004}},
         "the cell of lengths 10, 10 and 0.0004 Å and angles 90°, 90° and 90° is no cell at the precision of a "
         "CRYST1 record (0.001 Å, 0.01°)"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The cases are built with atom(), which does not set indices. Numbering them first makes
        // the bonds in the cases refer to vector positions.
        number(c.atoms);
        auto r = write_pdb(c.atoms, c.bonds, c.cell);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, c.message);
    }
}

}  // namespace
