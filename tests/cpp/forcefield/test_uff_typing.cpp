// The parameter table, its lookups, and the typing of atoms from their
// element, bonds and formal charge.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "forcefield/forces.hpp"
#include "forcefield/params.hpp"
#include "forcefield/system.hpp"
#include "forcefield/typing.hpp"
#include "forcefield_fixtures.hpp"

using namespace zelt::forcefield;
using zelt::Cell, zelt::Mat3, zelt::Vec3, zelt::operator+, zelt::operator-, zelt::operator*, zelt::operator+=, zelt::operator-=;
using zelt::cross, zelt::dot, zelt::norm, zelt::norm2;
using fixtures::from_graph;
using fixtures::Molecule;

namespace {

std::vector<std::string> labels(const System& s) {
    std::vector<std::string> out;
    for (const Atom& a : s.atoms()) out.push_back(a.uff_type.value);
    return out;
}

char hybridization_code(Hybridization h) {
    switch (h) {
        case Hybridization::s: return 's';
        case Hybridization::sp: return '1';
        case Hybridization::sp2: return '2';
        case Hybridization::sp3: return '3';
        case Hybridization::sp2d: return '4';
        case Hybridization::sp3d: return '5';
        case Hybridization::sp3d2: return '6';
        case Hybridization::unknown: return '?';
    }
    return '?';
}

// The flags of an atom's typing as letters: a(romatic), c(onjugated),
// t(riple bond), h(ypervalent), m(etal centre).
std::string flags(const AtomTyping& t) {
    std::string out;
    if (t.aromatic) out += 'a';
    if (t.conjugated) out += 'c';
    if (t.in_triple) out += 't';
    if (t.hypervalent) out += 'h';
    if (t.metal) out += 'm';
    return out;
}

// A label pattern: '*' stands for any one character.
bool matches(std::string_view label, std::string_view pattern) {
    if (label.size() != pattern.size()) return false;
    for (std::size_t k = 0; k < label.size(); ++k)
        if (pattern[k] != '*' && pattern[k] != label[k]) return false;
    return true;
}

struct TypingCase {
    const char* name;
    Molecule molecule;
    std::vector<const char*> labels;  // of the heavy atoms, in order
    const char* hybridization;        // one code per heavy atom (see hybridization_code)
    std::vector<const char*> flags;   // per heavy atom (see flags)
};

void PrintTo(const TypingCase& c, std::ostream* os) { *os << c.name; }

// Molecules as RDKit's UFF typer sees them (the SMILES in each comment, with
// hydrogens added): labels from the parameters RDKit assigns
// (rdForceFieldHelpers.GetUFFBondStretchParams and GetUFFAngleBendParams,
// RDKit 2022.09), hybridizations from RDKit's perception, aromatic,
// conjugated and triple flags from RDKit's bonds. The hypervalent and metal
// flags are the engine's own notions (the centres whose angles take the 90°
// or fourfold forms).
const TypingCase rdkit_cases[] = {
    // CC
    {"ethane", from_graph({{6, 3}, {6, 3}}, {{0, 1}}),
     {"C_3", "C_3"}, "33", {"", ""}},
    // C=C
    {"ethene", from_graph({{6, 2}, {6, 2}}, {{0, 1, 2.0f}}),
     {"C_2", "C_2"}, "22", {"", ""}},
    // C=CC=C
    {"butadiene", from_graph({{6, 2}, {6, 1}, {6, 1}, {6, 2}}, {{0, 1, 2.0f}, {1, 2}, {2, 3, 2.0f}}),
     {"C_R", "C_R", "C_R", "C_R"}, "2222", {"c", "c", "c", "c"}},
    // c1ccccc1
    {"benzene", from_graph({{6, 1}, {6, 1}, {6, 1}, {6, 1}, {6, 1}, {6, 1}},
                           {{0, 1, 1.5f}, {1, 2, 1.5f}, {2, 3, 1.5f}, {3, 4, 1.5f}, {4, 5, 1.5f}, {5, 0, 1.5f}}),
     {"C_R", "C_R", "C_R", "C_R", "C_R", "C_R"}, "222222", {"ac", "ac", "ac", "ac", "ac", "ac"}},
    // CC(=O)C
    {"acetone", from_graph({{6, 3}, {6}, {8}, {6, 3}}, {{0, 1}, {1, 2, 2.0f}, {1, 3}}),
     {"C_3", "C_2", "O_2", "C_3"}, "3223", {"", "", "", ""}},
    // CC(=O)O
    {"acetic_acid", from_graph({{6, 3}, {6}, {8}, {8, 1}}, {{0, 1}, {1, 2, 2.0f}, {1, 3}}),
     {"C_3", "C_R", "O_R", "O_R"}, "3222", {"", "c", "c", "c"}},
    // CC(=O)N
    {"acetamide", from_graph({{6, 3}, {6}, {8}, {7, 2}}, {{0, 1}, {1, 2, 2.0f}, {1, 3}}),
     {"C_3", "C_R", "O_R", "N_R"}, "3222", {"", "c", "c", "c"}},
    // c1ccncc1
    {"pyridine", from_graph({{6, 1}, {6, 1}, {6, 1}, {7}, {6, 1}, {6, 1}},
                            {{0, 1, 1.5f}, {1, 2, 1.5f}, {2, 3, 1.5f}, {3, 4, 1.5f}, {4, 5, 1.5f}, {5, 0, 1.5f}}),
     {"C_R", "C_R", "C_R", "N_R", "C_R", "C_R"}, "222222", {"ac", "ac", "ac", "ac", "ac", "ac"}},
    // c1cc[nH]c1
    {"pyrrole", from_graph({{6, 1}, {6, 1}, {6, 1}, {7, 1}, {6, 1}},
                           {{0, 1, 1.5f}, {1, 2, 1.5f}, {2, 3, 1.5f}, {3, 4, 1.5f}, {4, 0, 1.5f}}),
     {"C_R", "C_R", "C_R", "N_R", "C_R"}, "22222", {"ac", "ac", "ac", "ac", "ac"}},
    // N1C=CC=C1 as written (RDKit types its aromatic form)
    {"pyrrole_kekule", from_graph({{7, 1}, {6, 1}, {6, 1}, {6, 1}, {6, 1}},
                                  {{0, 1}, {1, 2, 2.0f}, {2, 3}, {3, 4, 2.0f}, {4, 0}}),
     {"N_R", "C_R", "C_R", "C_R", "C_R"}, "22222", {"c", "c", "c", "c", "c"}},
    // c1ccoc1
    {"furan", from_graph({{6, 1}, {6, 1}, {6, 1}, {8}, {6, 1}},
                         {{0, 1, 1.5f}, {1, 2, 1.5f}, {2, 3, 1.5f}, {3, 4, 1.5f}, {4, 0, 1.5f}}),
     {"C_R", "C_R", "C_R", "O_R", "C_R"}, "22222", {"ac", "ac", "ac", "ac", "ac"}},
    // c1ccsc1
    {"thiophene", from_graph({{6, 1}, {6, 1}, {6, 1}, {16}, {6, 1}},
                             {{0, 1, 1.5f}, {1, 2, 1.5f}, {2, 3, 1.5f}, {3, 4, 1.5f}, {4, 0, 1.5f}}),
     {"C_R", "C_R", "C_R", "S_R", "C_R"}, "22222", {"ac", "ac", "ac", "ac", "ac"}},
    // CSC
    {"dimethyl_sulfide", from_graph({{6, 3}, {16}, {6, 3}}, {{0, 1}, {1, 2}}),
     {"C_3", "S_3+2", "C_3"}, "333", {"", "", ""}},
    // CS(=O)C
    {"dmso", from_graph({{6, 3}, {16}, {8}, {6, 3}}, {{0, 1}, {1, 2, 2.0f}, {1, 3}}),
     {"C_3", "S_3+4", "O_2", "C_3"}, "3323", {"", "", "", ""}},
    // CS(=O)(=O)C
    {"dimethyl_sulfone", from_graph({{6, 3}, {16}, {8}, {8}, {6, 3}}, {{0, 1}, {1, 2, 2.0f}, {1, 3, 2.0f}, {1, 4}}),
     {"C_3", "S_3+6", "O_2", "O_2", "C_3"}, "33223", {"", "", "", "", ""}},
    // OP(=O)(O)O
    {"phosphoric_acid", from_graph({{8, 1}, {15}, {8}, {8, 1}, {8, 1}}, {{0, 1}, {1, 2, 2.0f}, {1, 3}, {1, 4}}),
     {"O_3", "P_3+5", "O_2", "O_3", "O_3"}, "33233", {"", "", "", "", ""}},
    // CP(C)C
    {"trimethylphosphine", from_graph({{6, 3}, {15}, {6, 3}, {6, 3}}, {{0, 1}, {1, 2}, {1, 3}}),
     {"C_3", "P_3+3", "C_3", "C_3"}, "3333", {"", "", "", ""}},
    // CC#N
    {"acetonitrile", from_graph({{6, 3}, {6}, {7}}, {{0, 1}, {1, 2, 3.0f}}),
     {"C_3", "C_1", "N_1"}, "311", {"", "t", "t"}},
    // [NH4+]
    {"ammonium", from_graph({{7, 4, 1}}, {}),
     {"N_3"}, "3", {""}},
    // CC(=O)[O-]
    {"acetate", from_graph({{6, 3}, {6}, {8}, {8, 0, -1}}, {{0, 1}, {1, 2, 2.0f}, {1, 3}}),
     {"C_3", "C_R", "O_R", "O_R"}, "3222", {"", "c", "c", "c"}},
    // [Na+]
    {"sodium", from_graph({{11, 0, 1}}, {}),
     {"Na"}, "s", {""}},
    // [Cl-]
    {"chloride", from_graph({{17, 0, -1}}, {}),
     {"Cl"}, "3", {""}},
    // [K+]
    {"potassium", from_graph({{19, 0, 1}}, {}),
     {"K_"}, "s", {""}},
    // [Mg+2]
    {"magnesium", from_graph({{12, 0, 2}}, {}),
     {"Mg3+2"}, "s", {""}},
    // [Si-2](F)(F)(F)(F)(F)F
    {"hexafluorosilicate", from_graph({{14, 0, -2}, {9}, {9}, {9}, {9}, {9}, {9}},
                                      {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}}),
     {"Si3", "F_", "F_", "F_", "F_", "F_", "F_"}, "6333333", {"h", "", "", "", "", "", ""}},
    // [P-](F)(F)(F)(F)(F)F
    {"hexafluorophosphate", from_graph({{15, 0, -1}, {9}, {9}, {9}, {9}, {9}, {9}},
                                       {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}}),
     {"P_3+5", "F_", "F_", "F_", "F_", "F_", "F_"}, "6333333", {"h", "", "", "", "", "", ""}},
    // P(F)(F)(F)(F)F
    {"phosphorus_pentafluoride", from_graph({{15}, {9}, {9}, {9}, {9}, {9}}, {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}}),
     {"P_3+5", "F_", "F_", "F_", "F_", "F_"}, "533333", {"h", "", "", "", "", ""}},
    // [Fe+2]([OH2])([OH2])([OH2])([OH2])([OH2])[OH2]
    {"hexaaquairon", from_graph({{26, 0, 2}, {8, 2}, {8, 2}, {8, 2}, {8, 2}, {8, 2}, {8, 2}},
                                {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}}),
     {"Fe6+2", "O_3", "O_3", "O_3", "O_3", "O_3", "O_3"}, "6333333", {"m", "", "", "", "", "", ""}},
    // [Fe+2](C#N)(C#N)(C#N)(C#N)(C#N)C#N
    {"hexacyanoferrate",
     from_graph({{26, 0, 2}, {6}, {7}, {6}, {7}, {6}, {7}, {6}, {7}, {6}, {7}, {6}, {7}},
                {{0, 1}, {1, 2, 3.0f}, {0, 3}, {3, 4, 3.0f}, {0, 5}, {5, 6, 3.0f}, {0, 7}, {7, 8, 3.0f}, {0, 9},
                 {9, 10, 3.0f}, {0, 11}, {11, 12, 3.0f}}),
     {"Fe6+2", "C_1", "N_1", "C_1", "N_1", "C_1", "N_1", "C_1", "N_1", "C_1", "N_1", "C_1", "N_1"}, "6111111111111",
     {"m", "t", "t", "t", "t", "t", "t", "t", "t", "t", "t", "t", "t"}},
    // [Ti](Cl)(Cl)(Cl)Cl
    {"titanium_tetrachloride", from_graph({{22}, {17}, {17}, {17}, {17}}, {{0, 1}, {0, 2}, {0, 3}, {0, 4}}),
     {"Ti3+4", "Cl", "Cl", "Cl", "Cl"}, "33333", {"", "", "", "", ""}},
    // C[N+](=O)[O-]
    {"nitromethane", from_graph({{6, 3}, {7, 0, 1}, {8}, {8, 0, -1}}, {{0, 1}, {1, 2, 2.0f}, {1, 3}}),
     {"C_3", "N_R", "O_R", "O_R"}, "3222", {"", "c", "c", "c"}},
    // [N-]=[N+]=[N-]
    {"azide", from_graph({{7, 0, -1}, {7, 0, 1}, {7, 0, -1}}, {{0, 1, 2.0f}, {1, 2, 2.0f}}),
     {"N_R", "N_1", "N_R"}, "212", {"c", "c", "c"}},
    // O=C=O
    {"carbon_dioxide", from_graph({{8}, {6}, {8}}, {{0, 1, 2.0f}, {1, 2, 2.0f}}),
     {"O_R", "C_1", "O_R"}, "212", {"c", "c", "c"}},
    // CC=NC
    {"imine", from_graph({{6, 3}, {6, 1}, {7}, {6, 3}}, {{0, 1}, {1, 2, 2.0f}, {2, 3}}),
     {"C_3", "C_2", "N_2", "C_3"}, "3223", {"", "", "", ""}},
    // C=O
    {"formaldehyde", from_graph({{6, 2}, {8}}, {{0, 1, 2.0f}}),
     {"C_2", "O_2"}, "22", {"", ""}},
    // Nc1ccccc1
    {"aniline",
     from_graph({{7, 2}, {6}, {6, 1}, {6, 1}, {6, 1}, {6, 1}, {6, 1}},
                {{0, 1}, {1, 2, 1.5f}, {2, 3, 1.5f}, {3, 4, 1.5f}, {4, 5, 1.5f}, {5, 6, 1.5f}, {6, 1, 1.5f}}),
     {"N_R", "C_R", "C_R", "C_R", "C_R", "C_R", "C_R"}, "2222222", {"c", "ac", "ac", "ac", "ac", "ac", "ac"}},
    // Oc1ccccc1
    {"phenol", from_graph({{8, 1}, {6}, {6, 1}, {6, 1}, {6, 1}, {6, 1}, {6, 1}},
                          {{0, 1}, {1, 2, 1.5f}, {2, 3, 1.5f}, {3, 4, 1.5f}, {4, 5, 1.5f}, {5, 6, 1.5f}, {6, 1, 1.5f}}),
     {"O_R", "C_R", "C_R", "C_R", "C_R", "C_R", "C_R"}, "2222222", {"c", "ac", "ac", "ac", "ac", "ac", "ac"}},
    // Sc1ccccc1
    {"thiophenol",
     from_graph({{16, 1}, {6}, {6, 1}, {6, 1}, {6, 1}, {6, 1}, {6, 1}},
                {{0, 1}, {1, 2, 1.5f}, {2, 3, 1.5f}, {3, 4, 1.5f}, {4, 5, 1.5f}, {5, 6, 1.5f}, {6, 1, 1.5f}}),
     {"S_3+2", "C_R", "C_R", "C_R", "C_R", "C_R", "C_R"}, "3222222", {"", "ac", "ac", "ac", "ac", "ac", "ac"}},
    // O
    {"water", from_graph({{8, 2}}, {}),
     {"O_3"}, "3", {""}},
    // S
    {"hydrogen_sulfide", from_graph({{16, 2}}, {}),
     {"S_3+2"}, "3", {""}},
    // COC=C
    {"methyl_vinyl_ether", from_graph({{6, 3}, {8}, {6, 1}, {6, 2}}, {{0, 1}, {1, 2}, {2, 3, 2.0f}}),
     {"C_3", "O_R", "C_R", "C_R"}, "3222", {"", "c", "c", "c"}},
    // CC(=S)C
    {"thioacetone", from_graph({{6, 3}, {6}, {16}, {6, 3}}, {{0, 1}, {1, 2, 2.0f}, {1, 3}}),
     {"C_3", "C_2", "S_2", "C_3"}, "3223", {"", "", "", ""}},
    // FB(F)F
    {"boron_trifluoride", from_graph({{9}, {5}, {9}, {9}}, {{0, 1}, {1, 2}, {1, 3}}),
     {"F_", "B_2", "F_", "F_"}, "3233", {"", "", "", ""}},
    // [BH4-]
    {"borohydride", from_graph({{5, 4, -1}}, {}),
     {"B_3"}, "3", {""}},
    // O=S(=O)([O-])[O-]
    {"sulfate", from_graph({{8}, {16}, {8}, {8, 0, -1}, {8, 0, -1}}, {{0, 1, 2.0f}, {1, 2, 2.0f}, {1, 3}, {1, 4}}),
     {"O_2", "S_3+6", "O_2", "O_3", "O_3"}, "23233", {"", "", "", "", ""}},
    // O=[N+]([O-])[O-]
    {"nitrate", from_graph({{8}, {7, 0, 1}, {8, 0, -1}, {8, 0, -1}}, {{0, 1, 2.0f}, {1, 2}, {1, 3}}),
     {"O_R", "N_R", "O_R", "O_R"}, "2222", {"c", "c", "c", "c"}},
    // C[S+](C)C
    {"trimethylsulfonium", from_graph({{6, 3}, {16, 0, 1}, {6, 3}, {6, 3}}, {{0, 1}, {1, 2}, {1, 3}}),
     {"C_3", "S_3+6", "C_3", "C_3"}, "3333", {"", "", "", ""}},
    // C[S-]
    {"methanethiolate", from_graph({{6, 3}, {16, 0, -1}}, {{0, 1}}),
     {"C_3", "S_3+6"}, "33", {"", ""}},
    // C[P+](C)(C)C
    {"tetramethylphosphonium", from_graph({{6, 3}, {15, 0, 1}, {6, 3}, {6, 3}, {6, 3}},
                                          {{0, 1}, {1, 2}, {1, 3}, {1, 4}}),
     {"C_3", "P_3+5", "C_3", "C_3", "C_3"}, "33333", {"", "", "", "", ""}},
    // OO
    {"hydrogen_peroxide", from_graph({{8, 1}, {8, 1}}, {{0, 1}}),
     {"O_3", "O_3"}, "33", {"", ""}},
    // NC(=O)N
    {"urea", from_graph({{7, 2}, {6}, {8}, {7, 2}}, {{0, 1}, {1, 2, 2.0f}, {1, 3}}),
     {"N_R", "C_R", "O_R", "N_R"}, "2222", {"c", "c", "c", "c"}},
    // CC(=O)NC
    {"n_methylacetamide", from_graph({{6, 3}, {6}, {8}, {7, 1}, {6, 3}}, {{0, 1}, {1, 2, 2.0f}, {1, 3}, {3, 4}}),
     {"C_3", "C_R", "O_R", "N_R", "C_3"}, "32223", {"", "c", "c", "c", ""}},
    // CC(=O)OC
    {"methyl_acetate", from_graph({{6, 3}, {6}, {8}, {8}, {6, 3}}, {{0, 1}, {1, 2, 2.0f}, {1, 3}, {3, 4}}),
     {"C_3", "C_R", "O_R", "O_R", "C_3"}, "32223", {"", "c", "c", "c", ""}},
    // CCN
    {"ethylamine", from_graph({{6, 3}, {6, 2}, {7, 2}}, {{0, 1}, {1, 2}}),
     {"C_3", "C_3", "N_3"}, "333", {"", "", ""}},
    // COC
    {"dimethyl_ether", from_graph({{6, 3}, {8}, {6, 3}}, {{0, 1}, {1, 2}}),
     {"C_3", "O_3", "C_3"}, "333", {"", "", ""}},
    // NCC#N
    {"aminoacetonitrile", from_graph({{7, 2}, {6, 2}, {6}, {7}}, {{0, 1}, {1, 2}, {2, 3, 3.0f}}),
     {"N_3", "C_3", "C_1", "N_1"}, "3311", {"", "", "t", "t"}},
    // c1cc[nH+]cc1
    {"pyridinium", from_graph({{6, 1}, {6, 1}, {6, 1}, {7, 1, 1}, {6, 1}, {6, 1}},
                              {{0, 1, 1.5f}, {1, 2, 1.5f}, {2, 3, 1.5f}, {3, 4, 1.5f}, {4, 5, 1.5f}, {5, 0, 1.5f}}),
     {"C_R", "C_R", "C_R", "N_R", "C_R", "C_R"}, "222222", {"ac", "ac", "ac", "ac", "ac", "ac"}},
    // NC(N)=[NH2+]
    {"guanidinium", from_graph({{7, 2}, {6}, {7, 2}, {7, 2, 1}}, {{0, 1}, {1, 2}, {1, 3, 2.0f}}),
     {"N_R", "C_R", "N_R", "N_R"}, "2222", {"c", "c", "c", "c"}},
    // c1cnc[nH]1
    {"imidazole", from_graph({{6, 1}, {6, 1}, {7}, {6, 1}, {7, 1}},
                             {{0, 1, 1.5f}, {1, 2, 1.5f}, {2, 3, 1.5f}, {3, 4, 1.5f}, {4, 0, 1.5f}}),
     {"C_R", "C_R", "N_R", "C_R", "N_R"}, "22222", {"ac", "ac", "ac", "ac", "ac"}},
};

// Where RDKit leaves an atom untyped (it looks for "S_6+6", "Fe2+2",
// "Ca+2", "Fe+2" and "Pt6+2" or "Pt+2", which the table lacks), the engine
// takes the row of the element that fits: the highest oxidation state for
// a six-coordinate main-group centre, the state of the formal charge for a
// free ion, the geometry of the coordination where no row has the state.
const TypingCase fallback_cases[] = {
    {"sulfur hexafluoride",
     from_graph({{16}, {9}, {9}, {9}, {9}, {9}, {9}}, {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}}),
     {"S_3+6", "F_", "F_", "F_", "F_", "F_", "F_"}, "6333333", {"h", "", "", "", "", "", ""}},
    {"iron(II) ion", from_graph({{26, 0, 2}}, {}), {"Fe*+2"}, "s", {""}},
    {"calcium ion", from_graph({{20, 0, 2}}, {}), {"Ca6+2"}, "s", {""}},
    {"hexacyanoferrate(II) as Fe4-",
     from_graph({{26, 0, -4}, {6}, {7}, {6}, {7}, {6}, {7}, {6}, {7}, {6}, {7}, {6}, {7}},
                {{0, 1}, {1, 2, 3.0f}, {0, 3}, {3, 4, 3.0f}, {0, 5}, {5, 6, 3.0f}, {0, 7}, {7, 8, 3.0f}, {0, 9},
                 {9, 10, 3.0f}, {0, 11}, {11, 12, 3.0f}}),
     {"Fe6+2", "C_1", "N_1", "C_1", "N_1", "C_1", "N_1", "C_1", "N_1", "C_1", "N_1", "C_1", "N_1"}, "6111111111111",
     {"m", "t", "t", "t", "t", "t", "t", "t", "t", "t", "t", "t", "t"}},
    {"tetrachloroplatinate", from_graph({{78, 0, -2}, {17}, {17}, {17}, {17}}, {{0, 1}, {0, 2}, {0, 3}, {0, 4}}),
     {"Pt4+2", "Cl", "Cl", "Cl", "Cl"}, "43333", {"m", "", "", "", ""}},
};

class Typing : public testing::TestWithParam<TypingCase> {};

}  // namespace

// Labels, rows, hybridizations and flags of every heavy atom; every
// hydrogen "H_". The system's atoms carry the labels, its topology the rows.
TEST_P(Typing, LabelsHybridizationsAndFlags) {
    const TypingCase& c = GetParam();
    const Molecule& m = c.molecule;
    const std::size_t heavy = c.labels.size();
    ASSERT_EQ(std::string(c.hybridization).size(), heavy);
    ASSERT_EQ(c.flags.size(), heavy);
    auto typing = perceive_types(m.atoms, m.bonds);
    ASSERT_TRUE(typing.ok());
    ASSERT_EQ(typing->size(), m.atoms.size());
    const System s = m.system();
    for (std::size_t k = 0; k < m.atoms.size(); ++k) {
        const AtomTyping& t = (*typing)[k];
        const std::string pattern = k < heavy ? c.labels[k] : "H_";
        EXPECT_TRUE(matches(t.label, pattern)) << "atom " << k << ": " << t.label << ", expected " << pattern;
        ASSERT_NE(t.row, nullptr) << k;
        EXPECT_EQ(t.row->label, t.label) << k;
        EXPECT_EQ(s.atoms()[k].uff_type.value, t.label) << k;
        EXPECT_EQ(s.topology().rows[k], t.row) << k;
        if (k >= heavy) continue;
        EXPECT_EQ(hybridization_code(t.hybridization), c.hybridization[k]) << "atom " << k;
        EXPECT_EQ(flags(t), c.flags[k]) << "atom " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(RDKit, Typing, testing::ValuesIn(rdkit_cases),
                         [](const testing::TestParamInfo<TypingCase>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Fallback, Typing, testing::ValuesIn(fallback_cases),
                         [](const testing::TestParamInfo<TypingCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

TEST(UffTable, RowsInTableOrder) {
    const std::vector<std::string> expected{
        "Du",    "H_",    "D",     "H_b",   "He4+4", "Li",    "Be3+2", "B_3",   "B_2",   "C_3",   "C_R",   "C_2",
        "C_1",   "N_3",   "N_R",   "N_2",   "N_1",   "O_3",   "O_3_z", "O_R",   "O_2",   "O_1",   "F_",    "Ne4+4",
        "Na",    "Mg3+2", "Al3",   "Si3",   "P_3+3", "P_3+5", "P_3+q", "S_3+2", "S_3+4", "S_3+6", "S_R",   "S_2",
        "Cl",    "Ar4+4", "K_",    "Ca6+2", "Sc3+3", "Ti3+4", "Ti6+4", "V_3+5", "Cr6+3", "Mn6+2", "Fe3+2", "Fe6+2",
        "Co6+3", "Ni4+2", "Cu3+1", "Zn3+2", "Ga3+3", "Ge3",   "As3+3", "Se3+2", "Br",    "Kr4+4", "Rb",    "Sr6+2",
        "Y_3+3", "Zr3+4", "Nb3+5", "Mo6+6", "Mo3+6", "Tc6+5", "Ru6+2", "Rh6+3", "Pd4+2", "Ag1+1", "Cd3+2", "In3+3",
        "Sn3",   "Sb3+3", "Te3+2", "I_",    "Xe4+4", "Cs",    "Ba6+2", "La3+3", "Ce6+3", "Pr6+3", "Nd6+3", "Pm6+3",
        "Sm6+3", "Eu6+3", "Gd6+3", "Tb6+3", "Dy6+3", "Ho6+3", "Er6+3", "Tm6+3", "Yb6+3", "Lu6+3", "Hf3+4", "Ta3+5",
        "W_6+6", "W_3+4", "W_3+6", "Re6+5", "Re3+7", "Os6+6", "Ir6+3", "Pt4+2", "Au4+3", "Hg1+2", "Tl3+3", "Pb3",
        "Bi3+3", "Po3+2", "At",    "Rn4+4", "Fr",    "Ra6+2", "Ac6+3", "Th6+4", "Pa6+4", "U_6+4", "Np6+4", "Pu6+4",
        "Am6+4", "Cm6+3", "Bk6+3", "Cf6+3", "Es6+3", "Fm6+3", "Md6+3", "No6+3", "Lw6+3"};
    const auto table = uff_params_table();
    ASSERT_EQ(table.size(), expected.size());
    for (std::size_t k = 0; k < table.size(); ++k) EXPECT_EQ(table[k].label, expected[k]) << k;
}

// Rows of the published table, the sp2 barrier U by the period (2 from
// lithium to neon, 1.25 in the third period, 0.7 in the fourth, 0.2 in the
// fifth, 0.1 in the sixth, none for hydrogen).
TEST(UffTable, ReachableRowsCarryTheirValues) {
    // label, r1, theta0, x1, d1, zeta, z1, chi, v_sp3, u_sp2
    const std::vector<UffParams> rows{
        {"Du", 0.01, 180, 0.4, 5000, 12, 10, 9.66, 0, 0},
        {"H_", 0.354, 180, 2.886, 0.044, 12, 0.712, 4.528, 0, 0},
        {"D", 0.354, 180, 2.886, 0.044, 12, 0.712, 4.528, 0, 0},
        {"B_3", 0.838, 109.47, 4.083, 0.18, 12.052, 1.755, 5.11, 0, 2},
        {"B_2", 0.828, 120, 4.083, 0.18, 12.052, 1.755, 5.11, 0, 2},
        {"C_3", 0.757, 109.47, 3.851, 0.105, 12.73, 1.912, 5.343, 2.119, 2},
        {"C_R", 0.729, 120, 3.851, 0.105, 12.73, 1.912, 5.343, 0, 2},
        {"C_2", 0.732, 120, 3.851, 0.105, 12.73, 1.912, 5.343, 0, 2},
        {"C_1", 0.706, 180, 3.851, 0.105, 12.73, 1.912, 5.343, 0, 2},
        {"N_3", 0.7, 106.7, 3.66, 0.069, 13.407, 2.544, 6.899, 0.45, 2},
        {"N_R", 0.699, 120, 3.66, 0.069, 13.407, 2.544, 6.899, 0, 2},
        {"N_2", 0.685, 111.2, 3.66, 0.069, 13.407, 2.544, 6.899, 0, 2},
        {"N_1", 0.656, 180, 3.66, 0.069, 13.407, 2.544, 6.899, 0, 2},
        {"O_3", 0.658, 104.51, 3.5, 0.06, 14.085, 2.3, 8.741, 0.018, 2},
        {"O_R", 0.68, 110, 3.5, 0.06, 14.085, 2.3, 8.741, 0, 2},
        {"O_2", 0.634, 120, 3.5, 0.06, 14.085, 2.3, 8.741, 0, 2},
        {"F_", 0.668, 180, 3.364, 0.05, 14.762, 1.735, 10.874, 0, 2},
        {"S_2", 0.854, 120, 4.035, 0.274, 13.969, 2.703, 6.928, 0, 1.25},
        {"K_", 1.953, 180, 3.812, 0.035, 12, 1.165, 2.421, 0, 0.7},
        {"I_", 1.382, 180, 4.5, 0.339, 15, 2.65, 6.822, 0, 0.2},
        {"Pb3", 1.459, 109.47, 4.297, 0.663, 12, 2.846, 3.9, 0.1, 0.1}};
    for (const auto& want : rows) {
        const UffParams* got = find_uff_params(want.label);
        ASSERT_NE(got, nullptr) << want.label;
        EXPECT_EQ(got->label, want.label);
        EXPECT_DOUBLE_EQ(got->r1, want.r1) << want.label;
        EXPECT_DOUBLE_EQ(got->theta0, want.theta0) << want.label;
        EXPECT_DOUBLE_EQ(got->x1, want.x1) << want.label;
        EXPECT_DOUBLE_EQ(got->d1, want.d1) << want.label;
        EXPECT_DOUBLE_EQ(got->zeta, want.zeta) << want.label;
        EXPECT_DOUBLE_EQ(got->z1, want.z1) << want.label;
        EXPECT_DOUBLE_EQ(got->chi, want.chi) << want.label;
        EXPECT_DOUBLE_EQ(got->v_sp3, want.v_sp3) << want.label;
        EXPECT_DOUBLE_EQ(got->u_sp2, want.u_sp2) << want.label;
        EXPECT_EQ(exact_uff_params(want.label), got);
    }
}

TEST(UffTable, FirstMatchLookup) {
    struct Case {
        const char* label;
        const char* row;  // nullptr: nothing found
    };
    const Case cases[] = {{"H_b", "H_"}, {"H_", "H_"},   {"F_1", "F_"},  {"I_1", "I_"},  {"K_", "K_"},
                          {"K_1", "K_"}, {"B_3", "B_3"}, {"B_2", "B_2"}, {"S_2", "S_2"}, {"D", "D"},
                          {"Cl_1", nullptr}, {"Br_1", nullptr}, {"Si_4", nullptr}, {"P_3", nullptr},
                          {"S_3", nullptr},  {"S_1", nullptr},  {"Na_", nullptr},  {"X_1", nullptr},
                          {"", nullptr},     {"Unknown", nullptr}};
    for (const auto& c : cases) {
        const UffParams* row = find_uff_params(c.label);
        if (c.row == nullptr) {
            EXPECT_EQ(row, nullptr) << c.label;
        } else {
            ASSERT_NE(row, nullptr) << c.label;
            EXPECT_EQ(row->label, c.row) << c.label;
        }
    }
    // The exact lookup takes no prefix.
    EXPECT_EQ(exact_uff_params("F_1"), nullptr);
    EXPECT_EQ(exact_uff_params("H_b")->label, "H_b");
    EXPECT_EQ(exact_uff_params("S_3"), nullptr);
}

TEST(UffTable, ElementRowWhenTheLabelFindsNothing) {
    struct Case {
        std::uint64_t z;
        const char* row;
    };
    // Ions among them: Li+, Na+, K+, Mg2+, Ca2+, Zn2+, Cl-, Br-, I- take their element's row.
    const Case cases[] = {{17, "Cl"},    {35, "Br"}, {14, "Si3"}, {15, "P_3+3"}, {16, "S_3+2"}, {11, "Na"},
                          {53, "I_"},    {19, "K_"}, {74, "W_6+6"}, {2, "He4+4"}, {5, "B_3"},  {3, "Li"},
                          {12, "Mg3+2"}, {20, "Ca6+2"}, {30, "Zn3+2"}};
    for (const auto& c : cases) {
        const UffParams* row = element_params(c.z);
        ASSERT_NE(row, nullptr) << c.z;
        EXPECT_EQ(row->label, c.row) << c.z;
    }
    EXPECT_EQ(element_params(0), nullptr);
    EXPECT_EQ(element_params(104), nullptr);
    EXPECT_EQ(element_params(103), nullptr);  // lawrencium's row is labelled "Lw6+3"
    // A label with a row of its own keeps it.
    EXPECT_EQ(atom_params("C_R", 6)->label, "C_R");
    EXPECT_EQ(atom_params("S_2", 16)->label, "S_2");
    EXPECT_EQ(atom_params("S_3", 16)->label, "S_3+2");
    EXPECT_EQ(atom_params("X_1", 0), nullptr);
}

TEST(UffTable, ElementSymbols) {
    EXPECT_EQ(element_symbol(1), "H");
    EXPECT_EQ(element_symbol(17), "Cl");
    EXPECT_EQ(element_symbol(103), "Lr");
    EXPECT_EQ(element_symbol(0), "X");
    EXPECT_EQ(element_symbol(104), "X");
}

TEST(UffTyping, AromaticOrderTestedInSinglePrecision) {
    // 1.59 is within 0.1 of 1.5 (aromatic); 1.61 is not; a bond listed twice counts twice.
    Molecule m;
    m.add(6, {0, 0, 0});
    for (int k = 0; k < 3; ++k) m.add(1, {double(k + 1), 0, 0});
    m.bond(0, 1, 1.59f);
    m.bond(0, 2, 1.0f);
    m.bond(0, 3, 1.0f);
    EXPECT_EQ(labels(m.system())[0], "C_R");
    m.bonds[0].order = 1.61f;
    EXPECT_EQ(labels(m.system())[0], "C_2");
    m.bonds.pop_back();
    m.bond(0, 2, 1.0f);  // 0-2 twice: still three entries
    EXPECT_EQ(labels(m.system())[0], "C_2");
}

// Chloromethane: chlorine's label is its element alone ("Cl"), and it takes
// part in the bond, the angles and the non-bonded term.
TEST(UffTyping, HalogensTakePart) {
    const Molecule m = from_graph({{6, 3}, {17}}, {{0, 1}});
    const System s = m.system();
    EXPECT_EQ(labels(s), (std::vector<std::string>{"C_3", "Cl", "H_", "H_", "H_"}));
    EXPECT_EQ(s.topology().bonds.size(), 4u);
    EXPECT_EQ(s.topology().angles.size(), 6u);
    EXPECT_EQ(s.topology().lj_members.size(), 5u);
    EXPECT_TRUE(s.topology().torsions.empty());  // no torsion about a bond to a terminal atom
}

TEST(UffTyping, BondIndexBeyondTheAtomsIsRefused) {
    std::vector<Atom> atoms{Atom::make(6, {0, 0, 0}), Atom::make(1, {1, 0, 0})};
    auto s = System::create(atoms, {{0, 2, 1.0f}}, Cell::open());
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().message.find("not below the atom count 2"), std::string::npos) << s.error().message;
    EXPECT_FALSE(auto_assign_uff_types(atoms, std::vector<Bond>{{5, 0, 1.0f}}).ok());
    EXPECT_EQ(atoms[0].uff_type.value, "Unknown");  // nothing changed
    EXPECT_FALSE(perceive_types(atoms, std::vector<Bond>{{0, 7, 1.0f}}).ok());
}

TEST(UffTyping, AutoAssignSetsEveryLabel) {
    Molecule m = from_graph({{6, 3}, {6}, {8}, {8, 1}}, {{0, 1}, {1, 2, 2.0f}, {1, 3}});
    m.add(0, {0, 0, 0});  // an unknown element: typed as nothing
    ASSERT_TRUE(auto_assign_uff_types(m.atoms, m.bonds).ok());
    std::vector<std::string> got;
    for (const Atom& a : m.atoms) got.push_back(a.uff_type.value);
    EXPECT_EQ(got, (std::vector<std::string>{"C_3", "C_R", "O_R", "O_R", "H_", "H_", "H_", "H_", ""}));
}

namespace {

// Acetaldehyde's skeleton C0–C1=O2 (hydrogens 3 and 4 on C0) with a marker
// (element 0, atom 5) in place of the aldehyde hydrogen and a lawrencium
// atom (no row: the table labels it "Lw6+3", atom 6) in place of a methyl
// hydrogen.
Molecule acetaldehyde_with_untypable_atoms() {
    Molecule m = from_graph({{6, 2}, {6}, {8}}, {{0, 1}, {1, 2, 2.0f}});
    m.bond(1, m.add(0, {0, 0, 0}));
    m.bond(0, m.add(103, {0, 0, 0}));
    fixtures::scatter(m, 4);
    return m;
}

}  // namespace

// Refused: the first untypable atom is named, with its element where the
// element table knows it.
TEST(UffTyping, UntypedAtomsAreRefused) {
    const Molecule m = acetaldehyde_with_untypable_atoms();
    auto s = System::create(m.atoms, m.bonds, Cell::open(), System::Untyped::refuse);
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().message.find("atom 5 "), std::string::npos) << s.error().message;  // the marker
    EXPECT_NE(s.error().message.find("element"), std::string::npos) << s.error().message;
    Molecule only_lr = m;
    only_lr.atoms[5].atomic_number = 1;  // the marker becomes a hydrogen
    auto t = System::create(only_lr.atoms, only_lr.bonds, Cell::open(), System::Untyped::refuse);
    ASSERT_FALSE(t.ok());
    EXPECT_NE(t.error().message.find("atom 6 (Lr)"), std::string::npos) << t.error().message;
    Molecule beyond = only_lr;
    beyond.atoms[6].atomic_number = 110;
    auto u = System::create(beyond.atoms, beyond.bonds, Cell::open(), System::Untyped::refuse);
    ASSERT_FALSE(u.ok());
    EXPECT_NE(u.error().message.find("atom 6 "), std::string::npos) << u.error().message;
    // The default is to refuse.
    EXPECT_FALSE(System::create(m.atoms, m.bonds, Cell::open()).ok());
}

// Ignored: the untypable atoms have no row and appear in no term (not even
// as the end of a torsion or a neighbour of an inversion centre), take no
// force, and where they stand changes nothing. A bond's torsion barrier is
// shared among the torsions that remain.
TEST(UffTyping, UntypedAtomsAreLeftOutOfEveryTerm) {
    const Molecule m = acetaldehyde_with_untypable_atoms();
    System s = m.system(Cell::open(), System::Untyped::ignore);
    const auto& t = s.topology();
    const std::uint32_t marker = 5, lr = 6;
    EXPECT_EQ(s.atoms()[marker].uff_type.value, "");
    EXPECT_EQ(s.atoms()[lr].uff_type.value, "");
    EXPECT_EQ(t.rows[marker], nullptr);
    EXPECT_EQ(t.rows[lr], nullptr);
    const auto outside = [&](std::initializer_list<std::uint32_t> atoms) {
        for (const auto a : atoms)
            if (a == marker || a == lr) return false;
        return true;
    };
    for (const auto& b : t.bonds) EXPECT_TRUE(outside({b.i, b.j}));
    for (const auto& a : t.angles) EXPECT_TRUE(outside({a.a, a.c, a.b}));
    for (const auto& x : t.torsions) EXPECT_TRUE(outside({x.i, x.j, x.k, x.l}));
    for (const auto a : t.lj_members) EXPECT_TRUE(outside({a}));
    EXPECT_EQ(t.bonds.size(), 4u);       // C–C, C=O, two C–H
    EXPECT_EQ(t.angles.size(), 4u);      // H–C–H, two H–C–C, C–C=O
    EXPECT_TRUE(t.inversions.empty());   // the carbonyl carbon's third neighbour is the marker
    EXPECT_EQ(t.lj_members.size(), 5u);
    // H–C–C=O twice: threefold, V = 2 shared between the two.
    ASSERT_EQ(t.torsions.size(), 2u);
    for (const auto& x : t.torsions) {
        EXPECT_EQ(x.c.periodicity, 3);
        EXPECT_DOUBLE_EQ(x.c.barrier, 1.0);
    }
    const EnergyTerms e = compute_forces_serial(s, 6.0);
    EXPECT_EQ(s.atoms()[marker].force, (Vec3{0, 0, 0}));
    EXPECT_EQ(s.atoms()[lr].force, (Vec3{0, 0, 0}));
    s.atoms()[marker].position = s.atoms()[1].position;  // on top of its carbon
    s.atoms()[lr].position = {40, 40, 40};
    const EnergyTerms moved = compute_forces_serial(s, 6.0);
    EXPECT_EQ(moved.total, e.total);
    EXPECT_NE(e.total, 0.0);
}
