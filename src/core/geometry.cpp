#include "core/geometry.hpp"

#include <algorithm>
#include <cassert>
#include <cstdint>

#include <fmt/format.h>

#include "core/bond_graph.hpp"
#include "spatial/distance_kernel.hpp"
#include "core/elements.hpp"
#include "core/isotopes.hpp"
#include "spatial/neighbor_grid.hpp"
#include "core/pool.hpp"
#include "core/vec3.hpp"

namespace zelt {

namespace {


template <std::size_t K>
Status check_indices(std::span<const std::array<std::uint64_t, K>> indices, std::size_t n_atoms) {
    for (const auto& group : indices)
        for (const std::uint64_t idx : group)
            if (idx >= n_atoms) return fail(fmt::format("Index {} is out of bounds for system with {} atoms", idx, n_atoms));
    return Ok{};
}

}  // namespace

void wrap(System& system) {
    for (auto& atom : system.atoms) atom.position = system.cell.wrap(atom.position);
}

Status unwrap(System& system) {
    const std::size_t n = system.atoms.size();
    for (const auto& b : system.bonds) {
        for (const std::uint64_t idx : {b.i, b.j})
            if (idx >= n) return fail(fmt::format("Bond index {} is out of bounds for system with {} atoms", idx, n));
    }

    const BondGraph graph(n, system.bonds);

    std::vector<char> visited(n, 0);
    std::vector<std::size_t> todo;
    for (std::size_t root = 0; root < n; ++root) {
        if (visited[root]) continue;
        visited[root] = 1;
        todo.push_back(root);
        while (!todo.empty()) {
            const std::size_t c = todo.back();
            todo.pop_back();
            const Vec3 pc = system.atoms[c].position;
            for (const std::size_t m : graph.neighbors(c)) {
                if (visited[m]) continue;
                Vec3& pm = system.atoms[m].position;
                const Vec3 d = minimum_image(system, pm - pc);
                pm = {pc[0] + d[0], pc[1] + d[1], pc[2] + d[2]};
                visited[m] = 1;
                todo.push_back(m);
            }
        }
    }
    return Ok{};
}

Status stack(System& system, const System& other, std::uint64_t axis) {
    if (axis > 2) return fail("Invalid axis");
    // `other` may be `system` itself: everything read from it is fixed first.
    const std::size_t base = system.atoms.size();
    const std::size_t other_atoms = other.atoms.size();
    const std::size_t other_bonds = other.bonds.size();
    const double shift = system.cell.matrix[axis][axis];
    const double other_edge = other.cell.matrix[axis][axis];

    system.atoms.reserve(base + other_atoms);
    for (std::size_t k = 0; k < other_atoms; ++k) {
        Atom copy = other.atoms[k];
        copy.index = base + copy.index;
        copy.position[axis] += shift;
        system.atoms.push_back(std::move(copy));
    }
    system.bonds.reserve(system.bonds.size() + other_bonds);
    for (std::size_t k = 0; k < other_bonds; ++k) {
        const Bond b = other.bonds[k];
        system.bonds.push_back({base + b.i, base + b.j, b.order});
    }
    Mat3 cell = system.cell.matrix;
    cell[axis][axis] = shift + other_edge;
    system.set_cell(cell);
    return Ok{};
}

std::vector<double> get_all_distances(const System& system, bool mic) {
    const std::size_t n = system.atoms.size();
    std::vector<double> out(n * n, 0.0);
    get_all_distances(system, mic, out);
    return out;
}

void get_all_distances(const System& system, bool mic, std::span<double> out) {
    const std::size_t n = system.atoms.size();
    assert(out.size() == n * n);
    if (n == 0) return;

    // Coordinates as three flat arrays so that a row is one streaming loop.
    std::vector<double> xs(n), ys(n), zs(n);
    for (std::size_t a = 0; a < n; ++a) {
        xs[a] = system.atoms[a].position[0];
        ys[a] = system.atoms[a].position[1];
        zs[a] = system.atoms[a].position[2];
    }
    const double* x = xs.data();
    const double* y = ys.data();
    const double* z = zs.data();
    const Cell cell = system.cell;
    double* matrix = out.data();

    pool::for_range(n, [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i != last; ++i) {
            double* row = matrix + i * n;
            const double xi = x[i], yi = y[i], zi = z[i];
            if (mic) {
                minimum_image_distances(cell, Vec3{xi, yi, zi}, x, y, z, n, row);
            } else {
                // Squared lengths first, in a loop without calls, then the roots.
                for (std::size_t j = 0; j < n; ++j) {
                    const double dx = xi - x[j], dy = yi - y[j], dz = zi - z[j];
                    row[j] = dx * dx + dy * dy + dz * dz;
                }
                sqrt_in_place(row, n);
            }
            row[i] = 0.0;
        }
    });
}

std::vector<Neighbor> get_neighbor_list(const Cell& cell, std::span<const Vec3> positions,
                                        double cutoff) {
    if (auto found = neighbor_grid::search(cell, positions, cutoff)) return std::move(*found);
    return neighbor_grid::all_pairs(cell, positions, cutoff);
}

std::vector<Neighbor> get_neighbor_list(const System& system, double cutoff) {
    std::vector<Vec3> positions(system.atoms.size());
    for (std::size_t k = 0; k < positions.size(); ++k) positions[k] = system.atoms[k].position;
    return get_neighbor_list(system.cell, positions, cutoff);
}

Result<std::vector<double>> get_angles(const System& system, std::span<const AngleIndices> indices, bool mic) {
    if (auto ok = check_indices(indices, system.atoms.size()); !ok) return ok.error();
    const auto& atoms = system.atoms;
    return pool::map<double>(indices.size(), [&](std::size_t t) {
        const auto [i, j, k] = indices[t];
        Vec3 u = atoms[i].position - atoms[j].position;
        Vec3 v = atoms[k].position - atoms[j].position;
        if (mic) {
            u = minimum_image(system, u);
            v = minimum_image(system, v);
        }
        // NaN (coincident atoms, 0/0) passes through the clamp unchanged.
        const double c = std::clamp(dot(u, v) / std::sqrt(dot(u, u) * dot(v, v)), -1.0, 1.0);
        return std::acos(c) * degrees_per_radian;
    });
}

Result<std::vector<double>> get_dihedrals(const System& system, std::span<const DihedralIndices> indices, bool mic) {
    if (auto ok = check_indices(indices, system.atoms.size()); !ok) return ok.error();
    const auto& atoms = system.atoms;
    return pool::map<double>(indices.size(), [&](std::size_t t) {
        const auto [i, j, k, l] = indices[t];
        Vec3 b1 = atoms[j].position - atoms[i].position;
        Vec3 b2 = atoms[k].position - atoms[j].position;
        Vec3 b3 = atoms[l].position - atoms[k].position;
        if (mic) {
            b1 = minimum_image(system, b1);
            b2 = minimum_image(system, b2);
            b3 = minimum_image(system, b3);
        }
        const Vec3 p = cross(b1, b2);
        const Vec3 q = cross(b2, b3);
        const Vec3 m = cross(p, b2);
        const double x = dot(p, q);
        const double y = dot(m, q) / std::sqrt(dot(b2, b2));
        return std::atan2(y, x) * degrees_per_radian;
    });
}

double get_volume(const System& system) { return system.cell.volume(); }

double get_total_mass(const System& system) {
    const auto& atoms = system.atoms;
    return pool::reduce(
        atoms.size(), -0.0,
        [&](std::size_t first, std::size_t last, double& sum) {
            for (std::size_t a = first; a != last; ++a) sum += atom_mass(atoms[a]);
        },
        [](double left, double right) { return left + right; });
}

double get_density(const System& system) {
    const double volume = get_volume(system);
    if (volume < min_density_volume) return 0.0;
    return get_total_mass(system) / (volume * density_factor);
}

Vec3 get_center_of_mass(const System& system) {
    using Sums = std::array<double, 4>;  // Σ m·x, Σ m·y, Σ m·z, Σ m
    const auto& atoms = system.atoms;
    const Sums total = pool::reduce(
        atoms.size(), Sums{0.0, 0.0, 0.0, 0.0},
        [&](std::size_t first, std::size_t last, Sums& acc) {
            for (std::size_t a = first; a != last; ++a) {
                const double m = atom_mass(atoms[a]);
                const Vec3& r = atoms[a].position;
                acc[0] += m * r[0];
                acc[1] += m * r[1];
                acc[2] += m * r[2];
                acc[3] += m;
            }
        },
        [](Sums left, const Sums& right) {
            for (int c = 0; c < 4; ++c) left[c] += right[c];
            return left;
        });
    if (!(total[3] > 0.0)) return {0.0, 0.0, 0.0};
    return {total[0] / total[3], total[1] / total[3], total[2] / total[3]};
}

}  // namespace zelt
