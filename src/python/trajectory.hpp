// Trajectory input of the analysis functions and of from_ase: a System, one
// ASE Atoms object or a list of them, read into flat per-frame arrays and
// per-atom descriptions.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <span>
#include <vector>

#include "analysis/selection.hpp"
#include "analysis/trajectory.hpp"

namespace zelt::py_api {

struct TrajectoryData {
    std::size_t n_frames = 0;
    std::size_t n_atoms = 0;                 // positions of the first frame
    std::vector<double> positions;           // n_frames × n_atoms × 3
    std::vector<double> cells;               // n_frames × 9, row by row (see `cell_from_values`)
    std::vector<AtomInfo> atoms;             // from the first frame

    // The cell of frame f.
    Mat3 cell(std::size_t f) const { return TrajectoryView{positions, cells, n_frames, n_atoms}.cell(f); }
};

// Tests the input kinds in order: a System; then an instance of ase.Atoms
// (importing ase, whose failure is raised as it comes); then a Python list
// (or subclass) of objects answering get_positions(), get_cell().flatten()
// and, for the first, get_chemical_symbols(). Anything else is the TypeError
// "Input must be a System, ASE Atoms, or List[Atoms]".
//
// float64 results with two dimensions (positions) or one (cells) are copied
// through the buffer protocol; other results are read as sequences. Text
// where a sequence is expected is a TypeError; an atom with fewer than 3
// coordinates, or a later frame with fewer atoms than the first, is a
// ValueError. Later frames with more atoms are read up to the first frame's
// count. An empty list gives no frames.
TrajectoryData extract_traj_data(pybind11::handle input);

// A chunk of frames as the analysis objects read it: the positions of the
// atoms they need only, and every frame's cell as a 3 × 3 matrix.
struct FrameChunk {
    std::size_t n_frames = 0;
    std::size_t n_atoms = 0;        // atoms kept per frame
    std::vector<double> positions;  // n_frames × n_atoms × 3
    std::vector<double> cells;      // n_frames × 9

    void clear(std::size_t atoms_per_frame) {
        n_frames = 0;
        n_atoms = atoms_per_frame;
        positions.clear();
        cells.clear();
    }
    TrajectoryView view() const { return {positions, cells, n_frames, n_atoms}; }
};

// Reads a list of frame objects (each answering get_positions() and
// get_cell().flatten(), as for the list input) into `out`, keeping the atoms
// `rows` (each below n_atoms) in that order. A frame with fewer than n_atoms
// atoms, or a kept atom with fewer than 3 coordinates, is a ValueError;
// frames are numbered from first_index in the messages. Errors raised by
// the objects' methods pass through.
void read_frame_objects(pybind11::handle frames, std::size_t first_index, std::size_t n_atoms,
                        std::span<const std::uint64_t> rows, FrameChunk& out);

// A System as one frame of `out`, keeping the atoms `rows`.
void read_system_frame(pybind11::handle system, std::span<const std::uint64_t> rows, FrameChunk& out);

// Per-atom descriptions of one frame object (get_chemical_symbols(), as for
// the list input) or of a System.
std::vector<AtomInfo> describe_atoms(pybind11::handle frame_or_system);

// The 3 × 3 matrix a flat cell list stands for: 9 values fill it row by row,
// 3 the diagonal, any other count leaves it zero.
Mat3 cell_from_values(const std::vector<double>& values);

}  // namespace zelt::py_api
