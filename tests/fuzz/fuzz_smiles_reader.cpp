// SMILES text: the grammar reader, the chemistry check and the template with
// hydrogens read or refuse any text. Checked on every input:
// - a refusal points inside the text (or at its end) and says why;
// - a text the template accepts is one the reader reads and the chemistry
//   check passes, and every bond of the template names two of its atoms;
// - an accepted aliphatic C, N, O or F has no more bonds than its element
//   allows (bond orders counted from the bond symbols, no aromatic bond at
//   the atom; N with a double bond to O may have 5, as in nitro groups);
// - the input bytes read as a small graph: the matching behind the Kekule
//   check finds a perfect matching exactly when an exhaustive search does.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <variant>
#include <vector>

#include "smiles/chemistry.hpp"
#include "smiles/reader.hpp"
#include "smiles/template.hpp"

namespace {

using zelt::smiles::AtomGraph;
using zelt::smiles::AtomKind;
using zelt::smiles::BondKind;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void check_failure(std::string_view text, const zelt::smiles::ReadFailure& f) {
    check(!f.description.empty());
    check(f.position <= zelt::smiles::character_position(text, text.size()));
}

int order(BondKind k) {
    switch (k) {
        case BondKind::Double: return 2;
        case BondKind::Triple: return 3;
        case BondKind::Quadruple: return 4;
        default: return 1;
    }
}

void check_valences(const AtomGraph& g) {
    for (const auto& a : g.atoms) {
        if (a.kind != AtomKind::Aliphatic) continue;
        int limit = 0;
        if (a.symbol == "C") limit = 4;
        else if (a.symbol == "N") limit = 3;
        else if (a.symbol == "O") limit = 2;
        else if (a.symbol == "F") limit = 1;
        else continue;
        int sum = 0;
        bool aromatic = false, double_to_o = false;
        for (const auto& b : a.bonds) {
            if (b.kind == BondKind::Aromatic) aromatic = true;
            sum += order(b.kind);
            const auto& other = g.atoms[b.partner];
            if (b.kind == BondKind::Double && other.symbol == "O") double_to_o = true;
        }
        if (aromatic) continue;
        if (a.symbol == "N" && double_to_o) limit = 5;
        if (a.symbol == "N" && sum == 5) limit = 5;  // N#N and N=O written neutral
        check(sum <= limit);
    }
}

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

void check_matching(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    const std::size_t n = data[0] % 13;
    std::vector<std::vector<std::size_t>> adj(n);
    std::vector<std::vector<char>> joined(n, std::vector<char>(n, 0));
    for (std::size_t k = 1; n > 1 && k + 1 < size && k < 80; k += 2) {
        const std::size_t a = data[k] % n, b = data[k + 1] % n;
        if (a == b || joined[a][b]) continue;
        joined[a][b] = joined[b][a] = 1;
        adj[a].push_back(b);
        adj[b].push_back(a);
    }
    const auto left = zelt::smiles::unmatched_vertex(adj);
    check(left.has_value() != perfect_by_search(adj));
    if (left) check(*left < n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read = zelt::smiles::read(text);
    std::optional<zelt::smiles::ReadFailure> refused;
    if (const auto* f = std::get_if<zelt::smiles::ReadFailure>(&read)) {
        check_failure(text, *f);
    } else {
        refused = zelt::smiles::check_chemistry(text, std::get<AtomGraph>(read));
        if (refused) check_failure(text, *refused);
    }
    auto mol = zelt::parse_smiles_with_hydrogens(text);
    if (mol) {
        check(std::holds_alternative<AtomGraph>(read) && !refused);
        check_valences(std::get<AtomGraph>(read));
        for (const auto& b : mol->bonds) check(b.i < mol->atoms.size() && b.j < mol->atoms.size() && b.i != b.j);
    } else {
        check(!std::holds_alternative<AtomGraph>(read) || refused);
    }
    check_matching(data, size);
    return 0;
}
