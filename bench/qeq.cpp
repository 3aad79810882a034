// Times QEq charges of a periodic water box at 1 g/cm³.
//
// Usage: bench_qeq WATERS [REPEATS] [CUTOFF]
// Waters sit on a cubic lattice, each turned at random (fixed seed). Prints
// one line per periodic sum (pme, ewald up to 3,000 atoms, shielded) and
// total (molecule, system): atoms, seconds per call (best of REPEATS) and
// the mean oxygen charge. The worker pool's size comes from
// ZELT_NUM_THREADS as everywhere (4 when unset).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "core/cell.hpp"
#include "forcefield/qeq.hpp"

namespace {

zelt::Atom make_atom(const char* element, zelt::Vec3 p, std::uint64_t index) {
    zelt::Atom a;
    a.element = element;
    a.position = p;
    a.index = index;
    return a;
}

// Rotates v by the unit quaternion (w, x, y, z).
zelt::Vec3 rotate(const std::array<double, 4>& q, const zelt::Vec3& v) {
    const auto [w, x, y, z] = q;
    return {(1 - 2 * (y * y + z * z)) * v[0] + 2 * (x * y - w * z) * v[1] + 2 * (x * z + w * y) * v[2],
            2 * (x * y + w * z) * v[0] + (1 - 2 * (x * x + z * z)) * v[1] + 2 * (y * z - w * x) * v[2],
            2 * (x * z - w * y) * v[0] + 2 * (y * z + w * x) * v[1] + (1 - 2 * (x * x + y * y)) * v[2]};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s WATERS [REPEATS] [CUTOFF]\n", argv[0]);
        return 2;
    }
    const std::uint64_t waters = std::strtoull(argv[1], nullptr, 10);
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const double cutoff = argc > 3 ? std::atof(argv[3]) : 10.0;
    // 18.015 g/mol at 1 g/cm³: 29.915 Å³ per molecule.
    const double edge = std::cbrt(29.915 * static_cast<double>(waters));
    const auto per_side = static_cast<std::uint64_t>(std::ceil(std::cbrt(static_cast<double>(waters))));
    const double step = edge / static_cast<double>(per_side);
    zelt::System s = zelt::System::from_cell(zelt::cubic_cell(edge));
    std::mt19937_64 rng(2024);
    std::normal_distribution<double> g;
    const double half = 104.52 / 2.0 * M_PI / 180.0;
    const zelt::Vec3 h1{0.9572 * std::sin(half), 0.9572 * std::cos(half), 0.0}, h2{-h1[0], h1[1], 0.0};
    for (std::uint64_t m = 0; m < waters; ++m) {
        const zelt::Vec3 o{(static_cast<double>(m / (per_side * per_side)) + 0.5) * step,
                           (static_cast<double>((m / per_side) % per_side) + 0.5) * step,
                           (static_cast<double>(m % per_side) + 0.5) * step};
        std::array<double, 4> q{g(rng), g(rng), g(rng), g(rng)};
        const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        for (double& c : q) c /= len;
        const std::uint64_t n = s.atoms.size();
        s.atoms.push_back(make_atom("O", o, n));
        s.atoms.push_back(make_atom("H", zelt::operator+(o, rotate(q, h1)), n + 1));
        s.atoms.push_back(make_atom("H", zelt::operator+(o, rotate(q, h2)), n + 2));
        s.bonds.push_back({n, n + 1, 1.0});
        s.bonds.push_back({n, n + 2, 1.0});
    }
    struct Sum {
        const char* name;
        zelt::QeqCoulomb coulomb;
    };
    for (const Sum sum : {Sum{"pme", zelt::QeqCoulomb::pme}, Sum{"ewald", zelt::QeqCoulomb::ewald},
                          Sum{"shielded", zelt::QeqCoulomb::shielded}})
    for (const zelt::QeqTotal total : {zelt::QeqTotal::molecule, zelt::QeqTotal::system}) {
        if (sum.coulomb == zelt::QeqCoulomb::ewald && s.atoms.size() > 3000) continue;
        zelt::QeqOptions options;
        options.total = total;
        options.cutoff = cutoff;
        options.coulomb = sum.coulomb;
        double best = 1e300, oxygen = 0.0;
        for (int k = 0; k < repeats; ++k) {
            const auto t0 = std::chrono::steady_clock::now();
            const auto charges = zelt::qeq_charges(s, options);
            const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (!charges) {
                std::fprintf(stderr, "%s\n", charges.error().message.c_str());
                return 1;
            }
            best = std::min(best, dt);
            oxygen = 0.0;
            for (std::size_t i = 0; i < charges->size(); i += 3) oxygen += (*charges)[i];
            oxygen /= static_cast<double>(waters);
        }
        std::printf("%s %s atoms=%zu edge=%.2f seconds=%.4f mean_q_O=%.4f\n", sum.name,
                    total == zelt::QeqTotal::molecule ? "molecule" : "system", s.atoms.size(), edge, best, oxygen);
    }
    return 0;
}
