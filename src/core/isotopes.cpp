#include "core/isotopes.hpp"

#include <array>

#include "core/elements.hpp"

namespace zelt {
namespace {

struct Nuclide {
    std::uint32_t z;
    std::uint32_t a;
    double mass;
};

// Atomic masses of neutral atoms (u), AME2016.
constexpr std::array nuclides{
    Nuclide{1, 1, 1.00782503224},   Nuclide{1, 2, 2.01410177812},   Nuclide{1, 3, 3.01604927790},
    Nuclide{2, 3, 3.01602932265},   Nuclide{2, 4, 4.00260325413},   Nuclide{3, 6, 6.0151228874},
    Nuclide{3, 7, 7.0160034366},    Nuclide{4, 9, 9.012183065},     Nuclide{5, 10, 10.01293695},
    Nuclide{5, 11, 11.00930536},    Nuclide{6, 11, 11.0114336},     Nuclide{6, 12, 12.0},
    Nuclide{6, 13, 13.00335483507}, Nuclide{6, 14, 14.0032419884},  Nuclide{7, 13, 13.00573861},
    Nuclide{7, 14, 14.00307400443}, Nuclide{7, 15, 15.00010889888}, Nuclide{8, 15, 15.0030656},
    Nuclide{8, 16, 15.99491461957}, Nuclide{8, 17, 16.99913175650}, Nuclide{8, 18, 17.99915961286},
    Nuclide{9, 18, 18.0009373},     Nuclide{9, 19, 18.99840316273}, Nuclide{10, 20, 19.9924401762},
    Nuclide{10, 21, 20.993846685},  Nuclide{10, 22, 21.991385114},  Nuclide{11, 22, 21.9944364},
    Nuclide{11, 23, 22.9897692820}, Nuclide{12, 24, 23.985041697},  Nuclide{12, 25, 24.985836976},
    Nuclide{12, 26, 25.982592968},  Nuclide{13, 27, 26.98153853},   Nuclide{14, 28, 27.97692653465},
    Nuclide{14, 29, 28.97649466490}, Nuclide{14, 30, 29.973770136}, Nuclide{15, 31, 30.97376199842},
    Nuclide{15, 32, 31.97390764},   Nuclide{15, 33, 32.9717257},    Nuclide{16, 32, 31.9720711744},
    Nuclide{16, 33, 32.9714589098}, Nuclide{16, 34, 33.967867004},  Nuclide{16, 35, 34.96903231},
    Nuclide{16, 36, 35.96708071},   Nuclide{17, 35, 34.968852682},  Nuclide{17, 36, 35.96830682},
    Nuclide{17, 37, 36.965902602},  Nuclide{18, 36, 35.967545105},  Nuclide{18, 38, 37.96273211},
    Nuclide{18, 40, 39.9623831237}, Nuclide{19, 39, 38.9637064864}, Nuclide{19, 40, 39.963998166},
    Nuclide{19, 41, 40.9618252579}, Nuclide{20, 40, 39.962590863},  Nuclide{20, 42, 41.95861783},
    Nuclide{20, 43, 42.95876644},   Nuclide{20, 44, 43.95548156},   Nuclide{20, 46, 45.9536890},
    Nuclide{20, 48, 47.95252276},   Nuclide{35, 79, 78.9183376},    Nuclide{35, 81, 80.9162897},
    Nuclide{53, 123, 122.9055898},  Nuclide{53, 125, 124.9046294},  Nuclide{53, 127, 126.9044719},
    Nuclide{53, 129, 128.9049837},  Nuclide{53, 131, 130.9061263},  Nuclide{55, 133, 132.9054519610},
    Nuclide{82, 204, 203.9730440},  Nuclide{82, 206, 205.9744653},  Nuclide{82, 207, 206.9758969},
    Nuclide{82, 208, 207.9766521},  Nuclide{92, 235, 235.0439301},  Nuclide{92, 238, 238.0507884},
};

}  // namespace

double isotope_mass(std::uint32_t z, std::uint32_t mass_number) {
    for (const Nuclide& n : nuclides)
        if (n.z == z && n.a == mass_number) return n.mass;
    return static_cast<double>(mass_number);
}

double atom_mass(const Atom& atom) {
    if (atom.mass_number != 0)
        if (const std::uint32_t z = atomic_number(atom.element); z != 0) return isotope_mass(z, atom.mass_number);
    return atomic_mass(atom.element);
}

}  // namespace zelt
