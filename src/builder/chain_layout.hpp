// Chains made of more than one kind of unit, or of different lengths: each
// chain's plan composed from the unit shapes of its repeat units, each
// planned once (builder/chain_walk.hpp).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "builder/chain_walk.hpp"
#include "builder/recipe.hpp"
#include "core/records.hpp"
#include "core/result.hpp"

namespace zelt {

// One repeat unit of a component with its attachment points resolved.
struct UnitKind {
    MoleculeTemplate unit;
    PolymerParams params;  // its head, tail and leaving atoms (degree not read)
    ChainHand hand = ChainHand::Either;
};

// What one chain is made of: its units' kinds (indices into the
// component's UnitKinds) in chain order; the degree is their count.
struct ChainMakeup {
    std::vector<std::uint8_t> sequence;
};

// An end group in place of a chain end's hydrogen cap: its atoms (the
// fragment's without its attachment marker) and bonds, and its shape.
struct EndGroup {
    MoleculeTemplate atoms;
    UnitShape shape;
};

// The end group of a fragment with one attachment point ("*C", "*O"), at
// the chain's head or tail. Refused: no marker, several, or a marker not
// singly bonded to one atom.
Result<EndGroup> make_end_group(const MoleculeTemplate& fragment, bool at_head);

// The plans of a component's kinds of unit, each planned once as a chain of
// three (first, middle, last shapes) and, when a chain of one unit needs it,
// as a chain of one; and its end groups.
struct KindPlans {
    std::vector<ChainPlan> three;
    std::vector<std::optional<ChainPlan>> one;
    std::optional<EndGroup> head_group, tail_group;
};

Result<KindPlans> plan_kinds(std::span<const UnitKind> kinds, std::span<const ChainMakeup> chains,
                             const std::optional<EndGroup>& head_group = std::nullopt,
                             const std::optional<EndGroup>& tail_group = std::nullopt);

// The plan of one chain: its units take the shapes of their kind (first,
// middle or last by position), their atoms and bonds as the kind's chain
// has them, units joined tail to head. Tacticity settings are those of the
// first kind's plan (homopolymers only). End groups are walked as units of
// their own before the first unit and after the last, their atoms
// numbered as residues of the unit they join; the units they join lose
// their end caps.
ChainPlan compose_chain(const KindPlans& plans, const ChainMakeup& makeup);

// The name under which the builder keeps unit k (from 0) of a copolymer
// component's repeat units: "name[k]".
std::string unit_template_name(const std::string& component, std::size_t k);

// The name under which the builder keeps a polymer component's end group:
// "name[head]" or "name[tail]".
std::string end_group_template_name(const std::string& component, bool at_head);

// The mass of a chain of this makeup (u), with these end groups, without
// planning it.
Result<double> makeup_mass(std::span<const UnitKind> kinds, const ChainMakeup& makeup,
                           const std::optional<EndGroup>& head_group = std::nullopt,
                           const std::optional<EndGroup>& tail_group = std::nullopt);

}  // namespace zelt
