#include <gtest/gtest.h>

#include <cmath>

#include "core/elements.hpp"
#include "core/isotopes.hpp"

using namespace zelt;

TEST(Isotopes, MeasuredMassesOfLabellingNuclides) {
    // NIST atomic weights and isotopic compositions.
    struct Case {
        std::uint32_t z, a;
        double mass;
    };
    for (const Case& c : {Case{1, 1, 1.00782503}, Case{1, 2, 2.01410178}, Case{1, 3, 3.01604928},
                          Case{6, 12, 12.0}, Case{6, 13, 13.00335484}, Case{6, 14, 14.00324199},
                          Case{7, 15, 15.00010890}, Case{8, 17, 16.99913176}, Case{8, 18, 17.99915961},
                          Case{17, 37, 36.96590260}, Case{53, 127, 126.9044719}, Case{92, 238, 238.0507884}})
        EXPECT_NEAR(isotope_mass(c.z, c.a), c.mass, 1e-6) << c.z << " " << c.a;
}

TEST(Isotopes, EveryNuclideLiesNearItsMassNumber) {
    // Measured masses differ from the mass number by less than 1 %
    // (binding energy against the proton and neutron masses); a nuclide
    // without a measured value in the table is its mass number.
    for (std::uint32_t z = 1; z <= element_count; ++z)
        for (std::uint32_t a = z; a <= 3 * z + 10; ++a)
            EXPECT_LT(std::abs(isotope_mass(z, a) - a) / a, 1e-2) << z << " " << a;
    EXPECT_EQ(isotope_mass(6, 250), 250.0);
}

TEST(Isotopes, AtomMassFollowsTheMassNumber) {
    Atom d;
    d.element = "H";
    EXPECT_EQ(atom_mass(d), atomic_mass("H"));
    d.mass_number = 2;
    EXPECT_NEAR(atom_mass(d), 2.0141, 1e-4);
    Atom c13;
    c13.element = "c";  // any case, as atomic_mass reads it
    c13.mass_number = 13;
    EXPECT_NEAR(atom_mass(c13), 13.0034, 1e-4);
    // A symbol outside the element table has no mass, mass number or not.
    Atom marker;
    marker.element = "R";
    marker.mass_number = 5;
    EXPECT_EQ(atom_mass(marker), 0.0);
}
