#include "io/fixed_columns.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace zelt {
namespace {

constexpr double powers[] = {1.0, 10.0, 100.0, 1000.0, 10000.0, 100000.0, 1000000.0};

// Exactly rounded text through the library, for values near a tie or too
// large for the integer path.
bool write_exact(char* out, double value, int width, int decimals) {
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return false;
    const auto len = static_cast<int>(r.ptr - buf);
    if (len > width) return false;
    std::memset(out, ' ', static_cast<std::size_t>(width - len));
    std::memcpy(out + (width - len), buf, static_cast<std::size_t>(len));
    return true;
}

}  // namespace

bool write_fixed(char* out, double value, int width, int decimals) {
    if (!std::isfinite(value)) return false;
    const double scaled = std::fabs(value) * powers[decimals];
    // Near a tie the product may round the other way than the exact value
    // does (below 1e10 it is within 2e-6 of it); the library decides those.
    const double frac = scaled - std::floor(scaled);
    if (scaled >= 1e10 || std::fabs(frac - 0.5) < 1e-4) return write_exact(out, value, width, decimals);
    auto m = static_cast<std::uint64_t>(std::llround(scaled));
    char buf[32];
    int pos = 32;
    for (int d = 0; d < decimals; ++d) {
        buf[--pos] = static_cast<char>('0' + m % 10);
        m /= 10;
    }
    if (decimals > 0) buf[--pos] = '.';
    do {
        buf[--pos] = static_cast<char>('0' + m % 10);
        m /= 10;
    } while (m != 0);
    if (std::signbit(value)) buf[--pos] = '-';
    const int len = 32 - pos;
    if (len > width) return false;
    std::memset(out, ' ', static_cast<std::size_t>(width - len));
    std::memcpy(out + (width - len), buf + pos, static_cast<std::size_t>(len));
    return true;
}

bool write_integer(char* out, std::uint64_t value, int width) {
    char buf[24];
    int pos = 24;
    do {
        buf[--pos] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    const int len = 24 - pos;
    if (len > width) return false;
    std::memset(out, ' ', static_cast<std::size_t>(width - len));
    std::memcpy(out + (width - len), buf + pos, static_cast<std::size_t>(len));
    return true;
}

}  // namespace zelt
