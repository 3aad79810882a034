// Hybrid-36 numbers: the fixed-width fields of PDB records (atom serials of
// five columns, residue numbers of four) that go on past their decimal range
// with base-36 digits. A field of width w holds 0 to 10^w - 1 in decimal,
// then "A000…" to "ZZZ…" (upper-case digits 0-9A-Z), then "a000…" to
// "zzz…" (lower case): 10^w + 52 · 36^(w-1) numbers in all. Decimal text
// is also read with a minus sign and with leading blanks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelt::hybrid36 {

// The largest number that a field of `width` columns (1 to 8) holds.
std::int64_t max_value(int width);

// `value` in exactly `width` columns (decimal right-aligned while it fits),
// or nothing when it is negative or above max_value(width).
std::optional<std::string> encode(std::int64_t value, int width);

// The same `width` characters written at `out`; false, writing nothing,
// when encode would give nothing.
bool encode_to(char* out, std::int64_t value, int width);

// The number a field holds: decimal text (blanks around it, an optional
// sign), or a hybrid-36 field of exactly `width` characters. Nothing for
// blank fields and for any other text.
std::optional<std::int64_t> decode(std::string_view field, int width);

}  // namespace zelt::hybrid36
