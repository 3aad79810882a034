#include "io/atom_names.hpp"

#include "core/elements.hpp"

namespace zelt {
namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_letter(char c) { return is_upper(c) || is_lower(c); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The spelled element when `text` is one, else empty.
std::string known(std::string_view text) {
    return find_element(text) != nullptr ? element_spelling(text) : std::string();
}

}  // namespace

std::string element_spelling(std::string_view element) {
    const ElementInfo* e = find_element(element);
    if (e == nullptr) return std::string(element);
    std::string out(e->symbol);
    for (std::size_t k = 1; k < out.size(); ++k)
        if (is_upper(out[k])) out[k] = static_cast<char>(out[k] - 'A' + 'a');
    return out;
}

std::string numbered_name(std::string_view symbol, std::size_t number, std::size_t width) {
    std::string name(symbol);
    name += std::to_string(number);
    if (name.size() <= width) return name;
    return std::string(symbol.substr(0, width));
}

std::string element_from_name(std::string_view name, bool alone_in_residue) {
    std::size_t start = 0;
    while (start < name.size() && (name[start] == ' ' || is_digit(name[start]))) ++start;
    std::size_t end = start;
    while (end < name.size() && is_letter(name[end])) ++end;
    const std::string_view letters = name.substr(start, end - start);
    if (letters.empty()) return {};
    if (letters.size() >= 2 && is_upper(letters[0]) && is_lower(letters[1]))
        if (std::string e = known(letters.substr(0, 2)); !e.empty()) return e;
    if (alone_in_residue && letters.size() == 2) {
        std::size_t rest = end;
        while (rest < name.size() && name[rest] == ' ') ++rest;
        if (rest == name.size())
            if (std::string e = known(letters); !e.empty()) return e;
    }
    if (std::string e = known(letters.substr(0, 1)); !e.empty()) return e;
    return std::string(letters);
}

std::string element_from_pdb_name(std::string_view field) {
    const char first = field.empty() ? ' ' : field[0];
    if (first == ' ' || is_digit(first)) {
        // One-letter element in column 14 (or the first letter after it).
        for (const char c : field)
            if (is_letter(c)) {
                const char upper = is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c;
                const std::string e = known(std::string_view(&upper, 1));
                return e.empty() ? std::string(1, c) : e;
            }
        return {};
    }
    if (field.size() >= 2 && is_upper(field[0]) && is_lower(field[1]))
        if (std::string e = known(field.substr(0, 2)); !e.empty()) return e;
    const bool four = field.size() >= 4 && field[3] != ' ';
    if (!(four && (first == 'H' || first == 'h')) && field.size() >= 2 && is_letter(field[1]))
        if (std::string e = known(field.substr(0, 2)); !e.empty()) return e;
    return element_from_name(field, false);
}

}  // namespace zelt
