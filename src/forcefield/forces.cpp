// One evaluation routine for both paths, the choice between them, and the
// private pools of explicit thread counts.
#include "forcefield/forces.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <numbers>

#include <fmt/format.h>

#include "forcefield/pair_list.hpp"
#include "forcefield/phases.hpp"

namespace zelt::forcefield {

namespace {

// Bonded terms are cheap: a piece gets at least this many of them.
constexpr std::size_t min_bonded_piece = 2048;

// The electrostatics of one evaluation, worked out before the loops.
struct CoulombPlan {
    bool on = false;           // a method and at least one charged member
    bool reciprocal = false;   // periodic Ewald or PME
    bool open_sum = false;     // plain Coulomb sum without periodicity
    CoulombKernel grid_kernel = CoulombKernel::none;
    CoulombKernel listed_kernel = CoulombKernel::none;
    CoulombConstants constants;
    double alpha = 0.0;
    double sum_q = 0.0;
    double sum_q2 = 0.0;
};

CoulombPlan plan_coulomb(const System& system, double cutoff, const CoulombSettings& cs, ForceWorkspace& ws) {
    const Topology& t = system.topology();
    const auto atoms = system.atoms();
    CoulombPlan p;
    ws.charged.clear();
    if (cs.method == CoulombMethod::none) return p;
    ws.charge.assign(atoms.size(), 0.0);
    for (const std::uint32_t m : t.lj_members) {
        const double q = atoms[m].charge;
        if (q == 0.0) continue;
        ws.charge[m] = q;
        ws.charged.push_back(m);
        p.sum_q += q;
        p.sum_q2 += q * q;
    }
    if (ws.charged.empty()) return p;
    p.on = true;
    const bool periodic = system.cell().periodic;
    if (cs.method == CoulombMethod::dsf) {
        p.alpha = cs.dsf_alpha;
        p.constants = CoulombConstants::dsf(p.alpha, cutoff);
        p.grid_kernel = p.listed_kernel = CoulombKernel::dsf;
    } else if (periodic) {
        p.reciprocal = true;
        p.alpha = cs.ewald_alpha > 0.0 ? cs.ewald_alpha
                                       : ewald_alpha(cutoff, part_accuracy(cs.accuracy), atoms.size(), p.sum_q2,
                                                     system.cell().volume());
        p.constants = CoulombConstants::ewald(p.alpha);
        p.grid_kernel = CoulombKernel::ewald;
    } else {
        p.open_sum = true;
        p.listed_kernel = CoulombKernel::plain;
    }
    return p;
}

// Every phase in order: bond, angle, torsion, inversion, non-bonded, then
// the electrostatics outside the pair loop. In one piece (`split` false)
// everything runs on the calling thread and the bonded terms add into a
// single force array, which reaches the atoms once; a small system without
// periodicity adds its listed pairs there too. Split, each bonded kind is a
// reduction of its own over the current pool's threads, and the listed
// pairs (a single sweep of rows) give way to the pair grid. The non-bonded
// grid is the same reduction either way, over two pieces per thread when
// split. When electrostatics or the virial are asked, every piece's array
// carries ten numbers past its forces: the Coulomb energy and the virial.
EnergyTerms evaluate(System& system, double cutoff, const ForceLimits& limits, const Evaluation& how,
                     ForceWorkspace& ws, bool split) {
    const Topology& t = system.topology();
    const std::size_t n = system.atoms().size();
    const std::size_t threads = split ? pool::current_thread_count() : 1;
    if (!split)
        for (Atom& a : system.atoms()) a.force = {0.0, 0.0, 0.0};

    const CoulombPlan plan = plan_coulomb(system, cutoff, how.coulomb, ws);
    const bool virial = how.virial;
    const bool extras = plan.on || virial;
    const std::size_t tail = extras ? 10 : 0;
    const std::size_t width = 3 * n + tail;
    double coulomb = 0.0;
    double w[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    const auto take_tail = [&](const double* x) {
        coulomb += x[0];
        for (int a = 0; a < 9; ++a) w[a] += x[1 + a];
    };
    const auto to_atoms = [&](const double* f) {
        detail::add_to_atoms(system, f);
        if (extras) take_tail(f + 3 * n);
    };
    const auto virial_of = [&](double* f) { return virial ? f + 3 * n + 1 : nullptr; };

    EnergyTerms e;
    const bool listed = !split && t.pairs_listed;
    if (split) {
        // Every bonded kind in one reduction: piece c takes the c-th share of
        // each kind, and the pieces' sums set the forces, atom ranges in
        // parallel.
        const std::size_t terms = t.bonds.size() + t.angles.size() + t.torsions.size() + t.inversions.size();
        const std::size_t pieces = std::clamp<std::size_t>((terms + min_bonded_piece - 1) / min_bonded_piece, 1, threads);
        // Piece c's share of each kind: its terms.
        const auto share_of = [&](std::size_t count, std::size_t c) {
            return std::pair<std::size_t, std::size_t>{count * c / pieces, count * (c + 1) / pieces};
        };
        // Each piece's forces cover only the atoms its terms touch (terms
        // in the order of their atoms touch a narrow window), found once
        // for a system's terms.
        if (ws.windows_of != system.id() || ws.window_lo.size() != pieces) {
            ws.windows_of = system.id();
            ws.window_lo.assign(pieces, n);
            ws.window_hi.assign(pieces, 0);
            pool::for_chunks(pieces, pieces, [&](std::size_t c, std::size_t, std::size_t) {
                std::size_t lo = n, hi = 0;
                const auto cover = [&](std::uint32_t a) {
                    lo = std::min<std::size_t>(lo, a);
                    hi = std::max<std::size_t>(hi, a + 1);
                };
                const auto [b0, e0] = share_of(t.bonds.size(), c);
                for (std::size_t k = b0; k < e0; ++k) cover(t.bonds[k].i), cover(t.bonds[k].j);
                const auto [b1, e1] = share_of(t.angles.size(), c);
                for (std::size_t k = b1; k < e1; ++k) cover(t.angles[k].a), cover(t.angles[k].c), cover(t.angles[k].b);
                const auto [b2, e2] = share_of(t.torsions.size(), c);
                for (std::size_t k = b2; k < e2; ++k) {
                    const auto& x = t.torsions[k];
                    cover(x.i), cover(x.j), cover(x.k), cover(x.l);
                }
                const auto [b3, e3] = share_of(t.inversions.size(), c);
                for (std::size_t k = b3; k < e3; ++k) {
                    const auto& x = t.inversions[k];
                    cover(x.i), cover(x.centre), cover(x.k), cover(x.l);
                }
                ws.window_lo[c] = std::min(lo, hi);
                ws.window_hi[c] = hi;
            });
        }
        if (ws.pieces.arrays.size() < pieces) ws.pieces.arrays.resize(pieces);
        ws.kind_energy.assign(4 * pieces, 0.0);
        pool::for_chunks(pieces, pieces, [&](std::size_t c, std::size_t, std::size_t) {
            const std::size_t first = ws.window_lo[c], span = ws.window_hi[c] - first;
            std::vector<double>& a = ws.pieces.arrays[c];
            if (a.size() < 3 * span + tail) a.resize(3 * span + tail);
            std::fill_n(a.begin(), 3 * span + tail, 0.0);
            double* f = a.data();
            double* v = virial ? f + 3 * span + 1 : nullptr;
            const auto share = [&](std::size_t count, auto range) {
                const auto [b, end] = share_of(count, c);
                return b < end ? range(b, end) : 0.0;
            };
            double* out = ws.kind_energy.data() + 4 * c;
            out[0] = share(t.bonds.size(), [&](std::size_t b, std::size_t end) {
                return detail::bond_range(system, limits, b, end, f, v, first);
            });
            out[1] = share(t.angles.size(), [&](std::size_t b, std::size_t end) {
                return detail::angle_range(system, b, end, f, v, first);
            });
            out[2] = share(t.torsions.size(), [&](std::size_t b, std::size_t end) {
                return detail::torsion_range(system, b, end, f, v, first);
            });
            out[3] = share(t.inversions.size(), [&](std::size_t b, std::size_t end) {
                return detail::inversion_range(system, b, end, f, v, first);
            });
        });
        auto atoms = system.atoms();
        pool::for_chunks(n, 4 * threads, [&](std::size_t, std::size_t b, std::size_t end) {
            for (std::size_t a = b; a < end; ++a) {
                double fx = 0.0, fy = 0.0, fz = 0.0;
                for (std::size_t c = 0; c < pieces; ++c) {
                    if (a < ws.window_lo[c] || a >= ws.window_hi[c]) continue;
                    const double* f = ws.pieces.arrays[c].data() + 3 * (a - ws.window_lo[c]);
                    fx += f[0];
                    fy += f[1];
                    fz += f[2];
                }
                atoms[a].force = {fx, fy, fz};
            }
        });
        for (std::size_t c = 0; c < pieces; ++c) {
            const double* k = ws.kind_energy.data() + 4 * c;
            e.bond += k[0];
            e.angle += k[1];
            e.torsion += k[2];
            e.inversion += k[3];
            if (extras) take_tail(ws.pieces.arrays[c].data() + 3 * (ws.window_hi[c] - ws.window_lo[c]));
        }
    } else {
        pool::accumulate(
            ws.pieces, 1, 1, width,
            [&](std::size_t, std::size_t, double* f) {
                double* v = virial_of(f);
                e.bond = detail::bond_range(system, limits, 0, t.bonds.size(), f, v);
                e.angle = detail::angle_range(system, 0, t.angles.size(), f, v);
                e.torsion = detail::torsion_range(system, 0, t.torsions.size(), f, v);
                e.inversion = detail::inversion_range(system, 0, t.inversions.size(), f, v);
                if (listed) {
                    if (extras) {
                        detail::PairExtras x{plan.listed_kernel, plan.constants, ws.charge.data(), virial,
                                             f + 3 * n};
                        e.vdw = detail::listed_pair_range(system, cutoff, limits, f, ws.listed, x);
                    } else {
                        e.vdw = detail::listed_pair_range(system, cutoff, limits, f, ws.listed);
                    }
                }
                return 0.0;
            },
            to_atoms);
    }

    const bool clustered =
        !listed && ws.clusters.prepare(system, cutoff, plan.grid_kernel != CoulombKernel::none ? ws.charge.data() : nullptr);
    if (clustered) {
        // Forces per list slot, added to the atoms after the pair loop, slot
        // ranges in parallel.
        const std::size_t slots = ws.clusters.slot_count();
        const std::size_t rows = ws.clusters.row_count();
        const std::size_t slabs = ws.clusters.slab_count();
        if (split && slots > large_list_slots && slabs >= 4) {
            // A large list with slabs: one force array for all, the even
            // slabs at once and then the odd ones (a slab adds forces only to
            // itself and the next one up), energies added in slab order.
            std::vector<double>& f = ws.pieces.arrays.empty() ? ws.pieces.arrays.emplace_back() : ws.pieces.arrays[0];
            if (f.size() < 3 * slots) f.resize(3 * slots);
            std::fill_n(f.begin(), 3 * slots, 0.0);
            ws.slab_sums.assign(slabs * (1 + tail), 0.0);
            for (std::size_t parity = 0; parity < 2; ++parity)
                pool::for_chunks(slabs / 2, slabs / 2, [&](std::size_t c, std::size_t, std::size_t) {
                    const std::size_t k = 2 * c + parity;
                    double* sums = ws.slab_sums.data() + k * (1 + tail);
                    const detail::PairExtras x{plan.grid_kernel, plan.constants, nullptr, virial, sums + 1};
                    sums[0] = detail::cluster_pair_range(system, ws.clusters, cutoff, limits, ws.clusters.slab_begin(k),
                                                         ws.clusters.slab_end(k), f.data(), x);
                });
            for (std::size_t k = 0; k < slabs; ++k) {
                const double* sums = ws.slab_sums.data() + k * (1 + tail);
                e.vdw += sums[0];
                if (extras) take_tail(sums + 1);
            }
            ws.piece_forces.assign(1, f.data());
            pool::for_chunks(slots, 4 * threads, [&](std::size_t, std::size_t b, std::size_t end) {
                detail::add_cluster_forces(system, ws.clusters, ws.piece_forces, b, end);
            });
        } else {
            // Forces in every piece. Two pieces per thread even out uneven
            // rows; a large system takes one per thread, each piece holding
            // forces for every slot.
            const std::size_t per_thread = slots > large_list_slots ? 1 : 2;
            const std::size_t pieces =
                std::clamp<std::size_t>(split ? per_thread * threads : 1, 1, std::max<std::size_t>(rows, 1));
            e.vdw = pool::accumulate(
                ws.pieces, rows, pieces, 3 * slots + tail,
                [&](std::size_t b, std::size_t end, double* f) {
                    const detail::PairExtras x{plan.grid_kernel, plan.constants, nullptr, virial, f + 3 * slots};
                    return detail::cluster_pair_range(system, ws.clusters, cutoff, limits, b, end, f, x);
                },
                [&](const double* f) {
                    if (extras) take_tail(f + 3 * slots);
                });
            if (rows > 0) {
                ws.piece_forces.resize(pieces);
                for (std::size_t c = 0; c < pieces; ++c) ws.piece_forces[c] = ws.pieces.arrays[c].data();
                pool::for_chunks(slots, split ? 4 * threads : 1, [&](std::size_t, std::size_t b, std::size_t end) {
                    detail::add_cluster_forces(system, ws.clusters, ws.piece_forces, b, end);
                });
            }
        }
    } else if (!listed) {
        // Non-bonded forces accumulate per grid slot (there are at most n slots).
        ws.grid.build(spatial::PositionView(system.atoms(), &Atom::position), t.lj_members, system.cell(), cutoff);
        const std::size_t slots = ws.grid.size();
        if (plan.grid_kernel != CoulombKernel::none) {
            const auto slot_atom = ws.grid.index();
            ws.slot_charge.resize(slots);
            for (std::size_t sl = 0; sl < slots; ++sl) ws.slot_charge[sl] = ws.charge[slot_atom[sl]];
        }
        e.vdw = pool::accumulate(
            ws.pieces, slots, split ? 2 * threads : 1, 3 * slots + tail,
            [&](std::size_t b, std::size_t end, double* f) {
                const detail::PairExtras x{plan.grid_kernel, plan.constants, ws.slot_charge.data(), virial,
                                           f + 3 * slots};
                return detail::non_bonded_range(system, ws.grid, cutoff, limits, b, end, f, x);
            },
            [&](const double* f) {
                detail::add_slot_forces(system, ws.grid, f);
                if (extras) take_tail(f + 3 * slots);
            });
    }
    if (!listed) {
        if (plan.open_sum) {
            // Without periodicity and beyond the listed pairs: every charged pair.
            const std::size_t rows = ws.charged.size();
            coulomb += pool::accumulate(
                ws.pieces, rows, split ? 4 * threads : 1, width,
                [&](std::size_t b, std::size_t end, double* f) {
                    return detail::open_coulomb_range(system, ws.charged, ws.charge, b, end, f, virial_of(f));
                },
                to_atoms);
        }
    }

    if (plan.reciprocal || plan.grid_kernel == CoulombKernel::dsf) {
        // Excluded pairs.
        coulomb += pool::accumulate(
            ws.pieces, ws.charged.size(), threads, width,
            [&](std::size_t b, std::size_t end, double* f) {
                return detail::excluded_coulomb_range(system, ws.charged, ws.charge, plan.grid_kernel, plan.constants,
                                                      b, end, f, virial_of(f));
            },
            to_atoms);
    }
    if (plan.reciprocal) {
        const double alpha = plan.alpha;
        const Cell& cell = system.cell();
        const double volume = cell.volume();
        // Reciprocal space, on the charged atoms in a row.
        const std::size_t nc = ws.charged.size();
        const auto atoms = system.atoms();
        ws.charged_position.resize(nc);
        ws.charged_charge.resize(nc);
        ws.charged_force.assign(3 * nc, 0.0);
        for (std::size_t c = 0; c < nc; ++c) {
            ws.charged_position[c] = atoms[ws.charged[c]].position;
            ws.charged_charge[c] = ws.charge[ws.charged[c]];
        }
        double rw[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        double reciprocal = 0.0;
        const auto solve = [&](auto& solver) {
            solver.prepare(cell, alpha, part_accuracy(how.coulomb.accuracy));
            reciprocal = solver.evaluate(ws.charged_position, ws.charged_charge, ws.charged_force.data(), nullptr,
                                         virial ? rw : nullptr);
        };
        const auto run = [&] {
            if (how.coulomb.method == CoulombMethod::pme)
                solve(ws.pme);
            else
                solve(ws.ewald);
        };
        if (split) {
            run();
        } else {
            if (!ws.single) ws.single = std::make_unique<pool::PrivatePool>(1);
            ws.single->run(run);
        }
        for (std::size_t c = 0; c < nc; ++c) {
            Vec3& f = atoms[ws.charged[c]].force;
            f[0] += ws.charged_force[3 * c];
            f[1] += ws.charged_force[3 * c + 1];
            f[2] += ws.charged_force[3 * c + 2];
        }
        coulomb += reciprocal;
        for (int a = 0; a < 9; ++a) w[a] += rw[a];
        // Self energy, and the neutralising background of a net charge.
        coulomb -= coulomb_constant * alpha / std::sqrt(std::numbers::pi) * plan.sum_q2;
        const double background =
            -coulomb_constant * std::numbers::pi * plan.sum_q * plan.sum_q / (2.0 * volume * alpha * alpha);
        coulomb += background;
        w[0] += background;
        w[4] += background;
        w[8] += background;
    } else if (plan.on && how.coulomb.method == CoulombMethod::dsf) {
        const double rc = std::fabs(cutoff);
        const double a = plan.alpha;
        coulomb -= coulomb_constant * plan.sum_q2 *
                   (plan.constants.shift + a / std::sqrt(std::numbers::pi) * (1.0 + std::exp(-a * a * rc * rc)));
    }

    e.coulomb = coulomb;
    if (virial)
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) e.virial[a][b] = w[3 * a + b];
    e.total = e.bond + e.angle + e.torsion + e.inversion + e.vdw + e.coulomb;
    return e;
}

}  // namespace

Status check_evaluation(const Evaluation& how) {
    if (auto st = check_coulomb(how.coulomb); !st) return st;
    if (how.coulomb.method == CoulombMethod::pme && !pme_grid_available)
        return fail("the particle-mesh Ewald solver (pme) is not part of this build; use ewald");
    return Ok{};
}

EnergyTerms compute_forces_serial(System& system, double cutoff, ForceWorkspace& ws, const ForceLimits& limits,
                                  const Evaluation& how) {
    return evaluate(system, cutoff, limits, how, ws, false);
}

EnergyTerms compute_forces_serial(System& system, double cutoff, const ForceLimits& limits, const Evaluation& how) {
    ForceWorkspace ws;
    return evaluate(system, cutoff, limits, how, ws, false);
}

EnergyTerms compute_forces_parallel(System& system, double cutoff, ForceWorkspace& ws, const ForceLimits& limits,
                                    const Evaluation& how) {
    // Inside the pool once for all phases, rather than once per loop.
    EnergyTerms e;
    pool::run([&] { e = evaluate(system, cutoff, limits, how, ws, true); });
    return e;
}

EnergyTerms compute_forces_parallel(System& system, double cutoff, const ForceLimits& limits,
                                    const Evaluation& how) {
    ForceWorkspace ws;
    return compute_forces_parallel(system, cutoff, ws, limits, how);
}

Result<ForceEvaluator> ForceEvaluator::create(std::uint64_t num_threads) {
    ForceEvaluator ev(num_threads);
    if (num_threads >= 2) {
        if (num_threads > max_private_threads)
            return fail(fmt::format("Cannot build a worker pool of {} threads (at most {})", num_threads,
                                    max_private_threads));
        try {
            ev.private_ = std::make_unique<pool::PrivatePool>(static_cast<std::size_t>(num_threads));
        } catch (const std::exception& e) {
            return fail(fmt::format("Cannot build a worker pool of {} threads: {}", num_threads, e.what()));
        }
    }
    return ev;
}

EnergyTerms ForceEvaluator::evaluate(System& system, double cutoff, const ForceLimits& limits,
                                     const Evaluation& how) {
    if (private_) {
        EnergyTerms e;
        private_->run([&] { e = compute_forces_parallel(system, cutoff, ws_, limits, how); });
        return e;
    }
    if (num_threads_ == 0 && system.atoms().size() >= parallel_threshold)
        return compute_forces_parallel(system, cutoff, ws_, limits, how);
    return compute_forces_serial(system, cutoff, ws_, limits, how);
}

}  // namespace zelt::forcefield
