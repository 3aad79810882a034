#include "builder/packing.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "builder/chain_layout.hpp"
#include "builder/chain_sequence.hpp"
#include "builder/chain_walk.hpp"
#include "builder/concentration.hpp"
#include "builder/placement.hpp"
#include "builder/polymer.hpp"
#include "builder/tacticity.hpp"
#include "analysis/selection.hpp"
#include "builder/region_fit.hpp"
#include "core/rotation.hpp"
#include "core/geometry.hpp"
#include "forcefield/charges.hpp"
#include "io/system_file.hpp"
#include "forcefield/relax.hpp"
#include "core/elements.hpp"
#include "core/isotopes.hpp"
#include "core/memory.hpp"
#include "core/random.hpp"
#include "embed/embedding.hpp"
#include "embed/optimizer.hpp"
#include "smiles/polymer_indices.hpp"

namespace zelt {
namespace {

// The charge model of a component: its own, else the system's; none given,
// its molecules keep the charges they come with.
std::optional<ChargeModel> charge_model_of(const Recipe& r, const ComponentConfig& c) {
    return c.charges ? c.charges : r.system.charges;
}

Status charge_failure(const ComponentConfig& c, ChargeModel model, const Error& e) {
    return Error(fmt::format("Cannot assign {} charges to component {}", charge_model_name(model), c.name), e);
}

// Charge equilibration of each random-walk chain of a component as it was
// grown: the chain's atoms [begin, end) and bonds [bond_begin, bond_end) of
// the packed system, made whole across the box's faces, charged on their
// own (without periodicity) and the charges written back.
Status equilibrate_chain(System& s, std::size_t begin, std::size_t end, std::size_t bond_begin, std::size_t bond_end) {
    System piece = System::from_cell(s.cell.matrix);
    piece.atoms.assign(s.atoms.begin() + static_cast<std::ptrdiff_t>(begin), s.atoms.begin() + static_cast<std::ptrdiff_t>(end));
    for (std::size_t b = bond_begin; b < bond_end; ++b) {
        const Bond& bond = s.bonds[b];
        piece.bonds.push_back(Bond{bond.i - begin, bond.j - begin, bond.order});
    }
    if (auto st = unwrap(piece); !st) return st;
    MoleculeTemplate whole{std::move(piece.atoms), std::move(piece.bonds)};
    if (auto st = assign_charges(whole, ChargeModel::qeq); !st) return st;
    for (std::size_t k = begin; k < end; ++k) s.atoms[k].charge = whole.atoms[k - begin].charge;
    return Ok{};
}


double template_mass(const MoleculeTemplate& t) {
    double m = 0.0;
    for (const auto& a : t.atoms) m += atom_mass(a);
    return m;
}


struct Footprint {
    WideCount atoms = 0;
    WideCount bytes = 0;
};

// Atoms and bytes that one component takes in the built system (atoms and
// placements), or the failure that names it when they cannot fit in
// `memory`. A polymer's chain is generated whole, every unit of it walked,
// even when no chain is placed.
Result<Footprint> component_footprint(const ComponentConfig& c, const MoleculeTemplate& t, std::uint64_t memory) {
    const bool polymer = c.role == ComponentRole::Polymer;
    const std::uint64_t copies = polymer ? c.polymer_params->n_chains : c.count.value_or(1);
    const std::uint64_t built = polymer ? std::max<std::uint64_t>(copies, 1) : copies;
    const std::uint64_t units = polymer ? c.polymer_params->degree : 1;
    const WideCount atoms = saturating_product({built, units, t.atoms.size()});
    const WideCount bytes =
        saturating_sum(saturating_product({atoms, sizeof(Atom)}), saturating_product({copies, sizeof(PlacementJob)}));
    if (bytes <= memory) return Footprint{atoms, bytes};
    const std::string what =
        polymer ? fmt::format("{} chain{} of {} units of {} atoms", copies, copies == 1 ? "" : "s", units,
                              t.atoms.size())
                : fmt::format("{} cop{} of {} atoms", copies, copies == 1 ? "y" : "ies", t.atoms.size());
    return fail(fmt::format("Component {} would need {} atoms ({}), more than fit in memory", c.name,
                            decimal_product({built, units, t.atoms.size()}), what));
}

// The templates of the components that give SMILES and have none yet.
Status add_smiles_templates(const Recipe& r, std::map<std::string, MoleculeTemplate>& templates,
                            std::optional<std::uint64_t> seed, Progress& progress) {
    // Collected before any is added, so two components with the same new
    // name are both parsed (the later one wins).
    struct Todo {
        const std::string* name;
        const std::string* smiles;
        std::optional<std::uint64_t> seed;
    };
    std::vector<Todo> todo;
    std::vector<std::string> unit_names;  // of copolymer units and end groups, kept apart so the pointers hold
    for (const auto& c : r.components)
        if (c.polymer_params) {
            for (std::size_t u = 0; u < c.polymer_params->units.size(); ++u) unit_names.push_back(unit_template_name(c.name, u));
            unit_names.push_back(end_group_template_name(c.name, true));
            unit_names.push_back(end_group_template_name(c.name, false));
        }
    std::size_t named = 0;
    for (std::size_t k = 0; k < r.components.size(); ++k) {
        const auto& c = r.components[k];
        std::optional<std::uint64_t> s;
        if (seed) s = derive_seed(*seed, smiles_seed_stream + k);
        if (c.polymer_params) {
            // End groups: under their own names, after the units'.
            const std::size_t groups = named + c.polymer_params->units.size();
            const std::optional<std::string>* fragments[2] = {&c.polymer_params->head_group, &c.polymer_params->tail_group};
            for (std::size_t g = 0; g < 2; ++g) {
                if (!*fragments[g] || templates.count(unit_names[groups + g])) continue;
                std::optional<std::uint64_t> gs;
                if (s) gs = derive_seed(*s, 1000 + g);
                todo.push_back(Todo{&unit_names[groups + g], &**fragments[g], gs});
            }
        }
        // A copolymer's units: each under its own name, the first also under
        // the component's (which names the component's residues).
        if (c.polymer_params && !c.polymer_params->units.empty()) {
            const auto& units = c.polymer_params->units;
            for (std::size_t u = 0; u < units.size(); ++u, ++named) {
                if (templates.count(unit_names[named])) continue;
                std::optional<std::uint64_t> us;
                if (s) us = derive_seed(*s, u);
                todo.push_back(Todo{&unit_names[named], &units[u], us});
            }
            if (!templates.count(c.name)) todo.push_back(Todo{&c.name, &units[0], s ? std::optional(derive_seed(*s, 0)) : std::nullopt});
            named += 2;
            continue;
        }
        if (c.polymer_params) named += 2;
        if (!c.input.smiles || templates.count(c.name)) continue;
        todo.push_back(Todo{&c.name, &*c.input.smiles, s});
    }
    // All are parsed before any is kept: a SMILES that fails leaves the
    // builder's templates as they were.
    std::vector<MoleculeTemplate> parsed;
    if (!todo.empty()) progress.begin("embedding SMILES", "molecules", todo.size());
    for (const auto& [name, smiles, component_seed] : todo) {
        auto t = parse_smiles(*smiles, component_seed);
        if (!t) return Error("Failed to parse SMILES for " + *name, t.error());
        parsed.push_back(std::move(t).value());
        progress.advance();
        if (progress.stopped()) return fail(stopped_failure);
    }
    progress.finish();
    for (std::size_t k = 0; k < todo.size(); ++k) templates[*todo[k].name] = std::move(parsed[k]);
    return Ok{};
}

// The templates of the components given by a file (read once, when the
// builder has none of that name): the file's atoms and bonds. A fixed
// component keeps the file's residue names, and a recipe without a cell of
// its own takes a fixed file's periodic cell.
Status add_file_templates(Recipe& r, std::map<std::string, MoleculeTemplate>& templates) {
    for (auto& c : r.components) {
        if (!c.input.file || c.input.smiles) continue;
        if (c.fixed) c.own_residue_names = true;
        if (templates.count(c.name)) continue;
        auto read = read_system_file(*c.input.file, c.input.format);
        if (!read) return Error("Failed to read the input file of " + c.name, read.error());
        if (c.fixed && read->cell.periodic && !r.system.cell_vectors && !r.system.cell_shape && !(r.system.density > 0.0))
            r.system.cell_vectors = read->cell.matrix;
        templates[c.name] = MoleculeTemplate{std::move(read->atoms), std::move(read->bonds)};
    }
    return Ok{};
}

// Attachment points of the polymer components given by SMILES, written back
// into the recipe.
Status resolve_polymer_attachments(Recipe& r, const std::map<std::string, MoleculeTemplate>& templates) {
    for (auto& c : r.components) {
        if (c.role != ComponentRole::Polymer || !c.input.smiles || !c.polymer_params) continue;
        const auto it = templates.find(c.name);
        if (it == templates.end()) continue;
        auto& p = *c.polymer_params;
        auto idx = resolve_polymer_indices(it->second, p.head_index, p.tail_index);
        if (!idx) return Error("Failed to resolve polymer indices for " + c.name, idx.error());
        p.head_index = idx->head;
        p.tail_index = idx->tail;
        if (!p.head_leaving_index) p.head_leaving_index = idx->h_leaving;
        if (!p.tail_leaving_index) p.tail_leaving_index = idx->t_leaving;
    }
    return Ok{};
}

// A component's regions with the atoms each holds as template indices: a
// query worked out on the template's atoms (element, the component's name
// as resname, index), indices checked against its size.
Result<std::vector<Region>> regions_on_atoms(const std::string& name, const std::vector<Region>& regions,
                                             const MoleculeTemplate& tmpl) {
    std::vector<Region> out = regions;
    const std::size_t m = tmpl.atoms.size();
    for (Region& region : out) {
        if (region.atom_query) {
            std::vector<AtomInfo> info(m);
            for (std::size_t k = 0; k < m; ++k) info[k] = AtomInfo{tmpl.atoms[k].element, name, k, 0};
            auto picked = SelectionEngine(std::move(info)).select(*region.atom_query);
            if (!picked)
                return Error(fmt::format("Component {}: the region's atoms query '{}' cannot be read", name,
                                         *region.atom_query),
                             picked.error());
            std::vector<std::uint64_t> atoms;
            for (const std::uint64_t k : *picked)
                if (k < m) atoms.push_back(k);
            std::sort(atoms.begin(), atoms.end());
            atoms.erase(std::unique(atoms.begin(), atoms.end()), atoms.end());
            if (atoms.empty())
                return fail(fmt::format("Component {}: the region's atoms query '{}' selects no atom of its molecule",
                                        name, *region.atom_query));
            region.atoms = std::move(atoms);
            region.atom_query.reset();
        }
        for (const std::uint64_t k : region.atoms)
            if (k >= m)
                return fail(fmt::format("Component {}: a region holds atom {}, beyond the {} atoms of its molecule",
                                        name, k, m));
        // Every atom named: the same as none named.
        if (region.atoms.size() == m) {
            std::vector<std::uint64_t> sorted = region.atoms;
            std::sort(sorted.begin(), sorted.end());
            if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) region.atoms.clear();
        }
    }
    return out;
}

// A fixed component's atoms: as given, turned about their mean by the
// orientation and moved so that their mean lies at the position.
std::vector<Vec3> fixed_pose(const ComponentConfig& c, const MoleculeTemplate& tmpl) {
    std::vector<Vec3> out(tmpl.atoms.size());
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = tmpl.atoms[k].position;
    if (out.empty() || (!c.orientation && !c.position)) return out;
    Vec3 mean{0.0, 0.0, 0.0};
    for (const Vec3& p : out) mean += p;
    mean = (1.0 / static_cast<double>(out.size())) * mean;
    const Vec3 to = c.position.value_or(mean);
    for (Vec3& p : out) {
        const Vec3 d = p - mean;
        p = (c.orientation ? rotate(*c.orientation, d) : d) + to;
    }
    return out;
}

// The copy counts of the components given by a molarity or a mass fraction,
// written into the recipe (with each component's regions as the build
// takes them); the notes say what each count reaches. A molarity needs the
// cell: a box sized from the density would depend on the count itself.
Result<std::vector<std::string>> count_concentrations(Recipe& r, const std::vector<std::vector<Region>>& regions,
                                                      const std::map<std::string, MoleculeTemplate>& templates,
                                                      const std::vector<double>& chain_mass) {
    std::vector<double> mass(r.components.size(), 0.0);
    for (std::size_t ci = 0; ci < r.components.size(); ++ci) {
        auto& c = r.components[ci];
        c.regions = regions[ci];
        const auto it = templates.find(c.name);
        if (it == templates.end()) return fail(fmt::format("No template for {}", c.name));
        if (chain_mass[ci] > 0.0) {
            mass[ci] = chain_mass[ci];
        } else if (c.role == ComponentRole::Polymer && c.polymer_params) {
            auto chain = generate_chain(it->second, *c.polymer_params);
            if (!chain) return chain.error();
            mass[ci] = template_mass(*chain);
        } else {
            mass[ci] = template_mass(it->second);
        }
    }
    Mat3 m{};
    if (r.system.cell_vectors) {
        m = *r.system.cell_vectors;
    } else {
        const std::array<double, 3> box = r.system.cell_shape.value_or(std::array<double, 3>{20.0, 20.0, 20.0});
        for (int k = 0; k < 3; ++k) m[k][k] = box[k];
        if (!r.system.cell_shape && r.system.density > 0.0)
            for (const auto& c : r.components)
                if (c.molarity)
                    return fail(fmt::format("Component {} gives a molarity: its count needs the cell (box_size), not "
                                            "a box sized from the density",
                                            c.name));
    }
    return resolve_concentration_counts(r, mass, Cell::from_matrix(m));
}

// Whether the chains of a polymer component are composed one by one: a
// copolymer, or degrees drawn with a dispersity.
bool composed_chains(const PolymerParams& p) {
    return !p.units.empty() || (p.dispersity && *p.dispersity > 1.0) || p.head_group || p.tail_group;
}

// A component's end group at its head or tail, if it asks for one.
Result<std::optional<EndGroup>> component_end_group(const ComponentConfig& c,
                                                    const std::map<std::string, MoleculeTemplate>& templates,
                                                    bool at_head) {
    const auto& fragment = at_head ? c.polymer_params->head_group : c.polymer_params->tail_group;
    if (!fragment) return std::optional<EndGroup>{};
    const auto it = templates.find(end_group_template_name(c.name, at_head));
    if (it == templates.end())
        return fail(fmt::format("No template for the {} group of {}", at_head ? "head" : "tail", c.name));
    auto g = make_end_group(it->second, at_head);
    if (!g)
        return Error(fmt::format("The {} group \"{}\" of {}", at_head ? "head" : "tail", *fragment, c.name), g.error());
    return std::optional<EndGroup>(std::move(g).value());
}

// The kinds of unit of such a component, with their attachment points.
Result<std::vector<UnitKind>> component_kinds(const ComponentConfig& c,
                                              const std::map<std::string, MoleculeTemplate>& templates) {
    const PolymerParams& p = *c.polymer_params;
    std::vector<UnitKind> out;
    if (p.units.empty()) {
        const auto it = templates.find(c.name);
        if (it == templates.end()) return fail(fmt::format("No template for {}", c.name));
        const bool hand_given = c.input.smiles && c.input.smiles->find('@') != std::string::npos;
        out.push_back(UnitKind{it->second, p, hand_given ? ChainHand::AsGiven : ChainHand::Either});
        return out;
    }
    for (std::size_t u = 0; u < p.units.size(); ++u) {
        const auto it = templates.find(unit_template_name(c.name, u));
        if (it == templates.end()) return fail(fmt::format("No template for unit {} of {}", u, c.name));
        auto idx = resolve_polymer_indices(it->second, std::nullopt, std::nullopt);
        if (!idx) return Error(fmt::format("Failed to resolve polymer indices for unit {} of {}", u, c.name), idx.error());
        PolymerParams q;
        q.degree = p.degree;
        q.n_chains = p.n_chains;
        q.head_index = idx->head;
        q.tail_index = idx->tail;
        q.head_leaving_index = idx->h_leaving;
        q.tail_leaving_index = idx->t_leaving;
        const bool hand_given = p.units[u].find('@') != std::string::npos;
        out.push_back(UnitKind{it->second, q, hand_given ? ChainHand::AsGiven : ChainHand::Either});
    }
    return out;
}

}  // namespace

Status check_component_sizes(const Recipe& r, const std::map<std::string, MoleculeTemplate>& templates,
                             std::uint64_t memory) {
    Footprint total;
    for (const auto& c : r.components) {
        const auto it = templates.find(c.name);
        if (it == templates.end() || (c.role == ComponentRole::Polymer && !c.polymer_params)) break;
        auto one = component_footprint(c, it->second, memory);
        if (!one) return one.error();
        // Each part fits in memory, so the sums are exact.
        total.atoms += one->atoms;
        total.bytes += one->bytes;
        if (total.bytes > memory)
            return fail(fmt::format("The components up to {} would need {} atoms together, more than fit in memory",
                                    c.name, to_decimal(total.atoms)));
    }
    return Ok{};
}

double cube_edge_for_density(double mass, double density) { return std::cbrt(mass / (density * 0.602214076)); }

std::optional<std::uint64_t> Builder::effective_seed() const {
    if (seed) return seed;
    if (recipe) return recipe->system.seed;
    return std::nullopt;
}

Recipe& Builder::ensure_recipe() {
    if (!recipe) recipe = Recipe{};
    return *recipe;
}

Status Builder::build(Progress& progress) {
    if (!recipe) return fail("No recipe");
    Recipe& given = *recipe;
    // Each component's regions: its own, else those given with its template.
    std::vector<std::vector<Region>> component_regions(given.components.size());
    for (std::size_t ci = 0; ci < given.components.size(); ++ci) {
        const auto& c = given.components[ci];
        component_regions[ci] = c.regions;
        if (c.regions.empty() && !c.fixed)
            if (const auto it = template_regions.find(c.name); it != template_regions.end())
                component_regions[ci] = it->second;
    }
    // Chains composed one by one (copolymers, drawn degrees): the kinds of
    // unit of each such component and what each chain is made of, drawn
    // once per build (with a seed, from a stream of the component's own).
    std::vector<std::vector<UnitKind>> kinds(given.components.size());
    std::vector<std::vector<ChainMakeup>> makeups(given.components.size());
    std::vector<char> composed(given.components.size(), 0);
    std::vector<std::optional<EndGroup>> head_groups(given.components.size()), tail_groups(given.components.size());
    std::vector<double> chain_mass(given.components.size(), 0.0);  // mean over a component's chains
    for (std::size_t ci = 0; ci < given.components.size(); ++ci) {
        const auto& c = given.components[ci];
        if (c.role != ComponentRole::Polymer || !c.polymer_params) continue;
        const PolymerParams& p = *c.polymer_params;
        if (auto st = check_chain_makeup(p); !st) return Error(fmt::format("Component {}", c.name), st.error());
        if (!p.units.empty() && p.tacticity)
            return fail(fmt::format("Component {}: tacticity applies to chains of one repeat unit", c.name));
        if (p.conformation != ChainConformation::RandomWalk &&
            (!p.units.empty() || p.dispersity || p.head_group || p.tail_group))
            return fail(fmt::format("Component {}: copolymers, dispersity and end groups apply to chains grown as "
                                    "random walks, not to straight chains",
                                    c.name));
        if (!composed_chains(p)) continue;
        auto k = component_kinds(c, templates);
        if (!k) return k.error();
        kinds[ci] = std::move(k).value();
        for (const bool at_head : {true, false}) {
            auto g = component_end_group(c, templates, at_head);
            if (!g) return g.error();
            (at_head ? head_groups : tail_groups)[ci] = std::move(g).value();
        }
        std::mt19937_64 draw = effective_seed() ? seeded_rng(*effective_seed(), chain_makeup_seed_stream + ci)
                                                : std::mt19937_64(thread_rng()());
        const auto degrees = draw_degrees(p, p.n_chains, draw);
        double mass = 0.0;
        for (const auto d : degrees) {
            makeups[ci].push_back(ChainMakeup{draw_sequence(p, d, draw)});
            auto m = makeup_mass(kinds[ci], makeups[ci].back(), head_groups[ci], tail_groups[ci]);
            if (!m) return m.error();
            mass += *m;
        }
        chain_mass[ci] = degrees.empty() ? 0.0 : mass / static_cast<double>(degrees.size());
        composed[ci] = 1;
    }

    // Counts from concentrations, worked out on a copy of the recipe: the
    // recipe keeps what was asked, and the next build works them out again.
    std::optional<Recipe> resolved;
    std::vector<std::string> chosen;
    if (std::any_of(given.components.begin(), given.components.end(),
                    [](const ComponentConfig& c) { return c.molarity || c.mass_fraction; })) {
        resolved = given;
        auto counted = count_concentrations(*resolved, component_regions, templates, chain_mass);
        if (!counted) return counted.error();
        chosen = std::move(counted).value();
    }
    Recipe& r = resolved ? *resolved : given;
    const std::optional<std::uint64_t> build_seed = effective_seed();
    if (auto st = check_component_sizes(r, templates, usable_memory()); !st) return st;
    for (std::size_t ci = 0; ci < r.components.size(); ++ci) {
        const auto& c = r.components[ci];
        const std::vector<Region>& regions = component_regions[ci];
        if (c.fixed) {
            if (c.role != ComponentRole::Molecule && c.role != ComponentRole::Ion)
                return fail(fmt::format("Component {} is a polymer: only molecules and systems can be fixed", c.name));
            if (c.count.value_or(1) != 1)
                return fail(fmt::format("Component {} is fixed: it is one copy, not {}", c.name, *c.count));
            if (!regions.empty())
                return fail(fmt::format("Component {} is fixed: its atoms stay as given and take no region", c.name));
        } else if (c.position || c.orientation) {
            return fail(fmt::format("Component {} has a position or an orientation but is not fixed", c.name));
        }
        if (regions.empty()) continue;
        if (c.role == ComponentRole::Polymer && c.polymer_params &&
            c.polymer_params->conformation == ChainConformation::RandomWalk)
            for (const Region& region : regions)
                if (!region.atoms.empty() || region.atom_query)
                    return fail(fmt::format("Component {} is a random-walk polymer: its regions hold the whole chain, "
                                            "not chosen atoms",
                                            c.name));
        for (const Region& region : regions)
            if (auto st = check_region(region); !st) return Error(fmt::format("Component {}", c.name), st.error());
    }

    // Box, or the cell given by its vectors.
    std::array<double, 3> box{20.0, 20.0, 20.0};
    if (r.system.cell_vectors) {
        const Cell given = Cell::from_matrix(*r.system.cell_vectors);
        const double v = determinant(given.matrix);
        if (!(std::abs(v) > 0.0) || !std::isfinite(v))
            return fail("The cell's vectors must be finite and span a volume");
    } else if (r.system.cell_shape) {
        box = *r.system.cell_shape;
    } else if (r.system.density > 0.0) {
        double total = 0.0;
        for (const auto& c : r.components) {
            const auto it = templates.find(c.name);
            if (it == templates.end()) return fail(fmt::format("No template for {}", c.name));
            if (c.role == ComponentRole::Polymer) {
                if (!c.polymer_params) return fail(fmt::format("No polymer params for {}", c.name));
                if (composed[&c - r.components.data()]) {
                    total += static_cast<double>(c.polymer_params->n_chains) * chain_mass[&c - r.components.data()];
                    continue;
                }
                auto chain = generate_chain(it->second, *c.polymer_params);
                if (!chain) return chain.error();
                total += static_cast<double>(c.polymer_params->n_chains) * template_mass(*chain);
            } else {
                total += static_cast<double>(c.count.value_or(1)) * template_mass(it->second);
            }
        }
        const double edge = cube_edge_for_density(total, r.system.density);
        box = {edge, edge, edge};
        r.system.cell_shape = box;
        given.system.cell_shape = box;
    }

    // Instances: each component's template relaxed once, shared by its
    // copies; random-walk chains share their unit shapes, relaxed once.
    std::vector<MoleculeTemplate> relaxed(r.components.size());
    std::vector<ChainPlan> plans(r.components.size());
    std::vector<std::vector<ChainPlan>> chain_plans(r.components.size());  // of composed chains, one per chain
    std::vector<std::uint64_t> copies;
    if (!r.components.empty()) progress.begin("relaxing templates", "components", r.components.size());
    for (std::size_t ci = 0; ci < r.components.size(); ++ci) {
        progress.advance(ci == 0 ? 0 : 1);
        if (progress.stopped()) return fail(stopped_failure);
        const auto& c = r.components[ci];
        const auto it = templates.find(c.name);
        if (it == templates.end()) return fail("No template");
        if (c.role == ComponentRole::Polymer && !c.polymer_params) return fail("No params");
        if (c.role == ComponentRole::Polymer)
            if (auto st = check_tacticity(it->second, *c.polymer_params); !st)
                return Error(fmt::format("Component {}", c.name), st.error());
        // Stereocentres written in a repeat unit's SMILES hold in every unit
        // of its chains; otherwise each unit of a coil takes either hand.
        const bool hand_given = c.input.smiles && c.input.smiles->find('@') != std::string::npos;
        if (composed[ci]) {
            // Each kind of unit planned once; each chain composed of their shapes.
            auto kp = plan_kinds(kinds[ci], makeups[ci], head_groups[ci], tail_groups[ci]);
            if (!kp) return kp.error();
            const auto model = charge_model_of(r, c);
            for (const auto& m : makeups[ci]) {
                chain_plans[ci].push_back(compose_chain(*kp, m));
                if (model && *model != ChargeModel::qeq)
                    if (auto st = assign_charges(chain_plans[ci].back().chain, *model); !st)
                        return charge_failure(c, *model, st.error());
            }
            copies.push_back(c.polymer_params->n_chains);
            continue;
        }
        if (c.role == ComponentRole::Polymer && c.polymer_params->conformation == ChainConformation::RandomWalk) {
            auto plan = plan_chain(it->second, *c.polymer_params, hand_given ? ChainHand::AsGiven : ChainHand::Either);
            if (!plan) return plan.error();
            plans[ci] = std::move(plan).value();
            // Charges that need no geometry are those of every chain; charge
            // equilibration follows each chain's own conformation, once grown.
            if (const auto model = charge_model_of(r, c); model && *model != ChargeModel::qeq)
                if (auto st = assign_charges(plans[ci].chain, *model); !st) return charge_failure(c, *model, st.error());
            copies.push_back(c.polymer_params->n_chains);
            continue;
        }
        if (c.fixed) {
            // As given: charged only when the component names a model.
            MoleculeTemplate work = it->second;
            if (c.charges)
                if (auto st = assign_charges(work, *c.charges); !st) return charge_failure(c, *c.charges, st.error());
            relaxed[ci] = std::move(work);
            copies.push_back(1);
            continue;
        }
        MoleculeTemplate work;
        std::uint64_t n = 0;
        vsepr::Stereo hands;
        if (c.role == ComponentRole::Polymer) {
            // A straight chain repeats the unit as given; stereocentres written
            // in its SMILES are held through the chain's relaxation.
            const MoleculeTemplate unit = hand_given ? tidy_repeat_unit(it->second) : it->second;
            auto chain = generate_chain(unit, *c.polymer_params);
            if (!chain) return chain.error();
            work = std::move(chain).value();
            if (hand_given) hands = chain_hands(unit, *c.polymer_params);
            n = c.polymer_params->n_chains;
        } else {
            work = it->second;
            n = c.count.value_or(1);
        }
        // Once per component: the copies share this conformation.
        VseprOptimizer{1500, 0.15}.optimize(work.atoms, work.bonds, hands);
        auto settings = packing_relax_settings();
        if (build_seed) settings.num_threads = 1;  // pool-size independent sums
        if (auto st = relax_template(work, settings); !st) return st.error();
        // On the relaxed molecule, shared by its copies.
        if (const auto model = charge_model_of(r, c))
            if (auto st = assign_charges(work, *model); !st) return charge_failure(c, *model, st.error());
        relaxed[ci] = std::move(work);
        copies.push_back(n);
    }
    progress.finish();
    Mat3 cell_matrix{};
    if (r.system.cell_vectors) {
        cell_matrix = *r.system.cell_vectors;
    } else {
        for (int k = 0; k < 3; ++k) cell_matrix[k][k] = box[k];
    }
    const Cell cell = Cell::from_matrix(cell_matrix);
    // Components held to regions: the atoms each region holds worked out on
    // the template, and one pose in them found before any copy is placed
    // (none: the build fails); copies that find no other keep it.
    std::vector<std::vector<Region>> held(r.components.size());
    std::vector<std::vector<Vec3>> region_poses(r.components.size());
    for (std::size_t ci = 0; ci < r.components.size(); ++ci) {
        const auto& c = r.components[ci];
        if (component_regions[ci].empty() || copies[ci] == 0) continue;
        if (c.role == ComponentRole::Polymer && c.polymer_params->conformation == ChainConformation::RandomWalk) {
            // Chains are held whole: their units are grown inside the regions.
            held[ci] = component_regions[ci];
            continue;
        }
        if (relaxed[ci].atoms.empty()) continue;
        auto regions = regions_on_atoms(c.name, component_regions[ci], relaxed[ci]);
        if (!regions) return regions.error();
        held[ci] = std::move(regions).value();
        std::mt19937_64 fit_rng(derive_seed(build_seed.value_or(0), smiles_seed_stream + r.components.size() + ci));
        auto pose = fit_in_regions(c.name, relaxed[ci], held[ci], cell, fit_rng);
        if (!pose) return pose.error();
        region_poses[ci] = std::move(pose).value();
    }
    // Fixed components: their atoms as given, turned and moved if asked.
    std::vector<std::vector<Vec3>> fixed_poses(r.components.size());
    for (std::size_t ci = 0; ci < r.components.size(); ++ci)
        if (r.components[ci].fixed) fixed_poses[ci] = fixed_pose(r.components[ci], relaxed[ci]);
    std::vector<PlacementJob> jobs;
    for (std::size_t c = 0; c < r.components.size(); ++c)
        for (std::uint64_t k = 0; k < copies[c]; ++k) {
            PlacementJob j;
            const auto& comp = r.components[c];
            if (composed[c])
                j.chain = &chain_plans[c][k];
            else if (comp.role == ComponentRole::Polymer &&
                     comp.polymer_params->conformation == ChainConformation::RandomWalk)
                j.chain = &plans[c];
            else
                j.rigid = &relaxed[c];
            j.name = &r.components[c].name;
            j.component = c;
            if (!region_poses[c].empty()) {
                j.regions = &held[c];
                j.region_pose = &region_poses[c];
            }
            if (j.chain && !held[c].empty()) j.regions = &held[c];
            if (comp.fixed) j.fixed_pose = &fixed_poses[c];
            j.own_residue_names = comp.own_residue_names;
            jobs.push_back(j);
        }

    const std::size_t count = jobs.size();
    if (count > 0 && !r.system.cell_vectors)
        for (const double side : box)
            if (!(side > 0.0) || !std::isfinite(side))
                return fail(fmt::format("Cannot place {} molecules in a box of {} x {} x {} Å", count, box[0], box[1],
                                        box[2]));

    // Lattice, orientations and placement without overlaps.
    PlacementReport placed;
    std::optional<std::mt19937_64> seeded;
    if (build_seed) seeded = seeded_rng(*build_seed, packing_seed_stream);
    System out = place_jobs(jobs, cell, r.system.tolerance.value_or(default_packing_tolerance),
                            seeded ? *seeded : thread_rng(), placed, seeded.has_value(), progress);
    if (progress.stopped()) return fail(stopped_failure);
    // Each random-walk chain charged by equilibration on its grown shape;
    // the jobs' atoms and bonds follow one another in job order.
    std::size_t atom_at = 0, bond_at = 0;
    std::vector<ChainRecord> records;
    std::vector<std::uint64_t> chain_number(r.components.size(), 0);
    for (const PlacementJob& j : jobs) {
        const MoleculeTemplate& tmpl = j.chain ? j.chain->chain : *j.rigid;
        const ComponentConfig& c = r.components[j.component];
        if (c.role == ComponentRole::Polymer) {
            ChainRecord rec{c.name, 0, {}, atom_at, tmpl.atoms.size()};
            const std::uint64_t k = chain_number[j.component]++;
            if (composed[j.component]) {
                rec.sequence = makeups[j.component][k].sequence;
            } else {
                rec.sequence.assign(c.polymer_params->degree, 0);
            }
            rec.degree = rec.sequence.size();
            for (std::size_t a = 0; a < tmpl.atoms.size(); ++a)
                if (a == 0 || tmpl.atoms[a].residue_id != tmpl.atoms[a - 1].residue_id)
                    rec.unit_starts.push_back(atom_at + a);
            records.push_back(std::move(rec));
        }
        if (j.chain && charge_model_of(r, c) == ChargeModel::qeq)
            if (auto st = equilibrate_chain(out, atom_at, atom_at + tmpl.atoms.size(), bond_at,
                                            bond_at + tmpl.bonds.size());
                !st)
                return charge_failure(c, ChargeModel::qeq, st.error());
        atom_at += tmpl.atoms.size();
        bond_at += tmpl.bonds.size();
    }
    warnings = std::move(placed.warnings);
    notes = std::move(chosen);
    chains = std::move(records);
    system = std::move(out);
    return Ok{};
}

Status Builder::build_recipe(Progress& progress) {
    if (recipe) {
        if (auto st = add_file_templates(*recipe, templates); !st) return st;
        if (auto st = add_smiles_templates(*recipe, templates, effective_seed(), progress); !st) return st;
        if (auto st = resolve_polymer_attachments(*recipe, templates); !st) return st;
    }
    if (auto st = build(progress); !st) return Error("Build failed", st.error());
    return Ok{};
}

}  // namespace zelt
