#include "python/trajectory.hpp"

#include <bit>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "python/errors.hpp"
#include "python/system.hpp"

namespace py = pybind11;

namespace zelt::py_api {
namespace {

std::string type_name(py::handle h) { return py::str(py::type::handle_of(h).attr("__name__")).cast<std::string>(); }

bool is_text(py::handle h) { return py::isinstance<py::str>(h) || py::isinstance<py::bytes>(h); }

// A float64 buffer of the given dimension, held for the duration of a read.
class FloatBuffer {
public:
    FloatBuffer(py::handle obj, int ndim) {
        if (!PyObject_CheckBuffer(obj.ptr())) return;
        if (PyObject_GetBuffer(obj.ptr(), &view_, PyBUF_STRIDES | PyBUF_FORMAT) != 0) {
            PyErr_Clear();
            return;
        }
        held_ = true;
        const std::string_view f = view_.format ? view_.format : "B";
        const bool native_double = f == "d" || f == "@d" || f == "=d" ||
                                   (f == "<d" && std::endian::native == std::endian::little) ||
                                   (f == ">d" && std::endian::native == std::endian::big);
        usable_ = native_double && view_.itemsize == 8 && view_.ndim == ndim;
    }
    ~FloatBuffer() {
        if (held_) PyBuffer_Release(&view_);
    }
    FloatBuffer(const FloatBuffer&) = delete;
    FloatBuffer& operator=(const FloatBuffer&) = delete;

    bool usable() const { return usable_; }
    py::ssize_t shape(int d) const { return view_.shape[d]; }
    double at(py::ssize_t i) const { return read(static_cast<const char*>(view_.buf) + i * view_.strides[0]); }
    double at(py::ssize_t i, py::ssize_t j) const {
        return read(static_cast<const char*>(view_.buf) + i * view_.strides[0] + j * view_.strides[1]);
    }

private:
    static double read(const char* p) {
        double v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    Py_buffer view_{};
    bool held_ = false;
    bool usable_ = false;
};

double as_double(PyObject* o) {
    if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
    const double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

// A sequence as a tuple (a list is copied: Python code run while the items
// are read, a __float__ for one, cannot then change what is being read);
// text is refused as a sequence. The PySequence_Fast_* macros read it.
py::object fast_sequence(py::handle obj, const std::string& what) {
    if (is_text(obj) || !PySequence_Check(obj.ptr()))
        throw py::type_error(fmt::format("{} must be a sequence, got '{}'", what, type_name(obj)));
    if (PyTuple_Check(obj.ptr())) return py::reinterpret_borrow<py::object>(obj);
    PyObject* seq = PySequence_Tuple(obj.ptr());
    if (!seq) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(seq);
}

// TypeError unless `item` answers the methods of a frame: get_positions()
// and get_cell(), and get_chemical_symbols() when `symbols`.
void require_frame(py::handle item, const std::string& where, bool symbols) {
    for (const char* method : {"get_positions", "get_cell", "get_chemical_symbols"}) {
        if (!symbols && std::string_view(method) == "get_chemical_symbols") continue;
        if (!py::hasattr(item, method))
            throw py::type_error(fmt::format("{} is '{}', not a frame: a frame is a System, an ASE Atoms or an object "
                                             "with get_positions(), get_cell() and get_chemical_symbols() (it has no "
                                             "{}())",
                                             where, type_name(item), method));
    }
}

// Appends x, y, z of the first `limit` atoms (all when limit is npos) of a
// get_positions() result; returns the number of atoms read.
std::size_t read_positions(py::handle result, std::size_t frame, std::size_t limit, std::vector<double>& out) {
    const auto too_few = [&](std::size_t atom, std::size_t count) {
        return ValueError(fmt::format("Atom {} of frame {} has {} coordinates; x, y and z are needed", atom, frame,
                                      count));
    };
    {
        FloatBuffer buf(result, 2);
        if (buf.usable()) {
            const auto rows = static_cast<std::size_t>(buf.shape(0));
            const std::size_t n = std::min(rows, limit);
            if (n > 0 && buf.shape(1) < 3) throw too_few(0, static_cast<std::size_t>(buf.shape(1)));
            const std::size_t start = out.size();
            out.resize(start + 3 * n);
            for (std::size_t i = 0; i < n; ++i)
                for (int c = 0; c < 3; ++c)
                    out[start + 3 * i + c] = buf.at(static_cast<py::ssize_t>(i), c);
            return n;
        }
    }
    const std::string what = fmt::format("get_positions() of frame {}", frame);
    const py::object rows = fast_sequence(result, what);
    const auto n_rows = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(rows.ptr()));
    const std::size_t n = std::min(n_rows, limit);
    out.reserve(out.size() + 3 * n);
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* row_obj = PySequence_Fast_GET_ITEM(rows.ptr(), static_cast<py::ssize_t>(i));
        const py::object row = fast_sequence(row_obj, fmt::format("atom {} of {}", i, what));
        const auto len = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(row.ptr()));
        if (len < 3) throw too_few(i, len);
        for (int c = 0; c < 3; ++c) out.push_back(as_double(PySequence_Fast_GET_ITEM(row.ptr(), c)));
    }
    return n;
}

std::vector<double> read_floats(py::handle result, const std::string& what) {
    std::vector<double> out;
    {
        FloatBuffer buf(result, 1);
        if (buf.usable()) {
            out.resize(static_cast<std::size_t>(buf.shape(0)));
            for (std::size_t i = 0; i < out.size(); ++i) out[i] = buf.at(static_cast<py::ssize_t>(i));
            return out;
        }
    }
    const py::object seq = fast_sequence(result, what);
    const auto n = PySequence_Fast_GET_SIZE(seq.ptr());
    out.reserve(static_cast<std::size_t>(n));
    for (py::ssize_t i = 0; i < n; ++i) out.push_back(as_double(PySequence_Fast_GET_ITEM(seq.ptr(), i)));
    return out;
}

std::vector<AtomInfo> read_symbols(py::handle result) {
    const py::object seq = fast_sequence(result, "get_chemical_symbols()");
    const auto n = PySequence_Fast_GET_SIZE(seq.ptr());
    std::vector<AtomInfo> out;
    out.reserve(static_cast<std::size_t>(n));
    for (py::ssize_t i = 0; i < n; ++i) {
        const py::handle item = PySequence_Fast_GET_ITEM(seq.ptr(), i);
        if (!py::isinstance<py::str>(item))
            throw py::type_error(
                fmt::format("get_chemical_symbols() must hold str, got '{}' at position {}", type_name(item), i));
        out.push_back(AtomInfo{item.cast<std::string>(), "UNK", static_cast<std::uint64_t>(i), 0});
    }
    return out;
}

// One ASE-like frame: positions, then the flattened cell.
void read_frame(py::handle frame, std::size_t index, TrajectoryData& data) {
    const py::object positions = frame.attr("get_positions")();
    if (index == 0) {
        data.n_atoms = read_positions(positions, 0, static_cast<std::size_t>(-1), data.positions);
    } else {
        const std::size_t got = read_positions(positions, index, data.n_atoms, data.positions);
        if (got < data.n_atoms)
            throw ValueError(fmt::format("Frame {} has {} atoms, fewer than the {} atoms of the first frame", index,
                                         got, data.n_atoms));
    }
    const py::object flat = frame.attr("get_cell")().attr("flatten")();
    for (const auto& row : cell_from_values(read_floats(flat, fmt::format("get_cell().flatten() of frame {}", index))))
        data.cells.insert(data.cells.end(), row.begin(), row.end());
    ++data.n_frames;
}

// Appends x, y, z of the atoms `rows` of a get_positions() result, which
// must have at least n_atoms atoms.
void read_selected_positions(py::handle result, std::size_t frame, std::size_t n_atoms,
                             std::span<const std::uint64_t> rows, std::vector<double>& out) {
    const auto too_few_atoms = [&](std::size_t got) {
        return ValueError(fmt::format("Frame {} has {} atoms, fewer than the {} atoms of the first frame", frame, got,
                                      n_atoms));
    };
    const auto too_few = [&](std::size_t atom, std::size_t count) {
        return ValueError(fmt::format("Atom {} of frame {} has {} coordinates; x, y and z are needed", atom, frame,
                                      count));
    };
    {
        FloatBuffer buf(result, 2);
        if (buf.usable()) {
            const auto got = static_cast<std::size_t>(buf.shape(0));
            if (got < n_atoms) throw too_few_atoms(got);
            if (!rows.empty() && buf.shape(1) < 3) throw too_few(rows[0], static_cast<std::size_t>(buf.shape(1)));
            const std::size_t start = out.size();
            out.resize(start + 3 * rows.size());
            double* dst = out.data() + start;
            for (const std::uint64_t r : rows)
                for (int c = 0; c < 3; ++c) *dst++ = buf.at(static_cast<py::ssize_t>(r), c);
            return;
        }
    }
    const std::string what = fmt::format("get_positions() of frame {}", frame);
    const py::object seq = fast_sequence(result, what);
    const auto got = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(seq.ptr()));
    if (got < n_atoms) throw too_few_atoms(got);
    out.reserve(out.size() + 3 * rows.size());
    for (const std::uint64_t r : rows) {
        PyObject* row_obj = PySequence_Fast_GET_ITEM(seq.ptr(), static_cast<py::ssize_t>(r));
        const py::object row = fast_sequence(row_obj, fmt::format("atom {} of {}", r, what));
        const auto len = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(row.ptr()));
        if (len < 3) throw too_few(r, len);
        for (int c = 0; c < 3; ++c) out.push_back(as_double(PySequence_Fast_GET_ITEM(row.ptr(), c)));
    }
}

}  // namespace

void read_frame_objects(py::handle frames, std::size_t first_index, std::size_t n_atoms,
                        std::span<const std::uint64_t> rows, FrameChunk& out) {
    const py::object seq = fast_sequence(frames, "frames");
    const auto count = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(seq.ptr()));
    for (std::size_t i = 0; i < count; ++i) {
        const py::handle frame = PySequence_Fast_GET_ITEM(seq.ptr(), static_cast<py::ssize_t>(i));
        const std::size_t index = first_index + i;
        require_frame(frame, fmt::format("Frame {}", index), false);
        read_selected_positions(frame.attr("get_positions")(), index, n_atoms, rows, out.positions);
        const py::object flat = frame.attr("get_cell")().attr("flatten")();
        const Mat3 h = cell_from_values(read_floats(flat, fmt::format("get_cell().flatten() of frame {}", index)));
        for (const auto& row : h) out.cells.insert(out.cells.end(), row.begin(), row.end());
        ++out.n_frames;
    }
}

void read_system_frame(py::handle system, std::span<const std::uint64_t> rows, FrameChunk& out) {
    PySystem& s = system.cast<PySystem&>();
    SharedBorrow borrow(s.borrow);
    for (const std::uint64_t r : rows) {
        if (r >= s.system.atoms.size())
            throw ValueError(fmt::format("Index {} is out of bounds for system with {} atoms", r, s.system.atoms.size()));
        const auto& p = s.system.atoms[r].position;
        out.positions.insert(out.positions.end(), p.begin(), p.end());
    }
    for (const auto& row : s.system.cell.matrix) out.cells.insert(out.cells.end(), row.begin(), row.end());
    ++out.n_frames;
}

std::vector<AtomInfo> describe_atoms(py::handle frame) {
    if (py::isinstance<PySystem>(frame)) {
        PySystem& s = frame.cast<PySystem&>();
        SharedBorrow borrow(s.borrow);
        std::vector<AtomInfo> out;
        out.reserve(s.system.atoms.size());
        for (const Atom& a : s.system.atoms) out.push_back(AtomInfo{a.element, a.residue_name, a.index, 0});
        return out;
    }
    require_frame(frame, "The first frame", true);
    return read_symbols(frame.attr("get_chemical_symbols")());
}

Mat3 cell_from_values(const std::vector<double>& values) {
    Mat3 h{};
    if (values.size() == 9) {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) h[r][c] = values[3 * r + c];
    } else if (values.size() == 3) {
        for (int c = 0; c < 3; ++c) h[c][c] = values[c];
    }
    return h;
}

TrajectoryData extract_traj_data(py::handle input) {
    TrajectoryData data;
    if (py::isinstance<PySystem>(input)) {
        PySystem& s = input.cast<PySystem&>();
        SharedBorrow borrow(s.borrow);
        data.n_frames = 1;
        data.n_atoms = s.system.atoms.size();
        data.positions.reserve(3 * s.system.atoms.size());
        data.atoms.reserve(s.system.atoms.size());
        for (const Atom& a : s.system.atoms) {
            data.positions.insert(data.positions.end(), a.position.begin(), a.position.end());
            data.atoms.push_back(AtomInfo{a.element, a.residue_name, a.index, 0});
        }
        for (const auto& row : s.system.cell.matrix) data.cells.insert(data.cells.end(), row.begin(), row.end());
        return data;
    }

    const py::object atoms_type = py::module_::import("ase").attr("Atoms");
    if (py::isinstance(input, atoms_type)) {
        read_frame(input, 0, data);
        data.atoms = read_symbols(input.attr("get_chemical_symbols")());
        return data;
    }

    if (PyList_Check(input.ptr())) {
        // The list is read by position each time: a method of an item could
        // change it while it is read.
        for (py::ssize_t i = 0; i < PyList_GET_SIZE(input.ptr()); ++i) {
            const auto item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(input.ptr(), i));
            require_frame(item, fmt::format("Input must be a System, ASE Atoms, or List[Atoms]; item {} of the list", i),
                          i == 0);
            read_frame(item, static_cast<std::size_t>(i), data);
            if (i == 0) data.atoms = read_symbols(item.attr("get_chemical_symbols")());
        }
        return data;
    }

    throw py::type_error("Input must be a System, ASE Atoms, or List[Atoms]");
}

}  // namespace zelt::py_api
