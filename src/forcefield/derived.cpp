#include "forcefield/derived.hpp"

#include <algorithm>
#include <cmath>

namespace zelt::forcefield {

namespace {
constexpr double degrees_to_radians = 0.017453292519943295;
// 2 · 332.06, the bond and angle constants' prefactor (kcal/mol · Å / e²).
constexpr double two_g = 664.12;

bool in_group_16(std::uint64_t z) { return z == 8 || z == 16 || z == 34 || z == 52 || z == 84; }
}  // namespace

BondConstants bond_constants(const UffParams& i, const UffParams& j, double order) {
    const double r_bo = order > 1.0 ? -0.1332 * (i.r1 + j.r1) * std::log(order) : 0.0;
    const double sqrt_diff = std::sqrt(i.chi) - std::sqrt(j.chi);
    const double r_en = i.r1 * j.r1 * sqrt_diff * sqrt_diff / (i.chi * i.r1 + j.chi * j.r1);
    const double r0 = i.r1 + j.r1 + r_bo - r_en;
    return {r0, two_g * i.z1 * j.z1 / (r0 * r0 * r0)};
}

AngleConstants angle_constants(const UffParams& a, const UffParams& c, const UffParams& b, double order_ac,
                               double order_cb, double theta0, AngleForm form) {
    const double cos0 = std::cos(theta0);
    const double r_ac = bond_constants(a, c, order_ac).r0;
    const double r_cb = bond_constants(c, b, order_cb).r0;
    const double r_ab2 = r_ac * r_ac + r_cb * r_cb - 2.0 * r_ac * r_cb * cos0;
    const double r_ab = std::sqrt(r_ab2);
    const double r_ab5 = r_ab2 * r_ab2 * r_ab;
    const double k =
        two_g * a.z1 * b.z1 / r_ab5 * (3.0 * r_ac * r_cb * (1.0 - cos0 * cos0) - r_ab2 * cos0);
    AngleConstants out{form, theta0, k, {0.0, 0.0, 0.0, 0.0, 0.0}};
    auto& p = out.poly;
    switch (form) {
        case AngleForm::general: {
            // C0 + C1 c + C2 (2c² - 1) with C2 = 1 / (4 sin² θ0), C1 = -4 C2 cos θ0,
            // C0 = C2 (2 cos² θ0 + 1): 2 C2 (c - cos θ0)².
            const double sin0 = std::sin(theta0);
            const double c2 = 1.0 / (4.0 * std::max(sin0 * sin0, 1e-8));
            const double c1 = -4.0 * c2 * cos0;
            const double c0 = c2 * (2.0 * cos0 * cos0 + 1.0);
            p = {k * (c0 - c2), k * c1, k * 2.0 * c2, 0.0, 0.0};
            break;
        }
        case AngleForm::linear:  // K (1 + c)
            p = {k, k, 0.0, 0.0, 0.0};
            break;
        case AngleForm::axial:  // K/4 (1 - (2c² - 1))
            p = {k / 2.0, 0.0, -k / 2.0, 0.0, 0.0};
            break;
        case AngleForm::trigonal:  // K/9 (1 - (4c³ - 3c))
            p = {k / 9.0, k / 3.0, 0.0, -4.0 * k / 9.0, 0.0};
            break;
        case AngleForm::fourfold:  // K/16 (1 - (8c⁴ - 8c² + 1))
            p = {0.0, 0.0, k / 2.0, 0.0, -k / 2.0};
            break;
    }
    return out;
}

double sp2_barrier(const UffParams& j, const UffParams& k, double order) {
    return 5.0 * std::sqrt(j.u_sp2 * k.u_sp2) * (1.0 + 4.18 * std::log(order));
}

TorsionConstants torsion_constants(const UffParams& j, const UffParams& k, std::uint64_t z_j, std::uint64_t z_k,
                                   Hybridization h_j, Hybridization h_k, double order, bool end_sp2) {
    using H = Hybridization;
    if (h_j == H::sp3 && h_k == H::sp3) {
        // Single bonds between two group-16 atoms: twofold, minimum at 90°.
        if (order == 1.0 && in_group_16(z_j) && in_group_16(z_k)) {
            const double vj = z_j == 8 ? 2.0 : 6.8;
            const double vk = z_k == 8 ? 2.0 : 6.8;
            return {2, std::sqrt(vj * vk), -1.0};
        }
        return {3, std::sqrt(j.v_sp3 * k.v_sp3), -1.0};
    }
    if (h_j == H::sp2 && h_k == H::sp2) return {2, sp2_barrier(j, k, order), 1.0};
    // sp2–sp3: sixfold and small, except about a single bond to a group-16
    // sp3 atom (twofold, as between sp2 centres) and where the sp2 atom's
    // other neighbour is sp2 as well (threefold, as in propene).
    if (order == 1.0) {
        if ((h_j == H::sp3 && in_group_16(z_j) && !in_group_16(z_k)) ||
            (h_k == H::sp3 && in_group_16(z_k) && !in_group_16(z_j)))
            return {2, sp2_barrier(j, k, order), -1.0};
        if (end_sp2) return {3, 2.0, -1.0};
    }
    return {6, 1.0, 1.0};
}

InversionConstants inversion_constants(std::uint64_t z, bool carbonyl) {
    if (z == 6 || z == 7 || z == 8) return {(carbonyl ? 50.0 : 6.0) / 3.0, 1.0, -1.0, 0.0};
    // Group 15: a minimum at the pyramid's own ω0.
    double w0 = 90.0;
    switch (z) {
        case 15: w0 = 84.4339; break;
        case 33: w0 = 86.9735; break;
        case 51: w0 = 87.7047; break;
        default: break;
    }
    w0 *= degrees_to_radians;
    const double c2 = 1.0;
    const double c1 = -4.0 * std::cos(w0);
    const double c0 = -(c1 * std::cos(w0) + c2 * std::cos(2.0 * w0));
    return {22.0 / (c0 + c1 + c2) / 3.0, c0, c1, c2};
}

PairConstants pair_constants(const UffParams& i, const UffParams& j) {
    return {std::sqrt(i.x1 * j.x1), std::sqrt(i.d1 * j.d1)};
}

}  // namespace zelt::forcefield
