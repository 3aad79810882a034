// Masses of single nuclides, and the mass of an atom record: its isotope's
// when it carries a mass number, else its element's standard atomic weight.
#pragma once

#include <cstdint>

#include "core/records.hpp"

namespace zelt {

// Atomic mass (u) of the nuclide with atomic number `z` and mass number
// `mass_number`: the measured value (AME2016, neutral atom) for the stable
// and the common radioactive nuclides of the light elements, iodine,
// caesium, lead and uranium; for any other nuclide the mass number itself,
// which lies within 1 % of every measured nuclide's mass (within 0.2 % from
// boron on).
double isotope_mass(std::uint32_t z, std::uint32_t mass_number);

// The mass of the atom: isotope_mass of its element and mass number when it
// has one (and a known element), else atomic_mass of its element.
double atom_mass(const Atom& atom);

}  // namespace zelt
