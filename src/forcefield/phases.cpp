#include "forcefield/phases.hpp"

#include <algorithm>
#include <cmath>

#include "forcefield/angle_block.hpp"
#include "forcefield/coulomb.hpp"
#include "forcefield/interactions.hpp"
#include "forcefield/torsion_block.hpp"

namespace zelt::forcefield::detail {

namespace {

inline void add(double* f, std::size_t atom, const Vec3& v) {
    f[3 * atom] += v[0];
    f[3 * atom + 1] += v[1];
    f[3 * atom + 2] += v[2];
}

// w_ab += d_a f_b.
inline void add_outer(double* w, const Vec3& d, const Vec3& f) {
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) w[3 * a + b] += d[a] * f[b];
}

// Difference vectors r_p - r_q at the cell's minimum image: without
// periodicity the plain difference; in a box (lattice vectors along x, y
// and z) each component on its own, which is what the cell's rule gives
// there, without its matrix products.
class Differences {
public:
    explicit Differences(const System& s) : atoms_(s.atoms()), cell_(s.cell()) {
        periodic_ = cell_.periodic;
        box_ = periodic_ && cell_.orthorhombic();
        for (int k = 0; k < 3; ++k) {
            edge_[k] = cell_.matrix[k][k];
            inverse_[k] = cell_.inverse[k][k];
        }
    }
    Vec3 operator()(std::size_t p, std::size_t q) const {
        Vec3 d = atoms_[p].position - atoms_[q].position;
        if (!periodic_) return d;
        if (!box_) return cell_.minimum_image(d);
        for (int k = 0; k < 3; ++k) {
            double f = d[k] * inverse_[k];
            f -= round_half_away(f);
            d[k] = f * edge_[k];
        }
        return d;
    }

private:
    std::span<const Atom> atoms_;
    const Cell& cell_;
    bool periodic_ = false, box_ = false;
    double edge_[3] = {0, 0, 0}, inverse_[3] = {0, 0, 0};
};

}  // namespace

double bond_range(const System& s, const ForceLimits& limits, std::size_t begin, std::size_t end, double* f,
                  double* virial, std::size_t origin) {
    const auto& terms = s.topology().bonds;
    const Differences dv(s);
    double energy = 0.0;
    for (std::size_t t = begin; t < end; ++t) {
        const auto& b = terms[t];
        const Vec3 d = dv(b.i, b.j);
        if (const auto term = bond_term(b.c, d, limits.bond_force)) {
            add(f, b.i - origin, term->force);
            add(f, b.j - origin, -term->force);
            energy += term->energy;
            if (virial) add_outer(virial, d, term->force);
        }
    }
    return energy;
}

double angle_range(const System& s, std::size_t begin, std::size_t end, double* f, double* virial,
                   std::size_t origin) {
    const auto& terms = s.topology().angles;
    const Differences dv(s);
    AngleBlock b;
    double energy = 0.0;
    for (std::size_t first = begin; first < end; first += AngleBlock::capacity) {
        const std::size_t count = std::min(AngleBlock::capacity, end - first);
        for (std::size_t k = 0; k < count; ++k) {
            const auto& x = terms[first + k];
            const Vec3 arm_a = dv(x.a, x.c), arm_b = dv(x.b, x.c);
            for (int a = 0; a < 3; ++a) {
                b.a[a][k] = arm_a[a];
                b.b[a][k] = arm_b[a];
            }
            for (int m = 0; m < 5; ++m) b.poly[m][k] = x.k.poly[m];
        }
        compute_angle_block(b, count);
        for (std::size_t k = 0; k < count; ++k) {
            if (!b.present[k]) continue;
            const auto& x = terms[first + k];
            const std::uint32_t atoms[3] = {x.a, x.c, x.b};
            for (int atom = 0; atom < 3; ++atom)
                add(f, atoms[atom] - origin, {b.force[atom][0][k], b.force[atom][1][k], b.force[atom][2][k]});
            energy += b.energy[k];
            if (virial) {
                // Arms from the centre: r_a - r_c and r_b - r_c.
                add_outer(virial, {b.a[0][k], b.a[1][k], b.a[2][k]},
                          {b.force[0][0][k], b.force[0][1][k], b.force[0][2][k]});
                add_outer(virial, {b.b[0][k], b.b[1][k], b.b[2][k]},
                          {b.force[2][0][k], b.force[2][1][k], b.force[2][2][k]});
            }
        }
    }
    return energy;
}

double torsion_range(const System& s, std::size_t begin, std::size_t end, double* f, double* virial,
                     std::size_t origin) {
    const auto& terms = s.topology().torsions;
    const Differences dv(s);
    TorsionBlock b;
    double energy = 0.0;
    for (std::size_t first = begin; first < end; first += TorsionBlock::capacity) {
        const std::size_t count = std::min(TorsionBlock::capacity, end - first);
        for (std::size_t k = 0; k < count; ++k) {
            const auto& x = terms[first + k];
            const Vec3 b1 = dv(x.j, x.i), b2 = dv(x.k, x.j), b3 = dv(x.l, x.k);
            for (int a = 0; a < 3; ++a) {
                b.b1[a][k] = b1[a];
                b.b2[a][k] = b2[a];
                b.b3[a][k] = b3[a];
            }
            b.periodicity[k] = x.c.periodicity;
            b.barrier[k] = x.c.barrier;
            b.phase[k] = x.c.phase;
        }
        compute_torsion_block(b, count);
        for (std::size_t k = 0; k < count; ++k) {
            if (!b.present[k]) continue;
            const auto& x = terms[first + k];
            const std::uint32_t atoms[4] = {x.i, x.j, x.k, x.l};
            for (int atom = 0; atom < 4; ++atom)
                add(f, atoms[atom] - origin, {b.force[atom][0][k], b.force[atom][1][k], b.force[atom][2][k]});
            energy += b.energy[k];
            if (virial) {
                // Positions from atom i along the chain: b1, b1 + b2, b1 + b2 + b3.
                Vec3 d{0.0, 0.0, 0.0};
                for (int atom = 1; atom < 4; ++atom) {
                    const auto& arm = atom == 1 ? b.b1 : atom == 2 ? b.b2 : b.b3;
                    d += Vec3{arm[0][k], arm[1][k], arm[2][k]};
                    add_outer(virial, d, {b.force[atom][0][k], b.force[atom][1][k], b.force[atom][2][k]});
                }
            }
        }
    }
    return energy;
}

double inversion_range(const System& s, std::size_t begin, std::size_t end, double* f, double* virial,
                       std::size_t origin) {
    const auto& terms = s.topology().inversions;
    const Differences dv(s);
    double energy = 0.0;
    for (std::size_t t = begin; t < end; ++t) {
        const auto& x = terms[t];
        const Vec3 a = dv(x.i, x.centre), b = dv(x.k, x.centre), l = dv(x.l, x.centre);
        if (const auto term = inversion_term(x.c, a, b, l)) {
            add(f, x.i - origin, term->forces[0]);
            add(f, x.centre - origin, term->forces[1]);
            add(f, x.k - origin, term->forces[2]);
            add(f, x.l - origin, term->forces[3]);
            energy += term->energy;
            if (virial) {
                add_outer(virial, a, term->forces[0]);
                add_outer(virial, b, term->forces[2]);
                add_outer(virial, l, term->forces[3]);
            }
        }
    }
    return energy;
}

namespace {

enum class Geometry { open, periodic_diagonal, periodic_general };

// The pair loop, specialised on how difference vectors are formed: plain
// Cartesian differences; fractional differences reduced to the nearest image
// and turned Cartesian through a diagonal or a general cell matrix; on the
// Coulomb kernel and on whether the virial is summed. With neither, it is
// the Lennard-Jones loop alone. Candidates are taken in blocks: a first,
// branch-free loop forms the difference vectors and squared distances of a
// block (so that it can be vectorised), a second handles the pairs within
// the cutoff.
constexpr std::size_t block = 64;

template <Geometry G, CoulombKernel K, bool V>
double pair_loop(const System& s, const spatial::CellGrid& grid, double cutoff, const ForceLimits& limits,
                 std::size_t begin, std::size_t end, double* f, const PairExtras& extras) {
    constexpr bool plain_lj = K == CoulombKernel::none && !V;
    const Topology& t = s.topology();
    const auto slot_atom = grid.index();
    const double* cx = grid.coord(0).data();
    const double* cy = grid.coord(1).data();
    const double* cz = grid.coord(2).data();
    const std::uint32_t* types = t.lj_type.data();
    const double* pair_x = t.pair_x.data();
    const double* pair_d = t.pair_d.data();
    const std::size_t nt = t.type_count;
    const double rc = std::fabs(cutoff);
    const double rc2 = cutoff * cutoff;
    const Mat3& hm = s.cell().matrix;
    const double h0 = hm[0][0], h1 = hm[0][1], h2 = hm[0][2], h3 = hm[1][0], h4 = hm[1][1], h5 = hm[1][2],
                 h6 = hm[2][0], h7 = hm[2][1], h8 = hm[2][2];
    [[maybe_unused]] const double* charge = extras.charge;
    [[maybe_unused]] const CoulombConstants cc = extras.constants;
    [[maybe_unused]] double coulomb = 0.0;
    [[maybe_unused]] double w[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};

    alignas(64) double bx[block], by[block], bz[block], br2[block];
    double energy = 0.0;
    for (std::size_t si = begin; si < end; ++si) {
        const std::uint32_t ai = slot_atom[si];
        const double xi = cx[si], yi = cy[si], zi = cz[si];
        const std::size_t row = static_cast<std::size_t>(types[ai]) * nt;
        const auto excl = t.exclusions.row(ai);
        [[maybe_unused]] double kqi = 0.0;
        if constexpr (K != CoulombKernel::none) kqi = coulomb_constant * charge[si];
        double fx = 0.0, fy = 0.0, fz = 0.0;
        grid.for_each_later_range(si, [&](std::size_t jb, std::size_t je) {
            for (std::size_t first = jb; first < je; first += block) {
                const std::size_t count = std::min(block, je - first);
                const double* xj = cx + first;
                const double* yj = cy + first;
                const double* zj = cz + first;
                for (std::size_t k = 0; k < count; ++k) {
                    double dx, dy, dz;
                    if constexpr (G == Geometry::open) {
                        dx = xi - xj[k];
                        dy = yi - yj[k];
                        dz = zi - zj[k];
                    } else {
                        double ux = xi - xj[k], uy = yi - yj[k], uz = zi - zj[k];
                        // Both coordinates lie in [0, 1): the nearest integer
                        // is -1, 0 or 1, halves going away from zero.
                        ux -= (ux >= 0.5 ? 1.0 : 0.0) - (ux <= -0.5 ? 1.0 : 0.0);
                        uy -= (uy >= 0.5 ? 1.0 : 0.0) - (uy <= -0.5 ? 1.0 : 0.0);
                        uz -= (uz >= 0.5 ? 1.0 : 0.0) - (uz <= -0.5 ? 1.0 : 0.0);
                        if constexpr (G == Geometry::periodic_diagonal) {
                            dx = h0 * ux;
                            dy = h4 * uy;
                            dz = h8 * uz;
                        } else {
                            dx = h0 * ux + h3 * uy + h6 * uz;
                            dy = h1 * ux + h4 * uy + h7 * uz;
                            dz = h2 * ux + h5 * uy + h8 * uz;
                        }
                    }
                    bx[k] = dx;
                    by[k] = dy;
                    bz[k] = dz;
                    br2[k] = dx * dx + dy * dy + dz * dz;
                }
                for (std::size_t k = 0; k < count; ++k) {
                    const double r2 = br2[k];
                    if (!(r2 < rc2 && r2 > 1e-6)) continue;
                    const std::size_t sj = first + k;
                    const std::uint32_t aj = slot_atom[sj];
                    const Vec3 d{bx[k], by[k], bz[k]};
                    bool excluded = false;
                    for (const auto& e : excl)
                        if (e.partner == aj) {
                            excluded = true;
                            break;
                        }
                    if (excluded) continue;
                    const std::size_t pk = row + types[aj];
                    if constexpr (plain_lj) {
                        const auto term = lj_term(PairConstants{pair_x[pk], pair_d[pk]}, d, r2, rc2, rc, limits);
                        if (!term) continue;
                        fx += term->force[0];
                        fy += term->force[1];
                        fz += term->force[2];
                        f[3 * sj] -= term->force[0];
                        f[3 * sj + 1] -= term->force[1];
                        f[3 * sj + 2] -= term->force[2];
                        energy += term->energy;
                    } else {
                        // lj_term's energy and force (factor · d), and the Coulomb pair's.
                        const PairFactor lj = lj_factor(PairConstants{pair_x[pk], pair_d[pk]}, r2, rc, limits);
                        double factor = lj.factor;
                        energy += lj.energy;
                        if constexpr (K != CoulombKernel::none) {
                            const double kqq = kqi * charge[sj];
                            if (kqq != 0.0) {
                                const PairFactor c = coulomb_factor<K>(kqq, r2, cc);
                                coulomb += c.energy;
                                factor += c.factor;
                            }
                        }
                        const double gx = factor * d[0], gy = factor * d[1], gz = factor * d[2];
                        fx += gx;
                        fy += gy;
                        fz += gz;
                        f[3 * sj] -= gx;
                        f[3 * sj + 1] -= gy;
                        f[3 * sj + 2] -= gz;
                        if constexpr (V) {
                            w[0] += d[0] * gx, w[1] += d[0] * gy, w[2] += d[0] * gz;
                            w[3] += d[1] * gx, w[4] += d[1] * gy, w[5] += d[1] * gz;
                            w[6] += d[2] * gx, w[7] += d[2] * gy, w[8] += d[2] * gz;
                        }
                    }
                }
            }
        });
        f[3 * si] += fx;
        f[3 * si + 1] += fy;
        f[3 * si + 2] += fz;
    }
    if constexpr (K != CoulombKernel::none) extras.out[0] += coulomb;
    if constexpr (V)
        for (int a = 0; a < 9; ++a) extras.out[1 + a] += w[a];
    return energy;
}

template <Geometry G>
double pair_loop_for(const System& s, const spatial::CellGrid& grid, double cutoff, const ForceLimits& limits,
                     std::size_t begin, std::size_t end, double* f, const PairExtras& x) {
    const auto run = [&]<CoulombKernel K>() {
        return x.virial ? pair_loop<G, K, true>(s, grid, cutoff, limits, begin, end, f, x)
                        : pair_loop<G, K, false>(s, grid, cutoff, limits, begin, end, f, x);
    };
    return with_coulomb_kernel(x.kernel, run);
}

}  // namespace

double non_bonded_range(const System& s, const spatial::CellGrid& grid, double cutoff, const ForceLimits& limits,
                        std::size_t begin, std::size_t end, double* f, const PairExtras& extras) {
    const Cell& cell = s.cell();
    if (!cell.periodic) return pair_loop_for<Geometry::open>(s, grid, cutoff, limits, begin, end, f, extras);
    const Mat3& h = cell.matrix;
    const bool diagonal = h[0][1] == 0 && h[0][2] == 0 && h[1][0] == 0 && h[1][2] == 0 && h[2][0] == 0 && h[2][1] == 0;
    return diagonal ? pair_loop_for<Geometry::periodic_diagonal>(s, grid, cutoff, limits, begin, end, f, extras)
                    : pair_loop_for<Geometry::periodic_general>(s, grid, cutoff, limits, begin, end, f, extras);
}

double open_coulomb_range(const System& s, std::span<const std::uint32_t> charged, std::span<const double> charge,
                          std::size_t begin, std::size_t end, double* f, double* virial) {
    const auto atoms = s.atoms();
    const ExclusionTable& ex = s.topology().exclusions;
    double energy = 0.0;
    double w[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (std::size_t p = begin; p < end; ++p) {
        const std::uint32_t i = charged[p];
        const Vec3 ri = atoms[i].position;
        const double kqi = coulomb_constant * charge[i];
        const auto excl = ex.row(i);
        Vec3 fi{0.0, 0.0, 0.0};
        for (std::size_t q = p + 1; q < charged.size(); ++q) {
            const std::uint32_t j = charged[q];
            const Vec3 d = ri - atoms[j].position;
            const double r2 = norm2(d);
            if (!(r2 > 1e-6)) continue;
            bool excluded = false;
            for (const auto& e : excl)
                if (e.partner == j) {
                    excluded = true;
                    break;
                }
            if (excluded) continue;
            const PairFactor c = coulomb_factor<CoulombKernel::plain>(kqi * charge[j], r2, {});
            const Vec3 g = c.factor * d;
            energy += c.energy;
            fi += g;
            add(f, j, -g);
            if (virial) add_outer(w, d, g);
        }
        add(f, i, fi);
    }
    if (virial)
        for (int a = 0; a < 9; ++a) virial[a] += w[a];
    return energy;
}

double excluded_coulomb_range(const System& s, std::span<const std::uint32_t> charged,
                              std::span<const double> charge, CoulombKernel kernel, const CoulombConstants& constants,
                              std::size_t begin, std::size_t end, double* f, double* virial) {
    const ExclusionTable& ex = s.topology().exclusions;
    const double rc2 = constants.cutoff * constants.cutoff;
    const Differences dv(s);
    double energy = 0.0;
    for (std::size_t p = begin; p < end; ++p) {
        const std::uint32_t i = charged[p];
        const double kqi = coulomb_constant * charge[i];
        for (const auto& e : ex.row(i)) {
            const std::uint32_t j = e.partner;
            if (j <= i || charge[j] == 0.0) continue;
            const Vec3 d = dv(i, j);
            const double r2 = norm2(d);
            const double kqq = kqi * charge[j];
            PairFactor c{0.0, 0.0};
            if (kernel == CoulombKernel::ewald) {
                c = excluded_ewald_factor(kqq, r2, constants.alpha);
            } else {
                if (!(r2 < rc2 && r2 > 1e-6)) continue;
                const PairFactor damped = coulomb_factor<CoulombKernel::dsf>(kqq, r2, constants);
                const PairFactor bare = coulomb_factor<CoulombKernel::plain>(kqq, r2, constants);
                c = {damped.energy - bare.energy, damped.factor - bare.factor};
            }
            const Vec3 g = c.factor * d;
            energy += c.energy;
            add(f, i, g);
            add(f, j, -g);
            if (virial) add_outer(virial, d, g);
        }
    }
    return energy;
}

void add_slot_forces(System& s, const spatial::CellGrid& grid, const double* slot_f) {
    auto atoms = s.atoms();
    const auto slot_atom = grid.index();
    for (std::size_t sl = 0; sl < slot_atom.size(); ++sl) {
        Vec3& force = atoms[slot_atom[sl]].force;
        force[0] += slot_f[3 * sl];
        force[1] += slot_f[3 * sl + 1];
        force[2] += slot_f[3 * sl + 2];
    }
}

void add_to_atoms(System& s, const double* f) {
    auto atoms = s.atoms();
    for (std::size_t a = 0; a < atoms.size(); ++a) {
        atoms[a].force[0] += f[3 * a];
        atoms[a].force[1] += f[3 * a + 1];
        atoms[a].force[2] += f[3 * a + 2];
    }
}

}  // namespace zelt::forcefield::detail
