// The chemistry check of a SMILES atom graph: what the grammar allows but no
// molecule has. Valences follow the valence model that RDKit's sanitisation
// uses (its element table, its rounding of aromatic sums, its reading of a
// charge), so that every text RDKit reads is read here too:
// - every organic-subset atom (B C N O P S F Cl Br I, b c n o p s) within the
//   highest valence of its element (C 4, N 3, O 2, B 3, S 6, P 7, F Cl Br 1,
//   I 5); aromatic bonds count 1.5, and an aromatic atom's sum is rounded
//   down to an allowed valence when it lies within 1.5 of one. A bracket
//   atom states what it is ("F[Cl](F)F", "[OH2][Fe+2]...") and is not held
//   to a valence (RDKit would refuse [NH4] or [CH5]; zelt takes them);
// - neutral hypervalent forms that RDKit rewrites with charges are accepted
//   in that form: a nitrogen of valence 5 with a double bond to oxygen or a
//   triple bond to nitrogen (nitro groups, N-oxides, azides), and Cl, Br or I
//   of valence 3, 5 or 7 bonded to oxygens only (chlorate, perchlorate);
// - every aromatic atom in a ring;
// - every aromatic ring system with a Kekule form: its atoms that need a
//   double bond (from their element, charge, hydrogens and other bonds) can
//   be paired along aromatic ring bonds. Systems that hold a "*" are not
//   checked.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "smiles/reader.hpp"

namespace zelt::smiles {

// The first problem found, or nothing; `text` is the text the graph was read
// from (messages quote atoms from it).
std::optional<ReadFailure> check_chemistry(std::string_view text, const AtomGraph& graph);

// A vertex that no perfect matching of the graph can cover, or nothing when
// the graph has a perfect matching. `adjacency[v]` lists the neighbours of v
// (each edge in both lists).
std::optional<std::size_t> unmatched_vertex(const std::vector<std::vector<std::size_t>>& adjacency);

}  // namespace zelt::smiles
