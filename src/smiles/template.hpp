// SMILES text -> molecule template: heavy atoms from the reader's graph, bond
// orders from the bond kinds, hydrogens from a fixed valence table, and rough
// starting coordinates (a jittered line along x).
#pragma once

#include <cstdint>
#include <random>
#include <string_view>

#include "core/records.hpp"
#include "core/result.hpp"
#include "embed/stereo.hpp"

namespace zelt {

// Valence used to complete an atom with hydrogens, by the element text
// upper-cased: C 4, N 3, P 3, O 2, S 2, F CL BR I H 1, anything else 0.
int hydrogen_valence(std::string_view element);

// Heavy atoms in text order (residue "MOL", element and type the symbol
// with its first letter upper-cased, "R" for "*" and "[*]"; the charge of a
// bracket atom), each graph bond once with its lower index first, then the
// hydrogens grouped by their atom: an organic-subset atom gets those that
// the valence table leaves room for, a bracket atom those written in it. Positions: heavy atom i at (1.5 i, u, u), u uniform in
// [-0.3, 0.3); each hydrogen 1.1 Å from its atom along +y, -y, +z, -z in turn,
// plus noise uniform in [-0.1, 0.1) per axis. Draws come from the calling
// thread's generator.
// A text that breaks the grammar, or that the chemistry check refuses (an
// atom above its element's valence, an aromatic ring without a Kekule form:
// smiles/chemistry), fails with "Failed to parse SMILES '{text}': {reason}",
// the reason naming the position and the character.
Result<MoleculeTemplate> parse_smiles_with_hydrogens(std::string_view smiles);

// The same template with the stereochemistry that the text states:
// tetrahedral centres from "@"/"@@" and cis/trans targets of double bonds
// from "/" and "\" on both sides.
struct SmilesMolecule {
    MoleculeTemplate mol;
    vsepr::Stereo stereo;
};
Result<SmilesMolecule> smiles_molecule(std::string_view smiles);

namespace smiles {

// Uniform in [low, high) from one 64-bit draw per attempt: the top 52 bits
// give a value in [1, 2); a result that rounds up to `high` is drawn again.
double uniform(std::mt19937_64& rng, double low, double high);

}  // namespace smiles
}  // namespace zelt
