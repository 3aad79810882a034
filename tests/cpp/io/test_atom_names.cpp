#include <gtest/gtest.h>

#include "io/atom_names.hpp"

using namespace zelt;

namespace {

struct NameCase {
    const char* name;
    bool alone;
    const char* element;
};

TEST(AtomNames, ElementFromName) {
    const NameCase cases[] = {
        // Written by zelt: the table's spelling and a number.
        {"C1", false, "C"}, {"H12", false, "H"}, {"Cl1", false, "Cl"}, {"Na1", true, "Na"},
        {"Ca12", false, "Ca"}, {"Br3", false, "Br"}, {"O", false, "O"}, {"K1", true, "K"},
        // Upper case: one letter, unless a two-letter element alone in its residue.
        {"CA", false, "C"}, {"CA", true, "Ca"}, {"NA", true, "Na"}, {"NA", false, "N"},
        {"CL", true, "Cl"}, {"MG", true, "Mg"}, {"OW", false, "O"}, {"OW", true, "O"},
        {"HW1", false, "H"}, {"CL1", true, "C"},
        // Leading digits (old PDB hydrogens) and blanks are skipped.
        {"1HB", false, "H"}, {"  C3 ", false, "C"},
        // No element: the letters as they are.
        {"X1", false, "X"}, {"Du2", false, "Du"}, {"R", false, "R"},
        // No letter at all.
        {"123", false, ""}, {"", false, ""},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.alone ? " alone" : ""));
        EXPECT_EQ(element_from_name(c.name, c.alone), c.element);
    }
}

TEST(AtomNames, ElementFromPdbAlignment) {
    const std::pair<const char*, const char*> cases[] = {
        {" CA ", "C"},  {"CA  ", "Ca"}, {"FE  ", "Fe"}, {" N  ", "N"},  {"NA  ", "Na"}, {"CL1 ", "Cl"},
        {"1HB ", "H"},  {"HG21", "H"},  {"HG  ", "Hg"}, {" OXT", "O"},  {"C12 ", "C"},  {"Cl1 ", "Cl"},
        {" XX ", "X"},  {"    ", ""},
    };
    for (const auto& [field, element] : cases) {
        SCOPED_TRACE(field);
        EXPECT_EQ(element_from_pdb_name(field), element);
    }
}

TEST(AtomNames, SpellingAndNumbers) {
    EXPECT_EQ(element_spelling("CL"), "Cl");
    EXPECT_EQ(element_spelling("na"), "Na");
    EXPECT_EQ(element_spelling("Du"), "Du");
    EXPECT_EQ(numbered_name("C", 12, 4), "C12");
    EXPECT_EQ(numbered_name("CL", 99, 4), "CL99");
    EXPECT_EQ(numbered_name("CL", 100, 4), "CL");
    EXPECT_EQ(numbered_name("Dummy", 1, 5), "Dummy");
    EXPECT_EQ(numbered_name("Dummies", 1, 5), "Dummi");
}

// Every element of the table, named as the writers name it, reads back as
// itself: with a number, alone or not.
TEST(AtomNames, WrittenNamesGiveTheirElementsBack) {
    for (const char* e : {"H", "He", "C", "N", "O", "F", "Na", "Mg", "Si", "P", "S", "Cl", "K", "Ca", "Fe", "Zn",
                          "Br", "I", "Cs", "Hg", "Pb", "U", "Lr", "Sc", "Co", "Nb", "Os", "Pd", "Sn", "Ho", "In"}) {
        SCOPED_TRACE(e);
        for (const std::size_t number : {std::size_t{1}, std::size_t{17}, std::size_t{999}, std::size_t{123456}}) {
            const std::string name = numbered_name(e, number, 5);
            EXPECT_EQ(element_from_name(name, false), e);
            EXPECT_EQ(element_from_name(name, true), e);
        }
    }
}

}  // namespace
