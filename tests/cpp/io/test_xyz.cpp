/*
 * Tests parse_xyz and write_xyz. parse_xyz reads the first frame of plain or extended XYZ text
 * into an XyzFrame of atoms, an optional lattice and three periodic flags. write_xyz produces text
 * that parse_xyz reads back. Plain lines get defaults for what XYZ lacks, and extended comment
 * lines map their columns through Properties. Refusals are compared by exact message, which names
 * the line and the offending text.
 */
#include <gtest/gtest.h>

#include <string>

#include "io/xyz.hpp"

using namespace zelt;

namespace {

// On success the failure is recorded and an empty string returned, so the caller's comparison
// fails as well and shows the text.
std::string error_of(const std::string& text) {
    const auto r = parse_xyz(text);
    if (r.ok()) {
        ADD_FAILURE() << "accepted:\n" << text;
        return {};
    }
    return r.error().message;
}

// On failure a default frame is returned, so a following size assertion stops the test before any
// atom is indexed.
XyzFrame ok(const std::string& text) {
    auto r = parse_xyz(text);
    if (!r.ok()) {
        ADD_FAILURE() << r.error().message << "\n" << text;
        return {};
    }
    return std::move(r).value();
}

}  // namespace

TEST(XyzReader, PlainFirstFrameOnly) {
    // The fifth column on the second atom line and the leading blanks on the third are accepted;
    // the second frame is not read.
    const auto f = ok("3\nwater, frame 1\nO 0 0 0\nH 0.96 0 0 extra columns\n  H  -0.24 0.93 0.0\n"
                      "3\nframe 2\nO 1 1 1\nH 1 1 1\nH 1 1 1\n");
    ASSERT_EQ(f.atoms.size(), 3u);
    EXPECT_FALSE(f.lattice);
    EXPECT_EQ(f.pbc, (std::array<bool, 3>{false, false, false}));
    EXPECT_EQ(f.atoms[2].element, "H");
    EXPECT_EQ(f.atoms[2].position, (Vec3{-0.24, 0.93, 0.0}));
    // Indices start at 0, and residue name, atom type and charge take fixed defaults when the line
    // has no such columns.
    EXPECT_EQ(f.atoms[1].index, 1u);
    EXPECT_EQ(f.atoms[1].residue_name, "MOL");
    EXPECT_EQ(f.atoms[1].atom_type, "XX");
    EXPECT_EQ(f.atoms[1].charge, 0.0);
}

// The comment line as ASE writes it, and the variants the format allows.
TEST(XyzReader, ExtendedCommentLine) {
    // Properties lists 1 + 3 + 3 + 1 + 1 = 9 columns, matching the nine fields of each atom line;
    // initial_charges fills charge and residuenames fills residue_name.
    const auto f = ok("2\nLattice=\"10.0 0.0 0.0 1.5 9.0 0.0 0.0 0.5 8.0\" Properties=species:S:1:pos:R:3:"
                      "forces:R:3:initial_charges:R:1:residuenames:S:1 energy=-3.5 pbc=\"T T T\"\n"
                      "Na 1 2 3 0.1 0.2 0.3 1.0 NA\nCl 4 5 6 0 0 0 -0.75 CL\n");
    ASSERT_TRUE(f.lattice);
    // The nine Lattice numbers are three vectors in turn, so vector 1 is the fourth to sixth
    // numbers.
    EXPECT_EQ((*f.lattice)[1], (Vec3{1.5, 9.0, 0.0}));
    EXPECT_EQ(f.pbc, (std::array<bool, 3>{true, true, true}));
    EXPECT_EQ(f.atoms[0].charge, 1.0);
    // A charge of 1.0 also sets formal charge 1, while -0.75 leaves formal charge at 0.
    EXPECT_EQ(f.atoms[0].formal_charge, 1);
    EXPECT_EQ(f.atoms[1].charge, -0.75);
    EXPECT_EQ(f.atoms[1].formal_charge, 0);
    EXPECT_EQ(f.atoms[1].residue_name, "CL");
    EXPECT_EQ(f.atoms[1].position, (Vec3{4, 5, 6}));
    // A lattice without pbc is periodic; pbc F keeps the lattice; Z stands in for species.
    EXPECT_EQ(ok("1\nLattice={5 0 0 0 5 0 0 0 5}\nC 0 0 0\n").pbc, (std::array<bool, 3>{true, true, true}));
    // A single pbc value sets all three flags, the Z column's 17 becomes Cl, and a column named
    // charge gives formal charge -1 here.
    const auto g = ok("1\nLattice='5 0 0 0 5 0 0 0 5' pbc=F Properties=Z:I:1:pos:R:3:charge:R:1\n17 1 2 3 -1\n");
    EXPECT_EQ(g.pbc, (std::array<bool, 3>{false, false, false}));
    EXPECT_TRUE(g.lattice);
    EXPECT_EQ(g.atoms[0].element, "Cl");
    EXPECT_EQ(g.atoms[0].formal_charge, -1);
    // A free comment with an unclosed quote is a plain comment.
    EXPECT_EQ(ok("1\nit's a comment\nC 0 0 0\n").atoms.size(), 1u);
}

TEST(XyzReader, Refusals) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Line numbers count from 1; a plain frame expects 4 columns per atom, the element and three
    // coordinates.
    const Case cases[] = {
        {"", "line 1 ('') is not an atom count"},
        {"two\n\n", "line 1 ('two') is not an atom count"},
        {"3\n\nC 0 0 0\n", "the frame announces 3 atoms on line 1 but has 1 atom lines"},
        {"1\n\nC 0 0\n", "line 3 ('C 0 0') has 3 columns, the frame's atoms have 4"},
        {"1\n\nC 0 x 0\n", "line 3 ('C 0 x 0'): 'x' is not a number"},
        {"1\nLattice=\"1 0 0 0 1 0 0 0\"\nC 0 0 0\n", "line 2: Lattice=\"1 0 0 0 1 0 0 0\" needs 9 numbers"},
        {"1\nLattice=\"1 0 0 2 0 0 0 0 1\"\nC 0 0 0\n", "line 2: Lattice=\"1 0 0 2 0 0 0 0 1\" is a singular cell"},
        {"1\npbc=\"T F\"\nC 0 0 0\n", "line 2: pbc=\"T F\" needs one or three of T and F"},
        {"1\nProperties=species:S:1:pos:R\nC 0 0 0\n",
         "line 2: Properties=\"species:S:1:pos:R\" is not a list of name:type:count triples"},
        {"1\nProperties=species:S:1:pos:X:3\nC 0 0 0\n",
         "line 2: Properties=\"species:S:1:pos:X:3\" is not a list of name:type:count triples (types R, I, S, L)"},
        {"1\nProperties=species:S:1:velo:R:3\nC 0 0 0\n",
         "line 2: the Properties have no species (or Z) column or no pos column"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

TEST(XyzWriter, ReadsBackWhatItWrites) {
    std::vector<Atom> atoms(2);
    atoms[0].element = "Na";
    atoms[0].position = {1.123456789, -2, 3};
    atoms[0].charge = 1.0;
    atoms[0].residue_name = "NA";
    atoms[1].element = "";
    atoms[1].position = {0, 0, 1e3};
    atoms[1].charge = -0.25;
    atoms[1].residue_name = "ION";
    const Mat3 cell{{{10, 0, 0}, {1.25, 9, 0}, {0, 0.1, 8}}};
    const std::string text = write_xyz(atoms, cell);
    // Searching for a newline from index 2 skips the one ending the count line, so the substring
    // holds the count line and the comment line.
    EXPECT_EQ(text.substr(0, text.find('\n', 2) + 1),
              "2\nLattice=\"10 0 0 1.25 9 0 0 0.1 8\" Properties=species:S:1:pos:R:3:initial_charges:R:1:"
              "residuenames:S:1 pbc=\"T T T\"\n");
    const auto f = ok(text);
    EXPECT_EQ(*f.lattice, cell);
    // Positions are written to limited precision, so 1.123456789 reads back as 1.12345679; the
    // empty element comes back as X.
    EXPECT_EQ(f.atoms[0].position, (Vec3{1.12345679, -2, 3}));
    EXPECT_EQ(f.atoms[0].formal_charge, 1);
    EXPECT_EQ(f.atoms[1].element, "X");
    EXPECT_EQ(f.atoms[1].charge, -0.25);
    EXPECT_EQ(f.atoms[1].residue_name, "ION");
    // A residue name that is not one word leaves the column out; no cell: pbc F.
    atoms[1].residue_name = "two words";
    // With no cell, Lattice is left out and all three pbc flags are written as F; reading the text
    // back gives the MOL default for the dropped residue name.
    const std::string open = write_xyz(atoms, std::nullopt);
    EXPECT_EQ(open.substr(0, open.find('\n', 2) + 1),
              "2\nProperties=species:S:1:pos:R:3:initial_charges:R:1 pbc=\"F F F\"\n");
    EXPECT_EQ(ok(open).atoms[1].residue_name, "MOL");
}
