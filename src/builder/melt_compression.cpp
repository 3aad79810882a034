/*
 * Shrinks an orthorhombic periodic system into a target box in geometrically spaced stages,
 * working on the force-field system built from it and writing positions and cell back only at the
 * end. Each stage scales atoms with more than one bond by the per-axis factor, carries singly
 * bonded atoms along at their previous offset from their partner, sets the staged cell and relaxes
 * for a fixed number of steps. Progress is declared up front as all stages' steps and advanced by
 * each stage's cap.
 */
#include "builder/melt_compression.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "builder/packing.hpp"
#include "forcefield/relax.hpp"

namespace zelt {

Status compress_into(System& system, const std::array<double, 3>& box, bool serial, Progress& progress) {
    if (system.atoms.empty()) return Ok{};
    auto engine = as_periodic_uff_system(system);
    if (!engine) return engine.error();
    const Mat3& grown = system.cell.matrix;
    std::array<double, 3> from{grown[0][0], grown[1][1], grown[2][2]};
    double widest = 1.0;
    for (int k = 0; k < 3; ++k) {
        // The negated test also rejects NaN edges; `widest` starts at 1, so a target no smaller
        // than the grown box gives one stage.
        if (!(from[k] > 0.0 && box[k] > 0.0)) return fail("A box to compress into needs positive edges");
        widest = std::max(widest, from[k] / box[k]);
    }
    // Example: widest 1.5 gives log 1.5 / log 1.08 ≈ 5.27, so 6 stages, none shrinking an axis by
    // more than 8 %.
    const int stages = std::max(1, static_cast<int>(std::ceil(std::log(widest) / std::log1p(compression_step))));
    auto settings = packing_relax_settings();
    settings.max_iterations = compression_stage_steps;
    settings.num_threads = serial ? 1 : 0;
    // Atoms with a single bond (hydrogens, mostly) ride with their neighbour
    // rather than being scaled: their bonds are the stiffest and stay as
    // they are; the rest of the chain is scaled and relaxed back.
    const std::size_t n = system.atoms.size();
    std::vector<std::size_t> degree(n, 0), rider_of(n, n);
    for (const Bond& b : system.bonds)
        if (b.i < n && b.j < n && b.i != b.j) {
            ++degree[b.i];
            ++degree[b.j];
        }
    for (const Bond& b : system.bonds)
        if (b.i < n && b.j < n && b.i != b.j) {
            // Two singly bonded atoms bonded to each other (a diatomic) both stay unmarked and are
            // scaled.
            if (degree[b.i] == 1 && degree[b.j] > 1) rider_of[b.i] = b.j;
            if (degree[b.j] == 1 && degree[b.i] > 1) rider_of[b.j] = b.i;
        }
    std::vector<Vec3> offset(n);
    std::array<double, 3> now = from;
    progress.begin("compressing the melt", "steps",
                   static_cast<std::uint64_t>(stages - 1) * compression_stage_steps + compression_final_steps);
    for (int s = 1; s <= stages; ++s) {
        if (progress.stopped()) return fail(stopped_failure);
        std::array<double, 3> next, scale;
        for (int k = 0; k < 3; ++k) {
            // Geometric steps from `from` to `box`; the last stage is set exactly so rounding in
            // pow cannot leave the cell off its target.
            next[k] = s == stages ? box[k]
                                  : from[k] * std::pow(box[k] / from[k], static_cast<double>(s) / static_cast<double>(stages));
            scale[k] = next[k] / now[k];
        }
        const auto atoms = engine->atoms();
        for (std::size_t i = 0; i < n; ++i)
            if (rider_of[i] < n)
                for (int k = 0; k < 3; ++k) {
                    // Offsets use the minimum image in the old box and must be taken before the
                    // scaling below moves the partners.
                    double d = atoms[i].position[k] - atoms[rider_of[i]].position[k];
                    offset[i][k] = d - now[k] * std::round(d / now[k]);
                }
        for (std::size_t i = 0; i < n; ++i)
            if (rider_of[i] == n)
                for (int k = 0; k < 3; ++k) atoms[i].position[k] *= scale[k];
        for (std::size_t i = 0; i < n; ++i)
            if (rider_of[i] < n)
                for (int k = 0; k < 3; ++k) atoms[i].position[k] = atoms[rider_of[i]].position[k] + offset[i][k];
        Mat3 staged{};
        for (int k = 0; k < 3; ++k) staged[k][k] = next[k];
        engine->set_cell(Cell::from_matrix(staged));
        // The last stage settles longer, matching the total declared at begin.
        if (s == stages) settings.max_iterations = compression_final_steps;
        if (auto st = settings.optimize(*engine); !st) return st;
        progress.advance(static_cast<std::uint64_t>(settings.max_iterations));
        now = next;
    }
    progress.finish();
    // A stop requested during the last optimisation is caught here, before the system is touched.
    if (progress.stopped()) return fail(stopped_failure);
    Mat3 cell{};
    for (int k = 0; k < 3; ++k) cell[k][k] = box[k];
    system.set_cell(cell);
    const auto moved = engine->atoms();
    for (std::size_t i = 0; i < system.atoms.size(); ++i)
        system.atoms[i].position = system.cell.wrap(moved[i].position);
    return Ok{};
}

}  // namespace zelt
