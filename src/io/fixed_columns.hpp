// Numbers in fixed columns, as the column formats (PDB, GRO) print them:
// the text of printf's "%{width}.{decimals}f" and "%{width}d", written
// straight into a line buffer (the writers of million-atom files print
// several numbers per atom).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelt {

// `value` rounded to `decimals` places (0 to 6), right-aligned in exactly
// `width` characters at `out`; false, writing nothing, when it is not
// finite or needs more than `width` characters.
bool write_fixed(char* out, double value, int width, int decimals);

// `value` right-aligned in exactly `width` characters; false when it needs
// more.
bool write_integer(char* out, std::uint64_t value, int width);

}  // namespace zelt
