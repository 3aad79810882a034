/*
 * Holds the range checks that raise ValueError for bad numbers and cells, and replaces each
 * pybind11 function of the module with one that routes calls through checked_dispatch.
 * install_argument_checks walks the module and its bound classes, and checked builds, for each
 * pybind11 function found, a new function object that shares the original's record capsule but
 * calls checked_dispatch. That dispatcher first refuses objects of bound classes that were never
 * initialised, then calls pybind11's dispatcher saved in bound_dispatcher. When pybind11 refuses
 * the arguments, diagnose parses the record's signature text and tests each argument to build a
 * specific TypeError. Only functions and classes present when install_argument_checks runs are
 * replaced.
 */
#include "python/arguments.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "core/cell.hpp"
#include "python/errors.hpp"

namespace py = pybind11;
namespace pyd = pybind11::detail;

namespace zelt::py_api {

// ---- range checks ----

namespace {

// Python's repr of the float, so messages show values as Python would: 0.1, nan or inf.
std::string number_text(double v) { return py::repr(py::float_(v)).cast<std::string>(); }

// A null or empty unit adds nothing; any other unit adds " of " and the unit.
std::string of_unit(const char* unit) { return unit && *unit ? std::string(" of ") + unit : std::string(); }

}  // namespace

void check_positive_finite(const char* name, double value, const char* unit) {
    // The test is written negated so that NaN, for which every comparison is false, is refused
    // too; inf fails the finite test.
    if (!(value > 0.0 && std::isfinite(value)))
        throw ValueError(
            fmt::format("{} must be a positive finite number{}, not {}", name, of_unit(unit), number_text(value)));
}

void check_non_negative_finite(const char* name, double value, const char* unit) {
    // -0.0 passes, since it compares equal to 0.0.
    if (!(value >= 0.0 && std::isfinite(value)))
        throw ValueError(
            fmt::format("{} must be a non-negative finite number{}, not {}", name, of_unit(unit), number_text(value)));
}

void check_at_most(const char* name, std::uint64_t value, std::uint64_t limit) {
    if (value > limit) throw ValueError(fmt::format("{} must be at most {}, not {}", name, limit, value));
}

void throw_non_finite_position(std::size_t atom, double x, double y, double z) {
    throw ValueError(fmt::format("atom {} has a position that is not a finite number: ({}, {}, {})", atom,
                                 number_text(x), number_text(y), number_text(z)));
}

// Every entry must be finite before the determinant is taken. The absolute volume must then exceed
// 1e-9, so a flat cell or two parallel vectors are refused, and the finite test catches a
// determinant that overflows.
void check_periodic_cell(const Mat3& cell) {
    for (const auto& row : cell)
        for (const double x : row)
            if (!std::isfinite(x))
                throw ValueError(
                    "the cell holds a number that is not finite; a periodic system needs three finite cell vectors");
    const double volume = std::abs(determinant(cell));
    if (!(volume > 1e-9) || !std::isfinite(volume))
        throw ValueError("the cell has zero volume; a periodic system needs three independent cell vectors");
}

// ---- the door ----

namespace {

using Dispatcher = PyObject* (*)(PyObject*, PyObject*, PyObject*);

// pybind11's own dispatcher, which every replaced function still calls.
Dispatcher bound_dispatcher = nullptr;

// Uses the type's __name__ attribute and falls back to tp_name when reading it raises.
std::string type_name(PyObject* o) {
    const py::handle type(reinterpret_cast<PyObject*>(Py_TYPE(o)));
    try {
        return py::str(type.attr("__name__")).cast<std::string>();
    } catch (const py::error_already_set&) {
        return Py_TYPE(o)->tp_name;
    }
}

std::string short_repr(PyObject* o) {
    try {
        std::string r = py::repr(py::handle(o)).cast<std::string>();
        // Long reprs are cut to 57 characters plus "...", which makes 60 in all.
        if (r.size() > 60) r = r.substr(0, 57) + "...";
        return r;
    } catch (const py::error_already_set&) {
        // A repr that raises is replaced by the type, as "a System".
        return "a " + type_name(o);
    }
}

const pyd::function_record* record_of(PyObject* capsule) {
    // Returns null when the capsule carries another name; PyCapsule_GetPointer then also sets a
    // Python error.
    return static_cast<const pyd::function_record*>(PyCapsule_GetPointer(capsule, pyd::get_function_record_capsule_name()));
}

// Names for records that have none of their own (property getters).
std::unordered_map<const pyd::function_record*, std::string>& given_names() {
    // Allocated once and never deleted, so no destructor runs for it at process exit.
    static auto* names = new std::unordered_map<const pyd::function_record*, std::string>();
    return *names;
}

std::string qualified_name(const pyd::function_record& rec) {
    std::string name = rec.name ? rec.name : "";
    if (name.empty()) {
        const auto it = given_names().find(&rec);
        if (it != given_names().end()) name = it->second;
    }
    std::string scope;
    // A scope is added only when it is a class, so methods read "System.stack" while module
    // functions keep their bare name.
    if (rec.scope && PyType_Check(rec.scope.ptr())) {
        try {
            scope = py::str(rec.scope.attr("__name__")).cast<std::string>() + ".";
        } catch (const py::error_already_set&) {
        }
    }
    return scope + name;
}

// The function as a call ("System.stack()"), or a property by its name.
std::string called(const pyd::function_record& rec) {
    // A record with no name of its own but with a given name is a property accessor, and it is
    // shown without parentheses.
    const bool property = (!rec.name || !*rec.name) && given_names().contains(&rec);
    return qualified_name(rec) + (property ? "" : "()");
}

// ---- objects of the module's classes ----

bool is_bound_instance(PyObject* o) {
    // True for objects of any class bound with pybind11, since they all derive from its instance
    // base type.
    return PyObject_TypeCheck(o, reinterpret_cast<PyTypeObject*>(pyd::get_internals().instance_base)) != 0;
}

bool initialised(PyObject* o) {
    // An object is ready only when every value-and-holder slot has a constructed holder; one made
    // by __new__ alone has none.
    auto* inst = reinterpret_cast<pyd::instance*>(o);
    for (const auto& vh : pyd::values_and_holders(inst))
        if (!vh.holder_constructed()) return false;
    return true;
}

// The calls that make a proper object of each class, for the message; any other class is named as
// a constructor call.
std::string makers_of(const std::string& cls) {
    if (cls == "System") return "System.from_file, System.from_arrays, zelt.from_ase or Builder.build";
    if (cls == "Molecule") return "Molecule.from_smiles, Molecule.from_file or Molecule.from_rdkit";
    if (cls == "Builder") return "zelt.Builder()";
    if (cls == "Region") return "Region.box, Region.sphere, Region.cylinder, Region.ellipsoid or Region.plane";
    return cls + "(...)";
}

[[noreturn]] void refuse_uninitialised(const std::string& function, const std::string& which, PyObject* o) {
    const std::string cls = type_name(o);
    throw py::type_error(fmt::format("{}: {} is a {} that was made by {}.__new__ and never initialised; make one "
                                     "with {}",
                                     function, which, cls, cls, makers_of(cls)));
}

// ---- parameters and their types, from the record's signature text ----

struct Param {
    std::string name;
    std::string type;  // as the binding layer writes it: "float", "Optional[List[str]]", ...
    // Set by a default in the signature text or by a default value held in the record.
    bool has_default = false;
    // False for an argument bound without implicit conversion; real_problem then accepts only a
    // float object.
    bool convert = true;
};

struct Params {
    std::vector<Param> list;
    bool var_args = false;
    bool var_kwargs = false;
    // How many of `list` can be given by position: those before a bare
    // "*" (keyword-only parameters follow it).
    std::size_t positional = SIZE_MAX;
};

// Splits `text` at the commas outside brackets and quotes.
std::vector<std::string_view> split_top(std::string_view text, char sep) {
    // Tracks bracket depth and the current quote so separators inside brackets or quotes are not
    // split points. Example: "a: int, b: Tuple[int, int] = (1, 2)" splits at ',' into "a: int" and
    // " b: Tuple[int, int] = (1, 2)".
    std::vector<std::string_view> out;
    int depth = 0;
    char quote = 0;
    std::size_t start = 0;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        if (quote) {
            // Inside a quote, a backslash skips the next character, so an escaped quote does not
            // end it.
            if (c == '\\') ++k;
            else if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '[' || c == '(' || c == '{') {
            ++depth;
        } else if (c == ']' || c == ')' || c == '}') {
            --depth;
        } else if (c == sep && depth == 0) {
            out.push_back(text.substr(start, k - start));
            start = k + 1;
        }
    }
    // The text after the last separator is always pushed, so empty text gives one empty part.
    out.push_back(text.substr(start));
    return out;
}

// Only spaces are trimmed, since the signature text separates parts with ", ".
std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

Params params_of(const pyd::function_record& rec) {
    Params out;
    // The text has the form "(self: System, n: int = 1) -> float"; without a '(' no parameter is
    // known, and diagnose works from an empty list.
    std::string_view sig = rec.signature ? rec.signature : "";
    const auto open = sig.find('(');
    if (open == std::string_view::npos) return out;
    // The closing parenthesis of the argument list: the one before " -> ".
    int depth = 0;
    std::size_t close = std::string_view::npos;
    // '(' and '[' are counted together so that a bracket closing a type such as Tuple[...] never
    // ends the list early; the first return to depth 0 closes the list.
    for (std::size_t k = open; k < sig.size(); ++k) {
        if (sig[k] == '(' || sig[k] == '[') ++depth;
        if (sig[k] == ')' || sig[k] == ']') {
            if (--depth == 0) {
                close = k;
                break;
            }
        }
    }
    if (close == std::string_view::npos) return out;
    const std::string_view inner = sig.substr(open + 1, close - open - 1);
    if (trim(inner).empty()) return out;
    std::size_t index = 0;
    for (std::string_view part : split_top(inner, ',')) {
        part = trim(part);
        // Parameters after a bare "*" are keyword-only, so positional records how many come before
        // it.
        if (part == "*") {
            out.positional = out.list.size();
            continue;
        }
        // A "/" is skipped; the parameters before it are still matched by keyword in diagnose.
        if (part == "/") continue;
        // "**" must be tested before "*", since it also starts with "*".
        if (part.starts_with("**")) {
            out.var_kwargs = true;
            continue;
        }
        if (part.starts_with("*")) {
            out.var_args = true;
            continue;
        }
        Param p;
        const auto pieces = split_top(part, '=');
        const std::string_view decl = trim(pieces[0]);
        // A top-level '=' means a default: "n: int = 1" gives the name "n", the type "int" and
        // has_default.
        p.has_default = pieces.size() > 1;
        const auto colon = decl.find(':');
        p.name = std::string(trim(decl.substr(0, colon)));
        if (colon != std::string_view::npos) p.type = std::string(trim(decl.substr(colon + 1)));
        // index counts only named parameters, so it stays in step with rec.args, whose name,
        // convert flag and default take precedence over the text.
        if (index < rec.args.size()) {
            if (rec.args[index].name && *rec.args[index].name) p.name = rec.args[index].name;
            p.convert = rec.args[index].convert;
            p.has_default = p.has_default || static_cast<bool>(rec.args[index].value);
        }
        out.list.push_back(std::move(p));
        ++index;
    }
    return out;
}

// ---- does a value fit a parameter type? ----

// The text inside "Name[...]" when `type` has that form.
std::optional<std::string_view> inside(std::string_view type, std::string_view name) {
    // "Optional[int]" with the name "Optional" gives "int". The size test refuses "Optional[]",
    // and the bracket test refuses names that only share a prefix.
    if (type.size() > name.size() + 2 && type.starts_with(name) && type[name.size()] == '[' && type.back() == ']')
        return type.substr(name.size() + 1, type.size() - name.size() - 2);
    return std::nullopt;
}

std::string article(std::string_view noun) {
    // Chooses "an" before a vowel: "an int", but "a System".
    return (!noun.empty() && std::strchr("aeiouAEIOU", noun[0]) ? "an " : "a ") + std::string(noun);
}

// What the value must be, as a phrase ("a real number"), for the message.
std::string expected(std::string_view type) {
    // Example: "Optional[List[float]]" becomes "a sequence of float values or None".
    if (auto t = inside(type, "Optional")) return expected(*t) + " or None";
    if (auto t = inside(type, "List")) return "a sequence of " + std::string(trim(*t)) + " values";
    if (auto t = inside(type, "Sequence")) return "a sequence of " + std::string(trim(*t)) + " values";
    if (auto t = inside(type, "Tuple")) return "a sequence (" + std::string(*t) + ")";
    if (type == "float") return "a real number";
    if (type == "int") return "a non-negative integer";
    if (type == "bool") return "True or False";
    if (type == "str") return "a str";
    if (type == "os.PathLike") return "a path (a str or an os.PathLike)";
    if (type.starts_with("numpy.ndarray")) return "an array of numbers";
    // A C++ class name such as "zelt::py_api::PySystem" loses its scope and the "Py" prefix,
    // giving "a System"; a dotted name keeps its last part.
    if (const auto colons = type.rfind("::"); colons != std::string_view::npos) {
        std::string_view n = type.substr(colons + 2);
        if (n.starts_with("Py")) n.remove_prefix(2);
        return article(n);
    }
    const auto dot = type.rfind('.');
    return article(dot == std::string_view::npos ? type : type.substr(dot + 1));
}

// The problem with `value` for `type`, or nothing when the value fits (or
// the type is not one this check knows). `module` resolves class names.
std::optional<std::string> problem(std::string_view type, PyObject* value, bool convert, const py::module_& module,
                                   bool check_arrays);

std::optional<std::string> not_a(std::string_view type, PyObject* value) {
    return fmt::format("must be {}, not '{}'", expected(type), type_name(value));
}

std::optional<std::string> real_problem(PyObject* value, bool convert) {
    if (PyFloat_Check(value)) return std::nullopt;
    // Without conversion only a float object fits, so even an int is refused.
    if (!convert) return fmt::format("must be a float, not '{}'", type_name(value));
    // Strings and bytes are refused outright, and the message names their type.
    if (PyUnicode_Check(value) || PyBytes_Check(value) || PyByteArray_Check(value))
        return fmt::format("must be a real number, not '{}'", type_name(value));
    const double d = PyFloat_AsDouble(value);
    // PyFloat_AsDouble signals failure with -1.0 and a pending error, and -1.0 alone is a valid
    // result. The error is cleared so that no exception leaks out of a check.
    if (d == -1.0 && PyErr_Occurred()) {
        const bool overflow = PyErr_ExceptionMatches(PyExc_OverflowError);
        PyErr_Clear();
        // An int too large for a double, such as 10**400, overflows and gets its own message.
        if (overflow) return fmt::format("must be a real number that fits a float, not {}", short_repr(value));
        return fmt::format("must be a real number, not '{}'", type_name(value));
    }
    return std::nullopt;
}

std::optional<std::string> integer_problem(PyObject* value) {
    // A float is refused even when its value is whole: 3.0 is not an integer here.
    if (PyFloat_Check(value)) return fmt::format("must be an integer, not the float {}", short_repr(value));
    if (PyUnicode_Check(value) || PyBytes_Check(value) || PyByteArray_Check(value))
        return fmt::format("must be an integer, not '{}'", type_name(value));
    // __index__ is tried first. Other numbers are then converted with int(), so an object with
    // __int__ passes.
    py::object as_int = py::reinterpret_steal<py::object>(PyNumber_Index(value));
    if (!as_int) {
        PyErr_Clear();
        if (PyNumber_Check(value)) as_int = py::reinterpret_steal<py::object>(PyNumber_Long(value));
        if (!as_int) {
            PyErr_Clear();
            return fmt::format("must be an integer, not '{}'", type_name(value));
        }
    }
    // A comparison that fails (-1) is cleared and treated as not negative; the range test below
    // still runs.
    const int sign = PyObject_RichCompareBool(as_int.ptr(), py::int_(0).ptr(), Py_LT);
    if (sign < 0) PyErr_Clear();
    if (sign == 1) return fmt::format("must be a non-negative integer, not {}", short_repr(as_int.ptr()));
    // Only the overflow error matters here: 2**64 is refused, and 2**64 - 1 passes.
    PyLong_AsUnsignedLongLong(as_int.ptr());
    if (PyErr_Occurred()) {
        PyErr_Clear();
        return fmt::format("must be an integer below 2**64, not {}", short_repr(as_int.ptr()));
    }
    return std::nullopt;
}

std::optional<std::string> text_problem(PyObject* value) {
    // bytes and bytearray are accepted as text too.
    if (PyBytes_Check(value) || PyByteArray_Check(value)) return std::nullopt;
    if (!PyUnicode_Check(value)) return fmt::format("must be a str, not '{}'", type_name(value));
    Py_ssize_t size = 0;
    // Encoding to UTF-8 fails for a str that holds a lone surrogate.
    if (!PyUnicode_AsUTF8AndSize(value, &size)) {
        PyErr_Clear();
        return std::string("must be a str that UTF-8 can encode (it holds a lone surrogate)");
    }
    return std::nullopt;
}

std::optional<std::string> path_problem(PyObject* value) {
    // Follows os.fspath: a str, a bytes or an object whose __fspath__ returns one is accepted, and
    // anything else fails here.
    py::object p = py::reinterpret_steal<py::object>(PyOS_FSPath(value));
    if (!p) {
        PyErr_Clear();
        return fmt::format("must be a path (a str or an os.PathLike), not '{}'", type_name(value));
    }
    if (PyUnicode_Check(p.ptr())) {
        Py_ssize_t size = 0;
        const char* s = PyUnicode_AsUTF8AndSize(p.ptr(), &size);
        if (!s) {
            PyErr_Clear();
            return std::string("must be a path that UTF-8 can encode (it holds a lone surrogate)");
        }
        // An embedded NUL is refused in both the str form and the bytes form.
        if (std::memchr(s, 0, static_cast<std::size_t>(size))) return std::string("must be a path without NUL characters");
    } else if (PyBytes_Check(p.ptr())) {
        if (std::memchr(PyBytes_AS_STRING(p.ptr()), 0, static_cast<std::size_t>(PyBytes_GET_SIZE(p.ptr()))))
            return std::string("must be a path without NUL characters");
    }
    return std::nullopt;
}

std::optional<std::string> sequence_problem(std::string_view item_type, PyObject* value, const py::module_& module,
                                            bool check_arrays, std::optional<std::size_t> length) {
    // str and bytes are sequences to Python but are refused, so "abc" is not read as three
    // one-letter items.
    if (PyUnicode_Check(value) || PyBytes_Check(value) || !PySequence_Check(value))
        return fmt::format("must be a sequence, not '{}'", type_name(value));
    const Py_ssize_t n = PySequence_Size(value);
    if (n < 0) {
        PyErr_Clear();
        return fmt::format("must be a sequence with a length, not '{}'", type_name(value));
    }
    // Only a fixed Tuple passes a length: Tuple[float, float, float] given two items reports "must
    // be a sequence of 3 values, not of 2".
    if (length && static_cast<std::size_t>(n) != *length)
        return fmt::format("must be a sequence of {} values, not of {}", *length, n);
    const auto types = split_top(item_type, ',');
    for (Py_ssize_t k = 0; k < n; ++k) {
        const py::object item = py::reinterpret_steal<py::object>(PySequence_GetItem(value, k));
        if (!item) {
            PyErr_Clear();
            return std::string("must be a sequence whose items can be read");
        }
        // With a length, item k is checked against the k-th listed type; without one, every item
        // is checked against item_type. Items are always checked with conversion allowed.
        const std::string_view t = trim(length ? types[static_cast<std::size_t>(k)] : item_type);
        // The item's number prefixes its problem, as in "item 1 must be a real number, not 'str'".
        if (auto p = problem(t, item.ptr(), true, module, check_arrays)) return fmt::format("item {} {}", k, *p);
    }
    return std::nullopt;
}

std::optional<std::string> problem(std::string_view type, PyObject* value, bool convert, const py::module_& module,
                                   bool check_arrays) {
    type = trim(type);
    // Optional accepts None and checks any other value against the inner type with the same
    // settings.
    if (auto t = inside(type, "Optional")) {
        if (value == Py_None) return std::nullopt;
        return problem(*t, value, convert, module, check_arrays);
    }
    if (auto t = inside(type, "List")) return sequence_problem(*t, value, module, check_arrays, std::nullopt);
    if (auto t = inside(type, "Sequence")) return sequence_problem(*t, value, module, check_arrays, std::nullopt);
    if (auto t = inside(type, "Tuple")) {
        const auto parts = split_top(*t, ',');
        // "Tuple[int, ...]" is a sequence of int of any length; any other Tuple has one type per
        // position.
        if (parts.size() == 2 && trim(parts[1]) == "...")
            return sequence_problem(trim(parts[0]), value, module, check_arrays, std::nullopt);
        return sequence_problem(*t, value, module, check_arrays, parts.size());
    }
    if (type == "float") return real_problem(value, convert);
    if (type == "int") return integer_problem(value);
    if (type == "bool") {
        if (value == Py_True || value == Py_False) return std::nullopt;
        // NumPy's boolean scalar is matched by its type name, under either spelling, without
        // importing NumPy.
        if (std::strcmp(Py_TYPE(value)->tp_name, "numpy.bool_") == 0 || std::strcmp(Py_TYPE(value)->tp_name, "numpy.bool") == 0)
            return std::nullopt;
        // With conversion, None and any object with a truth value pass; PyObject_IsTrue returns -1
        // when __bool__ raises.
        if (convert && (value == Py_None || PyObject_IsTrue(value) >= 0)) return std::nullopt;
        // Clears the error left by a failed truth test; this does nothing when no error is set.
        PyErr_Clear();
        return fmt::format("must be True or False, not {}", short_repr(value));
    }
    if (type == "str") return text_problem(value);
    if (type == "os.PathLike") return path_problem(value);
    if (type == "tuple") return PyTuple_Check(value) ? std::nullopt : not_a("tuple", value);
    if (type == "list") return PyList_Check(value) ? std::nullopt : not_a("list", value);
    if (type == "dict") return PyDict_Check(value) ? std::nullopt : not_a("dict", value);
    if (type == "bytes") return PyBytes_Check(value) ? std::nullopt : not_a("bytes", value);
    if (type.starts_with("numpy.ndarray")) {
        // When check_arrays is false, arrays are let through; diagnose checks them only in its
        // last pass, since converting one may run Python code.
        if (!check_arrays) return std::nullopt;
        try {
            // Any object that NumPy can turn into a float64 array passes; a conversion error is
            // caught and cleared.
            const auto a = py::array_t<double, py::array::forcecast>::ensure(value);
            if (a) return std::nullopt;
        } catch (const py::error_already_set&) {
        }
        PyErr_Clear();
        return fmt::format("must be an array of numbers, not {}", short_repr(value));
    }
    // A class of the module, named with its module ("zelt._zelt.System"),
    // or by its C++ name when it was registered after the function
    // ("zelt::py_api::PyMolecule").
    std::optional<std::string> class_name;
    if (const auto colons = type.rfind("::"); colons != std::string_view::npos) {
        std::string_view n = type.substr(colons + 2);
        if (n.starts_with("Py")) n.remove_prefix(2);
        class_name = std::string(n);
    } else if (const auto dot = type.rfind('.');
               dot != std::string_view::npos && type.substr(0, dot).find("zelt") != std::string_view::npos) {
        // Only dotted names whose module part mentions zelt count as the module's classes; other
        // dotted types fall through as unknown.
        class_name = std::string(type.substr(dot + 1));
    }
    if (class_name) {
        const std::string& name = *class_name;
        // A class the module does not expose under that name cannot be tested, so the value is let
        // through.
        if (!py::hasattr(module, name.c_str())) return std::nullopt;
        const py::object cls = module.attr(name.c_str());
        const int ok = PyObject_IsInstance(value, cls.ptr());
        // An isinstance call that raises is cleared and counted as no match.
        if (ok < 0) PyErr_Clear();
        if (ok == 1) return std::nullopt;
        return fmt::format("must be {}, not '{}'", article(name), type_name(value));
    }
    return std::nullopt;  // object, handle, args, kwargs and anything unknown
}

// ---- the message for a call the binding layer refused ----

std::string plural(std::size_t n, const char* word) { return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s"); }

// Rebuilds the reason for the refusal in the order Python checks a call: too many positional
// arguments, unknown or repeated keywords, missing required ones, then the type of each bound
// value. The first problem found is returned; when none is found, the expected parameters are
// listed.
std::string diagnose(const pyd::function_record& rec, PyObject* args, PyObject* kwargs, const py::module_& module) {
    const std::string fname = called(rec);
    const Params params = params_of(rec);
    const auto n_params = params.list.size();
    const auto n_in = static_cast<std::size_t>(PyTuple_GET_SIZE(args));
    // `self` is counted neither in what a method takes nor in what it was given.
    const std::size_t hidden = (rec.is_method || rec.is_constructor) && n_params > 0 ? 1 : 0;
    std::vector<PyObject*> bound(n_params, nullptr);

    const std::size_t by_position = std::min(n_params, params.positional);
    // Example: a method with the parameters (self, x, y) called with self and three more by
    // position has n_in 4 > 3, so it takes 2 and was given 3: "X.f() takes at most 2 arguments (3
    // given)".
    if (n_in > by_position && !params.var_args) {
        const std::size_t takes = by_position - std::min(hidden, by_position), given = n_in - std::min(hidden, n_in);
        // "positional argument" is used only when keyword-only parameters follow a bare "*".
        const char* what = by_position < n_params ? "positional argument" : "argument";
        if (takes == 0) return fmt::format("{} takes no {}s ({} given)", fname, what, given);
        return fmt::format("{} takes at most {} ({} given)", fname, plural(takes, what), given);
    }
    for (std::size_t k = 0; k < std::min(n_in, n_params); ++k) bound[k] = PyTuple_GET_ITEM(args, k);
    if (kwargs) {
        PyObject *key = nullptr, *value = nullptr;
        Py_ssize_t pos = 0;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            const std::string name = PyUnicode_Check(key) ? py::str(key).cast<std::string>() : short_repr(key);
            // The search starts after self, so self can never be given by keyword.
            std::size_t k = hidden;
            while (k < n_params && params.list[k].name != name) ++k;
            if (k == n_params) {
                // An unknown keyword is let through when the function takes **kwargs.
                if (params.var_kwargs) continue;
                return fmt::format("{} got an unexpected keyword argument '{}'", fname, name);
            }
            if (bound[k]) return fmt::format("{} got multiple values for argument '{}'", fname, name);
            bound[k] = value;
        }
    }
    for (std::size_t k = 0; k < n_params; ++k)
        if (!bound[k] && !params.list[k].has_default) {
            // A missing self means the method was called through its class with nothing bound to
            // self.
            if (k < hidden) return fmt::format("{} must be called on an object of its class", fname);
            return fmt::format("{} missing required argument '{}'", fname, params.list[k].name);
        }
    // Arrays last: reading one may call back into Python.
    for (const bool arrays : {false, true})
        for (std::size_t k = 0; k < n_params; ++k) {
            if (!bound[k]) continue;
            const Param& p = params.list[k];
            // The first pass checks every parameter except arrays and the second pass only arrays,
            // so a plain type problem is reported before any array conversion runs.
            if (arrays != (p.type.find("numpy.ndarray") != std::string::npos)) continue;
            if (auto why = problem(p.type, bound[k], p.convert, module, arrays)) {
                // A problem with self means the method was called on an object of another type.
                if (k < hidden)
                    return fmt::format("{} must be called on {}, not on '{}'", fname, expected(p.type), type_name(bound[k]));
                return fmt::format("{} argument '{}' {}", fname, p.name, *why);
            }
        }
    std::string expected_args;
    // Reached when every check passed and pybind11 still refused, for example for a type these
    // checks do not know; each parameter after self is listed with its type.
    for (std::size_t k = hidden; k < n_params; ++k)
        expected_args += (k > hidden ? ", " : "") + params.list[k].name + ": " + params.list[k].type;
    return fmt::format("{} cannot take these arguments; it takes ({})", fname, expected_args);
}

// True only when the pending error is pybind11's own TypeError for arguments that matched no
// overload, recognised by its message text.
bool binding_refusal() {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
    PyErr_Fetch(&type, &value, &trace);
    PyErr_NormalizeException(&type, &value, &trace);
    bool refused = false;
    if (value) {
        PyObject* text = PyObject_Str(value);
        if (text) {
            const char* s = PyUnicode_AsUTF8(text);
            refused = s && (std::strstr(s, "incompatible function arguments") ||
                            std::strstr(s, "incompatible constructor arguments"));
            Py_DECREF(text);
        }
        // Clears any error raised while reading the message; the original error was already
        // fetched.
        PyErr_Clear();
    }
    // A refusal is dropped so that checked_dispatch can set its own message; any other error is
    // put back as it was.
    if (refused) {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(trace);
    } else {
        PyErr_Restore(type, value, trace);
    }
    return refused;
}

PyObject* module_object = nullptr;  // the module itself, for class names (kept for the process's life)

// Takes the place of pybind11's entry point for each wrapped function. The self it receives is the
// original function's record capsule, so the record supplies the name, the signature and the
// flags.
PyObject* checked_dispatch(PyObject* capsule, PyObject* args, PyObject* kwargs) {
    const pyd::function_record* rec = record_of(capsule);
    // A null record leaves the capsule error set, and that error becomes the call's error.
    if (!rec) return nullptr;
    try {
        const auto n = PyTuple_GET_SIZE(args);
        const bool constructor = rec->is_constructor;
        for (Py_ssize_t k = 0; k < n; ++k) {
            PyObject* a = PyTuple_GET_ITEM(args, k);
            if (!is_bound_instance(a)) continue;
            const bool init = initialised(a);
            // For __init__ the first argument is the new object, and it must not be initialised
            // yet; this stops __init__ from running twice on one object.
            if (k == 0 && constructor) {
                if (init)
                    throw py::type_error(fmt::format("{}: this {} is already initialised; {} runs once, on a new object",
                                                     called(*rec), type_name(a), rec->name));
                continue;
            }
            if (!init) {
                // Shown in tracebacks and debuggers: says what the object is.
                if (k == 0 && rec->is_method && std::strcmp(rec->name, "__repr__") == 0) {
                    const std::string text = "<zelt." + type_name(a) + ", never initialised>";
                    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
                }
                if (k == 0 && rec->is_method) refuse_uninitialised(called(*rec), "the object it was called on", a);
                // An argument is named from the parsed signature when its position falls within
                // the parameter list, and by its number otherwise.
                const Params params = params_of(*rec);
                const auto index = static_cast<std::size_t>(k);
                refuse_uninitialised(called(*rec),
                                     index < params.list.size() ? "argument '" + params.list[index].name + "'"
                                                                : fmt::format("argument {}", k),
                                     a);
            }
        }
        // Keyword arguments are also checked for uninitialised objects, and they are named by
        // their keyword.
        if (kwargs) {
            PyObject *key = nullptr, *value = nullptr;
            Py_ssize_t pos = 0;
            while (PyDict_Next(kwargs, &pos, &key, &value))
                if (is_bound_instance(value) && !initialised(value))
                    refuse_uninitialised(called(*rec),
                                         "argument '" + py::str(key).cast<std::string>() + "'", value);
        }
    } catch (py::error_already_set& e) {
        // Errors from the checks become the call's Python error: a Python error is restored, and
        // pybind11's builtin exceptions such as type_error are set.
        e.restore();
        return nullptr;
    } catch (const py::builtin_exception& e) {
        e.set_error();
        return nullptr;
    }

    // pybind11's own dispatcher runs only after the checks; its result or error passes through
    // unless it is an argument refusal.
    PyObject* result = bound_dispatcher(capsule, args, kwargs);
    if (result || !binding_refusal()) return result;
    try {
        const py::module_ module = py::reinterpret_borrow<py::module_>(module_object);
        const std::string message = diagnose(*rec, args, kwargs, module);
        // If diagnose itself left an error pending, that error is kept rather than overwritten.
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, message.c_str());
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const std::exception&) {
        // Any C++ failure while diagnosing falls back to a short generic TypeError, so the call
        // still fails with a TypeError.
        PyErr_SetString(PyExc_TypeError, (called(*rec) + ": the arguments do not fit").c_str());
    }
    return nullptr;
}

// A function object like `f` (a pybind11 function) whose calls go through
// checked_dispatch; `f` itself when it is not one.
py::object checked(py::handle f, const std::string& name = {}) {
    // Only builtin functions whose self is a pybind11 record capsule with a method definition are
    // wrapped; anything else, null included, comes back unchanged.
    if (!f || !PyCFunction_Check(f.ptr())) return py::reinterpret_borrow<py::object>(f);
    PyObject* capsule = PyCFunction_GET_SELF(f.ptr());
    if (!capsule || !PyCapsule_CheckExact(capsule) ||
        !PyCapsule_IsValid(capsule, pyd::get_function_record_capsule_name()))
        return py::reinterpret_borrow<py::object>(f);
    const pyd::function_record* rec = record_of(capsule);
    if (!rec || !rec->def) return py::reinterpret_borrow<py::object>(f);
    // A name is recorded only for records that have none of their own, such as property accessors.
    if (!name.empty() && (!rec->name || !*rec->name)) given_names()[rec] = name;
    // The entry point of the first function wrapped becomes the dispatcher that every wrapper
    // calls.
    if (!bound_dispatcher) bound_dispatcher = reinterpret_cast<Dispatcher>(reinterpret_cast<void (*)()>(rec->def->ml_meth));
    // Kept for the life of the process, as the binding layer keeps its own.
    auto* def = new PyMethodDef{rec->def->ml_name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(checked_dispatch)),
                                METH_VARARGS | METH_KEYWORDS, rec->def->ml_doc};
    py::object module_name = py::getattr(f, "__module__", py::none());
    // The new function holds the original capsule as its self, so checked_dispatch receives the
    // same record and the capsule lives as long as the function.
    PyObject* g = PyCFunction_NewEx(def, capsule, module_name.is_none() ? nullptr : module_name.ptr());
    if (!g) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(g);
}

// Wraps the class's own methods, static methods and property accessors in place; inherited members
// are not in this dictionary.
void check_class(py::handle cls) {
    // The class's own members, through Python (the same on every interpreter).
    const py::object members = cls.attr("__dict__").attr("items")();
    std::vector<std::pair<py::object, py::object>> replaced;
    const py::module_ builtins = py::module_::import("builtins");
    const py::object property = builtins.attr("property"), staticmethod = builtins.attr("staticmethod");
    for (const py::handle item : members) {
        const py::object name = item[py::int_(0)], member = item[py::int_(1)];
        // An instancemethod member is unwrapped to its pybind11 function, and a new instancemethod
        // is built around the replacement.
        if (PyInstanceMethod_Check(member.ptr())) {
            py::handle f(PyInstanceMethod_GET_FUNCTION(member.ptr()));
            py::object g = checked(f);
            if (!g.is(f)) replaced.emplace_back(name, py::reinterpret_steal<py::object>(PyInstanceMethod_New(g.ptr())));
        } else if (py::isinstance(member, staticmethod)) {
            py::object f = member.attr("__func__");
            py::object g = checked(f);
            if (!g.is(f)) replaced.emplace_back(name, staticmethod(g));
        } else if (py::isinstance(member, property)) {
            py::object fget = member.attr("fget"), fset = member.attr("fset"), fdel = member.attr("fdel");
            const std::string property_name = py::str(name).cast<std::string>();
            py::object g = checked(fget, property_name), s = checked(fset, property_name);
            // A property is rebuilt only when its getter or setter changed, and it keeps its
            // deleter and its doc.
            if (!g.is(fget) || !s.is(fset)) replaced.emplace_back(name, property(g, s, fdel, member.attr("__doc__")));
        }
    }
    // Replacements are set after the loop, since setting attributes would change the class
    // dictionary during iteration.
    for (const auto& [name, value] : replaced) py::setattr(cls, name, value);
}

}  // namespace

void install_argument_checks(py::module_& m) {
    // Given an extra reference that is never released; checked_dispatch borrows the module for
    // each refused call.
    module_object = m.ptr();
    Py_INCREF(module_object);
    const py::dict members = m.attr("__dict__");
    std::vector<std::pair<py::object, py::object>> replaced;
    for (const auto& [name_, member] : members) {
        const py::object name = py::reinterpret_borrow<py::object>(name_);
        if (PyType_Check(member.ptr())) {
            // Only classes that pybind11 has type info for are walked; other classes in the module
            // are left alone.
            if (pyd::get_type_info(reinterpret_cast<PyTypeObject*>(member.ptr()))) check_class(member);
            continue;
        }
        py::object g = checked(member);
        if (!g.is(member)) replaced.emplace_back(name, g);
    }
    // Assigned after the loop, since the module dictionary must not change while it is iterated.
    for (const auto& [name, value] : replaced) m.attr(name) = value;
}

}  // namespace zelt::py_api
