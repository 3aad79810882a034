/*
 * Reads and writes SD text. parse_sdf_as_system reads MOL records one after another through
 * read_mol_record, which moves a shared line cursor forward. It lays the atoms of each record
 * after those already placed and shifts that record's bonds by the same offset. Partial charges
 * come from each record's charge data item. write_sdf either emits one record for everything or
 * regroups atoms and bonds by molecule with a counting sort, then emits one record per molecule.
 * Every record gets the charge item when any atom carries a nonzero charge.
 */
#include "io/sdf.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/molecules.hpp"
#include "core/parse.hpp"
#include "core/text.hpp"
#include "io/mol.hpp"

namespace zelt {
namespace {

// The partial charges of a record from its charge item, if it has one.
Status read_charges(const MolRecord& record, std::size_t number, MoleculeTemplate& mol) {
    // Each item with the charge field's name is applied in turn, so a record that holds it twice
    // keeps the values of the last one. A record without the item leaves the charges as
    // read_mol_record set them.
    for (const auto& [field, value] : record.data) {
        if (field != sdf_charge_field) continue;
        const auto tokens = text::split_whitespace(value);
        // Exactly one value per atom is required: for 3 atoms, "0.1 -0.2" gives 2 tokens and fails
        // rather than leaving the third atom's charge untouched.
        if (tokens.size() != mol.atoms.size())
            return fail(fmt::format("record {}: the data item <{}> has {} values for {} atoms", number, field,
                                    tokens.size(), mol.atoms.size()));
        for (std::size_t k = 0; k < tokens.size(); ++k) {
            const auto q = parse::f64(tokens[k]);
            if (!q.ok())
                return fail(fmt::format("record {}: the data item <{}> has '{}', not a number", number, field,
                                        tokens[k]));
            mol.atoms[k].charge = *q;
        }
    }
    return Ok{};
}

// True when every line from i to the end is empty after trimming, including when i is already at
// the end, so trailing blank lines end the record loop instead of being read as a record.
bool blank_from(std::span<const std::string_view> lines, std::size_t i) {
    return std::all_of(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end(),
                       [](std::string_view l) { return text::trim(l).empty(); });
}

// A name line holds no line break.
std::string one_line(std::string_view name) {
    std::string out(name);
    // Both LF and CR become spaces, so the name stays on one header line under either line-ending
    // convention.
    std::replace(out.begin(), out.end(), '\n', ' ');
    std::replace(out.begin(), out.end(), '\r', ' ');
    return out;
}

void append_charges(std::string& out, std::span<const Atom> atoms) {
    fmt::format_to(std::back_inserter(out), "> <{}>\n", sdf_charge_field);
    for (std::size_t k = 0; k < atoms.size(); ++k)
        fmt::format_to(std::back_inserter(out), "{}{:.6f}", k ? " " : "", atoms[k].charge);
    out += "\n\n";
}

}  // namespace

Result<System> parse_sdf_as_system(std::string_view text) {
    const auto lines = text::lines(text);
    System system = System::from_cell(cubic_cell(20.0));
    std::size_t next = 0;
    for (std::size_t number = 1; next < lines.size() && !blank_from(lines, next); ++number) {
        const std::size_t first = next;
        auto r = read_mol_record(lines, next);
        if (!r) return fail(fmt::format("record {} (line {}): {}", number, first + 1, r.error().message));
        if (next == first) ++next;  // cannot happen for a record that was read; guards the loop
        MoleculeTemplate& mol = r->molecule;
        if (auto st = read_charges(*r, number, mol); !st) return st.error();
        // Earlier records occupy indices 0 to offset-1, so if the first record has 5 atoms, a bond
        // 0-1 in the second record becomes 5-6.
        const std::uint64_t offset = system.atoms.size();
        for (Atom& a : mol.atoms) {
            a.index = system.atoms.size();
            system.atoms.push_back(std::move(a));
        }
        for (const Bond& b : mol.bonds) system.bonds.push_back(Bond{b.i + offset, b.j + offset, b.order});
    }
    return system;
}

Result<MoleculeTemplate> parse_sdf_first(std::string_view text) {
    const auto lines = text::lines(text);
    std::size_t next = 0;
    auto r = read_mol_record(lines, next);
    // Only the first record is read, and any text after it is not examined.
    if (!r) return fail(fmt::format("record 1 (line 1): {}", r.error().message));
    if (auto st = read_charges(*r, 1, r->molecule); !st) return st.error();
    return std::move(r->molecule);
}

std::string write_sdf(const System& system, SdfRecords records) {
    const auto& atoms = system.atoms;
    // Charges are decided once over all atoms, so either every record carries the charge item or
    // none does.
    const bool charges = std::any_of(atoms.begin(), atoms.end(), [](const Atom& a) { return a.charge != 0.0; });
    std::string out;
    const auto close = [&](std::span<const Atom> record_atoms) {
        if (charges) append_charges(out, record_atoms);
        out += "$$$$\n";
    };
    if (records == SdfRecords::system) {
        // An empty system is named "ZELT_System". Otherwise the first atom's residue name is used,
        // and it falls back to "ZELT_System" at the first atom whose residue name differs.
        std::string name = atoms.empty() ? std::string("ZELT_System") : atoms.front().residue_name;
        for (const Atom& a : atoms)
            if (a.residue_name != name) {
                name = "ZELT_System";
                break;
            }
        append_mol_record(out, one_line(name), atoms, system.bonds);
        close(atoms);
        return out;
    }
    // Atoms and bonds grouped by molecule: counting sort on the molecule ids.
    const std::vector<std::uint32_t> id = molecule_ids(atoms.size(), system.bonds);
    // count is the largest molecule id plus one, and 0 when there are no atoms.
    const std::size_t count = atoms.empty() ? 0 : *std::max_element(id.begin(), id.end()) + 1;
    std::vector<std::size_t> atom_start(count + 1, 0), bond_start(count + 1, 0);
    // Each atom_start[m+1] first counts the atoms of molecule m, and the prefix sum below turns it
    // into a start offset. For example, ids {1,0,1} give counts [0,1,2] and starts [0,1,3].
    for (const std::uint32_t m : id) ++atom_start[m + 1];
    // Bonds naming an atom outside the list are left out of every record. A kept bond is filed
    // under the molecule of its first atom.
    const auto kept = [&](const Bond& b) { return b.i < atoms.size() && b.j < atoms.size(); };
    for (const Bond& b : system.bonds)
        if (kept(b)) ++bond_start[id[b.i] + 1];
    for (std::size_t m = 0; m < count; ++m) {
        atom_start[m + 1] += atom_start[m];
        bond_start[m + 1] += bond_start[m];
    }
    std::vector<Atom> grouped(atoms.size());
    std::vector<std::uint64_t> local(atoms.size());
    {
        std::vector<std::size_t> fill(atom_start.begin(), atom_start.end() - 1);
        for (std::size_t k = 0; k < atoms.size(); ++k) {
            const std::size_t slot = fill[id[k]]++;
            // local is the atom's index within its own record: with ids {1,0,1}, atom 0 lands in
            // slot 1 with local 0, and atom 2 lands in slot 2 with local 1.
            local[k] = slot - atom_start[id[k]];
            grouped[slot] = atoms[k];
        }
    }
    std::vector<Bond> bonds(bond_start[count]);
    {
        std::vector<std::size_t> fill(bond_start.begin(), bond_start.end() - 1);
        for (const Bond& b : system.bonds)
            if (kept(b)) bonds[fill[id[b.i]]++] = Bond{local[b.i], local[b.j], b.order};
    }
    for (std::size_t m = 0; m < count; ++m) {
        const std::span<const Atom> a(grouped.data() + atom_start[m], atom_start[m + 1] - atom_start[m]);
        const std::span<const Bond> b(bonds.data() + bond_start[m], bond_start[m + 1] - bond_start[m]);
        // Atoms were placed in increasing input order, so each record is named after its
        // molecule's lowest-indexed atom.
        append_mol_record(out, one_line(a.front().residue_name), a, b);
        close(a);
    }
    return out;
}

std::string write_mol(std::span<const Atom> atoms, std::span<const Bond> bonds) {
    // An empty atom list gives an empty name line.
    std::string name = atoms.empty() ? std::string() : atoms.front().residue_name;
    std::string out;
    append_mol_record(out, one_line(name), atoms, bonds);
    return out;
}

}  // namespace zelt
