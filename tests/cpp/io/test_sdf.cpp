/*
 * Tests the SDF writer and reader through round trips and fixed texts. sample builds a nine-atom
 * system whose molecules are interleaved. write_sdf writes it either as one record per molecule or
 * as one record for the whole system, and parse_sdf_as_system reads it back so elements, charges,
 * positions, bonds and residue names can be compared. The reader tests feed hand-written V2000 and
 * V3000 records, plus a table of malformed inputs whose exact error messages are checked. The ok
 * and error_of helpers turn an unexpected outcome into a non-fatal failure, so each test runs to
 * its end.
 */
#include <gtest/gtest.h>

#include <string>

#include "io/mol.hpp"
#include "io/sdf.hpp"

using namespace zelt;

namespace {

// Parses text that must be accepted; on an error it reports the message with the text and returns
// an empty system with a cubic cell of edge 20, so the caller's size assertions fail instead of
// indexing missing atoms.
System ok(const std::string& text) {
    auto r = parse_sdf_as_system(text);
    if (!r.ok()) {
        ADD_FAILURE() << r.error().message << "\n" << text;
        return System::from_cell(cubic_cell(20.0));
    }
    return std::move(r).value();
}

// The counterpart of ok: returns the reader's message, or, after reporting that the text was
// accepted, an empty string so the comparison with the expected message also fails.
std::string error_of(const std::string& text) {
    const auto r = parse_sdf_as_system(text);
    if (r.ok()) {
        ADD_FAILURE() << "accepted:\n" << text;
        return {};
    }
    return r.error().message;
}

// The position follows x as (x, 0.5x, -x), so x = 1 gives (1, 0.5, -1), the second atom line of
// the acetate record below; x = 0 gives a z of -0, written as -0.0000.
Atom atom(const char* element, double x, std::int32_t formal = 0, double charge = 0.0, const char* residue = "MOL") {
    Atom a;
    a.element = element;
    a.position = {x, 0.5 * x, -x};
    a.formal_charge = formal;
    a.charge = charge;
    a.residue_name = residue;
    return a;
}

// An acetate ion (one record), a sodium ion and a four-atom chain of charged
// atoms (beyond the atom block's charge codes), atoms of the molecules interleaved.
System sample() {
    System s = System::from_cell(cubic_cell(20.0));
    s.atoms = {atom("C", 0, 0, 0.1, "ACE"),  atom("Na", 5, 1, 1.0, "NA"),   atom("O", 1, -1, -0.8, "ACE"),
               atom("O", -1, 0, -0.5, "ACE"), atom("C", 2, 0, 0.2, "ACE"),   atom("N", 7, 4, 0.0, "CH"),
               atom("N", 8, -4, 0.0, "CH"),   atom("C", 9, 0, 0.0, "CH"),    atom("c", 10, 0, 0.0, "CH")};
    // Each bond is two indices into atoms and an order; the order 1.5 between atoms 6 and 7 is the
    // one the V3000 test expects as bond type 4.
    s.bonds = {{0, 2, 1.0}, {0, 3, 2.0}, {4, 0, 1.0}, {5, 6, 3.0}, {6, 7, 1.5}, {7, 8, 1.0}};
    return s;
}

}  // namespace

TEST(SdfWriter, OneRecordPerMolecule) {
    const System s = sample();
    // Atoms are grouped by molecule and each record lists its atoms in their system order; the
    // acetate record comes first because it holds atom 0.
    const std::string text = write_sdf(s, SdfRecords::molecule);
    // The acetate record, whole: V2000, the charge code of O-, M  CHG, the charge item.
    const std::string acetate =
        "ACE\n  zelt              3D\n\n"
        "  4  3  0  0  0  0  0  0  0  0999 V2000\n"
        "    0.0000    0.0000   -0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0\n"
        "    1.0000    0.5000   -1.0000 O   0  5  0  0  0  0  0  0  0  0  0  0\n"
        "   -1.0000   -0.5000    1.0000 O   0  0  0  0  0  0  0  0  0  0  0  0\n"
        "    2.0000    1.0000   -2.0000 C   0  0  0  0  0  0  0  0  0  0  0  0\n"
        "  1  2  1  0\n  1  3  2  0\n  4  1  1  0\n"
        "M  CHG  1   2  -1\n"
        "M  END\n"
        "> <atom.dprop.PartialCharge>\n0.100000 -0.800000 -0.500000 0.200000\n\n$$$$\n";
    // Only the prefix is compared; atoms are numbered from 1 within the record, so system bond 0-2
    // becomes 1 2 and bond 4-0 becomes 4 1, keeping its direction, while O- gets atom block code 5
    // as well as an M  CHG entry.
    EXPECT_EQ(text.substr(0, acetate.size()), acetate);
    const System back = ok(text);
    ASSERT_EQ(back.atoms.size(), 9u);
    // Molecule after molecule: acetate (0, 2, 3, 4), sodium (1), the chain (5..8).
    const std::size_t order[] = {0, 2, 3, 4, 1, 5, 6, 7, 8};
    for (std::size_t k = 0; k < 9; ++k) {
        const Atom& a = back.atoms[k];
        const Atom& want = s.atoms[order[k]];
        EXPECT_EQ(a.element, want.element) << k;
        EXPECT_EQ(a.formal_charge, want.formal_charge) << k;
        EXPECT_NEAR(a.charge, want.charge, 5e-7) << k;
        EXPECT_EQ(a.residue_name, want.residue_name) << k;
        // Reading renumbers atoms from 0 in file order.
        EXPECT_EQ(a.index, k);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(a.position[c], want.position[c], 5e-5);
    }
    // Bond ends follow the new order: system atom 2 is read as atom 1, so {0, 2} comes back as {0,
    // 1}; the chain keeps its indices because it already sat at 5..8.
    EXPECT_EQ(back.bonds, (std::vector<Bond>{{0, 1, 1.0}, {0, 2, 2.0}, {3, 0, 1.0}, {5, 6, 3.0}, {6, 7, 1.5},
                                             {7, 8, 1.0}}));
    EXPECT_EQ(back.cell.matrix, cubic_cell(20.0));
}

TEST(SdfWriter, OneRecordForTheSystemAndV3000BeyondV2000) {
    System s = sample();
    const System one = ok(write_sdf(s, SdfRecords::system));
    ASSERT_EQ(one.atoms.size(), 9u);
    EXPECT_EQ(one.atoms[1].element, "Na");
    EXPECT_EQ(one.atoms[6].formal_charge, -4);
    // Atoms carry ACE, NA and CH, so the reread residue name is ZELT_System.
    EXPECT_EQ(one.atoms[0].residue_name, "ZELT_System");  // mixed names
    EXPECT_EQ(one.bonds, s.bonds);
    // No partial charges: no charge item.
    for (Atom& a : s.atoms) a.charge = 0.0;
    // With every partial charge zero, no data item is written; "> <" opens any data item.
    EXPECT_EQ(write_sdf(s, SdfRecords::system).find("> <"), std::string::npos);
    // A coordinate beyond V2000's columns, and 1000 atoms in one record: V3000.
    for (const std::size_t n : {9, 1000}) {
        System big = sample();
        // -12345.6789 takes eleven characters, one more than a ten-column V2000 coordinate, so
        // this alone forces V3000 at n = 9; at n = 1000 the count also exceeds the three-digit
        // V2000 count field.
        big.atoms[0].position[0] = -12345.6789;
        while (big.atoms.size() < n) big.atoms.push_back(atom("He", 0.001 * static_cast<double>(big.atoms.size())));
        const std::string text = write_sdf(big, SdfRecords::system);
        // The V3000 header keeps a counts line with zero counts and puts the real ones, n atoms
        // and 6 bonds, on the COUNTS line.
        EXPECT_NE(text.find("  0  0  0     0  0            999 V3000\nM  V30 BEGIN CTAB\nM  V30 COUNTS " +
                            std::to_string(n) + " 6 0 0 0\n"),
                  std::string::npos);
        // Bond 5 has type 4 and joins atoms 7 and 8, the 1-based numbers of system atoms 6 and 7,
        // whose order is 1.5.
        EXPECT_NE(text.find("M  V30 5 4 7 8\n"), std::string::npos);  // the aromatic bond
        // Atom 7 is system atom 6, built with x = 8 and formal charge -4; the 0 after z is the map
        // number.
        EXPECT_NE(text.find("M  V30 7 N 8.0000 4.0000 -8.0000 0 CHG=-4\n"), std::string::npos);
        const System back = ok(text);
        ASSERT_EQ(back.atoms.size(), n);
        EXPECT_EQ(back.bonds, big.bonds);
        for (std::size_t k = 0; k < n; ++k) {
            EXPECT_EQ(back.atoms[k].element, big.atoms[k].element);
            EXPECT_EQ(back.atoms[k].formal_charge, big.atoms[k].formal_charge);
            EXPECT_NEAR(back.atoms[k].charge, big.atoms[k].charge, 5e-7);
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(back.atoms[k].position[c], big.atoms[k].position[c], 5e-5);
        }
    }
}

TEST(SdfReader, ChargesRecordsAndContinuedLines) {
    // Atom block codes; M  CHG replaces them all (atom 1's +1 code is dropped).
    const std::string v2000 =
        "first\n\n\n  3  0  0  0  0  0  0  0  0  0999 V2000\n"
        "    0.0000    0.0000    0.0000 N   0  3  0  0  0  0  0  0  0  0  0  0\n"
        "    1.0000    0.0000    0.0000 O   0  6\n"
        "    2.0000    0.0000    0.0000 Fe  0  0\n"
        "M  CHG  2   2  -1   3   5\nM  END\n> <note>\nsome text\n\n$$$$\n";
    // Untitled record: the atom line ending in "-" continues on the next M  V30 line, atom numbers
    // 10 and 20 are labels that the bond refers to, and the collection block is read past.
    const std::string v3000 =
        "\n\n\n  0  0  0     0  0            999 V3000\nM  V30 BEGIN CTAB\nM  V30 COUNTS 2 1 0 0 0\n"
        "M  V30 BEGIN ATOM\nM  V30 10 C 1.5 2.5 -\nM  V30 3.5 0 CHG=-2\nM  V30 20 O 0 0 0 0\nM  V30 END ATOM\n"
        "M  V30 BEGIN BOND\nM  V30 1 2 20 10\nM  V30 END BOND\nM  V30 BEGIN COLLECTION\nM  V30 X 1 2 3\n"
        "M  V30 END COLLECTION\nM  V30 END CTAB\nM  END\n$$$$\n\n";
    const System s = ok(v2000 + v3000);
    ASSERT_EQ(s.atoms.size(), 5u);
    // Atom 1's code 3 would give +1, but M  CHG replaces every atom block code, so it reads 0;
    // atom 2's code 6 is overridden by -1.
    EXPECT_EQ(s.atoms[0].formal_charge, 0);
    EXPECT_EQ(s.atoms[1].formal_charge, -1);
    EXPECT_EQ(s.atoms[2].formal_charge, 5);
    EXPECT_EQ(s.atoms[3].formal_charge, -2);
    EXPECT_EQ(s.atoms[3].position, (Vec3{1.5, 2.5, 3.5}));
    // The residue name comes from the record title: "first" for the V2000 record, empty for the
    // untitled V3000 one.
    EXPECT_EQ(s.atoms[3].residue_name, "");
    EXPECT_EQ(s.atoms[0].residue_name, "first");
    // Bond "1 2 20 10" has type 2 and runs from atom 20 to atom 10, which become atoms 4 and 3
    // after the first record's three atoms.
    EXPECT_EQ(s.bonds, (std::vector<Bond>{{4, 3, 2.0}}));
    // Without M  CHG the atom block's codes count.
    EXPECT_EQ(ok("x\n\n\n  1  0  0  0  0  0  0  0  0  0999 V2000\n"
                 "    0.0000    0.0000    0.0000 N   0  3  0  0\nM  END\n$$$$\n").atoms[0].formal_charge, 1);
    // The first record alone, as a molecule, and an empty file.
    EXPECT_EQ(parse_sdf_first(v2000 + v3000)->atoms.size(), 3u);
    // Empty or blank text holds no record and is not an error.
    EXPECT_TRUE(ok("").atoms.empty());
    EXPECT_TRUE(ok("\n  \n").atoms.empty());
}

TEST(SdfReader, Refusals) {
    // Two atoms and no bonds; each case appends the rest of a record.
    const std::string head = "x\n\n\n  2  0  0  0  0  0  0  0  0  0999 V2000\n"
                             "    0.0000    0.0000    0.0000 N   0  0\n    1.0000    0.0000    0.0000 O   0  0\n";
    struct Case {
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {head + "M  CHG  1   3   1\nM  END\n$$$$\n",
         "record 1 (line 1): Invalid MOL charge line 7 ('M  CHG  1   3   1'): atom 3 was not read"},
        {head + "M  CHG  2   1   1\nM  END\n$$$$\n",
         "record 1 (line 1): Invalid MOL charge line 7 ('M  CHG  2   1   1'): the entry count does not match the "
         "entries"},
        {head + "M  END\n> <atom.dprop.PartialCharge>\n0.5\n\n$$$$\n",
         "record 1: the data item <atom.dprop.PartialCharge> has 1 values for 2 atoms"},
        {head + "M  END\n> <atom.dprop.PartialCharge>\n0.5 x\n\n$$$$\n",
         "record 1: the data item <atom.dprop.PartialCharge> has 'x', not a number"},
        {head + "M  END\n$$$$\nsecond\n\n\n  1  0  0  0  0  0  0  0  0  0999 V2000\n$$$$\n",
         "record 2 (line 9): Unexpected EOF in atoms block"},
        {"x\n\n\n  0  0  0     0  0            999 V3000\nM  END\n",
         "record 1 (line 1): V3000 record without a 'M  V30 BEGIN CTAB' line"},
        {"x\n\n\n  0  0  0     0  0            999 V3000\nM  V30 BEGIN CTAB\nM  V30 BEGIN BOND\nM  V30 1 1 1 2\n"
         "M  V30 END BOND\nM  V30 END CTAB\nM  END\n",
         "record 1 (line 1): Invalid V3000 line 7 ('M  V30 1 1 1 2'): the bond refers to atom 1, which was not read"},
        {"x\n\n\n  0  0  0     0  0            999 V3000\nM  V30 BEGIN CTAB\nM  V30 BEGIN ATOM\nM  V30 1 C 0 0\n",
         "record 1 (line 1): Invalid V3000 line 7 ('M  V30 1 C 0 0'): an atom needs a number, a type, x, y, z and a "
         "map number"},
    };
    // Messages name the record and the line where it starts; in the fifth case the second record's
    // title is the ninth line of the text, and its counts promise an atom that never follows.
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
}
