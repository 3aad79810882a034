// How much memory this process can hope to allocate, and count arithmetic
// for refusing requests that cannot fit before anything is allocated for them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace zelt {

// The machine's physical memory in bytes, or the address-space limit set on
// the process when that is lower.
std::uint64_t usable_memory();

// Counts wider than a machine word, so that products of counts read from
// user input compare correctly with a memory size.
using WideCount = unsigned __int128;

// The product, or the largest WideCount when it would not fit.
WideCount saturating_product(std::initializer_list<WideCount> factors);

// The sum, or the largest WideCount when it would not fit.
WideCount saturating_sum(WideCount a, WideCount b);

// Decimal digits of `n`.
std::string to_decimal(WideCount n);

// Decimal digits of the exact product of `factors`, however large.
std::string decimal_product(std::initializer_list<std::uint64_t> factors);

}  // namespace zelt
