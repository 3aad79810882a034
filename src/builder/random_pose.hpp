// The random draws of a placement: uniform numbers from the 64-bit
// generator, and uniformly distributed rotations made from three of them.
#pragma once

#include <cmath>
#include <numbers>
#include <random>

#include "core/vec3.hpp"

namespace zelt {

// A uniform number in [0, 1) from the top 53 bits of one draw.
inline double unit_uniform(std::mt19937_64& rng) { return static_cast<double>(rng() >> 11) * 0x1.0p-53; }

// A uniformly distributed rotation from three uniform numbers in [0, 1),
// as the unit quaternion (w, v): p -> (w² − |v|²)·p + 2(v·p)·v + 2w·(v × p).
class RandomRotation {
public:
    RandomRotation(double u1, double u2, double u3) {
        const double two_pi = 2.0 * std::numbers::pi;
        const double a = std::sqrt(1.0 - u1), b = std::sqrt(u1);
        w_ = a * std::sin(two_pi * u2);
        v_ = Vec3{a * std::cos(two_pi * u2), b * std::sin(two_pi * u3), b * std::cos(two_pi * u3)};
        s_ = w_ * w_ - dot(v_, v_);
    }

    Vec3 operator()(const Vec3& p) const {
        const double vp = dot(v_, p);
        const Vec3 c = cross(v_, p);
        return {s_ * p[0] + 2.0 * vp * v_[0] + 2.0 * w_ * c[0], s_ * p[1] + 2.0 * vp * v_[1] + 2.0 * w_ * c[1],
                s_ * p[2] + 2.0 * vp * v_[2] + 2.0 * w_ * c[2]};
    }

private:
    double w_ = 1.0, s_ = 1.0;
    Vec3 v_{0, 0, 0};
};

}  // namespace zelt
