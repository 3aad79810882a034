#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "io/lammps.hpp"
#include "io/lammps_data.hpp"

using namespace zelt;

namespace {

Atom atom(const char* element, Vec3 p, double charge, const char* residue, int formal = 0) {
    Atom a;
    a.element = element;
    a.position = p;
    a.charge = charge;
    a.residue_name = residue;
    a.formal_charge = formal;
    return a;
}

std::string read_error(const std::string& text) {
    auto r = parse_lammps_data(text);
    return r.ok() ? std::string("<no error>") : r.error().message;
}

// A file as another program might write it: sections in another order,
// atom IDs neither contiguous nor sorted, comments and blank lines, image
// flags, a Velocities section.
const char* const foreign =
    "some title\n"
    "\n"
    "  4 atoms   # comment\n"
    "3 bonds\n"
    "2 atom types\n"
    "1 bond types\n"
    "\n"
    "-5.0 5.0 xlo xhi\n"
    "0 12 ylo yhi\n"
    "0 14 zlo zhi\n"
    "\n"
    "Bonds\n"
    "\n"
    "1 1 30 10\n"
    "2 1 30 7\n"
    "# a comment line\n"
    "3 1 10 2\n"
    "\n"
    "Atoms # full\n"
    "\n"
    "30 5 1 -0.8 1.0 2.0 3.0 0 0 0\n"
    "10 5 2 0.4 4.5 2.0 3.0 -1 0 0   # in the next box along x\n"
    "\n"
    "7 5 2 0.4 1.0 11.5 3.0 0 -1 1\n"
    "2 9 1 1.0 0.0 0.0 0.0 0 0 0\n"
    "\n"
    "Velocities\n"
    "\n"
    "30 0 0 0\n"
    "10 0 0 0\n"
    "7 0 0 0\n"
    "2 0 0 0\n"
    "\n"
    "Masses\n"
    "\n"
    "1 16.0\n"
    "2 1.008 # hydrogen, as a word\n";

}  // namespace

TEST(LammpsDataReader, ForeignFileInAnyOrder) {
    auto r = parse_lammps_data(foreign);
    ASSERT_TRUE(r.ok()) << r.error().message;
    const System& s = *r;
    // Atoms in the order of their IDs: 2, 7, 10, 30.
    ASSERT_EQ(s.atoms.size(), 4u);
    const char* elements[] = {"O", "H", "H", "O"};
    const double charges[] = {1.0, 0.4, 0.4, -0.8};
    const std::uint64_t residues[] = {9, 5, 5, 5};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(s.atoms[k].element, elements[k]);
        EXPECT_EQ(s.atoms[k].charge, charges[k]);
        EXPECT_EQ(s.atoms[k].residue_id, residues[k]);
        EXPECT_EQ(s.atoms[k].residue_name, "MOL");
        EXPECT_EQ(s.atoms[k].index, static_cast<std::uint64_t>(k));
        EXPECT_EQ(s.atoms[k].atom_type, "XX");
    }
    // Formal charges: the whole charges (the oxygen of charge 1.0).
    EXPECT_EQ(s.atoms[0].formal_charge, 1);
    EXPECT_EQ(s.atoms[1].formal_charge, 0);
    // Unwrapped by the image flags: x + ix a + iy b + iz c.
    EXPECT_EQ(s.atoms[2].position, (Vec3{4.5 - 10.0, 2.0, 3.0}));
    EXPECT_EQ(s.atoms[1].position, (Vec3{1.0, 11.5 - 12.0, 3.0 + 14.0}));
    EXPECT_EQ(s.atoms[3].position, (Vec3{1.0, 2.0, 3.0}));
    Mat3 cell{};
    cell[0][0] = 10.0;
    cell[1][1] = 12.0;
    cell[2][2] = 14.0;
    EXPECT_EQ(s.cell.matrix, cell);
    // Bonds in file order, between the atoms' new indices, of order 1.
    ASSERT_EQ(s.bonds.size(), 3u);
    EXPECT_EQ(s.bonds[0], (Bond{3, 2, 1.0}));
    EXPECT_EQ(s.bonds[1], (Bond{3, 1, 1.0}));
    EXPECT_EQ(s.bonds[2], (Bond{2, 0, 1.0}));
}

// zelt's own file: every atom back where it was in a triclinic cell, with
// the comments' bond orders, residue names and formal charges.
TEST(LammpsDataReader, ReadsBackWhatTheWriterWrote) {
    const Mat3 cell{{{20.0, 0.0, 0.0}, {4.0, 19.0, 0.0}, {-3.0, 5.0, 18.0}}};
    System s = System::from_cell(cell);
    // A formate ion across the box's faces (atoms outside the cell), a
    // water, a sodium ion whose residue name has a blank.
    s.atoms.push_back(atom("C", {19.5, 1.0, 1.0}, 0.3, "formate"));
    s.atoms.push_back(atom("O", {20.7, 1.0, 1.0}, -0.6, "formate"));
    s.atoms.push_back(atom("O", {18.9, 2.0, 1.0}, -0.6, "formate", -1));
    s.atoms.push_back(atom("H", {18.9, 0.0, 1.0}, -0.1, "formate"));
    s.atoms.push_back(atom("O", {5.0, -2.0, -1.0}, -0.8, "water"));
    s.atoms.push_back(atom("H", {5.96, -2.0, -1.0}, 0.4, "water"));
    s.atoms.push_back(atom("H", {4.76, -1.07, -1.0}, 0.4, "water"));
    s.atoms.push_back(atom("Na", {10.0, 10.0, 30.0}, 1.0, "sodium ion", 1));
    s.bonds = {{0, 1, 2.0}, {0, 2, 1.0}, {0, 3, 1.0}, {4, 5, 1.0}, {4, 6, 1.0}};
    auto text = lammps_text(s, LammpsOptions{});
    ASSERT_TRUE(text.ok()) << text.error().message;
    auto r = parse_lammps_data(text->data);
    ASSERT_TRUE(r.ok()) << r.error().message;
    ASSERT_EQ(r->atoms.size(), s.atoms.size());
    for (int row = 0; row < 3; ++row)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(r->cell.matrix[row][k], cell[row][k]);
    const char* names[] = {"formate", "formate", "formate", "formate", "water", "water", "water", "sodium_ion"};
    const std::uint64_t molecules[] = {1, 1, 1, 1, 2, 2, 2, 3};
    for (std::size_t k = 0; k < s.atoms.size(); ++k) {
        const Atom& a = r->atoms[k];
        EXPECT_EQ(a.element, s.atoms[k].element);
        EXPECT_EQ(a.charge, s.atoms[k].charge);
        EXPECT_EQ(a.formal_charge, s.atoms[k].formal_charge) << k;
        EXPECT_EQ(a.residue_name, names[k]);
        EXPECT_EQ(a.residue_id, molecules[k]);
        for (int d = 0; d < 3; ++d) EXPECT_NEAR(a.position[d], s.atoms[k].position[d], 1e-10) << k;
    }
    ASSERT_EQ(r->bonds.size(), s.bonds.size());
    for (std::size_t k = 0; k < s.bonds.size(); ++k) {
        EXPECT_EQ(r->bonds[k].order, s.bonds[k].order);
        EXPECT_EQ(std::minmax(r->bonds[k].i, r->bonds[k].j), std::minmax(s.bonds[k].i, s.bonds[k].j));
    }
    // The same file under another title is another program's: its comments
    // are not zelt's, so bonds are single and residues "MOL".
    std::string other = text->data;
    other.replace(0, other.find('\n'), "a data file");
    auto o = parse_lammps_data(other);
    ASSERT_TRUE(o.ok()) << o.error().message;
    EXPECT_EQ(o->bonds[0].order, 1.0);
    EXPECT_EQ(o->atoms[0].residue_name, "MOL");
    EXPECT_EQ(o->atoms[2].formal_charge, 0);  // charge -0.6
    EXPECT_EQ(o->atoms[7].formal_charge, 1);  // charge 1.0
}

// The styles and their columns, named or told by the column count.
TEST(LammpsDataReader, AtomStyles) {
    const std::string head = "t\n\n2 atoms\n1 atom types\n0 3 xlo xhi\n0 3 ylo yhi\n0 3 zlo zhi\n\nMasses\n\n1 39.948\n\n";
    struct Case {
        std::string atoms;
        double charge;
        std::uint64_t residue_of_second;
        double z_of_second;
    };
    const Case cases[] = {
        {"Atoms # full\n\n1 4 1 0.5 0 0 0\n2 4 1 0.5 1 1 1\n", 0.5, 4, 1.0},
        {"Atoms\n\n1 4 1 0.5 0 0 0 0 0 0\n2 4 1 0.5 1 1 1 0 0 1\n", 0.5, 4, 4.0},
        {"Atoms # molecular\n\n1 4 1 0 0 0\n2 6 1 1 1 1\n", 0.0, 6, 1.0},
        {"Atoms # bond\n\n1 4 1 0 0 0 0 0 0\n2 6 1 1 1 1 0 0 -1\n", 0.0, 6, -2.0},
        {"Atoms # angle\n\n1 4 1 0 0 0\n2 6 1 1 1 1\n", 0.0, 6, 1.0},
        {"Atoms # charge\n\n1 1 -0.25 0 0 0\n2 1 -0.25 1 1 1\n", -0.25, 2, 1.0},
        {"Atoms # atomic\n\n1 1 0 0 0\n2 1 1 1 1\n", 0.0, 2, 1.0},
        {"Atoms\n\n1 1 0 0 0 0 0 0\n2 1 1 1 1 0 0 2\n", 0.0, 2, 7.0},
    };
    for (const Case& c : cases) {
        auto r = parse_lammps_data(head + c.atoms);
        ASSERT_TRUE(r.ok()) << c.atoms << r.error().message;
        ASSERT_EQ(r->atoms.size(), 2u);
        EXPECT_EQ(r->atoms[1].element, "Ar");
        EXPECT_EQ(r->atoms[1].charge, c.charge) << c.atoms;
        EXPECT_EQ(r->atoms[1].residue_id, c.residue_of_second) << c.atoms;
        EXPECT_EQ(r->atoms[1].position[2], c.z_of_second) << c.atoms;
    }
}

// Elements from Masses: the comment's element where the mass allows it,
// else the one element near the mass.
TEST(LammpsDataReader, ElementsFromMasses) {
    const auto element_of = [](const std::string& mass_line) {
        const std::string text = "t\n1 atoms\n1 atom types\n0 3 xlo xhi\n0 3 ylo yhi\n0 3 zlo zhi\nMasses\n" +
                                 mass_line + "\nAtoms # atomic\n1 1 0 0 0\n";
        auto r = parse_lammps_data(text);
        return r.ok() ? r->atoms[0].element : "error: " + r.error().message;
    };
    struct Case {
        const char* line;
        const char* element;
    };
    const Case cases[] = {
        {"1 12.011", "C"},       {"1 12.0", "C"},          {"1 1.0", "H"},
        {"1 35.453", "Cl"},      {"1 22.98977", "Na"},     {"1 12.011 # C_3", "C"},
        {"1 35.45 # Cl", "Cl"},  {"1 40.0 # Ca", "Ca"},    {"1 40.0 # Ar", "Ar"},
        {"1 3.024 # H_", "H"},   {"1 55.845 # Fe3+2", "Fe"}, {"1 12.011 # CT", "C"},
        {"1 12.011 # ca", "C"},  {"1 14.007 # N.am", "N"}, {"1 15.999 # O_3_z water", "O"},
    };
    for (const Case& c : cases) EXPECT_EQ(element_of(c.line), c.element) << c.line;
    EXPECT_EQ(element_of("1 40.0"), "error: line 8: atom type 1 has the mass 40 u, within 0.1 u of both Ar (39.948 "
                                    "u) and Ca (40.078 u); name its element in a comment on that line, as in '1 40 # Ar'");
    EXPECT_EQ(element_of("1 14.5"), "error: line 8: atom type 1 has the mass 14.5 u, which is no element's within 0.1 "
                                    "u; name its element in a comment on that line, as in '1 14.5 # C'");
    EXPECT_EQ(element_of("1 12.011 # Ca"),
              "error: line 8: atom type 1 is named Ca (40.078 u) but its mass 12.011 u is that of C (12.011 u)");
}

TEST(LammpsDataReader, Refusals) {
    const std::string box = "0 3 xlo xhi\n0 3 ylo yhi\n0 3 zlo zhi\n";
    const std::string head = "t\n2 atoms\n1 atom types\n" + box;
    const std::string masses = "Masses\n\n1 1.008\n\n";
    const std::string atoms = "Atoms # full\n\n1 1 1 0 0 0 0\n2 1 1 0 1 0 0\n";
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"", "the file is empty; a LAMMPS data file begins with a title line"},
        {"t\n2 atoms\n1 atom types\n0 3 xlo xhi\n0 3 zlo zhi\n" + masses + atoms, "the header gives no 'ylo yhi' line"},
        {"t\n2 atoms\n1 atom types\n3 3 xlo xhi\n", "line 4: the box's xhi must exceed its low bound (3 is not above 3)"},
        {"t\n2 atoms\n1 atom types\n0 nan xlo xhi\n", "line 4: '0 nan xlo xhi' is no header line of a LAMMPS data file"},
        {"t\n2 atoms\n1 atom types\n0 3 xlo\n", "line 4: '0 3 xlo' is no header line of a LAMMPS data file"},
        {"t\n2 atomz\n", "line 2: '2 atomz' is no header line of a LAMMPS data file"},
        {"t\n-2 atoms\n", "line 2: '-2' is not a whole number"},
        {head + masses + "Atomz\n", "line 11: 'Atomz' is no section of a LAMMPS data file"},
        {head + atoms, "the file has no Masses section, so the elements of its atom types are unknown"},
        {head + masses + "Atoms # sphere\n\n1 1 1 0 0 0 0\n",
         "line 11: the atom style 'sphere' is not read; zelt reads data files of the atom styles full, molecular, "
         "bond, angle, charge and atomic"},
        {head + masses + "Atoms\n\n1 1 1 0 0 0\n",
         "line 13: the Atoms section names no atom style and its 6 columns fit both charge and molecular; name the "
         "style after the title, as in 'Atoms # full'"},
        {head + masses + "Atoms # full\n\n1 1 1 0 0 0 0\n2 1 1 0 1 0 0 0\n",
         "line 14: an atom line of style full has 7 or 10 columns, not 8"},
        {head + masses + "Atoms # full\n\n1 1 1 0 0 0 0\n2 1 1 0 1 inf 0\n",
         "line 14: the position 'inf' is not a finite number"},
        {head + masses + "Atoms # full\n\n1 1 1 x 0 0 0\n", "line 13: the charge 'x' is not a finite number"},
        {head + masses + "Atoms # full\n\n1 1 1 0 0 0 0 0 0 1.5\n", "line 13: the image flag '1.5' is not an integer"},
        {head + masses + "Atoms # full\n\n0 1 1 0 0 0 0\n", "line 13: the atom ID '0' is not a positive whole number"},
        {head + masses + "Atoms # full\n\n1 1 1 0 0 0 0\n1 1 1 0 1 0 0\n",
         "line 14: the atom ID 1 is given twice (also on line 13)"},
        {head + masses + "Atoms # full\n\n1 1 1 0 0 0 0\n", "line 11: the Atoms section lists 1 atoms, the header announces 2"},
        {head + masses, "the header announces 2 atoms, but the file has no Atoms section"},
        {head + masses + atoms + "Atoms # full\n", "line 15: a second Atoms section (the first is on line 11)"},
        {head + "Masses\n\n2 1.008\n\n" + atoms, "line 9: atom type 2 is beyond the header's 1 atom types"},
        {"t\n2 atoms\n2 atom types\n" + box + "Masses\n\n2 1.008\n\n" + atoms,
         "line 13: atom 1 has the type 1, which the Masses section does not list"},
        {head + "Masses\n\n1 0\n", "line 9: the mass '0' is not a positive number"},
        {head + "Masses\n\n1 1.008 2\n", "line 9: a Masses line has two columns, not 3"},
        {head + "Masses\n\n1 1.008\n1 1.008\n", "line 10: atom type 1 has a second mass (the first is on line 9)"},
        {"t\n2 atoms\n" + box + masses + atoms, "the header gives no 'atom types' count"},
        {"t\n2 atoms\n1 bonds\n1 atom types\n" + box + masses + atoms + "\nBonds\n\n1 1 1 3\n",
         "line 19: the bond names atom 3, which the Atoms section does not list"},
        {"t\n2 atoms\n1 bonds\n1 atom types\n" + box + masses + atoms + "\nBonds\n\n1 1 2 2\n",
         "line 19: the bond joins atom 2 to itself"},
        {"t\n2 atoms\n1 bonds\n1 atom types\n" + box + masses + atoms + "\nBonds\n\n1 1 2\n",
         "line 19: a Bonds line has four columns, not 3"},
        {"t\n2 atoms\n2 bonds\n1 atom types\n" + box + masses + atoms + "\nBonds\n\n1 1 1 2\n",
         "line 17: the Bonds section lists 1 bonds, the header announces 2"},
        {"t\n2 atoms\n1 bonds\n1 atom types\n" + box + masses + "Atoms # atomic\n\n1 1 0 0 0\n2 1 1 0 0\n" +
             "\nBonds\n\n1 1 1 2\n",
         "line 17: the atom style of the Atoms section has no molecules, so no bonds"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_error(c.text), c.message) << c.text;
}

// A file without atoms is an empty system in its box.
TEST(LammpsDataReader, EmptySystem) {
    auto r = parse_lammps_data("t\n\n0 atoms\n0 5 xlo xhi\n0 6 ylo yhi\n0 7 zlo zhi\n1 2 3 xy xz yz\n");
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_TRUE(r->atoms.empty());
    EXPECT_EQ(r->cell.matrix[1][0], 1.0);
    EXPECT_EQ(r->cell.matrix[2][0], 2.0);
    EXPECT_EQ(r->cell.matrix[2][1], 3.0);
    EXPECT_EQ(r->cell.matrix[2][2], 7.0);
}
