#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/molecules.hpp"
#include "io/gro.hpp"
#include "io/mol2.hpp"
#include "smiles/template.hpp"

using namespace zelt;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Water, ethanol, the ions Na+, Cl- and Ca2+, chloroform and bromobenzene
// (two-letter elements inside molecules), an unknown element, a residue
// name longer than five characters; a triclinic cell.
System mixed(const Mat3& cell) {
    System s = System::from_cell(cell);
    const auto add = [&](const char* smiles, const char* name, Vec3 shift) {
        auto m = parse_smiles_with_hydrogens(smiles);
        EXPECT_TRUE(m.ok()) << smiles;
        const std::uint64_t offset = s.atoms.size();
        for (std::size_t k = 0; k < m->atoms.size(); ++k) {
            Atom a = m->atoms[k];
            a.residue_name = name;
            a.position = shift + Vec3{0.61 * static_cast<double>(k), 0.37 * static_cast<double>(k % 4), 0.25};
            a.index = offset + k;
            s.atoms.push_back(a);
        }
        for (Bond b : m->bonds) s.bonds.push_back(Bond{b.i + offset, b.j + offset, b.order});
    };
    add("O", "SOL", {1, 1, 1});
    add("CCO", "ethanol", {5, 2, 3});
    add("[Na+]", "NA", {9, 9, 9});
    add("[Cl-]", "CL", {-3.5, 12, 4});
    add("[Ca+2]", "CA", {3, 3, 14});
    add("ClC(Cl)Cl", "CHCl3", {12, 3, 8});
    add("Brc1ccccc1", "PhBr", {4, 16, 6});
    Atom dummy;
    dummy.element = "Du";
    dummy.residue_name = "DUM";
    dummy.position = {7, 7, 7};
    dummy.index = s.atoms.size();
    s.atoms.push_back(dummy);
    return s;
}

TEST(GroRoundTrip, MixedSystemInRectangularAndTriclinicCells) {
    const Mat3 cells[] = {cell_from_parameters(30.0, 31.0, 32.0, 90.0, 90.0, 90.0),
                          cell_from_parameters(30.0, 31.0, 32.0, 80.0, 95.0, 105.0)};
    for (const Mat3& cell : cells) {
        const System s = mixed(cell);
        auto text = write_gro(s.atoms, s.bonds, s.cell.matrix);
        ASSERT_TRUE(text.ok()) << text.error().message;
        const auto lines = lines_of(*text);
        ASSERT_EQ(lines.size(), s.atoms.size() + 3);
        const bool triclinic = cell[1][0] != 0.0;
        EXPECT_EQ(lines.back().size(), triclinic ? 90u : 30u) << lines.back();
        auto r = parse_gro(*text);
        ASSERT_TRUE(r.ok()) << r.error().message;
        const System& back = *r;
        EXPECT_TRUE(back.bonds.empty());
        ASSERT_EQ(back.atoms.size(), s.atoms.size());
        const std::vector<std::uint32_t> molecule = molecule_ids(s.atoms.size(), s.bonds);
        for (std::size_t k = 0; k < s.atoms.size(); ++k) {
            SCOPED_TRACE(lines[2 + k]);
            EXPECT_EQ(back.atoms[k].element, s.atoms[k].element);
            EXPECT_EQ(back.atoms[k].residue_name, s.atoms[k].residue_name.substr(0, 5));
            EXPECT_EQ(back.atoms[k].residue_id, molecule[k] + 1);
            EXPECT_EQ(back.atoms[k].formal_charge, 0);
            // Three decimals in nm: within 0.005 Å.
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(back.atoms[k].position[c], s.atoms[k].position[c], 5.0001e-3);
        }
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(back.cell.matrix[i][j], cell[i][j], 5.0001e-5);
    }
}

TEST(GroWriter, LineLayout) {
    const System s = mixed(cubic_cell(30.0));
    auto text = write_gro(s.atoms, s.bonds, s.cell.matrix);
    ASSERT_TRUE(text.ok());
    const auto lines = lines_of(*text);
    EXPECT_EQ(lines[1], std::to_string(s.atoms.size()).insert(0, 5 - std::to_string(s.atoms.size()).size(), ' '));
    // %5d%-5s%5s%5d%8.3f%8.3f%8.3f
    EXPECT_EQ(lines[2], "    1SOL     O1    1   0.100   0.100   0.125");
    EXPECT_EQ(lines[5].substr(0, 20), "    2ethan   C1    4");
    EXPECT_EQ(lines[14].substr(0, 20), "    3NA     Na1   13");
    EXPECT_EQ(lines.back(), "   3.00000   3.00000   3.00000");
}

TEST(GroReader, ReadsGromacsFiles) {
    // GROMACS's own names (OW, HW1, NA, CL, CA: the alpha carbon of a residue
    // and a calcium ion alone in its own), velocities, five decimals, and a
    // triclinic box of 9 numbers.
    const std::string text =
        "Protein in water t=   0.00000\n"
        "    9\n"
        "    1ALA      N    1   1.00000   1.10000   1.20000  0.1000  0.2000  0.3000\n"
        "    1ALA     CA    2   1.10000   1.10000   1.20000  0.1000  0.2000  0.3000\n"
        "    1ALA     HA    3   1.15000   1.05000   1.20000  0.1000  0.2000  0.3000\n"
        "    2SOL     OW    4   2.00000   2.00000   2.00000 -0.1000  0.0000  0.0000\n"
        "    2SOL    HW1    5   2.09570   2.00000   2.00000 -0.1000  0.0000  0.0000\n"
        "    2SOL    HW2    6   1.97600   2.09270   2.00000 -0.1000  0.0000  0.0000\n"
        "    3NA      NA    7   0.50000   0.50000   0.50000  0.0000  0.0000  0.0000\n"
        "    4CL      CL    8  -0.50000   0.50000   0.50000  0.0000  0.0000  0.0000\n"
        "    5CA      CA    9   0.25000   0.75000   0.12345  0.0000  0.0000  0.0000\n"
        "   3.00000   3.10000   3.20000   0.00000   0.00000   0.50000   0.00000   0.40000  -0.30000\n";
    auto r = parse_gro(text);
    ASSERT_TRUE(r.ok()) << r.error().message;
    const System& s = *r;
    const char* elements[] = {"N", "C", "H", "O", "H", "H", "Na", "Cl", "Ca"};
    const char* residues[] = {"ALA", "ALA", "ALA", "SOL", "SOL", "SOL", "NA", "CL", "CA"};
    ASSERT_EQ(s.atoms.size(), 9u);
    for (std::size_t k = 0; k < 9; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(s.atoms[k].element, elements[k]);
        EXPECT_EQ(s.atoms[k].residue_name, residues[k]);
        EXPECT_EQ(s.atoms[k].index, k);
    }
    EXPECT_DOUBLE_EQ(s.atoms[8].position[2], 1.2345);
    EXPECT_DOUBLE_EQ(s.atoms[7].position[0], -5.0);
    const Mat3 expected{Vec3{30.0, 0.0, 0.0}, Vec3{5.0, 31.0, 0.0}, Vec3{4.0, -3.0, 32.0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(s.cell.matrix[i][j], expected[i][j], 1e-12);
    EXPECT_EQ(s.atoms[5].residue_id, 2u);
}

TEST(GroWriter, BoxValuesOfTenColumnsStayApart) {
    // 4351 nm fills GROMACS's ten columns, -1234.5 nm needs eleven.
    const Mat3 cell{Vec3{20.0, 0.0, 0.0}, Vec3{-12345.0, 290.0, 0.0}, Vec3{0.0, 0.0, 43510.0}};
    auto text = write_gro({}, {}, cell);
    ASSERT_TRUE(text.ok()) << text.error().message;
    EXPECT_EQ(lines_of(*text).back(),
              "   2.00000  29.00000 4351.00000   0.00000   0.00000 -1234.50000   0.00000   0.00000   0.00000");
    auto r = parse_gro(*text);
    ASSERT_TRUE(r.ok()) << r.error().message;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(r->cell.matrix[i][j], cell[i][j], 1e-9);
}

TEST(GroReader, ZeroBoxGivesTheDefaultCube) {
    auto r = parse_gro("t\n1\n    1MOL      C    1   0.000   0.000   0.000\n   0.00000   0.00000   0.00000\n");
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->cell.matrix, cubic_cell(20.0));
}

TEST(GroRoundTrip, WrappedNumbers) {
    // 100,003 single-atom molecules: residue and atom numbers past 99,999.
    System s = System::from_cell(cubic_cell(500.0));
    const std::size_t n = 100003;
    s.atoms.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        s.atoms[k].element = "Ar";
        s.atoms[k].residue_name = "AR";
        s.atoms[k].index = k;
        s.atoms[k].position = {static_cast<double>(k % 400), static_cast<double>(k / 400) * 1.5, 2.0};
    }
    auto text = write_gro(s.atoms, s.bonds, s.cell.matrix);
    ASSERT_TRUE(text.ok());
    auto r = parse_gro(*text);
    ASSERT_TRUE(r.ok()) << r.error().message;
    ASSERT_EQ(r->atoms.size(), n);
    for (std::size_t k = 0; k < n; ++k) {
        ASSERT_EQ(r->atoms[k].residue_id, k + 1) << k;
        ASSERT_EQ(r->atoms[k].element, "Ar");
        ASSERT_NEAR(r->atoms[k].position[1], s.atoms[k].position[1], 1e-9);
    }
}

TEST(GroReader, Refusals) {
    const std::string atom = "    1MOL      C    1   0.000   0.000   0.000\n";
    const std::pair<std::string, std::string> cases[] = {
        {"title only\n", "the text ends before the atom count on line 2"},
        {"t\nmany\n", "line 2: the atom count 'many' is not a number"},
        {"t\n3\n" + atom, "the text ends after 1 of its 3 atoms"},
        {"t\n1\n" + atom, "the text has no box line after its 1 atoms"},
        {"t\n1\n" + atom + "1 2\n", "line 4: the box line has 2 numbers, and a box has 3 or 9"},
        {"t\n1\n" + atom + "1 2 x\n", "line 4: the box value 'x' is not a number"},
        {"t\n1\n" + atom + "1 0 0 0 0 0 0 0 0\n", "line 4: the box vectors span no volume"},
        {"t\n1\n    1MOL      C    1   0.000   0.000\n1 1 1\n",
         "line 3: an atom line needs its positions in columns 21-44, and the line has 36 characters"},
        {"t\n1\n    1MOL      C    1   0.000   a.bcd   0.000\n1 1 1\n",
         "line 3: the y position 'a.bcd' in columns 29-36 is not a number"},
        {"t\n1\n   x1MOL      C    1   0.000   0.000   0.000\n1 1 1\n",
         "line 3: the residue number 'x1' in columns 1-5 is not a number"},
        {"t\n1\n    1MOL     12    1   0.000   0.000   0.000\n1 1 1\n", "line 3: the atom name '12' gives no element"},
        {"t\n1\n    1MÖL      C    1   0.000   0.000   0.000\n1 1 1\n",
         "line 3: the atom line holds characters outside ASCII"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        auto r = parse_gro(text);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, message);
    }
}

TEST(GroWriter, Refusals) {
    Atom a;
    a.element = "C";
    a.residue_name = "X";
    std::vector<Atom> far{a};
    far[0].position = {0, 0, 1e5};
    std::vector<Atom> spaced{a};
    spaced[0].element = "C a";
    std::vector<Atom> named{a};
    named[0].residue_name = "é";
    const std::pair<std::vector<Atom>, std::string> cases[] = {
        {far, "atom 0 has the z coordinate 100000 Å, which the 8 columns of a GRO position (-999.999 to 9999.999 nm) "
              "cannot hold"},
        {spaced, "atom 0 has the element 'C a', which a GRO atom name cannot hold"},
        {named, "atom 0 has the residue name 'é', which is not printable ASCII as a GRO file needs"},
    };
    for (const auto& [atoms, message] : cases) {
        auto r = write_gro(atoms, {}, cubic_cell(10.0));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, message);
    }
    auto r = write_gro({}, {}, Mat3{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message,
              "the cell has zero volume or numbers that are not finite, which a GRO box cannot describe");
    auto flat = write_gro({}, {}, Mat3{Vec3{10, 0, 0}, Vec3{0, 10, 0}, Vec3{0, 0, 1e-5}});
    ASSERT_FALSE(flat.ok());
    EXPECT_EQ(flat.error().message, "the cell spans no volume at the precision of a GRO box (0.00001 nm)");
}

}  // namespace
