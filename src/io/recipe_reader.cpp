/*
 * Reads a YAML recipe into a Recipe and checks it against a fixed schema while converting it.
 * from_yaml reads the file and calls from_yaml_text. That function counts YAML documents with
 * survey_yaml, builds the node tree and passes it to read_recipe, which walks `system` and each
 * component through read_system, read_component and their helpers. Each reader checks a mapping's
 * keys against its Keys list before converting fields. Any violation throws SchemaError, whose
 * message carries a dotted path such as components[2].polymer_params.degree plus a line and
 * column, and from_yaml_text turns it into a failed Result. from_yaml then rebases relative input
 * file names on the recipe's folder.
 */
#include "io/recipe_reader.hpp"

#include <filesystem>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <initializer_list>
#include <set>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "analysis/selection.hpp"
#include "builder/chain_sequence.hpp"
#include "builder/tacticity.hpp"
#include "core/cell.hpp"
#include "core/parse.hpp"
#include "core/rotation.hpp"
#include "io/text_file.hpp"
#include "io/yaml_survey.hpp"

namespace zelt {
namespace {

// Schema violations found while walking the document; caught in from_yaml_text.
struct SchemaError {
    // The finished text: path prefix, description and position are already joined by schema_fail
    // or unknown_key before the throw.
    std::string message;
};

// yaml-cpp counts lines and columns from 0, so both are shifted by one for messages; a node
// without a mark adds nothing.
std::string where(const YAML::Node& n) {
    const auto m = n.Mark();
    if (m.is_null()) return {};
    return fmt::format(" at line {}, column {}", m.line + 1, m.column + 1);
}

[[noreturn]] void schema_fail(const std::string& path, const std::string& what, const YAML::Node& at) {
    throw SchemaError{(path.empty() ? std::string() : path + ": ") + what + where(at)};
}

// "components[0]" and "name" give "components[0].name"; an empty path yields the bare key, so
// top-level fields get no leading dot.
std::string join(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }

// The keys that one kind of mapping may hold, and how messages name it.
struct Keys {
    // Used in messages such as "the keys of a component are ..." and "'seed' is a key of system".
    const char* owner;  // "a component"
    // The order is kept in listed's output, and it breaks ties in nearest_key, where the first key
    // at the best distance wins.
    std::initializer_list<std::string_view> keys;
};

const Keys top_keys{"the recipe", {"system", "components"}};
const Keys system_keys{"system",
                       {"density", "cell_shape", "cell_vectors", "temperature", "tolerance", "seed", "charges"}};
const Keys component_keys{"a component",
                          {"name", "role", "input", "count", "polymer_params", "charges", "region", "molarity",
                           "mass_fraction", "fixed", "position", "orientation"}};
const Keys input_keys{"input", {"smiles", "file", "format"}};
const Keys polymer_keys{"polymer_params",
                        {"degree", "n_chains", "head_index", "tail_index", "head_leaving_index", "tail_leaving_index",
                         "conformation", "tacticity", "meso_fraction", "sequence", "fractions", "block_lengths",
                         "dispersity", "distribution", "end_groups"}};
const Keys region_keys{"a region", {"box", "sphere", "cylinder", "ellipsoid", "plane"}};
const Keys box_region_keys{"a box region", {"lo", "hi", "inside", "periodic", "atoms"}};
const Keys sphere_region_keys{"a sphere region", {"center", "radius", "inside", "periodic", "atoms"}};
const Keys cylinder_region_keys{"a cylinder region",
                                {"center", "axis", "radius", "length", "inside", "periodic", "atoms"}};
const Keys ellipsoid_region_keys{"an ellipsoid region", {"center", "radii", "inside", "periodic", "atoms"}};
const Keys plane_region_keys{"a plane region", {"point", "normal", "inside", "periodic", "atoms"}};
// Every Keys list; unknown_key searches the other lists to tell the user that a key belongs under
// a different mapping.
const Keys* const all_keys[] = {&top_keys,          &system_keys,          &component_keys,
                                &input_keys,        &polymer_keys,         &region_keys,
                                &box_region_keys,   &sphere_region_keys,   &cylinder_region_keys,
                                &ellipsoid_region_keys, &plane_region_keys};

// Lowers byte by byte through unsigned char, because std::tolower on a negative char value is
// undefined.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Edits (insertions, deletions, substitutions, swaps of neighbours) that turn a into b.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    // Table d[i][j] holds the edits between the first i characters of a and the first j of b, so
    // its size is (|a|+1) by (|b|+1).
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    // Turning a prefix into the empty string, or the reverse, takes one deletion or insertion per
    // character.
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // A swap of two neighbours costs 1 from two diagonal steps back, so "tmeperature" is 1
            // from "temperature" rather than 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    // Example: "cout" against "count" needs one insertion, so the result is 1.
    return d[a.size()][b.size()];
}

// The valid key that `typed` most likely means: the fewest edits, at most
// two (one for keys of up to three letters), or a key it begins ("temp"),
// letter case aside; empty when none is that close.
std::string_view nearest_key(std::string_view typed, const Keys& keys) {
    // All schema keys are lower case, so lowering the typed text lets "Density" find "density".
    const std::string t = lower(typed);
    // Longer input gets no suggestion, which bounds the table size.
    if (t.size() > 64) return {};
    std::string_view best;
    std::size_t best_distance = 0;
    for (const std::string_view key : keys.keys) {
        const std::size_t d = edit_distance(t, key);
        // The allowance is 1 edit when typed text has 3 or fewer letters, otherwise 2. "cout" is
        // close to "count" at distance 1. "temp" is 7 from "temperature" but still close because
        // "temperature" begins with it.
        const bool close = d <= (t.size() <= 3 ? 1u : 2u) || (t.size() >= 3 && key.substr(0, t.size()) == t);
        // Only a strictly smaller distance replaces the best, so the earliest listed key wins
        // ties.
        if (close && (best.empty() || d < best_distance)) {
            best = key;
            best_distance = d;
        }
    }
    return best;
}

// Joins keys as "a, b and c". For three keys, the second is preceded by ", " and the third by "
// and ". A single key stands alone.
std::string listed(const Keys& keys) {
    std::string out;
    std::size_t k = 0;
    for (const std::string_view key : keys.keys) {
        if (k > 0) out += k + 1 == keys.keys.size() ? " and " : ", ";
        out += key;
        ++k;
    }
    return out;
}

// "unknown key 'cout' at line 4, column 5; did you mean 'count'?"
[[noreturn]] void unknown_key(const std::string& text, const YAML::Node& key, const Keys& keys) {
    std::string hint;
    // A near miss inside the same mapping's key list is preferred over any other hint.
    if (const std::string_view near = nearest_key(text, keys); !near.empty()) {
        hint = fmt::format("did you mean '{}'?", near);
    } else {
        // Otherwise an exact case-insensitive match in another list is named, and only the first
        // one found is kept. For example, `seed` under a component yields "'seed' is a key of
        // system".
        for (const Keys* other : all_keys)
            if (other != &keys)
                for (const std::string_view k : other->keys)
                    if (lower(text) == k && hint.empty()) hint = fmt::format("'{}' is a key of {}", k, other->owner);
        // With no close or misplaced match, the message lists every key the mapping allows.
        if (hint.empty()) hint = fmt::format("the keys of {} are {}", keys.owner, listed(keys));
    }
    throw SchemaError{fmt::format("unknown key '{}'{}; {}", text, where(key), hint)};
}

// Keys of a mapping: each one the schema lists, none given twice (the
// reader itself keeps both silently).
void check_mapping(const YAML::Node& n, const std::string& path, const char* expected, const Keys& keys) {
    // `expected` only words the message; a scalar or sequence here fails before any key is looked
    // at.
    if (!n.IsMap()) schema_fail(path, fmt::format("invalid type, expected {}", expected), n);
    std::set<std::string> seen;
    for (auto it = n.begin(); it != n.end(); ++it) {
        const YAML::Node key = it->first;
        // A YAML key can itself be a sequence or mapping; such keys are dumped to text so they can
        // be reported, and they never count as listed.
        const std::string text = key.IsScalar() ? key.Scalar() : YAML::Dump(key);
        // A repeat is caught on its second occurrence. An unlisted key already throws on its
        // first, so duplicate messages only name listed keys.
        if (!seen.insert(text).second) schema_fail(path, fmt::format("duplicate key `{}`", text), key);
        // Matching here is case-sensitive, unlike the suggestion search, so `Name` is refused with
        // "did you mean 'name'?".
        const bool listed_key = key.IsScalar() && std::find(keys.keys.begin(), keys.keys.end(), text) != keys.keys.end();
        if (!listed_key) unknown_key(text, key, keys);
    }
}

// The value under `key`, or an undefined node when absent. An explicit null
// counts as absent.
YAML::Node field(const YAML::Node& map, const char* key) {
    // Only scalar keys with exactly this text match, and the first match is returned. An explicit
    // null comes back as a fresh null node and an absent key as an undefined one; present()
    // refuses both.
    for (auto it = map.begin(); it != map.end(); ++it)
        if (it->first.IsScalar() && it->first.Scalar() == key) return it->second.IsNull() ? YAML::Node() : it->second;
    return YAML::Node(YAML::NodeType::Undefined);
}

bool present(const YAML::Node& n) { return n.IsDefined() && !n.IsNull(); }

// The error is positioned at the enclosing mapping, because an absent key has no node of its own.
YAML::Node required(const YAML::Node& map, const char* key, const std::string& path) {
    YAML::Node n = field(map, key);
    if (!present(n)) schema_fail(path, fmt::format("missing field `{}`", key), map);
    return n;
}

// A plain (unquoted) scalar; quoted text is a string, never a number.
const std::string* plain_scalar(const YAML::Node& n) {
    // yaml-cpp gives quoted scalars the tag "!", so `density: "1.0"` is refused as a number while
    // `density: 1.0` is read.
    if (!n.IsScalar() || n.Tag() == "!") return nullptr;
    return &n.Scalar();
}

double to_float(const YAML::Node& n, const std::string& path) {
    const std::string* s = plain_scalar(n);
    if (s) {
        // YAML spellings of infinity and NaN, matched exactly before parse::f64 is tried. A value
        // read this way still passes through, so callers that need finite numbers test with
        // finite().
        static const std::pair<const char*, double> special[] = {
            {".inf", INFINITY}, {".Inf", INFINITY}, {".INF", INFINITY}, {"+.inf", INFINITY}, {"+.Inf", INFINITY},
            {"+.INF", INFINITY}, {"-.inf", -INFINITY}, {"-.Inf", -INFINITY}, {"-.INF", -INFINITY},
            {".nan", NAN}, {".NaN", NAN}, {".NAN", NAN}};
        for (const auto& [text, value] : special)
            if (*s == text) return value;
        if (auto v = parse::f64(*s)) return *v;
    }
    // Reached for sequences, mappings, quoted text and text parse::f64 refuses. schema_fail never
    // returns, so no return statement follows.
    schema_fail(path, "invalid type, expected a floating-point number", n);
}

std::uint64_t to_unsigned(const YAML::Node& n, const std::string& path) {
    const std::string* s = plain_scalar(n);
    if (s) {
        if (auto v = parse::u64(*s)) return *v;
    }
    schema_fail(path, "invalid value, expected a non-negative integer", n);
}

std::string to_string(const YAML::Node& n, const std::string& path) {
    // Any scalar is accepted, quoted or not, so `name: 42` gives the string "42".
    if (!n.IsScalar()) schema_fail(path, "invalid type, expected a string", n);
    return n.Scalar();
}

// Rejects infinities and NaN, which to_float accepts through its special spellings.
bool finite(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

bool finite(const Mat3& m) { return finite(m[0]) && finite(m[1]) && finite(m[2]); }

// Element paths read like components[0].position[1], pointing at the exact bad number.
Vec3 to_vec3(const YAML::Node& n, const std::string& path) {
    if (!n.IsSequence()) schema_fail(path, "invalid type, expected a sequence of 3 numbers", n);
    if (n.size() != 3) schema_fail(path, fmt::format("invalid length {}, expected 3 numbers", n.size()), n);
    Vec3 v{};
    for (std::size_t k = 0; k < 3; ++k) v[k] = to_float(n[k], fmt::format("{}[{}]", path, k));
    return v;
}

// Three rows of three numbers: [[ax, ay, az], [bx, by, bz], [cx, cy, cz]].
Mat3 to_mat3(const YAML::Node& n, const std::string& path) {
    if (!n.IsSequence()) schema_fail(path, "invalid type, expected 3 rows of 3 numbers", n);
    if (n.size() != 3) schema_fail(path, fmt::format("invalid length {}, expected 3 rows of 3 numbers", n.size()), n);
    Mat3 m{};
    // Row paths nest, so a bad entry is reported as cell_vectors[2][0].
    for (std::size_t k = 0; k < 3; ++k) m[k] = to_vec3(n[k], fmt::format("{}[{}]", path, k));
    return m;
}

// Absent or null fields give nullopt without calling `convert`. Otherwise `convert` gets the
// dotted path of the field: optional_field<double>(n, "temperature", "system", to_float) reports
// errors under "system.temperature".
template <class T, class F>
std::optional<T> optional_field(const YAML::Node& map, const char* key, const std::string& path, F&& convert) {
    YAML::Node n = field(map, key);
    if (!present(n)) return std::nullopt;
    return convert(n, join(path, key));
}

std::optional<ChargeModel> read_charges(const YAML::Node& map, const std::string& path) {
    // A present value must be a string; it is then looked up by name.
    const auto name = optional_field<std::string>(map, "charges", path, to_string);
    if (!name) return std::nullopt;
    // A name charge_model_named knows returns its model; any other name fails with the accepted
    // names listed.
    if (const auto model = charge_model_named(*name)) return model;
    schema_fail(join(path, "charges"),
                fmt::format("unknown variant `{}`, expected one of `qeq`, `gasteiger`, `formal`, `none`", *name),
                field(map, "charges"));
}

SystemConfig read_system(const YAML::Node& n, const std::string& path) {
    // Keys are checked first, so a misspelled key is reported before any value is converted.
    check_mapping(n, path, "a mapping", system_keys);
    SystemConfig s;
    // Required; converted here with no range test.
    s.density = to_float(required(n, "density", path), join(path, "density"));
    YAML::Node cell = field(n, "cell_shape");
    if (present(cell)) {
        const std::string p = join(path, "cell_shape");
        // Built as a plain array of three numbers; unlike cell_vectors, no finiteness test is made
        // here.
        if (!cell.IsSequence()) schema_fail(p, "invalid type, expected a sequence of 3 numbers", cell);
        if (cell.size() != 3) schema_fail(p, fmt::format("invalid length {}, expected 3 numbers", cell.size()), cell);
        std::array<double, 3> v{};
        for (std::size_t k = 0; k < 3; ++k) v[k] = to_float(cell[k], fmt::format("{}[{}]", p, k));
        s.cell_shape = v;
    }
    YAML::Node vectors = field(n, "cell_vectors");
    if (present(vectors)) {
        const std::string p = join(path, "cell_vectors");
        const Mat3 m = to_mat3(vectors, p);
        if (!finite(m)) schema_fail(p, "invalid value, expected finite numbers", vectors);
        // Singular: the rows span no volume (to rounding, against the volume
        // of three orthogonal rows of their lengths).
        const double lengths = norm(m[0]) * norm(m[1]) * norm(m[2]);
        // The bound scales with the product of row lengths, so the test does not depend on units.
        // Rows (1,0,0), (0,1,0), (1,1,0) have determinant 0 and fail, while three orthogonal unit
        // rows give 1 against 1e-10 and pass. The negated comparison also fails when a row has
        // length 0.
        if (!(std::abs(determinant(m)) > 1e-10 * lengths))
            schema_fail(p, "invalid value, the cell vectors are singular: the three rows must span a volume", vectors);
        s.cell_vectors = m;
    }
    s.temperature = optional_field<double>(n, "temperature", path, to_float);
    s.tolerance = optional_field<double>(n, "tolerance", path, to_float);
    // The negated form refuses NaN, since NaN >= 0 is false; infinity is refused by the isfinite
    // test.
    if (s.tolerance && !(*s.tolerance >= 0.0 && std::isfinite(*s.tolerance)))
        schema_fail(join(path, "tolerance"), "invalid value, expected a non-negative number of Å", field(n, "tolerance"));
    // Any 64-bit unsigned value; a negative, fractional or too large one is
    // refused by the conversion.
    s.seed = optional_field<std::uint64_t>(n, "seed", path, to_unsigned);
    s.charges = read_charges(n, path);
    return s;
}

ComponentRole read_role(const YAML::Node& n, const std::string& path) {
    // Matched exactly, so `Polymer` is an unknown variant.
    const std::string r = to_string(n, path);
    if (r == "polymer") return ComponentRole::Polymer;
    if (r == "molecule") return ComponentRole::Molecule;
    if (r == "ion") return ComponentRole::Ion;
    schema_fail(path, fmt::format("unknown variant `{}`, expected one of `polymer`, `molecule`, `ion`", r), n);
}

InputSource read_input(const YAML::Node& n, const std::string& path) {
    // `input: {}` is a valid empty source.
    check_mapping(n, path, "a mapping", input_keys);
    InputSource in;
    // A list of SMILES is a copolymer's repeat units (read with the component).
    if (!field(n, "smiles").IsSequence()) in.smiles = optional_field<std::string>(n, "smiles", path, to_string);
    in.file = optional_field<std::string>(n, "file", path, to_string);
    in.format = optional_field<std::string>(n, "format", path, to_string);
    return in;
}

PolymerParams read_polymer(const YAML::Node& n, const std::string& path) {
    check_mapping(n, path, "a mapping", polymer_keys);
    PolymerParams p;
    // Both degree and n_chains are required; zero passes this reader.
    p.degree = to_unsigned(required(n, "degree", path), join(path, "degree"));
    p.n_chains = to_unsigned(required(n, "n_chains", path), join(path, "n_chains"));
    p.head_index = optional_field<std::uint64_t>(n, "head_index", path, to_unsigned);
    p.tail_index = optional_field<std::uint64_t>(n, "tail_index", path, to_unsigned);
    p.head_leaving_index = optional_field<std::uint64_t>(n, "head_leaving_index", path, to_unsigned);
    p.tail_leaving_index = optional_field<std::uint64_t>(n, "tail_leaving_index", path, to_unsigned);
    // Conformation is read before the tacticity test below, which compares against it.
    if (auto c = optional_field<std::string>(n, "conformation", path, to_string)) {
        if (*c == "random_walk")
            p.conformation = ChainConformation::RandomWalk;
        else if (*c == "straight")
            p.conformation = ChainConformation::Straight;
        else
            schema_fail(join(path, "conformation"),
                        fmt::format("unknown variant `{}`, expected one of `random_walk`, `straight`", *c),
                        field(n, "conformation"));
    }
    if (auto t = optional_field<std::string>(n, "tacticity", path, to_string)) {
        // parse_tacticity yields nothing for names it does not know, which ends in the error
        // below.
        p.tacticity = parse_tacticity(*t);
        if (!p.tacticity)
            schema_fail(join(path, "tacticity"),
                        fmt::format("unknown variant `{}`, expected one of `isotactic`, `syndiotactic`, `atactic`", *t),
                        field(n, "tacticity"));
    }
    p.meso_fraction = optional_field<double>(n, "meso_fraction", path, to_float);
    // Both ends are allowed; the negated comparison also refuses NaN.
    if (p.meso_fraction && !(*p.meso_fraction >= 0.0 && *p.meso_fraction <= 1.0))
        schema_fail(join(path, "meso_fraction"), "invalid value, expected a fraction between 0 and 1",
                    field(n, "meso_fraction"));
    // An absent tacticity also differs from Atactic, so meso_fraction needs an explicit
    // `tacticity: atactic` beside it.
    if (p.meso_fraction && p.tacticity != Tacticity::Atactic)
        schema_fail(join(path, "meso_fraction"), "invalid key unless tacticity is `atactic`", field(n, "meso_fraction"));
    // Any tacticity is refused unless conformation holds RandomWalk after the reading above.
    if (p.tacticity && p.conformation != ChainConformation::RandomWalk)
        schema_fail(join(path, "tacticity"), "invalid key for straight chains, which repeat the unit as written",
                    field(n, "tacticity"));
    if (auto q = optional_field<std::string>(n, "sequence", path, to_string)) {
        p.sequence = parse_sequence(*q);
        if (!p.sequence)
            schema_fail(join(path, "sequence"),
                        fmt::format("unknown variant `{}`, expected one of `block`, `alternating`, `random`, `gradient`",
                                    *q),
                        field(n, "sequence"));
    }
    // Each entry must be a number; their count and sum are not tested here.
    if (const YAML::Node f = field(n, "fractions"); present(f)) {
        if (!f.IsSequence()) schema_fail(join(path, "fractions"), "invalid type, expected a sequence of numbers", f);
        for (std::size_t k = 0; k < f.size(); ++k)
            p.fractions.push_back(to_float(f[k], fmt::format("{}[{}]", join(path, "fractions"), k)));
    }
    // Each entry must be a non-negative integer, with its index in the error path.
    if (const YAML::Node b = field(n, "block_lengths"); present(b)) {
        if (!b.IsSequence()) schema_fail(join(path, "block_lengths"), "invalid type, expected a sequence of integers", b);
        for (std::size_t k = 0; k < b.size(); ++k)
            p.block_lengths.push_back(to_unsigned(b[k], fmt::format("{}[{}]", join(path, "block_lengths"), k)));
    }
    // Read without a range test here.
    p.dispersity = optional_field<double>(n, "dispersity", path, to_float);
    if (auto d = optional_field<std::string>(n, "distribution", path, to_string)) {
        const auto dist = parse_distribution(*d);
        if (!dist)
            schema_fail(join(path, "distribution"),
                        fmt::format("unknown variant `{}`, expected one of `schulz_zimm`, `log_normal`", *d),
                        field(n, "distribution"));
        // Only reached when dist holds a value, since schema_fail does not return.
        p.distribution = *dist;
    }
    // One fragment for both ends, or [head, tail] with null for a hydrogen.
    if (const YAML::Node e = field(n, "end_groups"); present(e)) {
        const std::string ep = join(path, "end_groups");
        if (e.IsSequence()) {
            // `end_groups: [CO]` fails here; a pair is required even when one end is null.
            if (e.size() != 2) schema_fail(ep, fmt::format("invalid length {}, expected [head, tail]", e.size()), e);
            // A null entry leaves that end unset, so `[null, CO]` sets only tail_group to "CO".
            if (present(e[0])) p.head_group = to_string(e[0], ep + "[0]");
            if (present(e[1])) p.tail_group = to_string(e[1], ep + "[1]");
        } else {
            p.head_group = p.tail_group = to_string(e, ep);
        }
    }
    return p;
}

// Only these six spellings are read; `yes`, `on` and quoted "true" all fail.
bool to_bool(const YAML::Node& n, const std::string& path) {
    if (const std::string* s = plain_scalar(n)) {
        if (*s == "true" || *s == "True" || *s == "TRUE") return true;
        if (*s == "false" || *s == "False" || *s == "FALSE") return false;
    }
    schema_fail(path, "invalid type, expected true or false", n);
}

// The atoms a region holds: a sequence of atom indices (a single index
// stands for itself) or a selection query, checked here for its grammar
// (the atoms it picks are known once the template is).
void read_region_atoms(const YAML::Node& shape, const std::string& path, Region& r) {
    // Absent or null `atoms` leaves both r.atoms and r.atom_query untouched.
    const YAML::Node n = field(shape, "atoms");
    if (!present(n)) return;
    const std::string p = join(path, "atoms");
    if (n.IsSequence()) {
        // An empty list is refused, because leaving `atoms` out already means every atom.
        if (n.size() == 0)
            schema_fail(p, "invalid value, expected at least one atom index (leave `atoms` out for every atom)", n);
        for (std::size_t k = 0; k < n.size(); ++k) r.atoms.push_back(to_unsigned(n[k], fmt::format("{}[{}]", p, k)));
        return;
    }
    if (!n.IsScalar()) schema_fail(p, "invalid type, expected a sequence of atom indices or a selection query", n);
    // Only a plain integer is one index: `atoms: 3` picks atom 3, while `atoms: "3"` is quoted and
    // goes on as a query.
    if (const std::string* plain = plain_scalar(n))
        if (const auto index = parse::u64(*plain)) {
            r.atoms.push_back(*index);
            return;
        }
    const std::string query = n.Scalar();
    // The query runs on an engine with no atoms; a refusal's message is carried into the schema
    // error.
    if (auto picked = SelectionEngine(std::vector<AtomInfo>{}).select_until(query, 0); !picked)
        schema_fail(p, fmt::format("invalid value, the selection query '{}' is refused: {}", query,
                                   picked.error().message),
                    n);
    r.atom_query = query;
}

// One region: a mapping with one kind key, under it the shape's numbers.
Region read_region(const YAML::Node& n, const std::string& path) {
    // Keys are checked before the count, so `sphre:` gets a spelling hint rather than a count
    // error.
    check_mapping(n, path, "a mapping with one of `box`, `sphere`, `cylinder`, `ellipsoid`, `plane`", region_keys);
    // Exactly one kind per mapping: `{}` and a mapping holding both `box` and `sphere` fail here.
    if (n.size() != 1)
        schema_fail(path, fmt::format("invalid length {}, expected one of `box`, `sphere`, `cylinder`, `ellipsoid`, "
                                      "`plane` per region",
                                      n.size()),
                    n);
    // check_mapping has already refused non-scalar keys, so Scalar() is the kind name.
    const std::string kind = n.begin()->first.Scalar();
    const YAML::Node shape = n.begin()->second;
    const std::string p = join(path, kind);
    // The helpers read from `shape` under path p, so errors read like region[1].sphere.radius.
    const auto vec = [&](const char* key) { return to_vec3(required(shape, key, p), join(p, key)); };
    const auto number = [&](const char* key) { return to_float(required(shape, key, p), join(p, key)); };
    // A region counts its inside unless `inside: false` is given.
    const auto inside = [&] { return optional_field<bool>(shape, "inside", p, to_bool).value_or(true); };
    Region r;
    if (kind == "box") {
        check_mapping(shape, p, "a mapping", box_region_keys);
        r = Region::box(vec("lo"), vec("hi"), inside());
    } else if (kind == "sphere") {
        check_mapping(shape, p, "a mapping", sphere_region_keys);
        r = Region::sphere(vec("center"), number("radius"), inside());
    } else if (kind == "cylinder") {
        check_mapping(shape, p, "a mapping", cylinder_region_keys);
        r = Region::cylinder(vec("center"), vec("axis"), number("radius"), number("length"), inside());
    } else if (kind == "ellipsoid") {
        check_mapping(shape, p, "a mapping", ellipsoid_region_keys);
        r = Region::ellipsoid(vec("center"), vec("radii"), inside());
    } else {
        check_mapping(shape, p, "a mapping", plane_region_keys);
        r = Region::plane(vec("point"), vec("normal"), inside());
    }
    // Defaults to true when absent or null.
    r.periodic = optional_field<bool>(shape, "periodic", p, to_bool).value_or(true);
    read_region_atoms(shape, p, r);
    // The region is tested only after its atoms are read, so check_region sees the whole region.
    if (auto st = check_region(r); !st) {
        std::string why = st.error().message;
        // The first letter is lowered so the message reads on after "invalid value, ".
        why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
        schema_fail(p, "invalid value, " + why, shape);
    }
    return r;
}

// `region:` holds one region or a sequence of them.
std::vector<Region> read_regions(const YAML::Node& n, const std::string& path) {
    // A single mapping keeps the path "region"; items of a list get "region[0]", "region[1]" and
    // so on.
    std::vector<Region> out;
    if (n.IsSequence()) {
        for (std::size_t k = 0; k < n.size(); ++k) out.push_back(read_region(n[k], fmt::format("{}[{}]", path, k)));
    } else {
        out.push_back(read_region(n, path));
    }
    return out;
}

// How many copies: at most one of count, molarity and mass_fraction (none:
// one copy; a polymer's chains are counted by its polymer_params).
void read_amount(const YAML::Node& n, const std::string& path, ComponentConfig& c) {
    // c.count was read earlier by read_component, so a count conflict is detected here. For
    // example, `count: 5` with `molarity: 0.1` fails, naming both keys at the molarity value.
    const char* given = c.count ? "count" : nullptr;
    for (const char* key : {"molarity", "mass_fraction"}) {
        const YAML::Node v = field(n, key);
        if (!present(v)) continue;
        const std::string p = join(path, key);
        if (given)
            schema_fail(path, fmt::format("`{}` and `{}` both give the number of copies; give one of count, "
                                          "molarity and mass_fraction",
                                          given, key),
                        v);
        given = key;
        // This test runs after the conflict test, so a polymer giving count and molarity is told
        // about the conflict first.
        if (c.role == ComponentRole::Polymer)
            schema_fail(p, "invalid key for a polymer, whose number of chains is polymer_params.n_chains", v);
        const double x = to_float(v, p);
        if (std::string_view(key) == "molarity") {
            // Must be above 0 and finite; the negated comparison also refuses NaN.
            if (!(x > 0.0) || !std::isfinite(x)) schema_fail(p, "invalid value, expected a positive number of mol/L", v);
            c.molarity = x;
        } else {
            // The open interval refuses 0, 1 and NaN.
            if (!(x > 0.0 && x < 1.0)) schema_fail(p, "invalid value, expected a number above 0 and below 1", v);
            c.mass_fraction = x;
        }
    }
}

// An orientation: a rotation matrix (3 rows of 3 numbers) or 3 angles in
// degrees, turned about x, then y, then z (the matrix Rz · Ry · Rx), as
// Builder.add_molecule takes them.
Mat3 to_orientation(const YAML::Node& n, const std::string& path) {
    // A flat list of three items whose first is not a list is read as angles, for example [0, 90,
    // 0]; [[1,0,0],[0,1,0],[0,0,1]] goes on as a matrix.
    if (n.IsSequence() && n.size() == 3 && !n[0].IsSequence()) {
        const Vec3 deg = to_vec3(n, path);
        if (!finite(deg)) schema_fail(path, "invalid value, expected finite angles in degrees", n);
        return rotation_from_degrees(deg);
    }
    if (!n.IsSequence())
        schema_fail(path, "invalid type, expected a rotation matrix (3 rows of 3 numbers) or 3 angles in degrees", n);
    if (n.size() != 3)
        schema_fail(path,
                    fmt::format("invalid length {}, expected a rotation matrix (3 rows of 3 numbers) or 3 angles in "
                                "degrees",
                                n.size()),
                    n);
    const Mat3 m = to_mat3(n, path);
    // Finiteness is tested before is_rotation, and one message covers both failures.
    if (!finite(m) || !is_rotation(m))
        schema_fail(path, "invalid value, expected a rotation matrix (orthonormal rows to 1e-6, determinant 1)", n);
    return m;
}

// A fixed component: one copy as given, perhaps moved and turned.
void read_fixed(const YAML::Node& n, const std::string& path, ComponentConfig& c) {
    // Defaults to false when absent or null.
    c.fixed = optional_field<bool>(n, "fixed", path, to_bool).value_or(false);
    const YAML::Node position = field(n, "position");
    const YAML::Node orientation = field(n, "orientation");
    // Without `fixed: true`, a position or orientation is refused with a hint to add it.
    if (!c.fixed) {
        for (const auto& [key, node] : {std::pair{"position", position}, std::pair{"orientation", orientation}})
            if (present(node))
                schema_fail(join(path, key), "invalid key for a component that is not fixed (add `fixed: true`)",
                            node);
        return;
    }
    const YAML::Node fixed = field(n, "fixed");
    if (c.role == ComponentRole::Polymer)
        schema_fail(join(path, "fixed"), "invalid value, a polymer's chains are grown and cannot be fixed", fixed);
    // An absent count or a count of 1 passes.
    if (c.count && *c.count != 1)
        schema_fail(join(path, "count"),
                    fmt::format("invalid value {}, a fixed component is one copy (leave `count` out or give 1)",
                                *c.count),
                    field(n, "count"));
    // read_amount runs before this, so a fixed polymer with molarity already failed there.
    for (const char* key : {"molarity", "mass_fraction"})
        if (present(field(n, key)))
            schema_fail(join(path, key), "invalid key for a fixed component, which is one copy", field(n, key));
    if (present(position)) {
        const std::string p = join(path, "position");
        c.position = to_vec3(position, p);
        if (!finite(*c.position)) schema_fail(p, "invalid value, expected finite numbers", position);
    }
    if (present(orientation)) {
        const std::string p = join(path, "orientation");
        c.orientation = to_orientation(orientation, p);
    }
}

ComponentConfig read_component(const YAML::Node& n, const std::string& path) {
    check_mapping(n, path, "a mapping", component_keys);
    ComponentConfig c;
    c.name = to_string(required(n, "name", path), join(path, "name"));
    c.role = read_role(required(n, "role", path), join(path, "role"));
    // Required, but an explicit empty mapping is fine; null counts as missing.
    YAML::Node input = field(n, "input");
    // The same test as present(), written out: `input: {}` passes on to read_input, while `input:`
    // with no value is missing.
    if (!input.IsDefined() || input.IsNull()) schema_fail(path, "missing field `input`", n);
    c.input = read_input(input, join(path, "input"));
    // count must be read before read_amount and read_fixed, which both read c.count.
    c.count = optional_field<std::uint64_t>(n, "count", path, to_unsigned);
    YAML::Node pp = field(n, "polymer_params");
    // polymer_params is read before the units, which are appended to it below.
    if (present(pp)) c.polymer_params = read_polymer(pp, join(path, "polymer_params"));
    // A copolymer: its repeat units as a list of SMILES, and what its chains
    // are made of checked as the builder checks it.
    const YAML::Node units = field(input, "smiles");
    // For the first component this is "components[0].input.smiles", matching where the list sits
    // in the file.
    const std::string units_path = join(join(path, "input"), "smiles");
    if (units.IsSequence()) {
        // A SMILES list needs the polymer role and polymer_params, because its units are stored in
        // polymer_params.
        if (c.role != ComponentRole::Polymer || !c.polymer_params)
            schema_fail(units_path, "invalid type, a list of repeat units is for a polymer with polymer_params", units);
        for (std::size_t k = 0; k < units.size(); ++k)
            c.polymer_params->units.push_back(to_string(units[k], fmt::format("{}[{}]", units_path, k)));
    }
    if (c.polymer_params) {
        // Tacticity was accepted in read_polymer; here it is refused once there is more than one
        // unit kind.
        if (!c.polymer_params->units.empty() && c.polymer_params->tacticity)
            schema_fail(join(join(path, "polymer_params"), "tacticity"),
                        "invalid key for a copolymer, tacticity applies to chains of one repeat unit", pp);
        // Refused unless conformation is RandomWalk, so straight chains take none of these
        // options.
        if (c.polymer_params->conformation != ChainConformation::RandomWalk &&
            (!c.polymer_params->units.empty() || c.polymer_params->dispersity || c.polymer_params->head_group ||
             c.polymer_params->tail_group))
            schema_fail(join(path, "polymer_params"),
                        "invalid value, copolymers, dispersity and end groups apply to chains grown as random walks",
                        pp);
        // Called after the units are appended, so the chain makeup is checked with the copolymer's
        // units in place.
        if (auto st = check_chain_makeup(*c.polymer_params); !st)
            schema_fail(join(path, "polymer_params"), "invalid value, " + st.error().message, pp);
    }
    c.charges = read_charges(n, path);
    YAML::Node region = field(n, "region");
    // Absent or null leaves c.regions as constructed.
    if (present(region)) c.regions = read_regions(region, join(path, "region"));
    // read_amount runs before read_fixed, so amount conflicts are reported before fixed-component
    // rules.
    read_amount(n, path, c);
    read_fixed(n, path, c);
    return c;
}

Recipe read_recipe(const YAML::Node& root) {
    // The root has an empty path, so its messages carry no prefix.
    check_mapping(root, "", "a mapping with `system` and `components`", top_keys);
    Recipe r;
    // Later paths start from "system" and "components[k]", as the user sees them in the file.
    r.system = read_system(required(root, "system", ""), "system");
    YAML::Node comps = required(root, "components", "");
    if (!comps.IsSequence()) schema_fail("components", "invalid type, expected a sequence", comps);
    // A running sum tested after each component, so the error points at the component that reaches
    // 1. For example, 0.6 then 0.5 fails at components[1] with "add up to 1.1 here". A sum of
    // exactly 1 also fails.
    double fractions = 0.0;
    for (std::size_t k = 0; k < comps.size(); ++k) {
        const std::string path = fmt::format("components[{}]", k);
        r.components.push_back(read_component(comps[k], path));
        if (const auto w = r.components.back().mass_fraction) {
            fractions += *w;
            if (fractions >= 1.0)
                schema_fail(join(path, "mass_fraction"),
                            fmt::format("invalid value, the mass fractions add up to {:g} here; they must add up to "
                                        "less than 1, leaving the rest to components of given count",
                                        fractions),
                            field(comps[k], "mass_fraction"));
        }
    }
    return r;
}

}  // namespace

std::string debug_quoted(std::string_view path) {
    std::string out = "\"";
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out.push_back(static_cast<char>(c));
        }
    }
    out += "\"";
    return out;
}

Result<Recipe> Recipe::from_yaml_text(std::string_view text) {
    try {
        // Documents are counted before any node is built: the node builder
        // alone runs without end on some malformed texts.
        const auto documents = survey_yaml(text);
        // An error from survey_yaml is returned unchanged.
        if (!documents) return documents.error();
        if (*documents == 0) return fail("the recipe is empty: expected a mapping with `system` and `components`");
        if (*documents > 1) return fail("the recipe holds more than one YAML document");
        // YAML::Load is given a std::string copy of the text.
        return read_recipe(YAML::Load(std::string(text)));
    } catch (const SchemaError& e) {
        // Schema errors from the readers become failed Results with their message.
        return fail(e.message);
    } catch (const YAML::Exception& e) {
        // yaml-cpp parse and conversion errors are returned with the library's own text.
        return fail(e.what());
    }
}

Result<Recipe> Recipe::from_yaml(const std::string& path) {
    auto text = read_text_file(path);
    // The file path is quoted with debug_quoted, so control characters in it cannot break the
    // message.
    if (!text) return Error("Failed to read recipe file: " + debug_quoted(path), text.error());
    auto recipe = from_yaml_text(*text);
    // Parse errors from from_yaml_text are wrapped with the quoted file path.
    if (!recipe) return Error("Failed to parse YAML in recipe: " + debug_quoted(path), recipe.error());
    // Input files named relative to the recipe's own folder.
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    for (ComponentConfig& c : recipe->components)
        if (c.input.file && std::filesystem::path(*c.input.file).is_relative())
            c.input.file = (folder / *c.input.file).lexically_normal().string();
    return recipe;
}

}  // namespace zelt
