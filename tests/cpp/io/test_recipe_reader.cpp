/*
 * Exercises Recipe, the YAML recipe reader. Texts go in through from_yaml_text and files through
 * from_yaml, and the tests check the parsed system settings and components. They also check the
 * error messages for schema errors, unknown keys, malformed or endless YAML, alias expansion, deep
 * nesting and the constrained-packing keys (cell vectors, fixed placement, regions, molarity, mass
 * fraction). Some cases compare whole messages, including 1-based line and column, and others look
 * for a characteristic part. from_yaml puts a short message naming the file on top and keeps the
 * detailed parse or OS message as its cause.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include <fmt/format.h>

#include "io/recipe_reader.hpp"

using namespace zelt;

namespace {

// Reads the recipe from text only, with no file involved, so its errors are the detailed messages
// themselves rather than a file message with a cause.
Result<Recipe> load(const std::string& yaml) { return Recipe::from_yaml_text(yaml); }

// The path is gtest's TempDir() joined directly to name.
std::string temp_file(const std::string& name, const std::string& content) {
    const std::string path = testing::TempDir() + name;
    // The temporary stream is flushed and closed at the end of the full expression, so the file is
    // complete before the path is returned.
    std::ofstream(path) << content;
    return path;
}

// Uses every system key and three components: water with its own charge model and all three input
// fields, a polymer whose params flow mapping spans two lines, and an ion whose count and
// polymer_params are explicit YAML nulls.
const char* const full =
    "system:\n"
    "  density: 0.8\n"
    "  cell_shape: [30, 31.5, 32]\n"
    "  temperature: 300\n"
    "  tolerance: 1.5\n"
    "  seed: 7\n"
    "  charges: gasteiger\n"
    "components:\n"
    "  - name: water\n"
    "    role: molecule\n"
    "    count: 500\n"
    "    charges: qeq\n"
    "    input: {smiles: O, file: water.mol2, format: mol2}\n"
    "  - name: pe\n"
    "    role: polymer\n"
    "    input:\n"
    "      smiles: '*CC*'\n"
    "    polymer_params: {degree: 20, n_chains: 4, head_index: 0, tail_index: 1, head_leaving_index: 2,\n"
    "                     tail_leaving_index: 3, conformation: straight}\n"
    "  - name: na\n"
    "    role: ion\n"
    "    count: ~\n"
    "    input: {}\n"
    "    polymer_params: ~\n";

}  // namespace

TEST(Recipe, FullSchema) {
    auto r = load(full);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_DOUBLE_EQ(r->system.density, 0.8);
    ASSERT_TRUE(r->system.cell_shape);
    // cell_shape is optional, and when present it holds exactly three lengths in the order given.
    EXPECT_EQ(*r->system.cell_shape, (std::array<double, 3>{30.0, 31.5, 32.0}));
    EXPECT_EQ(r->system.temperature, 300.0);
    EXPECT_EQ(r->system.tolerance, 1.5);
    EXPECT_EQ(r->system.seed, 7u);
    // The model names in YAML map to ChargeModel values, so "gasteiger" here and "qeq" on the
    // water both have to be recognised.
    EXPECT_EQ(r->system.charges, ChargeModel::gasteiger);
    ASSERT_EQ(r->components.size(), 3u);
    const auto& w = r->components[0];
    EXPECT_EQ(w.name, "water");
    EXPECT_EQ(w.role, ComponentRole::Molecule);
    EXPECT_EQ(w.count, 500u);
    EXPECT_EQ(w.input.smiles, "O");
    EXPECT_EQ(w.input.file, "water.mol2");
    EXPECT_EQ(w.input.format, "mol2");
    EXPECT_FALSE(w.polymer_params);
    EXPECT_EQ(w.charges, ChargeModel::qeq);
    const auto& pe = r->components[1];
    EXPECT_EQ(pe.role, ComponentRole::Polymer);
    EXPECT_EQ(pe.input.smiles, "*CC*");
    ASSERT_TRUE(pe.polymer_params);
    EXPECT_EQ(pe.polymer_params->degree, 20u);
    EXPECT_EQ(pe.polymer_params->n_chains, 4u);
    EXPECT_EQ(pe.polymer_params->head_index, 0u);
    EXPECT_EQ(pe.polymer_params->tail_index, 1u);
    EXPECT_EQ(pe.polymer_params->head_leaving_index, 2u);
    EXPECT_EQ(pe.polymer_params->tail_leaving_index, 3u);
    EXPECT_EQ(pe.polymer_params->conformation, ChainConformation::Straight);
    // The polymer has no count; its number of chains lives in polymer_params.n_chains.
    EXPECT_FALSE(pe.count);
    EXPECT_FALSE(pe.charges);  // the system's model applies
    const auto& na = r->components[2];
    EXPECT_EQ(na.role, ComponentRole::Ion);
    EXPECT_FALSE(na.count);  // explicit null is absent
    EXPECT_FALSE(na.input.smiles);
    EXPECT_FALSE(na.polymer_params);
}

TEST(Recipe, MinimalAndLenientCases) {
    // A density and an empty components list are all a recipe needs. Every optional system key
    // stays absent.
    auto r = load("system: {density: 1}\ncomponents: []\n");
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->system.density, 1.0);
    EXPECT_FALSE(r->system.cell_shape);
    EXPECT_TRUE(r->components.empty());
    // A polymer without chain parameters loads; the build refuses it later.
    auto p = load("system: {density: 1}\ncomponents:\n  - {name: p, role: polymer, input: {smiles: '*CC*'}}\n");
    ASSERT_TRUE(p.ok()) << p.error().message;
    EXPECT_FALSE(p->components[0].polymer_params);
    // ".inf" is YAML's infinity. The reader takes it as a density without a range check at load
    // time.
    auto inf = load("system: {density: .inf}\ncomponents: []\n");
    ASSERT_TRUE(inf.ok());
    EXPECT_TRUE(std::isinf(inf->system.density));
}

TEST(Recipe, SchemaFailures) {
    struct Case {
        const char* yaml;
        const char* detail;  // a part of the detailed message
    };
    // Each case pairs a text with a part of its message. Quoted '1.0' is a string in YAML, so it
    // is refused for the number density. "components: ~" counts as missing, and a second YAML
    // document is refused.
    const Case cases[] = {
        {"system: {cell_shape: [1, 2, 3]}\ncomponents: []\n", "missing field `density`"},
        {"system: {density: 1, cell_shape: [1, 2]}\ncomponents: []\n", "invalid length 2"},
        {"system: {density: 1, cell_shape: [1, 2, 3, 4]}\ncomponents: []\n", "invalid length 4"},
        {"system: {density: 1, cell_shape: [1, x, 3]}\ncomponents: []\n", "cell_shape[1]"},
        {"system: {density: abc}\ncomponents: []\n", "system.density: invalid type"},
        {"system: {density: '1.0'}\ncomponents: []\n", "system.density: invalid type"},
        {"components: []\n", "missing field `system`"},
        {"system: {density: 1}\n", "missing field `components`"},
        {"system: {density: 1}\ncomponents: ~\n", "missing field `components`"},
        {"system: {density: 1}\ncomponents: {a: 1}\n", "expected a sequence"},
        {"system: {density: 1}\ncomponents:\n  - {name: a, role: molecule}\n", "components[0]: missing field `input`"},
        {"system: {density: 1}\ncomponents:\n  - {name: a, role: gas, input: {}}\n", "unknown variant `gas`"},
        {"system: {density: 1, charges: am1}\ncomponents: []\n",
         "system.charges: unknown variant `am1`, expected one of `qeq`, `gasteiger`, `formal`, `none`"},
        {"system: {density: 1}\ncomponents:\n  - {name: a, role: ion, input: {}, charges: 1}\n",
         "components[0].charges: unknown variant `1`"},
        {"system: {density: 1}\ncomponents:\n  - {role: ion, input: {}}\n", "missing field `name`"},
        {"system: {density: 1}\ncomponents:\n  - {name: a, role: ion, input: {}, count: -1}\n", "components[0].count"},
        {"system: {density: 1}\ncomponents:\n  - {name: a, role: ion, input: {}, count: 1.5}\n", "non-negative integer"},
        {"system: {density: 1}\ncomponents:\n  - {name: a, role: polymer, input: {}, polymer_params: {degree: 2}}\n",
         "missing field `n_chains`"},
        {"system: {density: 1}\ncomponents:\n  - {name: [a], role: ion, input: {}}\n", "expected a string"},
        {"system: {density: 1, density: 2}\ncomponents: []\n", "duplicate key `density`"},
        {"system: {density: 1}\ncomponents: []\nsystem: {density: 2}\n", "duplicate key `system`"},
        {"system: {density: 1}\ncomponents:\n  - {name: a, role: ion, input: {smiles: C, smiles: N}}\n",
         "duplicate key `smiles`"},
        {"system: {density: 1}\ncomponents: [\n", "yaml-cpp: error at line"},
        {"", "empty"},
        {"- 1\n- 2\n", "expected a mapping"},
        {"system: {density: 1}\ncomponents: []\n---\nsystem: {density: 1}\ncomponents: []\n", "more than one"},
    };
    // Only the presence of each detail is checked, so text around it, such as yaml-cpp's position
    // wording, may change freely.
    for (const auto& c : cases) {
        auto r = load(c.yaml);
        ASSERT_FALSE(r.ok()) << c.yaml;
        EXPECT_NE(r.error().message.find(c.detail), std::string::npos) << c.yaml << "\n-> " << r.error().message;
    }
}

TEST(Recipe, UnknownKeysAreRefusedWithTheNearestKey) {
    struct Case {
        const char* yaml;
        const char* message;
    };
    // Suggestions come in three kinds: a close key of the same mapping, ignoring case ('Seed' to
    // 'seed'); the mapping that owns the key; or a list of every key allowed there. Columns point
    // at the key itself: in "system: {densty: 1}" the key follows the 9 characters "system: {", so
    // it is column 10.
    const Case cases[] = {
        // A near key of the same mapping, letter case aside.
        {"system:\n  density: 1\ncomponents:\n  - name: w\n    cout: 3\n    role: molecule\n    input: {smiles: O}\n",
         "unknown key 'cout' at line 5, column 5; did you mean 'count'?"},
        {"system: {densty: 1}\ncomponents: []\n", "unknown key 'densty' at line 1, column 10; did you mean 'density'?"},
        {"system: {density: 1}\ncomponents:\n  - {name: w, role: ion, input: {smile: O}}\n",
         "unknown key 'smile' at line 3, column 34; did you mean 'smiles'?"},
        {"system: {density: 1, Seed: 3}\ncomponents: []\n",
         "unknown key 'Seed' at line 1, column 22; did you mean 'seed'?"},
        {"system: {density: 1, tolerence: 2}\ncomponents: []\n",
         "unknown key 'tolerence' at line 1, column 22; did you mean 'tolerance'?"},
        {"system: {density: 1, cellshape: [1, 2, 3]}\ncomponents: []\n",
         "unknown key 'cellshape' at line 1, column 22; did you mean 'cell_shape'?"},
        {"system: {density: 1, temp: 300}\ncomponents: []\n",
         "unknown key 'temp' at line 1, column 22; did you mean 'temperature'?"},
        {"system: {density: 1}\ncomponent: []\n", "unknown key 'component' at line 2, column 1; did you mean "
                                                  "'components'?"},
        {"system: {density: 1}\ncomponents:\n  - {name: p, role: polymer, input: {}, polymer_params: "
         "{degree: 2, n_chain: 3}}\n",
         "unknown key 'n_chain' at line 3, column 69; did you mean 'n_chains'?"},
        {"system: {density: 1}\ncomponents:\n  - {name: p, role: polymer, input: {}, polymer_params: "
         "{degree: 2, n_chains: 3, head: 0}}\n",
         "unknown key 'head' at line 3, column 82; did you mean 'head_index'?"},
        {"system: {density: 1}\ncomponents:\n  - {name: p, role: polymer, input: {}, polymer_params: "
         "{degree: 2, n_chains: 3, conformaton: straight}}\n",
         "unknown key 'conformaton' at line 3, column 82; did you mean 'conformation'?"},
        // A key of another mapping.
        {"system: {density: 1}\ncomponents:\n  - name: w\n    role: molecule\n    smiles: O\n    input: {}\n",
         "unknown key 'smiles' at line 5, column 5; 'smiles' is a key of input"},
        {"density: 1\ncomponents: []\n", "unknown key 'density' at line 1, column 1; 'density' is a key of system"},
        {"system: {density: 1}\ncomponents:\n  - {name: p, role: polymer, input: {}, polymer_params: "
         "{degree: 2, n_chains: 3, count: 3}}\n",
         "unknown key 'count' at line 3, column 82; 'count' is a key of a component"},
        // Nothing near: the keys that may stand there.
        {"system: {density: 1}\ncomponents: []\nfoo: 1\n",
         "unknown key 'foo' at line 3, column 1; the keys of the recipe are system and components"},
        {"system: {density: 1, pressure: 1}\ncomponents: []\n",
         "unknown key 'pressure' at line 1, column 22; the keys of system are density, cell_shape, cell_vectors, "
         "temperature, tolerance, seed and charges"},
        {"system: {density: 1}\ncomponents:\n  - {name: w, role: ion, input: {}, weight: 1}\n",
         "unknown key 'weight' at line 3, column 37; the keys of a component are name, role, input, count, "
         "polymer_params, charges, region, molarity, mass_fraction, fixed, position and orientation"},
        {"system: {density: 1}\ncomponents:\n  - {name: w, role: ion, input: {}, charge: qeq}\n",
         "unknown key 'charge' at line 3, column 37; did you mean 'charges'?"},
        {"system: {density: 1}\ncomponents:\n  - {name: w, role: ion, input: {path: w.mol2}}\n",
         "unknown key 'path' at line 3, column 34; the keys of input are smiles, file and format"},
        {"system: {density: 1}\ncomponents: []\n? [a]\n: 1\n",
         "unknown key '[a]' at line 3, column 3; the keys of the recipe are system and components"},
        // Before a missing field of the same mapping.
        {"system: {densty: 1}\n", "unknown key 'densty' at line 1, column 10; did you mean 'density'?"},
    };
    // The whole message must match, suggestion and position included.
    for (const auto& c : cases) {
        auto r = load(c.yaml);
        ASSERT_FALSE(r.ok()) << c.yaml;
        EXPECT_EQ(r.error().message, c.message) << c.yaml;
    }
}

TEST(Recipe, SeedIsAnyUnsigned64BitInteger) {
    // 18446744073709551615 is 2^64 − 1, the largest value a 64-bit unsigned seed holds.
    auto r = load("system: {density: 1, seed: 18446744073709551615}\ncomponents: []\n");
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->system.seed, 18446744073709551615u);
    auto zero = load("system: {density: 1, seed: 0}\ncomponents: []\n");
    ASSERT_TRUE(zero.ok());
    EXPECT_EQ(zero->system.seed, 0u);
    auto none = load("system: {density: 1, seed: ~}\ncomponents: []\n");
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->system.seed);
    // Each bad value is refused with one message: a negative, a fraction, a word, the quoted
    // string '7', 2^64 (one past the range) and a sequence.
    for (const char* bad : {"-1", "1.5", "x", "'7'", "18446744073709551616", "[1]"}) {
        // The doubled braces are fmt's literal braces, so the text reads "system: {density: 1,
        // seed: -1}" and so on.
        auto f = load(fmt::format("system: {{density: 1, seed: {}}}\ncomponents: []\n", bad));
        ASSERT_FALSE(f.ok()) << bad;
        EXPECT_NE(f.error().message.find("system.seed: invalid value, expected a non-negative integer"),
                  std::string::npos)
            << bad << "\n-> " << f.error().message;
    }
}

TEST(Recipe, FileMessagesKeepTheDetailAsCause) {
    const std::string missing = testing::TempDir() + "no such \"dir\"/r.yaml";
    auto r = Recipe::from_yaml(missing);
    ASSERT_FALSE(r.ok());
    // The path is quoted with its inner quotes escaped, as debug_quoted does. The OS text and
    // error number stay in the cause, so the top message only names the file.
    EXPECT_EQ(r.error().message, "Failed to read recipe file: \"" + testing::TempDir() + "no such \\\"dir\\\"/r.yaml\"");
    ASSERT_TRUE(r.error().cause);
    EXPECT_EQ(r.error().cause->message, "No such file or directory (os error 2)");

    const std::string bad = temp_file("bad_recipe.yaml", "system: {}\ncomponents: []\n");
    auto b = Recipe::from_yaml(bad);
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error().message, "Failed to parse YAML in recipe: \"" + bad + "\"");
    ASSERT_TRUE(b.error().cause);
    // The file reads fine but the schema fails, so the top message names the YAML parse and the
    // cause keeps the missing-field detail.
    EXPECT_NE(b.error().cause->message.find("missing field `density`"), std::string::npos);

    const std::string good = temp_file("good_recipe.yaml", full);
    auto g = Recipe::from_yaml(good);
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(g->components.size(), 3u);
}

TEST(Recipe, DebugQuoting) {
    EXPECT_EQ(debug_quoted("a/b.yaml"), "\"a/b.yaml\"");
    EXPECT_EQ(debug_quoted("q\"\\\n\t\x01"), "\"q\\\"\\\\\\n\\t\\u{1}\"");
    EXPECT_EQ(debug_quoted("\xC3\xA9"), "\"\xC3\xA9\"");
}

namespace {

// Puts the separator between copies but not before the first, so repeated("x", 3, ", ") is "x, x,
// x" and times = 0 gives "".
std::string repeated(std::string_view text, std::size_t times, std::string_view separator = "") {
    std::string out;
    for (std::size_t k = 0; k < times; ++k) {
        if (k) out += separator;
        out += text;
    }
    return out;
}

}  // namespace

TEST(Recipe, TokensThatCannotStartADocumentAreRefusedAtOnce) {
    // The YAML reader leaves such a token in place and reports one empty
    // document after another at it, without end: a fuzzed recipe holding the
    // single line ",1comnts: []" grew until the process died.
    struct Case {
        const char* yaml;
        const char* detail;
    };
    const Case cases[] = {
        {",1comnts: []\n", "unexpected `,` at line 1, column 1"},
        {",\n", "unexpected `,` at line 1, column 1"},
        {"&a ,\n", "unexpected `,` at line 1, column 4"},
        {"!!str , x\n", "unexpected `,` at line 1, column 7"},
        {"[a], b\n", "unexpected `,` at line 1, column 4"},
        {"{a: 1},\n", "unexpected `,` at line 1, column 7"},
        {"--- ,\n", "unexpected `,` at line 1, column 5"},
        {"system: {density: 1}\ncomponents: []\n---\n, x\n", "unexpected `,` at line 4, column 1"},
        // A stray closing bracket is the reader's own syntax error.
        {"]\n", "yaml-cpp: error at line 1, column 1"},
    };
    // Each text must come back as an error, not as a hang or unbounded growth, and must name the
    // comma's position.
    for (const auto& c : cases) {
        auto r = load(c.yaml);
        ASSERT_FALSE(r.ok()) << c.yaml;
        EXPECT_NE(r.error().message.find(c.detail), std::string::npos) << c.yaml << "\n-> " << r.error().message;
    }
    // Through the file reader the usual message, with the detail as cause.
    const std::string path = temp_file("stray_comma.yaml", ",1comnts: []\n");
    auto f = Recipe::from_yaml(path);
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error().message, "Failed to parse YAML in recipe: \"" + path + "\"");
    ASSERT_TRUE(f.error().cause);
    EXPECT_NE(f.error().cause->message.find("unexpected `,`"), std::string::npos);
}

TEST(Recipe, AliasesAreReadButCannotMultiplyTheWork) {
    // An anchored component used twice is two components.
    auto shared = load("system: {density: 1}\n"
                       "components: [&w {name: water, role: molecule, count: 3, input: {smiles: O}}, *w]\n");
    ASSERT_TRUE(shared.ok()) << shared.error().message;
    ASSERT_EQ(shared->components.size(), 2u);
    EXPECT_EQ(shared->components[1].name, "water");
    EXPECT_EQ(shared->components[1].count, 3u);

    // Nine levels of ten aliases each stand for a billion scalars.
    std::string laughs = "l0: &l0 [" + repeated("x", 10, ", ") + "]\n";
    for (int k = 1; k <= 9; ++k)
        laughs += fmt::format("l{}: &l{} [{}]\n", k, k, repeated(fmt::format("*l{}", k - 1), 10, ", "));
    // The recipe keys themselves are valid, so the only reason for either text to fail is the
    // expansion limit.
    laughs += "system: {density: 1}\ncomponents: []\n";
    // A component of 20000 keys read 20000 times: each reading checks every
    // key for duplicates.
    std::string wide = "c: &c {name: a, role: ion, input: {}, ";
    for (int k = 0; k < 20000; ++k) wide += fmt::format("k{}: 1, ", k);
    // Twenty thousand aliases of one 20,004-key mapping, so each reading of the mapping repeats
    // the whole key set.
    wide += "}\nsystem: {density: 1}\ncomponents: [" + repeated("*c", 20000, ", ") + "]\n";
    for (const std::string& yaml : {laughs, wide}) {
        auto r = load(yaml);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().message.find("aliases expand the text to more than"), std::string::npos)
            << r.error().message;
    }

    // A node that contains itself.
    auto cyclic = load("system: &s {density: 1, again: *s}\ncomponents: []\n");
    ASSERT_FALSE(cyclic.ok());
    EXPECT_NE(cyclic.error().message.find("the alias at line 1, column 32 lies inside the node it names"),
              std::string::npos)
        << cyclic.error().message;
}

TEST(Recipe, DeepNestingIsASyntaxError) {
    for (const char* open : {"[", "{a: ", "- "}) {
        // Opening 100,000 brackets, mappings or block sequences without closing them nests far
        // beyond any real recipe. The message carries yaml-cpp's error prefix, so the depth limit
        // reports as a syntax error.
        std::string yaml = "system: {density: 1}\ncomponents: []\nx: " + repeated(open, 100000);
        auto r = load(yaml);
        ASSERT_FALSE(r.ok()) << open;
        EXPECT_NE(r.error().message.find("yaml-cpp: error at line"), std::string::npos) << r.error().message;
    }
}

TEST(Recipe, RecordedFindingsAreRefused) {
    // The recipes of tests/data/findings/recipe: each once hung the reader
    // or made it grow without bound.
    const auto dir = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "data" / "findings" / "recipe";
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        // The files are read in binary mode so their bytes reach the reader unchanged. Only
        // refusal is checked, not the message.
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto r = load(text);
        EXPECT_FALSE(r.ok()) << entry.path();
    }
}

TEST(Recipe, ConstrainedPackingKeys) {
    auto r = load(R"(system:
  density: 0
  cell_vectors: [[30, 0, 0], [5, 30, 0], [0, -2, 40]]
components:
  - name: slab
    role: molecule
    input: {smiles: C}
    fixed: true
    position: [15, 15, 5.5]
    orientation: [[0, -1, 0], [1, 0, 0], [0, 0, 1]]
  - name: salt
    role: ion
    input: {smiles: '[Na+]'}
    molarity: 0.15
    region:
      - plane: {point: [0, 0, 10], normal: [0, 0, 2], inside: false, periodic: false}
      - sphere: {center: [1, 2, 3], radius: 4, atoms: [0, 2]}
      - box: {lo: [0, 0, 0], hi: [1, 1, 1], atoms: element O or index 3, periodic: true}
      - cylinder: {center: [1, 2, 3], axis: [0, 0, 1], radius: 2, length: 3, atoms: 3}
      - ellipsoid: {center: [1, 2, 3], radii: [1, 2, 3], atoms: '7'}
  - name: water
    role: molecule
    input: {smiles: O}
    mass_fraction: 0.3
  - name: ligand
    role: molecule
    input: {smiles: CCO}
    fixed: true
    count: 1
  - name: plain
    role: molecule
    input: {smiles: CC}
    fixed: false
)");
    ASSERT_TRUE(r.ok()) << r.error().message;
    ASSERT_TRUE(r->system.cell_vectors);
    // The rows of cell_vectors are the three cell vectors in the given order. A density of 0 is
    // accepted beside them.
    EXPECT_EQ(*r->system.cell_vectors, (Mat3{{{30, 0, 0}, {5, 30, 0}, {0, -2, 40}}}));
    EXPECT_FALSE(r->system.cell_shape);
    ASSERT_EQ(r->components.size(), 5u);
    const auto& slab = r->components[0];
    EXPECT_TRUE(slab.fixed);
    EXPECT_FALSE(slab.count);
    EXPECT_EQ(slab.position, (Vec3{15, 15, 5.5}));
    EXPECT_EQ(slab.orientation, (Mat3{{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}}));
    const auto& salt = r->components[1];
    EXPECT_FALSE(salt.fixed);
    EXPECT_EQ(salt.molarity, 0.15);
    EXPECT_FALSE(salt.count);
    EXPECT_FALSE(salt.mass_fraction);
    ASSERT_EQ(salt.regions.size(), 5u);
    // The written normal [0, 0, 2] must equal a plane built with [0, 0, 1], so the reader scales
    // the normal to unit length. periodic must be set to false explicitly because regions default
    // to periodic, as the sphere shows.
    Region plane = Region::plane({0, 0, 10}, {0, 0, 1}, false);
    plane.periodic = false;
    EXPECT_EQ(salt.regions[0], plane);
    EXPECT_EQ(salt.regions[1].atoms, (std::vector<std::uint64_t>{0, 2}));
    EXPECT_FALSE(salt.regions[1].atom_query);
    EXPECT_TRUE(salt.regions[1].periodic);
    // A string for atoms is stored as a selection query and leaves the index list empty.
    EXPECT_EQ(salt.regions[2].atom_query, "element O or index 3");
    EXPECT_TRUE(salt.regions[2].atoms.empty());
    // A bare index is that atom; a quoted one is a query.
    EXPECT_EQ(salt.regions[3].atoms, (std::vector<std::uint64_t>{3}));
    EXPECT_EQ(salt.regions[4].atom_query, "7");
    EXPECT_EQ(r->components[2].mass_fraction, 0.3);
    EXPECT_TRUE(r->components[3].fixed);
    EXPECT_EQ(r->components[3].count, 1u);
    EXPECT_FALSE(r->components[3].position);
    EXPECT_FALSE(r->components[4].fixed);
    // Without count, molarity or mass fraction a component is one copy, as before.
    EXPECT_FALSE(r->components[4].count);

    // A left-handed cell and one with cell_shape beside it load (the vectors win in the build).
    auto left = load("system: {density: 1, cell_shape: [1, 2, 3], cell_vectors: [[0, 20, 0], [20, 0, 0], [0, 0, 20]]}\n"
                     "components: []\n");
    ASSERT_TRUE(left.ok()) << left.error().message;
    EXPECT_TRUE(left->system.cell_vectors);
    EXPECT_TRUE(left->system.cell_shape);
    // An orientation as angles in degrees, about x, then y, then z.
    struct Angles {
        const char* text;
        Mat3 matrix;
    };
    // h is sqrt(0.5), the cosine and sine of 45°.
    const double h = std::sqrt(0.5);
    // The angles build R = Rz·Ry·Rx. For [90, 0, 90], Rz(90°)·Rx(90°) gives rows (0, 0, 1), (1, 0,
    // 0), (0, 1, 0), which is the last case.
    const std::vector<Angles> angles = {
        {"[0, 0, 0]", Mat3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}},
        {"[0, 0, 45]", Mat3{{{h, -h, 0}, {h, h, 0}, {0, 0, 1}}}},
        {"[90, 0, 0]", Mat3{{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}}},
        {"[0, 90, 0]", Mat3{{{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}}},
        // x first: the y axis goes to z, which the turn about z leaves; x goes to y.
        {"[90, 0, 90]", Mat3{{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}}},
    };
    for (const Angles& a : angles) {
        auto turned = load(fmt::format("system: {{density: 1}}\ncomponents:\n  - {{name: a, role: molecule, input: {{}}, "
                                       "fixed: true, orientation: {}}}\n",
                                       a.text));
        ASSERT_TRUE(turned.ok()) << turned.error().message;
        ASSERT_TRUE(turned->components[0].orientation) << a.text;
        // A 1e-12 tolerance allows for the cosine of 90° coming out as about 6e-17 rather than 0.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR((*turned->components[0].orientation)[i][j], a.matrix[i][j], 1e-12) << a.text;
    }
}

TEST(Recipe, ConstrainedPackingMistakes) {
    // Each on line 3 of a recipe: the component's keys in one flow mapping.
    const std::string head = "system: {density: 1}\ncomponents:\n";
    struct Case {
        std::string component;
        const char* message;
    };
    // A value error points at the value. In "  - {name: a, role: ion, input: {}, molarity: -1}"
    // the key starts at column 37 and the value at 47. A conflict is reported at the later key's
    // value, as with molarity at 57 after count. The mass fractions 0.5 + 0.5 reach 1, so the
    // second component is named. 0.7071² doubled is 0.99998082, about 2e-5 short of 1, beyond the
    // 1e-6 allowed.
    const std::vector<Case> cases = {
        {"  - {name: a, role: ion, input: {}, count: 2, molarity: 0.1}\n",
         "components[0]: `count` and `molarity` both give the number of copies; give one of count, molarity and "
         "mass_fraction at line 3, column 57"},
        {"  - {name: a, role: ion, input: {}, mass_fraction: 0.1, molarity: 0.1}\n",
         "components[0]: `molarity` and `mass_fraction` both give the number of copies; give one of count, molarity "
         "and mass_fraction at line 3, column 52"},
        {"  - {name: a, role: polymer, input: {}, molarity: 0.1}\n",
         "components[0].molarity: invalid key for a polymer, whose number of chains is polymer_params.n_chains at line "
         "3, column 51"},
        {"  - {name: a, role: ion, input: {}, molarity: -1}\n",
         "components[0].molarity: invalid value, expected a positive number of mol/L at line 3, column 47"},
        {"  - {name: a, role: ion, input: {}, molarity: 0}\n",
         "components[0].molarity: invalid value, expected a positive number of mol/L at line 3, column 47"},
        {"  - {name: a, role: ion, input: {}, molarity: .inf}\n",
         "components[0].molarity: invalid value, expected a positive number of mol/L at line 3, column 47"},
        {"  - {name: a, role: ion, input: {}, molarity: .nan}\n",
         "components[0].molarity: invalid value, expected a positive number of mol/L at line 3, column 47"},
        {"  - {name: a, role: ion, input: {}, molarity: high}\n",
         "components[0].molarity: invalid type, expected a floating-point number at line 3, column 47"},
        {"  - {name: a, role: ion, input: {}, mass_fraction: 1}\n",
         "components[0].mass_fraction: invalid value, expected a number above 0 and below 1 at line 3, column 52"},
        {"  - {name: a, role: ion, input: {}, mass_fraction: 0}\n",
         "components[0].mass_fraction: invalid value, expected a number above 0 and below 1 at line 3, column 52"},
        {"  - {name: a, role: ion, input: {}, mass_fraction: 0.5}\n  - {name: b, role: ion, input: {}, "
         "mass_fraction: 0.5}\n",
         "components[1].mass_fraction: invalid value, the mass fractions add up to 1 here; they must add up to less "
         "than 1, leaving the rest to components of given count at line 4, column 52"},
        {"  - {name: a, role: ion, input: {}, fixed: true, count: 2}\n",
         "components[0].count: invalid value 2, a fixed component is one copy (leave `count` out or give 1) at line 3, "
         "column 57"},
        {"  - {name: a, role: ion, input: {}, fixed: true, molarity: 1}\n",
         "components[0].molarity: invalid key for a fixed component, which is one copy at line 3, column 60"},
        {"  - {name: a, role: polymer, input: {}, fixed: true}\n",
         "components[0].fixed: invalid value, a polymer's chains are grown and cannot be fixed at line 3, column 48"},
        {"  - {name: a, role: ion, input: {}, fixed: yes please}\n",
         "components[0].fixed: invalid type, expected true or false at line 3, column 44"},
        {"  - {name: a, role: ion, input: {}, position: [1, 2, 3]}\n",
         "components[0].position: invalid key for a component that is not fixed (add `fixed: true`) at line 3, column "
         "47"},
        {"  - {name: a, role: ion, input: {}, fixed: false, orientation: [[1, 0, 0], [0, 1, 0], [0, 0, 1]]}\n",
         "components[0].orientation: invalid key for a component that is not fixed (add `fixed: true`) at line 3, "
         "column 64"},
        {"  - {name: a, role: ion, input: {}, fixed: true, position: [1, 2]}\n",
         "components[0].position: invalid length 2, expected 3 numbers at line 3, column 60"},
        {"  - {name: a, role: ion, input: {}, fixed: true, position: [.inf, 2, 3]}\n",
         "components[0].position: invalid value, expected finite numbers at line 3, column 60"},
        {"  - {name: a, role: ion, input: {}, fixed: true, orientation: [[1, 0, 0], [0, 1, 0], [0, 0, 2]]}\n",
         "components[0].orientation: invalid value, expected a rotation matrix (orthonormal rows to 1e-6, determinant "
         "1) at line 3, column 63"},
        {"  - {name: a, role: ion, input: {}, fixed: true, orientation: [[1, 0, 0], [0, 1, 0], [0, 0, -1]]}\n",
         "components[0].orientation: invalid value, expected a rotation matrix (orthonormal rows to 1e-6, determinant "
         "1) at line 3, column 63"},
        // Four decimals are not enough: the copy would be stretched by 1e-4.
        {"  - {name: a, role: ion, input: {}, fixed: true, orientation: [[0.7071, -0.7071, 0], [0.7071, 0.7071, 0], "
         "[0, 0, 1]]}\n",
         "components[0].orientation: invalid value, expected a rotation matrix (orthonormal rows to 1e-6, determinant "
         "1) at line 3, column 63"},
        {"  - {name: a, role: ion, input: {}, fixed: true, orientation: [[1, 0, 0], [0, 1, 0]]}\n",
         "components[0].orientation: invalid length 2, expected a rotation matrix (3 rows of 3 numbers) or 3 angles in "
         "degrees at line 3, column 63"},
        {"  - {name: a, role: ion, input: {}, fixed: true, orientation: [90, 0]}\n",
         "components[0].orientation: invalid length 2, expected a rotation matrix (3 rows of 3 numbers) or 3 angles in "
         "degrees at line 3, column 63"},
        {"  - {name: a, role: ion, input: {}, fixed: true, orientation: [90, .inf, 0]}\n",
         "components[0].orientation: invalid value, expected finite angles in degrees at line 3, column 63"},
        {"  - {name: a, role: ion, input: {}, fixed: true, orientation: [90, x, 0]}\n",
         "components[0].orientation[1]: invalid type, expected a floating-point number at line 3, column 68"},
        {"  - {name: a, role: ion, input: {}, fixed: true, orientation: [[1, 0, 0], 1, 0]}\n",
         "components[0].orientation[1]: invalid type, expected a sequence of 3 numbers at line 3, column 75"},
        {"  - {name: a, role: ion, input: {}, fixed: true, orientation: identity}\n",
         "components[0].orientation: invalid type, expected a rotation matrix (3 rows of 3 numbers) or 3 angles in "
         "degrees at line 3, column 63"},
        {"  - {name: a, role: ion, input: {}, region: {box: {lo: [0, 0, 0], hi: [1, 1, 1], periodic: no way}}}\n",
         "components[0].region.box.periodic: invalid type, expected true or false at line 3, column 92"},
        {"  - {name: a, role: ion, input: {}, region: {plane: {point: [0, 0, 0], normal: [0, 0, 1], inside: 2}}}\n",
         "components[0].region.plane.inside: invalid type, expected true or false at line 3, column 99"},
        {"  - {name: a, role: ion, input: {}, region: {sphere: {center: [0, 0, 0], radius: 1, atoms: []}}}\n",
         "components[0].region.sphere.atoms: invalid value, expected at least one atom index (leave `atoms` out for "
         "every atom) at line 3, column 92"},
        {"  - {name: a, role: ion, input: {}, region: {sphere: {center: [0, 0, 0], radius: 1, atoms: [0, -1]}}}\n",
         "components[0].region.sphere.atoms[1]: invalid value, expected a non-negative integer at line 3, column 96"},
        {"  - {name: a, role: ion, input: {}, region: {sphere: {center: [0, 0, 0], radius: 1, atoms: [1.5]}}}\n",
         "components[0].region.sphere.atoms[0]: invalid value, expected a non-negative integer at line 3, column 93"},
        {"  - {name: a, role: ion, input: {}, region: {sphere: {center: [0, 0, 0], radius: 1, atoms: {a: 1}}}}\n",
         "components[0].region.sphere.atoms: invalid type, expected a sequence of atom indices or a selection query at "
         "line 3, column 92"},
        {"  - {name: a, role: ion, input: {}, region: {sphere: {center: [0, 0, 0], radius: 1, atoms: elemnt O}}}\n",
         "components[0].region.sphere.atoms: invalid value, the selection query 'elemnt O' is refused: unknown keyword "
         "'elemnt' at 1; did you mean 'element'? at line 3, column 92"},
        {"  - {name: a, role: ion, input: {}, region: {sphere: {center: [0, 0, 0], radius: 1, atom: [0]}}}\n",
         "unknown key 'atom' at line 3, column 85; did you mean 'atoms'?"},
    };
    for (const auto& c : cases) {
        auto r = load(head + c.component);
        ASSERT_FALSE(r.ok()) << c.component;
        EXPECT_EQ(r.error().message, c.message) << c.component;
    }
    // The cell's vectors.
    const std::vector<std::pair<const char*, const char*>> cells = {
        {"[[1, 0, 0], [2, 0, 0], [0, 0, 1]]",
         "system.cell_vectors: invalid value, the cell vectors are singular: the three rows must span a volume at "
         "line 1, column 36"},
        {"[[0, 0, 0], [0, 1, 0], [0, 0, 1]]",
         "system.cell_vectors: invalid value, the cell vectors are singular: the three rows must span a volume at "
         "line 1, column 36"},
        {"[[1, 0, 0], [0, 1, 0], [1, 1, 0]]",
         "system.cell_vectors: invalid value, the cell vectors are singular: the three rows must span a volume at "
         "line 1, column 36"},
        {"[[1, 0, 0], [0, .nan, 0], [0, 0, 1]]",
         "system.cell_vectors: invalid value, expected finite numbers at line 1, column 36"},
        {"[[1, 0, 0], [0, 1, 0]]", "system.cell_vectors: invalid length 2, expected 3 rows of 3 numbers at line 1, "
                                   "column 36"},
        {"[[1, 0, 0], [0, 1, 0], [0, 0]]",
         "system.cell_vectors[2]: invalid length 2, expected 3 numbers at line 1, column 59"},
        {"20", "system.cell_vectors: invalid type, expected 3 rows of 3 numbers at line 1, column 36"},
    };
    for (const auto& [cell, message] : cells) {
        // The value follows the 35 characters of "system: {density: 1, cell_vectors: ", so row
        // errors point at column 36. A bad inner row points at its own start, which is column 59
        // for row [2].
        auto r = load(fmt::format("system: {{density: 1, cell_vectors: {}}}\ncomponents: []\n", cell));
        ASSERT_FALSE(r.ok()) << cell;
        EXPECT_EQ(r.error().message, message) << cell;
    }
}
