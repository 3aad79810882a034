// A read-only view of positions: a span of Vec3, or the Vec3 member of a
// span of records (an atom's position), read in place with the records'
// stride, so that no copy of the coordinates is made.
#pragma once

#include <cstddef>
#include <span>
#include <type_traits>

#include "core/vec3.hpp"

namespace zelt::spatial {

class PositionView {
public:
    PositionView() = default;
    PositionView(std::span<const Vec3> positions)
        : base_(reinterpret_cast<const std::byte*>(positions.data())), stride_(sizeof(Vec3)), size_(positions.size()) {}
    // Any contiguous range of Vec3 (a vector of positions).
    template <class Range>
        requires std::is_convertible_v<const Range&, std::span<const Vec3>>
    PositionView(const Range& positions) : PositionView(std::span<const Vec3>(positions)) {}
    template <class Record>
    PositionView(std::span<Record> records, Vec3 std::remove_const_t<Record>::*member)
        : base_(records.empty() ? nullptr : reinterpret_cast<const std::byte*>(&(records.data()->*member))),
          stride_(sizeof(Record)),
          size_(records.size()) {}

    std::size_t size() const { return size_; }
    const Vec3& operator[](std::size_t i) const { return *reinterpret_cast<const Vec3*>(base_ + i * stride_); }

private:
    const std::byte* base_ = nullptr;
    std::size_t stride_ = sizeof(Vec3);
    std::size_t size_ = 0;
};

}  // namespace zelt::spatial
