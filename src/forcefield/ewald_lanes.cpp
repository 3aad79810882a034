#include "forcefield/ewald_lanes.hpp"

#include <cmath>

namespace zelt::forcefield::detail {

namespace {

ErfcTable make_table() {
    ErfcTable t{};
    constexpr double width = ErfcTable::x_max / ErfcTable::intervals;
    for (int i = 0; i < ErfcTable::intervals; ++i) {
        // Centres are multiples of 1/256, so x0² is exact and so is the
        // argument of exp below.
        const double x0 = (i + 0.5) * width;
        t.centre[i] = x0;
        double* a = t.coef[i];
        // Taylor coefficients of g(x) = exp(x²) erfc(x) about x0, from
        // g' = 2x g - 2/√π and g^(k+1) = 2x g^(k) + 2k g^(k-1) (k >= 1).
        a[0] = std::exp(x0 * x0) * std::erfc(x0);
        a[1] = 2.0 * x0 * a[0] - CoulombConstants::two_over_sqrt_pi;
        for (int k = 1; k < ErfcTable::degree; ++k) a[k + 1] = (2.0 * x0 * a[k] + 2.0 * a[k - 1]) / (k + 1);
    }
    return t;
}

}  // namespace

const ErfcTable& erfc_table() {
    static const ErfcTable table = make_table();
    return table;
}

}  // namespace zelt::forcefield::detail
