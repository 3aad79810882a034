/*
 * Tests the MOL/SD reader parse_mol and the writer append_mol_record using small records built as
 * text. Helpers assemble a three-line header, a fixed-width counts line, atom lines and bond
 * lines, so each test can cut or overwrite single byte columns and then check the parsed
 * MoleculeTemplate or the exact error message. When the outcome is not the expected one, error_of
 * and ok record a test failure and return an empty value, so the assertions that follow fail
 * cleanly instead of reading a missing result. The writer test feeds its own output back through
 * the reader.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/mol.hpp"

using namespace zelt;

namespace {

// The name line has a leading and a trailing space; the first test expects residue_name
// "ethene-ish", so the reader trims that line.
const std::string header = "  ethene-ish \nprogram line\ncomment line\n";

// x, y and z fill bytes 0–9, 10–19 and 20–29, byte 30 is a space, and the element fills bytes
// 31–33, left-justified. The tests below use these offsets directly: replace(10, 10, ...)
// overwrites the y column, and substr(0, 33) keeps only the first two bytes of the element column.
std::string atom_line(double x, double y, double z, const std::string& element) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%10.4f%10.4f%10.4f %-3s 0  0  0  0  0  0  0  0  0  0  0  0", x, y, z,
                  element.c_str());
    return buf;
}

// Each count is right-aligned in a 3-byte column, so counts(2, 1) starts "  2  1", with the atom
// count in bytes 0–2 and the bond count in bytes 3–5.
std::string counts(int atoms, int bonds) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%3d%3d  0  0  0  0  0  0  0  0999 V2000", atoms, bonds);
    return buf;
}

std::string two_atoms(const std::string& bond_line) {
    return header + counts(2, 1) + "\n" + atom_line(0, 0, 0, "C") + "\n" + atom_line(1.34, 0, 0, "C") + "\n" +
           bond_line + "\nM  END\n";
}

// An accepted text returns an empty string after the failure is recorded, so the caller's
// EXPECT_EQ also fails and prints the expected message.
std::string error_of(const std::string& text) {
    const auto r = parse_mol(text);
    if (r.ok()) {
        ADD_FAILURE() << "accepted:\n" << text;
        return {};
    }
    return r.error().message;
}

// On success the value is moved out of the result; on error a default template is returned, so
// size checks that follow fail instead of indexing a missing value.
MoleculeTemplate ok(const std::string& text) {
    auto r = parse_mol(text);
    if (!r.ok()) {
        ADD_FAILURE() << r.error().message << "\n" << text;
        return {};
    }
    return std::move(r).value();
}

}  // namespace

TEST(MolReader, TwoAtomsAndADoubleBond) {
    const auto m = ok(two_atoms("  1  2  2  0  0  0  0"));
    ASSERT_EQ(m.atoms.size(), 2u);
    // File atom numbers are 1-based and Bond indices are 0-based: "  1  2  2" becomes {0, 1, 2.0}.
    EXPECT_EQ(m.bonds, (std::vector<Bond>{{0, 1, 2.0}}));
    const Atom& a = m.atoms[1];
    EXPECT_EQ(a.residue_name, "ethene-ish");
    EXPECT_EQ(a.element, "C");
    // An atom without a type gets "XX", with residue, charge and component all zero; index counts
    // from 0 in file order.
    EXPECT_EQ(a.atom_type, "XX");
    EXPECT_EQ(a.index, 1u);
    EXPECT_EQ(a.residue_id, 0u);
    EXPECT_EQ(a.position, (Vec3{1.34, 0.0, 0.0}));
    EXPECT_EQ(a.charge, 0.0);
    EXPECT_EQ(a.component_id, 0u);
    // Windows line ends, and property lines after the bond block, change nothing.
    std::string crlf = two_atoms("  1  2  2  0  0  0  0") + "M  CHG  1   1   1\n> <data>\nvalue\n";
    // The search restarts at p + 2 because the inserted "\r" pushes the newline just found to p +
    // 1. For example, a newline at 10 moves to 11, and the next search starts at 12.
    for (std::size_t p = crlf.find('\n'); p != std::string::npos; p = crlf.find('\n', p + 2)) crlf.insert(p, "\r");
    EXPECT_EQ(ok(crlf), m);
}

TEST(MolReader, CountsLineFailures) {
    // A V3000 counts line is read as V3000, which needs its CTAB block.
    EXPECT_EQ(error_of(header + "  0  0  0  0  0  0  0  0  0  0999 V3000\n"),
              "V3000 record without a 'M  V30 BEGIN CTAB' line");
    // A counts line that holds only the version tag still chooses the V3000 path.
    EXPECT_EQ(error_of(header + "V3000\n"), "V3000 record without a 'M  V30 BEGIN CTAB' line");
    EXPECT_EQ(error_of(header + "abc\n"), "Invalid MOL counts line: 'abc'");
    // The quoted line has its carriage return stripped but keeps its spaces.
    EXPECT_EQ(error_of(header + "  1  \r\n"), "Invalid MOL counts line: '  1  '");
    // A missing counts line, whether from an empty text or one with only two lines, is reported as
    // an empty counts line.
    EXPECT_EQ(error_of(header), "Invalid MOL counts line: ''");
    EXPECT_EQ(error_of(""), "Invalid MOL counts line: ''");
    EXPECT_EQ(error_of("only\ntwo"), "Invalid MOL counts line: ''");
}

TEST(MolReader, UnreadableCountsAreZero) {
    // Blank atom count: no atoms, but the bond block is still read.
    const auto none = ok(header + "     1\n  0  2  1\n");
    EXPECT_TRUE(none.atoms.empty());
    EXPECT_TRUE(none.bonds.empty());
    // The bond count still applies when the atom count is blank, so a missing bond line is an
    // error.
    EXPECT_EQ(error_of(header + "     1\n"), "Unexpected EOF in bonds block");
    // Letters or lone signs in the count columns read as zero without an error, while " +1" with a
    // sign and a digit reads as one atom.
    EXPECT_TRUE(ok(header + "abcdef\n").atoms.empty());
    EXPECT_TRUE(ok(header + "  +  -\n").atoms.empty());
    EXPECT_EQ(ok(header + " +1  0\n" + atom_line(0, 0, 0, "O")).atoms.size(), 1u);
}

TEST(MolReader, AtomBlock) {
    EXPECT_EQ(error_of(header + counts(3, 0) + "\n" + atom_line(0, 0, 0, "C") + "\n" + atom_line(1, 0, 0, "C")),
              "Unexpected EOF in atoms block");
    // A 33-byte atom line is skipped but keeps its number.
    const std::string short_line = atom_line(0, 0, 0, "C").substr(0, 33);
    const auto m = ok(header + counts(2, 0) + "\n" + short_line + "\n" + atom_line(1, 2, 3, "N") + "\n");
    ASSERT_EQ(m.atoms.size(), 1u);
    // The kept atom has index 1, not 0, so index follows the line's place in the block rather than
    // the count of atoms kept.
    EXPECT_EQ(m.atoms[0].index, 1u);
    EXPECT_EQ(m.atoms[0].element, "N");
    // Elements are trimmed, not case-normalised.
    const auto cl = ok(header + counts(2, 0) + "\n" + atom_line(0, 0, 0, " Cl").substr(0, 34) + "\n" +
                       atom_line(0, 0, 0, "CL") + "\n");
    ASSERT_EQ(cl.atoms.size(), 2u);
    EXPECT_EQ(cl.atoms[0].element, "Cl");
    EXPECT_EQ(cl.atoms[1].element, "CL");
    // Coordinates report the float parse message.
    std::string bad = atom_line(0, 0, 0, "C");
    // This overwrites the whole y column, bytes 10–19.
    bad.replace(10, 10, "      1.x ");
    EXPECT_EQ(error_of(header + counts(1, 0) + "\n" + bad + "\n"), "invalid float literal");
    std::string blank = atom_line(0, 0, 0, "C");
    // A blank z column yields the empty-string message, so a column is trimmed before it is parsed
    // as a float.
    blank.replace(20, 10, std::string(10, ' '));
    EXPECT_EQ(error_of(header + counts(1, 0) + "\n" + blank + "\n"), "cannot parse float from empty string");
}

TEST(MolReader, BondBlock) {
    EXPECT_TRUE(ok(two_atoms("  1  0  1  0")).bonds.empty());  // second atom 0: dropped
    // Six bytes hold just the two atom columns; the missing type column gives a single bond.
    EXPECT_EQ(ok(two_atoms("  1  2")).bonds, (std::vector<Bond>{{0, 1, 1.0}}));           // exactly 6 bytes
    EXPECT_TRUE(ok(two_atoms("  1 2")).bonds.empty());                                      // 5 bytes: skipped
    EXPECT_EQ(ok(two_atoms("  2  1  x  0")).bonds, (std::vector<Bond>{{1, 0, 1.0}}));     // type x
    // Bond type 4 maps to order 1.5, an unreadable type maps to 1.0, and type 3 maps to 3.0.
    EXPECT_EQ(ok(two_atoms("  1  2  4  0")).bonds, (std::vector<Bond>{{0, 1, 1.5}}));     // type 4: aromatic
    EXPECT_EQ(ok(two_atoms("  1  2  3")).bonds, (std::vector<Bond>{{0, 1, 3.0}}));
    EXPECT_EQ(ok(two_atoms("  1  2nan")).bonds, (std::vector<Bond>{{0, 1, 1.0}}));        // not finite: single
    // " ab" in the first atom column reads as zero, so the bond is dropped like one naming atom 0.
    EXPECT_EQ(ok(two_atoms(" ab  2  2")).bonds, std::vector<Bond>{});                      // unreadable number: 0
    // Two bonds are declared but only one line follows before the end of the text.
    EXPECT_EQ(error_of(header + counts(2, 2) + "\n" + atom_line(0, 0, 0, "C") + "\n" + atom_line(1, 0, 0, "C") +
                       "\n  1  2  1\n"),
              "Unexpected EOF in bonds block");
    // A bond naming an atom that was not read is refused: its index would lie
    // outside the atom array.
    EXPECT_EQ(error_of(two_atoms("  1  3  1  0")),
              "bond on line 7 ('  1  3  1  0') refers to atom 3, but only 2 atoms were read");
}

TEST(MolReader, OnlyTheFirstSdRecordIsRead) {
    const std::string second = header + counts(1, 0) + "\n" + atom_line(9, 9, 9, "O") + "\nM  END\n";
    // The two records are separated by "$$$$"; the atoms of the second record, an O at (9, 9, 9),
    // must not appear in the result.
    const auto m = ok(two_atoms("  1  2  1") + "$$$$\n" + second + "$$$$\n");
    ASSERT_EQ(m.atoms.size(), 2u);
    EXPECT_EQ(m.atoms[0].element, "C");
    // A record cut short by the separator is read up to it.
    EXPECT_EQ(error_of(header + counts(1, 0) + "\n$$$$\n" + atom_line(0, 0, 0, "C")), "Unexpected EOF in atoms block");
}

TEST(MolReader, ColumnsThatSplitACharacterAreRefused) {
    // "é" is two bytes; each line puts one across a column boundary.
    EXPECT_EQ(error_of(header + "  \xC3\xA9  0\n"), "Invalid MOL counts line: '  \xC3\xA9  0'");
    std::string atom = atom_line(0, 0, 0, "C");
    atom.replace(9, 2, "\xC3\xA9");  // bytes 10 and 11
    const std::string err = error_of(header + counts(1, 0) + "\n" + atom + "\n");
    // rfind(prefix, 0) == 0 checks that the message starts with the prefix; the rest of the
    // message is not compared.
    EXPECT_EQ(err.rfind("Invalid MOL atom line 5: its columns split a multi-byte character", 0), 0u) << err;
    std::string element = atom_line(0, 0, 0, "C");
    element.replace(33, 2, "\xC3\xA9");  // bytes 34 and 35: the cut after the element column
    EXPECT_NE(error_of(header + counts(1, 0) + "\n" + element + "\n").find("atom line 5"), std::string::npos);
    EXPECT_NE(error_of(two_atoms("  1  \xC3\xA9 1")).find("Invalid MOL bond line 7"), std::string::npos);
    // "  1  2 " is 7 bytes, so the three-byte sequence takes bytes 7 to 9, and the column end
    // after byte 8 cuts through it.
    EXPECT_NE(error_of(two_atoms("  1  2 \xE2\x82\xAC")).find("bond line 7"), std::string::npos);  // 3 bytes over 9
    // Multi-byte text inside a column, and in ignored parts of a line, is fine.
    const auto named = ok("caf\xC3\xA9\n\n\n" + counts(1, 0) + " \xC3\xA9\n" + atom_line(0, 0, 0, "C") + " \xC3\xA9\n");
    ASSERT_EQ(named.atoms.size(), 1u);
    EXPECT_EQ(named.atoms[0].residue_name, "caf\xC3\xA9");
    std::string inside = atom_line(0, 0, 0, "C");
    // Bytes 0 and 1 are leading padding of the x column, so the two-byte sequence lies wholly
    // inside one column.
    inside.replace(0, 2, "\xC2\xA0");  // a no-break space inside the x column, trimmed away
    EXPECT_EQ(ok(header + counts(1, 0) + "\n" + inside + "\n").atoms.size(), 1u);
}

TEST(MolReader, IsotopeLinesAndMassGiveMassNumbers) {
    // V2000 "M  ISO" lines, and V3000 MASS=, as RDKit writes them for [2H]C[13CH3].
    const auto m = ok(header + counts(2, 1) + "\n" + atom_line(0, 0, 0, "H") + "\n" + atom_line(1.1, 0, 0, "C") +
                      "\n  1  2  1  0\nM  ISO  2   1   2   2  13\nM  END\n");
    ASSERT_EQ(m.atoms.size(), 2u);
    EXPECT_EQ(m.atoms[0].mass_number, 2u);
    EXPECT_EQ(m.atoms[1].mass_number, 13u);
    const auto v3 = ok("x\n\n\n  0  0  0     0  0            999 V3000\nM  V30 BEGIN CTAB\nM  V30 COUNTS 2 0 0 0 0\n"
                       "M  V30 BEGIN ATOM\nM  V30 1 H 0 0 0 0 MASS=3\nM  V30 2 O 1 0 0 0 CHG=-1\nM  V30 END ATOM\n"
                       "M  V30 END CTAB\nM  END\n");
    ASSERT_EQ(v3.atoms.size(), 2u);
    EXPECT_EQ(v3.atoms[0].mass_number, 3u);
    // A V3000 atom without MASS= gets mass number 0, and CHG= sets formal_charge.
    EXPECT_EQ(v3.atoms[1].mass_number, 0u);
    EXPECT_EQ(v3.atoms[1].formal_charge, -1);
}

TEST(MolReader, MalformedIsotopeLinesAreRefused) {
    const std::string body = header + counts(1, 0) + "\n" + atom_line(0, 0, 0, "C") + "\n";
    // The single ISO entry names atom 2, but only one atom was read.
    EXPECT_EQ(error_of(body + "M  ISO  1   2  13\nM  END\n"),
              "Invalid MOL isotope line 6 ('M  ISO  1   2  13'): atom 2 was not read");
    // The declared count is 2, but only one pair follows.
    EXPECT_EQ(error_of(body + "M  ISO  2   1  13\nM  END\n"),
              "Invalid MOL isotope line 6 ('M  ISO  2   1  13'): the entry count does not match the entries");
    // A negative mass is refused rather than stored.
    EXPECT_EQ(error_of(body + "M  ISO  1   1  -3\nM  END\n"),
              "Invalid MOL isotope line 6 ('M  ISO  1   1  -3'): an entry is not an atom and a mass number");
}

TEST(MolWriter, MassNumbersGoThroughBothVersions) {
    std::vector<Atom> atoms(3);
    const char* elements[] = {"O", "H", "H"};
    for (std::size_t k = 0; k < 3; ++k) {
        atoms[k].element = elements[k];
        atoms[k].position = {static_cast<double>(k), 0.0, 0.0};
    }
    atoms[1].mass_number = 2;
    atoms[2].mass_number = 3;
    const std::vector<Bond> bonds{{0, 1, 1.0}, {0, 2, 1.0}};
    std::string v2000;
    append_mol_record(v2000, "water", atoms, bonds);
    // The writer emits one ISO line just before M  END, with 1-based atom numbers: atom 2 → 2 and
    // atom 3 → 3. Atom 1 has mass number 0 and is not listed.
    EXPECT_NE(v2000.find("\nM  ISO  2   2   2   3   3\nM  END\n"), std::string::npos) << v2000;
    const auto back = ok(v2000);
    ASSERT_EQ(back.atoms.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(back.atoms[k].mass_number, atoms[k].mass_number);
    // A coordinate beyond V2000's columns: V3000, with MASS=.
    atoms[0].position[0] = 123456.0;
    std::string v3000;
    append_mol_record(v3000, "water", atoms, bonds);
    // In the V3000 atom line the mass rides on the atom as MASS=, with coordinates printed to four
    // decimals.
    EXPECT_NE(v3000.find("M  V30 2 H 1.0000 0.0000 0.0000 0 MASS=2\n"), std::string::npos) << v3000;
    const auto back3 = ok(v3000);
    ASSERT_EQ(back3.atoms.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(back3.atoms[k].mass_number, atoms[k].mass_number);
}
