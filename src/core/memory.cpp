#include "core/memory.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <vector>

#include <fmt/format.h>

namespace zelt {
namespace {

constexpr WideCount wide_max = ~WideCount{0};

}  // namespace

std::uint64_t usable_memory() {
    std::uint64_t bytes = UINT64_MAX;
    const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && page_size > 0) bytes = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        bytes = std::min<std::uint64_t>(bytes, limit.rlim_cur);
    return bytes;
}

WideCount saturating_product(std::initializer_list<WideCount> factors) {
    WideCount p = 1;
    for (const WideCount f : factors) {
        if (f == 0) return 0;
        p = p > wide_max / f ? wide_max : p * f;
    }
    return p;
}

WideCount saturating_sum(WideCount a, WideCount b) { return a > wide_max - b ? wide_max : a + b; }

std::string to_decimal(WideCount n) {
    std::string digits;
    do {
        digits.push_back(static_cast<char>('0' + static_cast<int>(n % 10)));
        n /= 10;
    } while (n != 0);
    std::reverse(digits.begin(), digits.end());
    return digits;
}

std::string decimal_product(std::initializer_list<std::uint64_t> factors) {
    // Little-endian limbs of nine decimal digits; a limb times a factor plus
    // the carry stays below 2^94.
    constexpr std::uint32_t base = 1'000'000'000;
    std::vector<std::uint32_t> limbs{1};
    for (const std::uint64_t f : factors) {
        WideCount carry = 0;
        for (auto& limb : limbs) {
            const WideCount v = WideCount{limb} * f + carry;
            limb = static_cast<std::uint32_t>(v % base);
            carry = v / base;
        }
        for (; carry != 0; carry /= base) limbs.push_back(static_cast<std::uint32_t>(carry % base));
    }
    while (limbs.size() > 1 && limbs.back() == 0) limbs.pop_back();
    std::string out = fmt::format("{}", limbs.back());
    for (auto it = limbs.rbegin() + 1; it != limbs.rend(); ++it) out += fmt::format("{:09}", *it);
    return out;
}

}  // namespace zelt
