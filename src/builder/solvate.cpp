#include "builder/solvate.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "builder/excluded_volume.hpp"
#include "core/elements.hpp"
#include "core/isotopes.hpp"
#include "core/random.hpp"
#include "embed/embedding.hpp"

namespace zelt {
namespace {

// The key of the solute's template; residue names are upper case, so no
// solvent or ion shares it.
constexpr const char* solute_name = "solute";
constexpr const char* solvent_name = "SOL";

// What a failed SMILES parse says after the text it names.
std::string parse_reason(const Error& e) {
    const std::string& m = e.message;
    const auto at = m.find("': ");
    return at == std::string::npos ? m : m.substr(at + 3);
}

Result<MoleculeTemplate> embed(const std::string& what, const std::string& smiles,
                               std::optional<std::uint64_t> seed, std::uint64_t stream) {
    std::optional<std::uint64_t> s;
    if (seed) s = derive_seed(*seed, solvate_seed_stream + stream);
    auto t = parse_smiles(smiles, s);
    if (!t) return fail(fmt::format("{} SMILES '{}' cannot be parsed: {}", what, smiles, parse_reason(t.error())));
    if (t->atoms.empty()) return fail(fmt::format("{} SMILES '{}' has no atoms", what, smiles));
    return t;
}

// The net charge of atoms: their partial charges when any is non-zero,
// else their formal charges.
template <class Atoms>
double net_charge(const Atoms& atoms) {
    bool partial = false;
    for (const Atom& a : atoms) partial = partial || a.charge != 0.0;
    double q = 0.0;
    for (const Atom& a : atoms) q += partial ? a.charge : static_cast<double>(a.formal_charge);
    return q;
}

double mass_of(const MoleculeTemplate& t) {
    double m = 0.0;
    for (const Atom& a : t.atoms) m += atom_mass(a);
    return m;
}

bool has_attachment(const MoleculeTemplate& t) {
    return std::any_of(t.atoms.begin(), t.atoms.end(), [](const Atom& a) { return atomic_number(a.element) == 0; });
}

// One oxygen and two hydrogens.
bool is_water(const MoleculeTemplate& t) {
    int o = 0, h = 0;
    for (const Atom& a : t.atoms) {
        const auto z = atomic_number(a.element);
        o += z == 8;
        h += z == 1;
    }
    return t.atoms.size() == 3 && o == 1 && h == 2;
}

// An ion's residue name: its element upper-cased, or for several atoms its
// formula (carbon, hydrogen, then the others alphabetically), upper-cased.
std::string ion_name(const MoleculeTemplate& t) {
    std::map<std::string, int> counts;
    for (const Atom& a : t.atoms) {
        const ElementInfo* e = find_element(a.element);
        ++counts[e ? std::string(e->symbol) : a.element];
    }
    if (t.atoms.size() == 1) return counts.begin()->first;
    std::string out;
    auto put = [&](const std::string& symbol) {
        const auto it = counts.find(symbol);
        if (it == counts.end()) return;
        out += symbol;
        if (it->second > 1) out += std::to_string(it->second);
        counts.erase(it);
    };
    if (counts.count("C")) {
        put("C");
        put("H");
    }
    while (!counts.empty()) put(counts.begin()->first);
    return out;
}

std::string signed_charge(double q) { return fmt::format("{:+g}", q == 0.0 ? 0.0 : q); }

}  // namespace

Result<SolvationPlan> plan_solvation(const System& solute, const SolvateOptions& o) {
    if (!solute.cell.periodic)
        return fail("solvate needs a periodic system: this system has no cell to fill");
    for (const auto& row : solute.cell.matrix)
        for (const double v : row)
            if (!std::isfinite(v)) return fail("solvate needs a cell of finite vectors");
    if (!(solute.cell.volume() > 0.0) || !std::isfinite(solute.cell.volume()))
        return fail("solvate needs a cell of non-zero volume");
    for (std::size_t k = 0; k < solute.atoms.size(); ++k) {
        const Vec3& p = solute.atoms[k].position;
        if (!(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])))
            return fail(fmt::format("atom {} has a position that is not a finite number", k));
    }
    if (!(o.clearance >= 0.0) || !std::isfinite(o.clearance))
        return fail(fmt::format("clearance must be a non-negative finite number of Å, not {}", o.clearance));
    if (o.density && (!(*o.density >= 0.0) || !std::isfinite(*o.density)))
        return fail(fmt::format("density must be a non-negative finite number of g/cm³, not {}", *o.density));
    if (o.density && o.count) return fail("give density= or count=, not both");

    SolvationPlan plan;
    // The solvent.
    if (o.solvent) {
        if (o.solvent->atoms.empty()) return fail("solvent molecule has no atoms");
        plan.solvent = *o.solvent;
    } else {
        auto t = embed("solvent", o.solvent_smiles, o.seed, 0);
        if (!t) return t.error();
        plan.solvent = std::move(t).value();
    }
    if (has_attachment(plan.solvent)) return fail("solvent has atoms that are no element (attachment points)");
    if (const double q = net_charge(plan.solvent.atoms); std::fabs(q) > 0.01)
        return fail(fmt::format("solvent must be neutral: its charges add up to {} e", signed_charge(q)));
    for (Atom& a : plan.solvent.atoms) a.residue_name = solvent_name;
    const double solvent_mass = mass_of(plan.solvent);

    // The ions: a cation and an anion.
    for (int k = 0; k < 2; ++k) {
        auto t = embed(k == 0 ? "cation" : "anion", o.ions[static_cast<std::size_t>(k)], o.seed,
                       static_cast<std::uint64_t>(k + 1));
        if (!t) return t.error();
        plan.ions[static_cast<std::size_t>(k)] = std::move(t).value();
    }
    for (std::size_t k = 0; k < 2; ++k) {
        int q = 0;
        for (const Atom& a : plan.ions[k].atoms) q += a.formal_charge;
        plan.ion_charges[k] = q;
        plan.ion_names[k] = ion_name(plan.ions[k]);
        for (Atom& a : plan.ions[k].atoms) a.residue_name = plan.ion_names[k];
    }
    if (plan.ion_charges[0] <= 0 || plan.ion_charges[1] >= 0)
        return fail(fmt::format("ions must be a cation and an anion, in that order: '{}' has charge {} and '{}' {}",
                                o.ions[0], signed_charge(plan.ion_charges[0]), o.ions[1],
                                signed_charge(plan.ion_charges[1])));
    if (plan.ion_names[0] == plan.ion_names[1])
        return fail(fmt::format("ions must differ in their atoms: both '{}' and '{}' are {}", o.ions[0], o.ions[1],
                                plan.ion_names[0]));

    // Counter-ions for the solute's net charge.
    std::uint64_t counter_ions = 0;
    if (o.neutralize) {
        const double q = net_charge(solute.atoms);
        const double whole = std::round(q);
        if (!std::isfinite(q) || std::fabs(q - whole) > 0.01)
            return fail(fmt::format("cannot neutralize a net charge of {:.4f} e, which is not a whole number", q));
        plan.net_charge = static_cast<long long>(whole);
        if (plan.net_charge != 0) {
            const std::size_t k = plan.net_charge > 0 ? 1 : 0;  // anions cancel a positive charge
            const long long per_ion = std::abs(plan.ion_charges[k]);
            const long long need = std::llabs(plan.net_charge);
            if (need % per_ion != 0)
                return fail(fmt::format("cannot neutralize a net charge of {:+d} e with {} ions of charge {:+d} e",
                                        plan.net_charge, k == 0 ? "cation" : "anion", plan.ion_charges[k]));
            plan.ion_counts[k] = static_cast<std::uint64_t>(need / per_ion);
            counter_ions = plan.ion_counts[k];
        }
    }

    // How many molecules in all, counter-ions included.
    std::uint64_t total = 0;
    if (o.count) {
        total = *o.count;
    } else {
        double density = water_density;
        if (o.density)
            density = *o.density;
        else if (!is_water(plan.solvent))
            return fail("give density= or count= for a solvent other than water");
        if (!(solvent_mass > 0.0)) return fail("solvent has no mass to fill a density with");
        plan.free_volume = std::max(0.0, solute.cell.volume() - excluded_volume(solute));
        const double molecules = std::round(density * plan.free_volume * 0.602214076 / solvent_mass);
        if (molecules > 1e15) return fail(fmt::format("density {} g/cm³ asks for more molecules than can be placed", density));
        total = static_cast<std::uint64_t>(molecules);
    }
    if (total < counter_ions)
        return fail(fmt::format("{} {} room for {} molecules, fewer than the {} counter-ions that neutralize the "
                                "solute",
                                o.count ? "count=" : "the free volume at this density", o.count ? "leaves" : "has",
                                total, counter_ions));
    plan.solvent_molecules = total - counter_ions;
    return plan;
}

Result<Solvated> solvate(const System& solute, const SolvateOptions& options, Progress& progress) {
    auto planned = plan_solvation(solute, options);
    if (!planned) return planned.error();
    return build_solvation(solute, std::move(planned).value(), options, progress);
}

Result<Solvated> build_solvation(const System& solute, SolvationPlan plan, const SolvateOptions& options,
                                 Progress& progress) {

    Builder b;
    b.seed = options.seed;
    Recipe& r = b.ensure_recipe();
    r.system.cell_vectors = solute.cell.matrix;
    r.system.tolerance = options.clearance;
    auto add = [&](const std::string& name, ComponentRole role, std::uint64_t count, const MoleculeTemplate& t) {
        if (count == 0) return;
        b.templates[name] = t;
        ComponentConfig c;
        c.name = name;
        c.role = role;
        c.count = count;
        r.components.push_back(std::move(c));
    };
    if (!solute.atoms.empty()) {
        add(solute_name, ComponentRole::Molecule, 1, MoleculeTemplate{solute.atoms, solute.bonds});
        r.components.back().fixed = true;
        r.components.back().own_residue_names = true;
    }
    add(solvent_name, ComponentRole::Molecule, plan.solvent_molecules, plan.solvent);
    for (std::size_t k = 0; k < 2; ++k) add(plan.ion_names[k], ComponentRole::Ion, plan.ion_counts[k], plan.ions[k]);

    if (r.components.empty()) return Solvated{solute, std::move(plan), {}};
    if (auto st = b.build(progress); !st) return Error("Solvation failed", st.error());
    // The solute's atoms keep their own component numbers; the solvent and
    // the ions take the next ones, in that order.
    System& out = *b.system;
    const std::size_t n = solute.atoms.size();
    std::uint64_t next = 0;
    for (const Atom& a : solute.atoms) next = std::max(next, a.component_id + 1);
    for (std::size_t k = 0; k < out.atoms.size(); ++k)
        out.atoms[k].component_id = k < n ? solute.atoms[k].component_id : out.atoms[k].component_id - (n > 0) + next;
    return Solvated{std::move(out), std::move(plan), std::move(b.warnings)};
}

}  // namespace zelt
