// Selection queries as the analyses run them, over a small fixed system:
// any query is answered or refused, and a selection cut at the atom count
// ends at its first number not below it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "analysis/selection.hpp"

namespace {

const zelt::SelectionEngine& engine() {
    static const zelt::SelectionEngine e({
        {"O", "SOL", 0, 0},  {"H", "SOL", 1, 1},  {"H", "SOL", 2, 1},          {"OW", "WAT", 3, 0},
        {"HW", "WAT", 4, 1}, {"Cl", "ION", 5, 2}, {"o", "LIG", 6, 0},          {"H", "LIG", 7, 1},
        {"\xC3\xA9", "UNK", 8, 0}, {"K", "ION", 9, 2}, {"", "", 10, 7},         {"Na", "ION", 4, 2},
    });
    return e;
}

void check(const zelt::Selection& s, std::uint64_t limit) {
    for (std::size_t k = 0; k + 1 < s.size(); ++k)
        if (s[k] >= limit) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view query(reinterpret_cast<const char*>(data), size);
    const std::uint64_t limit = engine().atoms().size();
    if (auto s = engine().select_until(query, limit)) check(*s, limit);
    if (auto p = engine().select_pair_until(query, limit)) {
        check(p->first, limit);
        check(p->second, limit);
    }
    return 0;
}
