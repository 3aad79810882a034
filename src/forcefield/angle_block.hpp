// The angle term for a block of angles laid out component by component, so
// that the compiler computes several at once (four with AVX2, two
// otherwise). The numbers are angle_term's, bit for bit.
#pragma once

#include <cstddef>

namespace zelt::forcefield::detail {

struct AngleBlock {
    static constexpr std::size_t capacity = 32;
    // In: the arms a = r_a - r_c and b = r_b - r_c and the coefficients of
    // each angle's energy as a polynomial in cos θ.
    double a[3][capacity], b[3][capacity];
    double poly[5][capacity];
    // Out: whether the term applies, its energy and the forces on a, c, b.
    bool present[capacity];
    double energy[capacity];
    double force[3][3][capacity];
};

// Computes the first n (at most capacity) angles of the block.
void compute_angle_block(AngleBlock& b, std::size_t n);

}  // namespace zelt::forcefield::detail
