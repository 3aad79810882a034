#include "core/records.hpp"

namespace zelt {

System System::from_cell(const Mat3& cell) {
    System s;
    s.set_cell(cell);
    return s;
}

}  // namespace zelt
