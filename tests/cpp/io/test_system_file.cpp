/*
 * Tests read_system_file, which chooses a reader from the file's extension or from a format name
 * passed with the path. It returns atoms in ångström and a cell whose periodic flag shows whether
 * the file gave one. Each case writes its text to a temporary file, reads it back, and checks
 * failures by their exact message and attached cause. The file_format and path_extension helpers
 * are checked for how they name a format.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "io/system_file.hpp"

namespace zelt {
namespace {

// The temporary std::ofstream closes at the end of its statement, so the whole text is on disk
// before the path is returned.
std::string write(const std::string& name, const std::string& text) {
    const std::string path = testing::TempDir() + name;
    std::ofstream(path) << text;
    return path;
}

TEST(SystemFile, EachFormatReadWithItsCellOrNone) {
    struct Case {
        std::string name;
        std::string text;
        std::size_t atoms;
        bool periodic;
    };
    const std::string atom1 = "HETATM    1  C   MOL     1       1.000   2.000   3.000  1.00  0.00           C\n";
    const std::string atom2 = "HETATM    2  O   MOL     1       2.200   2.000   3.000  1.00  0.00           O\n";
    // Both atom lines put the second atom at x = 2.2, and the GRO case writes 0.220 nm, so one 2.2
    // Å check also covers the nm-to-Å conversion. The CRYST1 record, the Lattice key and the GRO
    // box line make a cell periodic; the SDF case has no cell.
    const std::vector<Case> cases = {
        {"cell.pdb", "CRYST1   20.000   20.000   20.000  90.00  90.00  90.00 P 1           1\n" + atom1 + atom2 + "END\n",
         2, true},
        {"open.pdb", atom1 + atom2 + "END\n", 2, false},
        {"plain.xyz", "2\n\nC 1 2 3\nO 2.2 2 3\n", 2, false},
        {"lattice.extxyz", "2\nLattice=\"15 0 0 0 15 0 3 0 15\" Properties=species:S:1:pos:R:3\nC 1 2 3\nO 2.2 2 3\n", 2,
         true},
        {"box.gro", "t\n2\n    1MOL      C    1   0.100   0.200   0.300\n    1MOL      O    2   0.220   0.200   0.300\n"
                    "   2.00000   2.00000   2.00000\n",
         2, true},
        {"one.sdf", "m\n  zelt\n\n  2  1  0  0  0  0  0  0  0  0999 V2000\n"
                    "    1.0000    2.0000    3.0000 C   0  0  0  0  0  0  0  0  0  0  0  0\n"
                    "    2.2000    2.0000    3.0000 O   0  0  0  0  0  0  0  0  0  0  0  0\n"
                    "  1  2  2  0\nM  END\n$$$$\n",
         2, false},
    };
    for (const Case& c : cases) {
        const auto s = read_system_file(write(c.name, c.text));
        ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().message;
        EXPECT_EQ(s->atoms.size(), c.atoms) << c.name;
        EXPECT_EQ(s->cell.periodic, c.periodic) << c.name;
        EXPECT_NEAR(s->atoms[1].position[0], 2.2, 1e-12) << c.name;  // Å in every format (GRO: 0.22 nm)
    }
}

TEST(SystemFile, FailuresNameTheFileAndTheFormat) {
    const auto missing = read_system_file(testing::TempDir() + "no such file.pdb");
    ASSERT_FALSE(missing.ok());
    // The message repeats the path exactly as passed, and the cause carries the system error
    // number, which is nonzero for an absent file.
    EXPECT_EQ(missing.error().message, "Failed to read file: " + testing::TempDir() + "no such file.pdb");
    ASSERT_TRUE(missing.error().cause);
    EXPECT_NE(missing.error().cause->os_errno, 0);

    const auto unknown = read_system_file(write("what.cif", "data_x\n"));
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().message, "Unsupported file format: cif");

    // Here 'x y z' are not numbers, so the MOL2 reader fails; the message names the format in
    // capitals and the full path, and a cause is attached.
    const std::string bad = write("bad.mol2", "@<TRIPOS>ATOM\n1 C x y z C.3\n");
    const auto damaged = read_system_file(bad);
    ASSERT_FALSE(damaged.ok());
    EXPECT_EQ(damaged.error().message, "Failed to parse MOL2 file: " + bad);
    EXPECT_TRUE(damaged.error().cause);

    // A format given by name wins over the extension.
    const auto named = read_system_file(write("coords.txt", "1\n\nNa 0 0 0\n"), "XYZ");
    ASSERT_TRUE(named.ok()) << named.error().message;
    EXPECT_EQ(named->atoms.size(), 1u);
}

// Extensions match regardless of case (SD gives sdf) and through aliases (ent, lmp), and a given
// name is folded to lower case and overrides the extension. A dot in a directory name or at the
// start of a file name is not an extension.
TEST(SystemFile, FormatNames) {
    EXPECT_EQ(file_format("a/b.SD", std::nullopt), "sdf");
    EXPECT_EQ(file_format("x.ent", std::nullopt), "pdb");
    EXPECT_EQ(file_format("x.lmp", std::nullopt), "lammps-data");
    EXPECT_EQ(file_format("x.data", std::string("PDB")), "pdb");
    EXPECT_EQ(path_extension("dir.d/name"), "");
    EXPECT_EQ(path_extension(".hidden"), "");
}

}  // namespace
}  // namespace zelt
