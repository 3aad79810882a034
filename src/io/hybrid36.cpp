#include "io/hybrid36.hpp"

namespace zelt::hybrid36 {
namespace {

std::int64_t power(std::int64_t base, int exponent) {
    std::int64_t p = 1;
    for (int k = 0; k < exponent; ++k) p *= base;
    return p;
}

// The value of a base-36 digit of the given case, or -1.
int digit_value(char c, bool upper) {
    if (c >= '0' && c <= '9') return c - '0';
    if (upper && c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (!upper && c >= 'a' && c <= 'z') return c - 'a' + 10;
    return -1;
}

std::optional<std::int64_t> decimal(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    if (s.empty()) return std::nullopt;
    bool negative = false;
    if (s.front() == '-' || s.front() == '+') {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.size() > 18) return std::nullopt;
    std::int64_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return negative ? -v : v;
}

}  // namespace

std::int64_t max_value(int width) { return power(10, width) + 52 * power(36, width - 1) - 1; }

bool encode_to(char* out, std::int64_t value, int width) {
    if (value < 0 || value > max_value(width)) return false;
    const std::int64_t decimal_end = power(10, width);
    const bool decimal = value < decimal_end;
    bool upper = true;
    std::int64_t rest = value;
    int base = 10;
    if (!decimal) {
        const std::int64_t block = 26 * power(36, width - 1);  // numbers of one case
        rest = value - decimal_end;
        upper = rest < block;
        if (!upper) rest -= block;
        rest += 10 * power(36, width - 1);  // the first digit is a letter
        base = 36;
    }
    const char* digits = upper ? "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ" : "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int k = width - 1; k >= 0; --k) {
        // Decimal numbers have blanks, not zeros, before their first digit.
        out[k] = decimal && rest == 0 && k < width - 1 ? ' ' : digits[rest % base];
        rest /= base;
    }
    return true;
}

std::optional<std::string> encode(std::int64_t value, int width) {
    std::string s(static_cast<std::size_t>(width), ' ');
    if (!encode_to(s.data(), value, width)) return std::nullopt;
    return s;
}

std::optional<std::int64_t> decode(std::string_view field, int width) {
    if (field.empty()) return std::nullopt;
    const char first = field.front();
    const bool upper = first >= 'A' && first <= 'Z', lower = first >= 'a' && first <= 'z';
    if (!upper && !lower) return decimal(field);
    if (field.size() != static_cast<std::size_t>(width)) return std::nullopt;
    std::int64_t v = 0;
    for (const char c : field) {
        const int d = digit_value(c, upper);
        if (d < 0) return std::nullopt;
        v = v * 36 + d;
    }
    v -= 10 * power(36, width - 1);
    if (lower) v += 26 * power(36, width - 1);
    return v + power(10, width);
}

}  // namespace zelt::hybrid36
