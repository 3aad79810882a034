/*
 * Builds a molecule template from SMILES text: the reader's atom graph is checked chemically, its
 * heavy atoms are laid out in a jittered line, and hydrogens are added with one bond each. Heavy
 * atoms keep their graph indices and hydrogens are appended after all of them, so graph indices
 * still name heavy atoms when the tetrahedral marks and double-bond torsions are built. Random
 * draws come from the thread's generator in a fixed order: y and z per heavy atom, then three per
 * hydrogen.
 */
#include "smiles/template.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <variant>

#include <fmt/format.h>

#include "core/random.hpp"
#include "smiles/chemistry.hpp"
#include "smiles/reader.hpp"

namespace zelt {
namespace {

constexpr double heavy_spacing = 1.5;     // Å along x between consecutive heavy atoms
constexpr double heavy_jitter = 0.3;      // y and z uniform in [-0.3, 0.3)
constexpr double hydrogen_distance = 1.1;  // Å from the atom carrying it
constexpr double hydrogen_jitter = 0.1;   // per axis, uniform in [-0.1, 0.1)

// A bond written without a symbol between two aromatic atoms is 1.5, as in "c1ccccc1"; the
// ring-to-methyl bond of "c1ccccc1C" stays 1.0.
double bond_order(smiles::BondKind kind, bool both_aromatic) {
    using smiles::BondKind;
    switch (kind) {
        case BondKind::Elided: return both_aromatic ? 1.5 : 1.0;
        case BondKind::Double: return 2.0;
        case BondKind::Triple: return 3.0;
        case BondKind::Aromatic: return 1.5;
        case BondKind::Single:
        case BondKind::Quadruple:
        case BondKind::Up:
        case BondKind::Down: return 1.0;
    }
    return 1.0;
}

// The element symbol: as written, with the first letter upper-cased for
// aromatic atoms ("c" -> "C", "se" -> "Se"); "R" for an attachment marker.
std::string element_of(const smiles::GraphAtom& atom) {
    // The "R" element marks the atom that the hydrogen pass skips.
    if (atom.kind == smiles::AtomKind::Star) return "R";
    std::string s = atom.symbol;
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

bool is_aromatic(const smiles::GraphAtom& atom) {
    // Bracket atoms count as aromatic by the case of their symbol, so "[nH]" is aromatic; "*" has
    // an empty symbol and is not.
    return (atom.kind == smiles::AtomKind::Aromatic || atom.kind == smiles::AtomKind::Bracket) &&
           !atom.symbol.empty() && atom.symbol[0] >= 'a' && atom.symbol[0] <= 'z';
}

// +1 when the substituent that `b` leads to (from atom `from`) is "up"
// relative to `from`, -1 when "down", 0 for a bond without direction.
int direction(const smiles::GraphBond& b) {
    using smiles::BondKind;
    if (b.kind != BondKind::Up && b.kind != BondKind::Down) return 0;
    const int written = b.kind == BondKind::Up ? 1 : -1;  // "/" climbs from the left atom to the right one
    // In "F/C=C", the bond as seen from C is -1 because C stands right of the "/"; seen from F it
    // is +1.
    return b.written_from_here ? written : -written;
}

// Cis/trans targets of double bonds with a "/" or "\" substituent on each side.
void double_bond_targets(const smiles::AtomGraph& graph, vsepr::Stereo& stereo) {
    const std::size_t n = graph.atoms.size();
    for (std::size_t j = 0; j < n; ++j)
        for (const auto& b : graph.atoms[j].bonds) {
            const std::size_t k = b.partner;
            // The `k <= j` test visits each double bond once, from its lower-numbered atom.
            if (b.kind != smiles::BondKind::Double || k <= j) continue;
            // Takes the first directional bond on `atom` that does not lead to the double-bond
            // partner; {0, 0} means none, and the zero direction keeps the pair out.
            const auto marked = [&](std::size_t atom, std::size_t other) -> std::pair<std::size_t, int> {
                for (const auto& s : graph.atoms[atom].bonds)
                    if (s.partner != other)
                        if (const int d = direction(s)) return {s.partner, d};
                return {0, 0};
            };
            const auto [a, da] = marked(j, k);
            const auto [d, dd] = marked(k, j);
            // "F/C=C/F" gives -1 and +1, so the flag is false (trans); "F/C=C\F" gives -1 and -1,
            // so it is true (cis).
            if (da != 0 && dd != 0) stereo.torsions.push_back({a, j, k, d, da == dd});
        }
}

// Nearest integer, halves away from zero, saturated to 32 bits; NaN gives 0.
std::int32_t round_to_i32(double x) {
    // Rounding the sum 4 - 4.5 = -0.5 gives -1, so the hydrogen loop adds none.
    if (std::isnan(x)) return 0;
    const double r = std::round(x);
    if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

Atom make_atom(std::string element, std::uint64_t index, const Vec3& position) {
    Atom a;
    a.residue_name = "MOL";
    // `element` is copied here before it is moved into `element` on the next line; reversing the
    // two lines would leave the type empty.
    a.atom_type = element;
    a.element = std::move(element);
    a.index = index;
    a.residue_id = 0;
    a.position = position;
    a.charge = 0.0;
    a.component_id = 0;
    return a;
}

}  // namespace

namespace smiles {

double uniform(std::mt19937_64& rng, double low, double high) {
    const double scale = high - low;
    for (;;) {
        // The top 52 random bits fill the mantissa of a double whose exponent is that of 1.0,
        // which gives a value in [1, 2).
        const std::uint64_t bits = (rng() >> 12) | 0x3FF0000000000000ULL;
        const double unit = std::bit_cast<double>(bits) - 1.0;  // [0, 1)
        const double v = unit * scale + low;
        // `unit * scale + low` can round up to `high`, so such draws are rejected and drawn again,
        // keeping the range half-open.
        if (v < high) return v;
    }
}

}  // namespace smiles

// Letters are upper-cased first, so "cl" and "Cl" both match "CL"; unknown elements give 0, and
// their negative hydrogen count adds no hydrogens.
int hydrogen_valence(std::string_view element) {
    std::string up(element);
    for (char& c : up)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (up == "C") return 4;
    if (up == "N" || up == "P") return 3;
    if (up == "O" || up == "S") return 2;
    if (up == "F" || up == "CL" || up == "BR" || up == "I" || up == "H") return 1;
    return 0;
}

Result<MoleculeTemplate> parse_smiles_with_hydrogens(std::string_view text) {
    // Keeps only the atoms and bonds; the stereo targets are dropped.
    auto built = smiles_molecule(text);
    if (!built) return built.error();
    return std::move(built->mol);
}

Result<SmilesMolecule> smiles_molecule(std::string_view text) {
    auto read = smiles::read(text);
    if (auto* failure = std::get_if<smiles::ReadFailure>(&read))
        return fail(fmt::format("Failed to parse SMILES '{}': {}", text, failure->description));
    const smiles::AtomGraph& graph = std::get<smiles::AtomGraph>(read);
    // A grammar failure is reported before any chemistry failure, and each is prefixed with the
    // quoted text.
    if (const auto refused = smiles::check_chemistry(text, graph))
        return fail(fmt::format("Failed to parse SMILES '{}': {}", text, refused->description));
    auto& rng = thread_rng();

    SmilesMolecule out;
    MoleculeTemplate& mol = out.mol;
    const std::size_t n = graph.atoms.size();
    mol.atoms.reserve(n);
    std::vector<char> aromatic(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const double y = smiles::uniform(rng, -heavy_jitter, heavy_jitter);
        const double z = smiles::uniform(rng, -heavy_jitter, heavy_jitter);
        mol.atoms.push_back(make_atom(element_of(graph.atoms[i]), i, {heavy_spacing * static_cast<double>(i), y, z}));
        mol.atoms.back().charge = static_cast<double>(graph.atoms[i].charge);
        mol.atoms.back().formal_charge = graph.atoms[i].charge;
        mol.atoms.back().mass_number = graph.atoms[i].isotope;
        aromatic[i] = is_aromatic(graph.atoms[i]);
    }

    // Each graph bond is listed by both of its atoms, so keeping only `j < partner` emits it once.
    for (std::size_t j = 0; j < n; ++j)
        for (const auto& b : graph.atoms[j].bonds)
            if (j < b.partner)
                mol.bonds.push_back(Bond{j, b.partner, bond_order(b.kind, aromatic[j] && aromatic[b.partner])});

    // Sum of bond orders per atom, added in bond-list order.
    std::vector<double> order_sum(n, 0.0);
    for (const auto& b : mol.bonds) {
        order_sum[b.i] += b.order;
        // A bond from an atom to itself counts once toward that atom. Only heavy-atom bonds exist
        // at this point.
        if (b.j != b.i) order_sum[b.j] += b.order;
    }

    static constexpr Vec3 offsets[4] = {
        {0.0, hydrogen_distance, 0.0}, {0.0, -hydrogen_distance, 0.0},
        {0.0, 0.0, hydrogen_distance}, {0.0, 0.0, -hydrogen_distance}};
    // Organic-subset atoms are completed from the valence table; a bracket
    // atom has exactly the hydrogens written in it.
    std::vector<std::vector<std::size_t>> added(n);
    for (std::size_t k = 0; k < n; ++k) {
        if (mol.atoms[k].element == "R") continue;
        std::int32_t h = 0;
        if (graph.atoms[k].kind == smiles::AtomKind::Bracket) {
            h = static_cast<std::int32_t>(graph.atoms[k].hydrogens);
        } else {
            const double v = hydrogen_valence(mol.atoms[k].element);
            // Example "CC=O": the first C sums 1 and gets 3 hydrogens, the second sums 3 and gets
            // 1, and O sums 2 and gets 0.
            h = round_to_i32(v - order_sum[k]);
        }
        for (std::int32_t j = 0; j < h; ++j) {
            const double ex = smiles::uniform(rng, -hydrogen_jitter, hydrogen_jitter);
            const double ey = smiles::uniform(rng, -hydrogen_jitter, hydrogen_jitter);
            const double ez = smiles::uniform(rng, -hydrogen_jitter, hydrogen_jitter);
            const Vec3& base = mol.atoms[k].position;
            // A fifth hydrogen reuses the first direction, with only the jitter setting them
            // apart.
            const Vec3& off = offsets[j % 4];
            const Vec3 p{base[0] + off[0] + ex, base[1] + off[1] + ey, base[2] + off[2] + ez};
            // The hydrogen's index is its position in `mol.atoms`, which always lies after every
            // heavy atom.
            const std::size_t index = mol.atoms.size();
            mol.atoms.push_back(make_atom("H", index, p));
            mol.bonds.push_back(Bond{k, index, 1.0});
            added[k].push_back(index);
        }
    }

    // Chirality marks: the neighbours in the order written, the bracket's
    // hydrogen (or, with three neighbours, the lone pair) right after the
    // preceding atom, or first when there is none.
    for (std::size_t k = 0; k < n; ++k) {
        const auto& atom = graph.atoms[k];
        if (atom.chirality == smiles::Chirality::None) continue;
        std::vector<std::size_t> ligands;
        for (const auto& b : atom.bonds) ligands.push_back(b.partner);
        // For "N[C@H](C)O" the order becomes N, H, C, O: the hydrogen goes right after the
        // preceding atom.
        const std::size_t at = atom.has_preceding && !ligands.empty() ? 1 : 0;
        if (added[k].size() == 1)
            ligands.insert(ligands.begin() + static_cast<std::ptrdiff_t>(at), added[k][0]);
        else if (added[k].empty() && ligands.size() == 3)
            ligands.insert(ligands.begin() + static_cast<std::ptrdiff_t>(at), vsepr::absent_ligand);
        // Chiral atoms that do not end up with four ligands, counting the hydrogen or lone pair,
        // get no mark.
        if (ligands.size() != 4) continue;
        // The flag is true for "@" (anticlockwise) and false for "@@".
        out.stereo.marks.push_back({k, {ligands[0], ligands[1], ligands[2], ligands[3]},
                                    atom.chirality == smiles::Chirality::Anticlockwise});
    }
    double_bond_targets(graph, out.stereo);
    return out;
}

}  // namespace zelt
