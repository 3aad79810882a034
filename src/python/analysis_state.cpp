/*
 * Exposes to Python, as _AtomTable, _RdfState and _MsdState, the state objects behind the analysis
 * classes. Each state is built from atom groups checked against the first frame's atom count. The
 * groups are merged into one sorted list of rows, so every frame source (frame objects, a System,
 * or float64 position and cell arrays) delivers only those atoms, and the groups are rewritten as
 * positions in that list. Chunks then feed an RDF histogram or an MSD coordinate series; states
 * can be merged, copied, reduced to a tuple and rebuilt from it. Feeding, merging, copying,
 * computing results and saving each hold the state's borrow flag for the whole call.
 */
#include "python/analysis_state.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "analysis/msd.hpp"
#include "analysis/rdf.hpp"
#include "analysis/selection.hpp"
#include "python/analysis.hpp"
#include "python/borrow.hpp"
#include "python/errors.hpp"
#include "python/pickling.hpp"
#include "python/trajectory.hpp"

namespace py = pybind11;

namespace zelt::py_api {
namespace {

using Indices = std::vector<std::uint64_t>;

// ---- atom tables ----

struct PyAtomTable {
    // Per-atom descriptions that SelectionEngine resolves queries against; built either from a
    // frame or from parallel lists.
    std::vector<AtomInfo> atoms;
};

// ---- groups as rows of the frames read ----

// The distinct atoms of the groups in increasing order: the only atoms that
// are read from each frame.
Indices distinct_rows(std::initializer_list<const Indices*> groups) {
    // Example: groups {5, 2} and {2, 9} give rows {2, 5, 9}. A group that lists an atom twice
    // still yields one row for it.
    Indices rows;
    for (const Indices* g : groups) rows.insert(rows.end(), g->begin(), g->end());
    // Sorting first lets unique drop every duplicate, since unique only removes adjacent repeats,
    // and lets local_indices use a binary search.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

// Each group entry as its position in `rows`.
Indices local_indices(const Indices& group, const Indices& rows) {
    Indices out;
    out.reserve(group.size());
    // Because rows is sorted and holds every entry of the group, lower_bound lands on the entry
    // itself. With rows {2, 5, 9}, group {5, 2} becomes {1, 0}; repeated entries map to the same
    // row.
    for (const std::uint64_t i : group)
        out.push_back(static_cast<std::uint64_t>(std::lower_bound(rows.begin(), rows.end(), i) - rows.begin()));
    return out;
}

void check_group(const Indices& g, std::size_t n_atoms) { check_indices(g, n_atoms); }

// A chunk given as arrays: positions (frames, rows, 3) and cells (frames, 9)
// or (frames, 3, 3), float64 in C order (other arrays are converted).
using Positions = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Wraps the arrays' buffers without copying them, so the view points into the arrays and is only
// valid while they are alive.
TrajectoryView array_view(const Positions& positions, const Positions& cells, std::size_t rows) {
    // The atom axis must equal the number of rows, the atoms kept for each frame, not the
    // trajectory's full atom count.
    if (positions.ndim() != 3 || static_cast<std::size_t>(positions.shape(1)) != rows || positions.shape(2) != 3)
        throw ValueError(fmt::format("positions must have the shape (frames, {}, 3)", rows));
    const auto frames = static_cast<std::size_t>(positions.shape(0));
    // Only the total is checked, so (frames, 9) and (frames, 3, 3) both pass: 4 frames need 36
    // cell values.
    if (static_cast<std::size_t>(cells.size()) != 9 * frames)
        throw ValueError(fmt::format("cells must hold 9 values for each of the {} frames", frames));
    return TrajectoryView{{positions.data(), static_cast<std::size_t>(positions.size())},
                          {cells.data(), static_cast<std::size_t>(cells.size())},
                          frames,
                          rows};
}

template <class T>
py::bytes as_bytes(const std::vector<T>& v) {
    // The raw bytes of the vector's elements, for the saved state; from_bytes reverses this for
    // the same element type.
    return py::bytes(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

template <class T>
std::vector<T> from_bytes(const py::bytes& b) {
    const std::string s = b;
    // A length that is not a whole number of elements cannot come from as_bytes for this T: 24
    // bytes give three uint64 values, while 20 bytes are refused.
    if (s.size() % sizeof(T) != 0) throw ValueError("Saved analysis state is damaged");
    std::vector<T> v(s.size() / sizeof(T));
    // Empty bytes give an empty vector with no copy.
    if (!s.empty()) std::memcpy(v.data(), s.data(), s.size());
    return v;
}

// ---- RDF ----

struct PyRdfState {
    Indices a, b;              // the groups as selected
    std::size_t n_atoms = 0;   // atoms of the trajectory's first frame
    Indices rows;              // atoms read from each frame
    Indices a_local, b_local;  // the groups as positions in rows
    // Holds the histogram, the summed volume and the frame count; these are what merge, copy and
    // the saved state carry.
    RdfAccumulator acc;
    FrameChunk chunk;  // reused for every chunk read from objects
    BorrowFlag borrow;

    PyRdfState(Indices a_, Indices b_, std::size_t n_atoms_, double r_max, std::size_t n_bins)
        : a(std::move(a_)), b(std::move(b_)), n_atoms(n_atoms_), acc(checked(r_max, n_bins), n_bins) {
        check_group(a, n_atoms);
        check_group(b, n_atoms);
        // Rows must be built before the local indices, which look each group entry up in them.
        rows = distinct_rows({&a, &b});
        a_local = local_indices(a, rows);
        b_local = local_indices(b, rows);
    }

    void add(const TrajectoryView& view) {
        // The GIL is released only around the accumulation. The view's buffers belong to the chunk
        // or to arrays held by the caller's call, so they stay alive meanwhile.
        py::gil_scoped_release release;
        acc.add(view, a_local, b_local);
    }

    // r_max, once the settings are checked (before the histogram is made).
    static double checked(double r_max, std::size_t n_bins) {
        check_rdf_settings(r_max, n_bins);
        return r_max;
    }
};

// The settings and groups go through the constructor again, which re-checks them and rebuilds rows
// and local indices, and only then is the accumulator copied over. The chunk and borrow flag start
// fresh, and the source is only read, under a shared borrow.
std::unique_ptr<PyRdfState> rdf_copy(PyRdfState& s) {
    SharedBorrow borrow(s.borrow);
    auto out = std::make_unique<PyRdfState>(s.a, s.b, s.n_atoms, s.acc.r_max, s.acc.n_bins);
    out->acc = s.acc;
    return out;
}

void bind_rdf_state(py::module_& m) {
    py::class_<PyRdfState>(m, "_RdfState")
        .def(py::init<Indices, Indices, std::size_t, double, std::size_t>(), py::arg("a"), py::arg("b"),
             py::arg("n_atoms"), py::arg("r_max"), py::arg("n_bins"))
        .def_property_readonly("rows", [](const PyRdfState& s) { return s.rows; })
        .def_property_readonly("n_frames", [](const PyRdfState& s) { return s.acc.n_frames; })
        .def("add_frames",
             [](PyRdfState& s, py::handle frames, std::size_t first_index) {
                 ExclusiveBorrow borrow(s.borrow);
                 // The reused chunk is cleared for frames of rows.size() atoms before each read,
                 // so no data from an earlier chunk is accumulated twice.
                 s.chunk.clear(s.rows.size());
                 read_frame_objects(frames, first_index, s.n_atoms, s.rows, s.chunk);
                 s.add(s.chunk.view());
             })
        .def("add_system",
             [](PyRdfState& s, py::handle system) {
                 ExclusiveBorrow borrow(s.borrow);
                 s.chunk.clear(s.rows.size());
                 read_system_frame(system, s.rows, s.chunk);
                 s.add(s.chunk.view());
             })
        .def("add_arrays",
             [](PyRdfState& s, const Positions& positions, const Positions& cells) {
                 ExclusiveBorrow borrow(s.borrow);
                 // Arrays must already be cut down to the rows: their atom axis is checked against
                 // rows.size().
                 s.add(array_view(positions, cells, s.rows.size()));
             })
        .def("merge",
             [](PyRdfState& s, PyRdfState& other) {
                 // This is refused before any borrow is taken, since it would need a shared and an
                 // exclusive borrow of the same flag.
                 if (&s == &other) throw ValueError("An analysis cannot be merged with itself");
                 SharedBorrow theirs(other.borrow);
                 ExclusiveBorrow mine(s.borrow);
                 // Groups are compared as selected, order included, so the same atoms listed
                 // differently do not merge; r_max is compared exactly.
                 if (s.a != other.a || s.b != other.b || s.acc.r_max != other.acc.r_max ||
                     s.acc.n_bins != other.acc.n_bins)
                     throw ValueError("Only RDFs of the same groups, r_max and n_bins can be merged");
                 s.acc.merge(other.acc);
             })
        .def("copy", &rdf_copy)
        .def("result",
             [](PyRdfState& s) {
                 SharedBorrow borrow(s.borrow);
                 const RdfResult res = s.acc.result(s.a.size(), s.b.size());
                 // The raw counts go into a new NumPy array, separate from the histogram. The copy
                 // is skipped when there are no bins.
                 py::array_t<std::uint64_t> counts(static_cast<py::ssize_t>(s.acc.hist.size()));
                 if (!s.acc.hist.empty())
                     std::memcpy(counts.mutable_data(), s.acc.hist.data(), s.acc.hist.size() * sizeof(std::uint64_t));
                 return py::make_tuple(float_array(res.r), float_array(res.g), counts);
             })
        .def("state",
             [](PyRdfState& s) {
                 // The tuple's order, (a, b, n_atoms, r_max, n_bins, histogram bytes, volume sum
                 // state, frame count), is the order from_state reads.
                 SharedBorrow borrow(s.borrow);
                 return py::make_tuple(s.a, s.b, s.n_atoms, s.acc.r_max, s.acc.n_bins, as_bytes(s.acc.hist),
                                       s.acc.volume.state(), s.acc.n_frames);
             })
        .def_static("from_state", [](const py::tuple& t) {
          return read_state("Saved analysis state is damaged", [&] {
            if (t.size() != 8) throw ValueError("Saved analysis state is damaged");
            // Going through the constructor, a restored state re-checks its groups and settings
            // and rebuilds rows and local indices; only the accumulated data come from the tuple.
            auto s = std::make_unique<PyRdfState>(t[0].cast<Indices>(), t[1].cast<Indices>(),
                                                  t[2].cast<std::size_t>(), t[3].cast<double>(),
                                                  t[4].cast<std::size_t>());
            auto hist = from_bytes<std::uint64_t>(t[5].cast<py::bytes>());
            // The histogram must hold exactly n_bins counts; with n_bins 100 that is 800 bytes.
            if (hist.size() != s->acc.n_bins) throw ValueError("Saved analysis state is damaged");
            s->acc.hist = std::move(hist);
            s->acc.volume = ExactSum::from_state(t[6].cast<std::vector<double>>());
            s->acc.n_frames = t[7].cast<std::uint64_t>();
            return s;
          });
        });
}

// ---- MSD ----

MsdMethod parse_method(const std::string& method) {
    if (method == "direct") return MsdMethod::direct;
    if (method == "fft") return MsdMethod::fft;
    throw ValueError(fmt::format("method must be \"direct\" or \"fft\", not \"{}\"", method));
}

struct PyMsdState {
    Indices group;             // as selected
    std::size_t n_atoms = 0;   // atoms of the trajectory's first frame
    Indices rows;              // atoms read from each frame
    Indices local;             // the group as positions in rows
    // Coordinates of the group, frame after frame, with the frame lengths: coords grows by 3 ×
    // n_entries values per frame and lengths by 3.
    GroupSeries series;
    FrameChunk chunk;
    BorrowFlag borrow;

    PyMsdState(Indices group_, std::size_t n_atoms_) : group(std::move(group_)), n_atoms(n_atoms_) {
        check_group(group, n_atoms);
        rows = distinct_rows({&group});
        local = local_indices(group, rows);
        // n_entries counts group entries, repeats included, while rows counts distinct atoms;
        // local maps each entry to its row.
        series.n_entries = group.size();
    }

    MsdSums sums(std::uint64_t max_lag, MsdMethod method) {
        const std::size_t frames = series.n_frames();
        // This is checked before the GIL is released, so the ValueError is raised while the GIL is
        // held.
        if (frames == 0) throw ValueError("The MSD has no frames");
        py::gil_scoped_release release;
        return msd_sums(series, msd_last_lag(frames, max_lag), method);
    }
};

py::dict msd_dict(const MsdResult& res) {
    py::dict out;
    out["time"] = float_array(res.time);
    out["msd"] = float_array(res.total);
    out["x"] = float_array(res.x);
    out["y"] = float_array(res.y);
    out["z"] = float_array(res.z);
    return out;
}

void bind_msd_state(py::module_& m) {
    py::class_<PyMsdState>(m, "_MsdState")
        .def(py::init<Indices, std::size_t>(), py::arg("group"), py::arg("n_atoms"))
        .def_property_readonly("rows", [](const PyMsdState& s) { return s.rows; })
        .def_property_readonly("n_frames", [](const PyMsdState& s) { return s.series.n_frames(); })
        .def("reserve",
             [](PyMsdState& s, std::size_t frames) {
                 ExclusiveBorrow borrow(s.borrow);
                 // Makes room for that many more frames: 10 frames of a 4-entry group add 120
                 // coordinate values and 30 length values.
                 s.series.coords.reserve(s.series.coords.size() + frames * 3 * s.series.n_entries);
                 s.series.lengths.reserve(s.series.lengths.size() + frames * 3);
             })
        .def("add_frames",
             [](PyMsdState& s, py::handle frames, std::size_t first_index) {
                 ExclusiveBorrow borrow(s.borrow);
                 s.chunk.clear(s.rows.size());
                 read_frame_objects(frames, first_index, s.n_atoms, s.rows, s.chunk);
                 // Only the rows named by local are appended, in group order.
                 s.series.append(s.chunk.view(), s.local);
             })
        .def("add_system",
             [](PyMsdState& s, py::handle system) {
                 ExclusiveBorrow borrow(s.borrow);
                 s.chunk.clear(s.rows.size());
                 read_system_frame(system, s.rows, s.chunk);
                 s.series.append(s.chunk.view(), s.local);
             })
        .def("add_arrays",
             [](PyMsdState& s, const Positions& positions, const Positions& cells) {
                 ExclusiveBorrow borrow(s.borrow);
                 s.series.append(array_view(positions, cells, s.rows.size()), s.local);
             })
        .def("truncate",
             [](PyMsdState& s, std::size_t frames) {
                 ExclusiveBorrow borrow(s.borrow);
                 s.series.truncate(frames);
             })
        .def("merge",
             [](PyMsdState& s, PyMsdState& later) {
                 // As for the RDF, a self-merge is refused before either borrow is taken.
                 if (&s == &later) throw ValueError("An analysis cannot be merged with itself");
                 SharedBorrow theirs(later.borrow);
                 ExclusiveBorrow mine(s.borrow);
                 if (s.group != later.group) throw ValueError("Only MSDs of the same group can be merged");
                 // The later state's frames are appended after this one's, so states must be
                 // merged in time order.
                 s.series.append(later.series);
             })
        .def("sums",
             [](PyMsdState& s, std::uint64_t max_lag, const std::string& method) {
                 // The method is parsed before the borrow is taken, so a bad name fails before the
                 // state is borrowed.
                 const MsdMethod how = parse_method(method);
                 ExclusiveBorrow borrow(s.borrow);
                 const MsdSums sums = s.sums(max_lag, how);
                 return py::make_tuple(float_array(sums.x), float_array(sums.y), float_array(sums.z));
             })
        .def("result",
             [](PyMsdState& s, std::uint64_t max_lag, double dt, const std::string& method) {
                 // dt and the method are both checked before any sums are computed.
                 check_msd_settings(dt);
                 const MsdMethod how = parse_method(method);
                 ExclusiveBorrow borrow(s.borrow);
                 const MsdSums sums = s.sums(max_lag, how);
                 return msd_dict(msd_from_sums(sums, s.series.n_frames(), s.series.n_entries, dt));
             })
        .def("state",
             [](PyMsdState& s) {
                 SharedBorrow borrow(s.borrow);
                 // Group, n_atoms and the raw coordinate and length bytes, in the order from_state
                 // reads them.
                 return py::make_tuple(s.group, s.n_atoms, as_bytes(s.series.coords), as_bytes(s.series.lengths));
             })
        .def_static("from_state", [](const py::tuple& t) {
          return read_state("Saved analysis state is damaged", [&] {
            if (t.size() != 4) throw ValueError("Saved analysis state is damaged");
            auto s = std::make_unique<PyMsdState>(t[0].cast<Indices>(), t[1].cast<std::size_t>());
            s->series.coords = from_bytes<double>(t[2].cast<py::bytes>());
            s->series.lengths = from_bytes<double>(t[3].cast<py::bytes>());
            // Lengths must come in threes, and coords must hold 3 × n_entries values for each of
            // n_frames() frames: 5 frames of 2 entries need 30 coordinates.
            if (s->series.lengths.size() % 3 != 0 ||
                s->series.coords.size() != s->series.n_frames() * 3 * s->series.n_entries)
                throw ValueError("Saved analysis state is damaged");
            return s;
          });
        });

    // The MSD from per-lag sums over n_frames frames and n_entries group
    // entries (the parts of a split added together).
    m.def("_msd_from_sums", [](const std::vector<double>& x, const std::vector<double>& y,
                               const std::vector<double>& z, std::size_t n_frames, std::size_t n_entries, double dt) {
        // x, y and z must have one value per lag each, and there may not be more lags than
        // n_frames.
        if (y.size() != x.size() || z.size() != x.size() || x.size() > n_frames)
            throw ValueError("MSD sums do not match the frames");
        check_msd_settings(dt);
        return msd_dict(msd_from_sums(MsdSums{x, y, z}, n_frames, n_entries, dt));
    });
}

void bind_atom_table(py::module_& m) {
    py::class_<PyAtomTable>(m, "_AtomTable")
        // From a System, or a frame object answering get_chemical_symbols().
        .def(py::init([](py::handle frame) { return PyAtomTable{describe_atoms(frame)}; }), py::arg("frame"))
        // From per-atom lists; the index of each atom is its position unless
        // indices are given.
        .def_static(
            "from_lists",
            [](const std::vector<std::string>& elements, const std::vector<std::string>& resnames,
               const std::vector<std::uint64_t>& types, std::optional<std::vector<std::uint64_t>> indices) {
                // Every list must match elements in length, and so must indices when it is given.
                if (resnames.size() != elements.size() || types.size() != elements.size() ||
                    (indices && indices->size() != elements.size()))
                    throw ValueError("Atom lists differ in length");
                PyAtomTable t;
                t.atoms.reserve(elements.size());
                // Without indices, atom i gets the index i.
                for (std::size_t i = 0; i < elements.size(); ++i)
                    t.atoms.push_back(AtomInfo{elements[i], resnames[i], indices ? (*indices)[i] : i, types[i]});
                return t;
            },
            py::arg("elements"), py::arg("resnames"), py::arg("types"), py::arg("indices") = py::none())
        .def_property_readonly("n_atoms", [](const PyAtomTable& t) { return t.atoms.size(); })
        .def(
            "select",
            [](const PyAtomTable& t, const std::string& query, std::size_t n_atoms) {
                // Nothing after the first index that check_indices refuses
                // matters: an index range is not built beyond the atoms.
                auto group = SelectionEngine(t.atoms).select_until(query, n_atoms);
                if (!group) throw ValueError(group.error());
                check_indices(*group, n_atoms);
                return *group;
            },
            py::arg("query"), py::arg("n_atoms"))
        .def(
            "select_pair",
            [](const PyAtomTable& t, const std::string& query, std::size_t n_atoms) {
                // Works like select for a query that names two groups; both groups are checked
                // against n_atoms.
                auto groups = SelectionEngine(t.atoms).select_pair_until(query, n_atoms);
                if (!groups) throw ValueError(groups.error());
                check_indices(groups->first, n_atoms);
                check_indices(groups->second, n_atoms);
                return py::make_tuple(groups->first, groups->second);
            },
            py::arg("query"), py::arg("n_atoms"));
}

}  // namespace

void bind_analysis_state(py::module_& m) {
    bind_atom_table(m);
    bind_rdf_state(m);
    bind_msd_state(m);
}

}  // namespace zelt::py_api
