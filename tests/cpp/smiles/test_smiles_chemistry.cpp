// The chemistry check of SMILES graphs: valences, aromatic atoms outside
// rings and aromatic systems without a Kekule form are refused with a
// message that names the atom; what RDKit reads is read.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "smiles/chemistry.hpp"
#include "smiles/template.hpp"

using namespace zelt;
using namespace zelt::smiles;

namespace {

std::string refusal(const std::string& text) {
    const auto r = parse_smiles_with_hydrogens(text);
    if (r.ok()) return {};
    return r.error().message;
}

// Whether the graph has a perfect matching, by trying every pairing.
bool perfect_by_search(const std::vector<std::vector<std::size_t>>& adj) {
    std::vector<char> used(adj.size(), 0);
    std::function<bool()> go = [&]() {
        std::size_t v = 0;
        while (v < adj.size() && used[v]) ++v;
        if (v == adj.size()) return true;
        used[v] = 1;
        for (const std::size_t w : adj[v])
            if (!used[w]) {
                used[w] = 1;
                if (go()) return true;
                used[w] = 0;
            }
        used[v] = 0;
        return false;
    };
    return go();
}

}  // namespace

TEST(SmilesChemistry, MistakesAreRefusedNamingTheAtom) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"C(C)(C)(C)(C)C", "'C' at position 0 has valence 5, more than C allows (4)"},
        {"FC(F)(F)(F)F", "'C' at position 1 has valence 5, more than C allows (4)"},
        {"CN(C)(C)C", "'N' at position 1 has valence 4, more than N allows (3)"},
        {"CO(C)C", "'O' at position 1 has valence 3, more than O allows (2)"},
        {"CS(=O)(=O)(=O)C", "'S' at position 1 has valence 8, more than S allows (2, 4 or 6)"},
        {"CP(=O)(=O)(=O)C", "'P' at position 1 has valence 8, more than P allows (3, 5 or 7)"},
        {"B(C)(C)(C)C", "'B' at position 0 has valence 4, more than B allows (3)"},
        {"ClCl(C)C", "'Cl' at position 2 has valence 3, more than Cl allows (1)"},
        {"FC=F", "'F' at position 3 has valence 2, more than F allows (1)"},
        {"C#C#C", "'C' at position 2 has valence 6, more than C allows (4)"},
        {"N=N=N", "'N' at position 2 has valence 4, more than N allows (3)"},
        {"C$CC", "'C' at position 2 has valence 5, more than C allows (4)"},
        {"FCl(F)F", "'Cl' at position 1 has valence 3, more than Cl allows (1)"},
        {"FI(F)(F)(F)(F)(F)F", "'I' at position 1 has valence 7, more than I allows (1, 3 or 5)"},
        {"C=C(=C)=C", "'C' at position 2 has valence 6, more than C allows (4)"},
        // Aromatic atoms.
        {"cc", "aromatic atom 'c' at position 0 is not in a ring: lower-case symbols are for atoms of aromatic rings"},
        {"c1ccccc1c", "aromatic atom 'c' at position 8 is not in a ring: lower-case symbols are for atoms of "
                      "aromatic rings"},
        {"c1cccc1", "no Kekulé form: the aromatic atoms at positions 0, 2, 3, 4 and 5 cannot be given alternating "
                    "single and double bonds ('c' at position 4 is left without a double bond)"},
        {"n1cccc1", "no Kekulé form: the aromatic atoms at positions 0, 2, 3, 4 and 5 cannot be given alternating "
                    "single and double bonds ('c' at position 4 is left without a double bond); an aromatic "
                    "nitrogen that carries a hydrogen is written [nH], as in c1cc[nH]c1"},
        {"c1cccccc1", "no Kekulé form: the aromatic atoms at positions 0, 2, 3, 4, 5, 6 and 7 cannot be given "
                      "alternating single and double bonds ('c' at position 4 is left without a double bond)"},
        {"O=c1ccccc1", "no Kekulé form: the aromatic atoms at positions 2, 4, 5, 6, 7 and 8 cannot be given "
                       "alternating single and double bonds ('c' at position 6 is left without a double bond)"},
        {"c1cc[se]cc1", "no Kekulé form: the aromatic atoms at positions 0, 2, 3, 4, 8 and 9 cannot be given "
                        "alternating single and double bonds ('c' at position 8 is left without a double bond)"},
        {"c1ccc2ccccc2cc1", "no Kekulé form: the aromatic atoms at positions 0, 2, 3, 4, 6, 7, 8, 9, 10, 12 and 13 "
                            "cannot be given alternating single and double bonds ('c' at position 7 is left "
                            "without a double bond)"},
    };
    for (const auto& [text, reason] : cases)
        EXPECT_EQ(refusal(text), "Failed to parse SMILES '" + text + "': " + reason);
}

TEST(SmilesChemistry, WhatChemistsWriteIsRead) {
    for (const char* text : {
             "C", "CC(C)(C)C", "c1ccccc1", "C1=CC=CC=C1", "c1ccc2ccccc2c1", "c1cc2ccc3cccc4ccc(c1)c2c34",
             "c1cc[nH]c1", "Cn1cccc1", "c1ccn2cccc2c1", "c1nnn[nH]1", "O=c1cc[nH]c(=O)[nH]1", "O=c1cccccc1",
             "c1ccoc1", "c1ccsc1", "O=s1cccc1", "c1ccc[se]1", "b1ccccc1", "[bH-]1ccccc1", "c1cc[pH]c1",
             "[cH-]1cccc1", "[cH+]1cccccc1", "c1cc[o+]cc1", "C[n+]1ccccc1", "c1ccccccc1", "c1ccc1",
             // Nitro groups, N-oxides, azides and the halogen oxoacids, written without charges.
             "CN(=O)=O", "ON(=O)=O", "O=n1ccccc1", "CN=N#N", "OCl(=O)(=O)=O", "O=Cl(=O)O", "O=Br(=O)O",
             "[O-]Cl(=O)(=O)=O", "FS(F)(F)(F)(F)F", "CP(C)(C)(C)C", "IC(I)(I)I", "FI(F)(F)", "F[Xe]F",
             "[NH4+]", "[CH3+]", "[O-2]", "[Fe](C)(C)(C)(C)(C)(C)(C)(C)C", "C$C", "C=C=C=C",
             // Aromatic letters joined by "-" are single bonds; "/" between them is aromatic; ":" makes
             // an aliphatic pair aromatic.
             "c1-c-c-c-c-c-1", "c1cccc-c1", "c1c/csc1", "C:C", "C1:C:C:C:C:C1", "c1ccccc1:c1ccccc1",
             // Bracket atoms state what they are, as RDKit would not take all of them.
             "F[Cl](F)F", "[OH2][Fe+2]([OH2])([OH2])([OH2])([OH2])[OH2]", "F[Si-2](F)(F)(F)(F)F",
             "[NH3][Co+3]([NH3])([NH3])([NH3])([NH3])[NH3]", "[NH4]", "[CH5]",
             // A radical site, ring bonds after a branch, and attachment markers in rings.
             "[c]1ccccc1", "C(C)1CC1", "c1cc*cc1", "*c1ccc(*)cc1",
         })
        EXPECT_EQ(refusal(text), "") << text;
}

TEST(SmilesChemistry, AgreesWithRDKitOnEditedMolecules) {
    // tests/data/smiles_rdkit_verdicts.tsv: real molecules with small edits,
    // and whether RDKit reads them.
    const auto path = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "data" /
                      "smiles_rdkit_verdicts.tsv";
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    // RDKit drops an explicit hydrogen atom joined by a double or triple
    // bond into an implicit one before it checks valences; here such a bond
    // is refused.
    const std::regex multiple_bond_to_hydrogen(R"(\[[0-9]*H[^\]]*\]\(?[=#$]|[=#$]\[[0-9]*H[^\]]*\])");
    std::size_t read_by_both = 0, refused_by_both = 0, only_here = 0, lines = 0;
    std::string header;
    std::getline(in, header);  // a comment; a SMILES may start with '#'
    for (std::string line; std::getline(in, line);) {
        ++lines;
        const auto tab = line.rfind('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        const std::string text = line.substr(0, tab);
        const bool rdkit = line.substr(tab + 1) == "1";
        const std::string why = refusal(text);
        if (rdkit && why.empty()) ++read_by_both;
        if (!rdkit && !why.empty()) ++refused_by_both;
        if (rdkit && !why.empty())
            EXPECT_TRUE(std::regex_search(text, multiple_bond_to_hydrogen)) << "RDKit reads it: " << why;
        // Bracket atoms are not held to a valence, and systems with a "*" are
        // not checked for a Kekule form; every other text RDKit refuses is refused.
        if (!rdkit && why.empty()) {
            ++only_here;
            EXPECT_NE(text.find_first_of("*["), std::string::npos) << "RDKit refuses " << text;
        }
    }
    EXPECT_GT(lines, 7000u);
    EXPECT_GT(read_by_both, 2000u);
    EXPECT_GT(refused_by_both, 4500u);
    EXPECT_LT(only_here, 300u);
}

TEST(SmilesChemistry, MatchingAgreesWithAnExhaustiveSearch) {
    std::mt19937_64 rng(7);
    for (int round = 0; round < 3000; ++round) {
        const std::size_t n = rng() % 13;
        std::vector<std::vector<std::size_t>> adj(n);
        const double p = 0.1 + 0.3 * static_cast<double>(rng() % 100) / 100.0;
        for (std::size_t a = 0; a < n; ++a)
            for (std::size_t b = a + 1; b < n; ++b)
                if (static_cast<double>(rng() % 1000) / 1000.0 < p) {
                    adj[a].push_back(b);
                    adj[b].push_back(a);
                }
        const auto left = unmatched_vertex(adj);
        ASSERT_EQ(!left.has_value(), perfect_by_search(adj)) << "round " << round;
        if (left) ASSERT_LT(*left, n);
    }
}

// An acene of n fused benzene rings (n from 2 to 99), 4n + 2 carbons:
// "c1ccc2cc3ccccc3cc2c1" for n = 3; `end` is the terminal ring's run of
// four carbons.
std::string acene(int n, const std::string& end = "cccc") {
    const auto label = [](int i) { return i < 10 ? std::to_string(i) : "%" + std::to_string(i); };
    std::string s = "c1ccc" + label(2);
    for (int i = 3; i <= n; ++i) s += "cc" + label(i);
    s += end + "c" + label(n);
    for (int i = n - 1; i >= 2; --i) s += "cc" + label(i);
    return s + "c1";
}

TEST(SmilesChemistry, LargeAromaticSystemsAreCheckedQuickly) {
    EXPECT_EQ(acene(3), "c1ccc2cc3ccccc3cc2c1");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(refusal(acene(99)), "");
    // One carbon fewer: an odd number of atoms that need a double bond.
    EXPECT_NE(refusal(acene(99, "ccc")).find("no Kekulé form"), std::string::npos);
    // A ring of 20000 aromatic carbons has a Kekule form, one of 20001 none.
    EXPECT_EQ(refusal("c1" + std::string(19999, 'c') + "1"), "");
    EXPECT_NE(refusal("c1" + std::string(20000, 'c') + "1").find("no Kekulé form"), std::string::npos);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 5.0);
}
