#include "forcefield/coulomb.hpp"

#include <cmath>
#include <numbers>

#include <fmt/format.h>

namespace zelt::forcefield {

std::optional<CoulombMethod> parse_coulomb_method(std::string_view name) {
    if (name == "none") return CoulombMethod::none;
    if (name == "ewald") return CoulombMethod::ewald;
    if (name == "pme") return CoulombMethod::pme;
    if (name == "dsf") return CoulombMethod::dsf;
    return std::nullopt;
}

std::string_view coulomb_method_name(CoulombMethod method) {
    switch (method) {
        case CoulombMethod::ewald: return "ewald";
        case CoulombMethod::pme: return "pme";
        case CoulombMethod::dsf: return "dsf";
        case CoulombMethod::none: break;
    }
    return "none";
}

Status check_coulomb(const CoulombSettings& s) {
    if (!(s.accuracy >= finest_accuracy && s.accuracy < 1.0))
        return fail(fmt::format("accuracy must lie between {} and 1, got {}", finest_accuracy, s.accuracy));
    if (!(s.dsf_alpha >= 0.0 && std::isfinite(s.dsf_alpha)))
        return fail(fmt::format("dsf_alpha must be a finite number of 1/Å, zero or more, got {}", s.dsf_alpha));
    if (!(s.ewald_alpha >= 0.0 && std::isfinite(s.ewald_alpha)))
        return fail(fmt::format("ewald_alpha must be a finite number of 1/Å, zero or more, got {}", s.ewald_alpha));
    return Ok{};
}

double ewald_alpha(double cutoff, double accuracy, std::size_t atoms, double sum_q2, double volume) {
    if (atoms == 0 || !(sum_q2 > 0.0)) return 0.0;
    const double rc = std::fabs(cutoff);
    const double x = accuracy * std::sqrt(static_cast<double>(atoms) * rc * volume) / (2.0 * sum_q2);
    if (x >= 1.0) return (1.35 - 0.15 * std::log(accuracy)) / rc;
    return std::sqrt(-std::log(x)) / rc;
}

double ewald_reciprocal_error(int kmax, double width, double alpha, std::size_t atoms, double sum_q2) {
    const double n = static_cast<double>(atoms == 0 ? 1 : atoms);
    const double q2 = coulomb_constant * sum_q2;
    const double a = std::numbers::pi * kmax / (alpha * width);
    return 2.0 * q2 * alpha / width * std::sqrt(1.0 / (std::numbers::pi * kmax * n)) * std::exp(-a * a);
}

int ewald_kmax(double width, double alpha, double accuracy, std::size_t atoms, double sum_q2) {
    if (atoms == 0 || !(sum_q2 > 0.0) || !(alpha > 0.0)) return 1;
    const double target = accuracy * coulomb_constant;
    int k = 1;
    while (k < (1 << 20) && ewald_reciprocal_error(k, width, alpha, atoms, sum_q2) > target) ++k;
    return k;
}

Vec3 cell_widths(const Cell& cell) {
    const Mat3& h = cell.matrix;
    const double v = cell.volume();
    const Vec3 a{h[0][0], h[0][1], h[0][2]}, b{h[1][0], h[1][1], h[1][2]}, c{h[2][0], h[2][1], h[2][2]};
    return {v / norm(cross(b, c)), v / norm(cross(c, a)), v / norm(cross(a, b))};
}

}  // namespace zelt::forcefield
