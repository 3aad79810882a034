#include "builder/placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <optional>

#include <fmt/format.h>

#include "builder/melt_compression.hpp"
#include "builder/overlap_relief.hpp"
#include "builder/packing.hpp"
#include "builder/random_pose.hpp"
#include "builder/region_fit.hpp"

namespace zelt {
namespace {

constexpr int turned_attempts = 20;    // turned about the lattice point
constexpr int shifted_attempts = 30;   // turned and shifted about the lattice point
constexpr int anywhere_attempts = 1000;  // turned, anywhere in the box
constexpr int crowded_run = 8;           // copies in a row that found no room: the box is full
// Random close packing of spheres fills 64 % of space: when the heavy atoms'
// clearance spheres would fill more of the box than that, no search can
// place them clear.
constexpr double densest_fill = 0.64;
constexpr Clearance melt_contact{2.8, 2.3};  // Å: what a melt is eased towards
constexpr int melt_easing_steps = 800;
constexpr double melt_easing_push = 0.5;  // bonds, angles and torsions held by their springs
constexpr double melt_bond_clearance = 1.8;  // Å between bonds of different chains

// The share of a cell of `volume` Å³ that `heavy` atoms' clearance spheres
// would fill (their overlaps within a molecule not taken off, so an upper
// bound).
double clearance_fill(std::size_t heavy, const Clearance& clear, double volume) {
    return volume > 0.0 ? static_cast<double>(heavy) * std::numbers::pi / 6.0 * clear.heavy * clear.heavy *
                              clear.heavy / volume
                        : 0.0;
}

// The edge lengths of a cell whose rows lie along x, y and z; absent for a
// skewed cell.
std::optional<std::array<double, 3>> box_of(const Cell& cell) {
    if (!cell.orthorhombic()) return std::nullopt;
    return std::array<double, 3>{cell.matrix[0][0], cell.matrix[1][1], cell.matrix[2][2]};
}

}  // namespace

Clearance clearance_for(double tolerance) {
    if (!(tolerance > 0.0)) return Clearance{0.0, 0.0};
    return Clearance{tolerance, 0.6 * tolerance};
}

namespace {

System place_in_box(const std::vector<PlacementJob>& jobs, const Cell& cell, double tolerance,
                    std::mt19937_64& rng, PlacementReport& report, Progress& progress) {
    const std::size_t count = jobs.size();
    const Clearance clear = clearance_for(tolerance);
    const bool held_copies =
        std::any_of(jobs.begin(), jobs.end(), [](const PlacementJob& j) { return j.regions != nullptr; });
    const bool fixed_copies =
        std::any_of(jobs.begin(), jobs.end(), [](const PlacementJob& j) { return j.fixed_pose != nullptr; });
    const std::optional<std::array<double, 3>> box = box_of(cell);
    const std::array<double, 3> widths = cell.widths();

    // Lattice: the centres of an n x n x n division of the box, shuffled.
    std::size_t n = 0;
    while (n * n * n < count) ++n;
    std::vector<std::size_t> lattice(n * n * n);
    for (std::size_t q = 0; q < lattice.size(); ++q) lattice[q] = q;
    std::shuffle(lattice.begin(), lattice.end(), rng);
    const auto point = [&](std::size_t q) {
        const std::size_t i = q / (n * n), j = (q / n) % n, k = q % n;
        if (box)
            return Vec3{(static_cast<double>(i) + 0.5) * (*box)[0] / static_cast<double>(n),
                        (static_cast<double>(j) + 0.5) * (*box)[1] / static_cast<double>(n),
                        (static_cast<double>(k) + 0.5) * (*box)[2] / static_cast<double>(n)};
        return cell.to_cartesian(Vec3{(static_cast<double>(i) + 0.5) / static_cast<double>(n),
                                      (static_cast<double>(j) + 0.5) / static_cast<double>(n),
                                      (static_cast<double>(k) + 0.5) / static_cast<double>(n)});
    };
    // Copies are placed sweeping through the lattice rather than in list
    // order: the grid's memory is then visited locally, which keeps a large
    // box as fast per copy as a small one.
    std::vector<std::size_t> sweep(count);
    for (std::size_t t = 0; t < count; ++t) sweep[t] = t;
    std::sort(sweep.begin(), sweep.end(), [&](std::size_t a, std::size_t b) { return lattice[a] < lattice[b]; });

    // Atom offsets of the jobs in the output.
    std::vector<std::size_t> offset(count + 1, 0);
    std::size_t bond_total = 0;
    for (std::size_t t = 0; t < count; ++t) {
        const auto& j = jobs[t];
        const std::size_t m = j.chain ? j.chain->chain.atoms.size() : j.rigid->atoms.size();
        offset[t + 1] = offset[t] + m;
        bond_total += j.chain ? j.chain->chain.bonds.size() : j.rigid->bonds.size();
    }
    std::vector<Vec3> pos(offset[count]);

    // Molecule and kind of every atom in the output's order.
    std::vector<std::uint32_t> molecule(offset[count]);
    std::vector<char> heavy_atom(offset[count]);
    for (std::size_t t = 0; t < count; ++t) {
        const MoleculeTemplate& tmpl = jobs[t].chain ? jobs[t].chain->chain : *jobs[t].rigid;
        for (std::size_t k = 0; k < tmpl.atoms.size(); ++k) {
            molecule[offset[t] + k] = static_cast<std::uint32_t>(t);
            heavy_atom[offset[t] + k] = !is_hydrogen(tmpl.atoms[k].element);
        }
    }

    const auto heavy_total = static_cast<std::size_t>(std::count(heavy_atom.begin(), heavy_atom.end(), 1));
    const double fill = clearance_fill(heavy_total, clear, cell.volume());
    // Past the densest packing, every copy keeps its first position and the
    // overlaps are not pushed apart: neither can succeed, and both would
    // cost time that grows with how overfull the box is.
    const bool overfull = clear.heavy > 0.0 && !(fill <= densest_fill);

    PlacementGrid grid(cell, std::max(clear.heavy, 2.6), offset[count]);  // 2.6: the chains' own clearance
    const double spacing = n > 0 ? std::min({widths[0], widths[1], widths[2]}) / static_cast<double>(n) : 0.0;
    const double heavy2 = clear.heavy * clear.heavy, light2 = clear.light * clear.light;

    // Rigid copies: the lattice point and a random turn first; then other
    // turns; then turns with growing shifts; then anywhere in the box. Once
    // several copies in a row found no clear place, the box is full: the
    // search anywhere is left out until a copy finds room again.
    std::vector<Vec3> trial, best;
    int no_room_run = 0;
    // The closest approach of a pose's atoms to the atoms placed, as a
    // fraction of the clearance (1e300 when nothing is within it); the
    // search stops once it is no better than `floor`.
    const auto closest = [&](const std::vector<Vec3>& at, const char* heavy, double floor) {
        double worst = 1e300;
        if (clear.heavy > 0.0)
            for (std::size_t k = 0; k < at.size() && worst > floor; ++k) {
                const bool hk = heavy[k];
                grid.visit(at[k], [&](const PlacedAtom& q, double d2) {
                    const double lim2 = hk && q.heavy ? heavy2 : light2;
                    if (d2 < lim2) worst = std::min(worst, std::sqrt(d2 / lim2));
                    return worst > floor;
                });
            }
        return worst;
    };
    // The centres' box and the template's mean of each held component,
    // worked out at its first copy.
    std::map<const std::vector<Region>*, HeldShape> held_shapes;
    auto place_rigid = [&](std::size_t t) {
        const MoleculeTemplate& tmpl = *jobs[t].rigid;
        const std::size_t m = tmpl.atoms.size();
        trial.resize(m);
        best.resize(m);
        const char* heavy = heavy_atom.data() + offset[t];
        double best_ratio = -1.0;
        const int near_attempts = 1 + turned_attempts + shifted_attempts;
        const int total = clear.heavy <= 0.0 || overfull ? 1
                          : no_room_run >= crowded_run   ? near_attempts
                                                         : near_attempts + anywhere_attempts;
        if (jobs[t].regions) {
            // Poses in the regions only: centres drawn from their part of
            // the box, as many kept candidates as a free copy tries.
            ++report.held;
            const std::vector<Region>& regions = *jobs[t].regions;
            auto known = held_shapes.find(&regions);
            if (known == held_shapes.end()) known = held_shapes.emplace(&regions, held_shape(tmpl, regions, cell)).first;
            const HeldShape& shape = known->second;
            int kept = 0;
            for (int draw = 0; shape.domain && draw < region_fit_draws && kept < total; ++draw) {
                if (!draw_pose(tmpl, shape, regions, cell, rng, trial)) continue;
                ++kept;
                const double worst = closest(trial, heavy, best_ratio);
                if (worst > best_ratio) {
                    best_ratio = worst;
                    best.swap(trial);
                }
                if (best_ratio >= 1.0) break;
            }
            if (kept == 0) {
                // No draw lay in the regions: the pose found before placement.
                best = *jobs[t].region_pose;
                best_ratio = closest(best, heavy, -std::numeric_limits<double>::infinity());
            }
        }
        for (int attempt = 0; attempt < (jobs[t].regions ? 0 : total); ++attempt) {
            Vec3 g = point(lattice[t]);
            const int shift = attempt - turned_attempts;
            if (shift > 0 && shift <= shifted_attempts) {
                const double r = 0.5 * spacing * static_cast<double>(shift) / shifted_attempts;
                for (int k = 0; k < 3; ++k) g[k] += r * (2.0 * unit_uniform(rng) - 1.0);
            } else if (shift > shifted_attempts) {
                Vec3 s;
                for (int k = 0; k < 3; ++k) s[k] = unit_uniform(rng);
                g = cell.to_cartesian(s);
            }
            const double u1 = unit_uniform(rng), u2 = unit_uniform(rng), u3 = unit_uniform(rng);
            const RandomRotation turn(u1, u2, u3);
            for (std::size_t k = 0; k < m; ++k) {
                trial[k] = turn(tmpl.atoms[k].position);
                for (int x = 0; x < 3; ++x) trial[k][x] += g[x];
            }
            const double worst = closest(trial, heavy, best_ratio);
            if (worst > best_ratio) {
                best_ratio = worst;
                best.swap(trial);
            }
            if (best_ratio >= 1.0) break;
        }
        ++report.copies;
        no_room_run = best_ratio < 1.0 ? no_room_run + 1 : 0;
        if (best_ratio < 1.0) {
            ++report.crowded_copies;
            if (jobs[t].regions) ++report.crowded_held;
            report.closest_fraction = std::min(report.closest_fraction, best_ratio);
        }
        for (std::size_t k = 0; k < m; ++k) {
            pos[offset[t] + k] = best[k];
            grid.add(PlacedAtom{best[k], static_cast<std::uint32_t>(t), 0, 0, heavy[k] != 0});
        }
    };

    // Fixed copies first, as they are; then the chains (they need the room
    // most), all grown together; then the rigid copies.
    for (std::size_t t = 0; t < count; ++t) {
        if (!jobs[t].fixed_pose) continue;
        const std::vector<Vec3>& at = *jobs[t].fixed_pose;
        for (std::size_t k = 0; k < at.size(); ++k) {
            pos[offset[t] + k] = at[k];
            grid.add(PlacedAtom{at[k], static_cast<std::uint32_t>(t), 0, 0, heavy_atom[offset[t] + k] != 0});
        }
    }
    GrowthStats growth;
    std::vector<ChainJob> chain_jobs;
    for (const std::size_t t : sweep) {
        if (!jobs[t].chain) continue;
        // A chain held to regions starts at a point inside them.
        Vec3 start = point(lattice[t]);
        if (jobs[t].regions)
            if (const auto domain = region_domain(*jobs[t].regions, cell, 0.0))
                for (int draw = 0; draw < region_fit_draws; ++draw) {
                    const Vec3 g = draw_in(*domain, rng);
                    if (inside_regions(*jobs[t].regions, std::span<const Vec3>(&g, 1), cell)) {
                        start = g;
                        break;
                    }
                }
        chain_jobs.push_back(ChainJob{jobs[t].chain, start, static_cast<std::uint32_t>(t),
                                      std::span<Vec3>(pos.data() + offset[t], offset[t + 1] - offset[t]),
                                      jobs[t].regions, &cell});
        report.chain_units += jobs[t].chain->degree;
    }
    if (!chain_jobs.empty()) {
        progress.begin("growing chains", "chain units", report.chain_units);
        grow_chains(chain_jobs, clear, grid, rng, growth, progress);
        progress.finish();
        if (progress.stopped()) return System{};
    }
    report.crowded_chain_units = growth.crowded_units;
    report.outside_chain_units = growth.outside_units;
    if (growth.crowded_units > 0) report.closest_fraction = std::min(report.closest_fraction, growth.worst_ratio);
    const auto rigid_count = static_cast<std::size_t>(std::count_if(jobs.begin(), jobs.end(), [](const PlacementJob& j) {
        return j.rigid != nullptr && j.fixed_pose == nullptr;
    }));
    if (rigid_count > 0) progress.begin("placing molecules", "molecules", rigid_count);
    for (const std::size_t t : sweep) {
        if (!jobs[t].rigid || jobs[t].fixed_pose) continue;
        if (jobs[t].rigid->atoms.size() > 0) place_rigid(t);
        progress.advance();
        if (progress.stopped()) return System{};
    }
    progress.finish();

    // What could not be placed clear is pushed apart (bonds and angles held),
    // then counted again. Fixed atoms only push; a copy held to regions
    // that the pushing took out of them goes back to where it was placed.
    const bool chains = !chain_jobs.empty();
    if (report.crowded_copies > 0 || report.crowded_chain_units > 0 || chains) {
        std::vector<char> frozen;
        if (fixed_copies) {
            frozen.assign(offset[count], 0);
            for (std::size_t t = 0; t < count; ++t)
                if (jobs[t].fixed_pose) std::fill(frozen.begin() + offset[t], frozen.begin() + offset[t + 1], 1);
        }
        const std::vector<Vec3> as_placed = held_copies ? pos : std::vector<Vec3>();
        std::vector<std::array<std::uint32_t, 2>> bonds;
        bonds.reserve(bond_total);
        for (std::size_t t = 0; t < count; ++t) {
            const MoleculeTemplate& tmpl = jobs[t].chain ? jobs[t].chain->chain : *jobs[t].rigid;
            for (const Bond& b : tmpl.bonds)
                bonds.push_back({static_cast<std::uint32_t>(offset[t] + b.i), static_cast<std::uint32_t>(offset[t] + b.j)});
        }
        // A melt is first eased towards its atoms' contact distances (the
        // clearance asks much less), so that its relaxation starts near a
        // minimum rather than from hydrogens a tolerance apart.
        if (chains && clear.heavy > 0.0 && !overfull) {
            progress.begin("easing the melt", "steps", melt_easing_steps);
            relieve_overlaps(pos, molecule, heavy_atom, bonds, cell,
                             Clearance{std::max(clear.heavy, melt_contact.heavy), std::max(clear.light, melt_contact.light)},
                             1, melt_easing_steps, melt_easing_push, melt_bond_clearance, progress, frozen);
            progress.finish();
            if (progress.stopped()) return System{};
        }
        bool clear_now = false;
        if (!overfull) {
            progress.begin("relieving overlaps", "steps",
                           static_cast<std::uint64_t>(relief_rounds) * relief_iterations);
            const ReliefResult relief = relieve_overlaps(pos, molecule, heavy_atom, bonds, cell, clear, relief_rounds,
                                                         relief_iterations, 1.0, 0.0, progress, frozen);
            progress.finish();
            report.relieved = relief.overlaps_before > relief.overlaps_after;
            clear_now = relief.overlaps_after == 0;
        }
        for (std::size_t t = 0; t < count && held_copies; ++t) {
            if (!jobs[t].regions) continue;
            const std::span<Vec3> copy(pos.data() + offset[t], offset[t + 1] - offset[t]);
            if (inside_regions(*jobs[t].regions, copy, cell)) continue;
            std::copy(as_placed.begin() + static_cast<std::ptrdiff_t>(offset[t]),
                      as_placed.begin() + static_cast<std::ptrdiff_t>(offset[t + 1]), copy.begin());
            clear_now = false;
        }
        const std::vector<double> ratio =
            clear_now ? std::vector<double>() : clearance_ratios(pos, molecule, heavy_atom, bonds, cell, clear);
        report.crowded_copies = 0;
        report.crowded_held = 0;
        report.crowded_chain_units = 0;
        report.closest_fraction = 1.0;
        for (std::size_t t = 0; t < count && !ratio.empty(); ++t) {
            const auto& j = jobs[t];
            if (j.fixed_pose) continue;
            if (j.chain) {
                const ChainPlan& plan = *j.chain;
                for (std::uint64_t u = 0; u < plan.degree; ++u) {
                    double worst = 1.0;
                    for (std::size_t k = plan.start[u]; k < plan.start[u + 1]; ++k)
                        worst = std::min(worst, ratio[offset[t] + k]);
                    if (worst < 1.0) ++report.crowded_chain_units;
                    report.closest_fraction = std::min(report.closest_fraction, worst);
                }
            } else {
                double worst = 1.0;
                for (std::size_t k = offset[t]; k < offset[t + 1]; ++k) worst = std::min(worst, ratio[k]);
                if (worst < 1.0) ++report.crowded_copies;
                if (worst < 1.0 && j.regions) ++report.crowded_held;
                report.closest_fraction = std::min(report.closest_fraction, worst);
            }
        }
    }

    if (report.crowded_copies > report.crowded_held)
        report.warnings.push_back(fmt::format(
            "{} of {} molecules could not be placed {:.2f} Å clear of the others: the box is too full for the "
            "tolerance; the closest atoms are {:.0f} % of their clearance apart",
            report.crowded_copies - report.crowded_held, report.copies - report.held, clear.heavy,
            100.0 * report.closest_fraction));
    if (report.crowded_held > 0)
        report.warnings.push_back(fmt::format(
            "{} of {} molecules held to regions could not be placed {:.2f} Å clear of the others: their regions are "
            "too full for the tolerance; the closest atoms are {:.0f} % of their clearance apart",
            report.crowded_held, report.held, clear.heavy, 100.0 * report.closest_fraction));
    if (report.outside_chain_units > 0)
        report.warnings.push_back(fmt::format(
            "{} of {} chain units could not be grown inside their regions: the regions are too small or too full "
            "for the chains",
            report.outside_chain_units, report.chain_units));
    if (report.crowded_chain_units > 0)
        report.warnings.push_back(fmt::format(
            "{} of {} chain units could not be grown {:.2f} Å clear of the atoms around them: the box is too full "
            "for the tolerance; the closest atoms are {:.0f} % of their clearance apart",
            report.crowded_chain_units, report.chain_units, clear.heavy, 100.0 * report.closest_fraction));

    // Atoms and bonds in job order, each atom wrapped into the cell (a fixed
    // copy's as it is; a fixed system's atoms keep their residue names).
    System out = System::from_cell(cell.matrix);
    out.atoms.reserve(offset[count]);
    out.bonds.reserve(bond_total);
    for (std::size_t t = 0; t < count; ++t) {
        const auto& j = jobs[t];
        const MoleculeTemplate& tmpl = j.chain ? j.chain->chain : *j.rigid;
        const std::uint64_t base = out.atoms.size();
        for (std::size_t k = 0; k < tmpl.atoms.size(); ++k) {
            const Atom& src = tmpl.atoms[k];
            Atom a;
            a.residue_name = j.own_residue_names ? src.residue_name : *j.name;
            a.element = src.element;
            a.atom_type = src.atom_type;
            a.index = out.atoms.size();
            a.residue_id = src.residue_id;
            a.position = j.fixed_pose ? pos[offset[t] + k] : out.cell.wrap(pos[offset[t] + k]);
            a.charge = src.charge;
            a.formal_charge = src.formal_charge;
            a.mass_number = src.mass_number;
            a.component_id = j.component;
            out.atoms.push_back(std::move(a));
        }
        for (const Bond& b : tmpl.bonds) out.bonds.push_back(Bond{b.i + base, b.j + base, b.order});
    }
    return out;
}

}  // namespace

System place_jobs(const std::vector<PlacementJob>& jobs, const Cell& cell, double tolerance,
                  std::mt19937_64& rng, PlacementReport& report, bool serial, Progress& progress) {
    // Chains whose heavy atoms would crowd their growth are grown in a wider
    // box and closed up to the box asked (with whatever else the box holds;
    // a chain in a solvent grows among the solvent as asked).
    const Clearance clear = clearance_for(tolerance);
    std::size_t chain_heavy = 0, heavy = 0;
    for (const auto& j : jobs)
        for (const Atom& a : (j.chain ? j.chain->chain : *j.rigid).atoms) {
            heavy += !is_hydrogen(a.element);
            if (j.chain) chain_heavy += !is_hydrogen(a.element);
        }
    const double chain_fill = clearance_fill(chain_heavy, clear, cell.volume());
    const bool held_copies = std::any_of(jobs.begin(), jobs.end(), [](const PlacementJob& j) {
        return j.regions != nullptr || j.fixed_pose != nullptr;
    });
    const std::optional<std::array<double, 3>> box = box_of(cell);
    if (box && !held_copies && clear.heavy > 0.0 && chain_fill > melt_growth_fill &&
        clearance_fill(heavy, clear, cell.volume()) <= densest_fill) {
        const double wider = std::cbrt(std::min(chain_fill / melt_growth_fill, melt_growth_expansion));
        Mat3 grown{};
        for (int k = 0; k < 3; ++k) grown[k][k] = (*box)[k] * wider;
        PlacementReport wide;
        System out = place_in_box(jobs, Cell::from_matrix(grown), tolerance, rng, wide, progress);
        if (progress.stopped()) return out;
        const Status compressed = compress_into(out, *box, serial, progress);
        if (progress.stopped()) return out;
        if (compressed) {
            report = std::move(wide);
            return out;
        }
    }
    return place_in_box(jobs, cell, tolerance, rng, report, progress);
}

}  // namespace zelt
