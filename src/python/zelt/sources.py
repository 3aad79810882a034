"""Trajectory sources of the analysis objects.

A source is opened once per run. It describes its atoms for the query
language (an atom table), knows its frame count when it can, and feeds an
analysis state chunk by chunk: only the atoms that the analysis needs are
copied, into flat float64 buffers that are reused from chunk to chunk.

Kinds:

- a ``System``: one frame;
- an ASE ``Atoms`` object, or any object with ``get_positions()``,
  ``get_cell()`` and ``get_chemical_symbols()``: one frame;
- a list of such frames;
- any other iterable of frames (a generator, ``ase.io.iread(...)``), read
  once, in order;
- an MDAnalysis ``Universe`` or ``AtomGroup``: positions, ``dimensions`` as
  the cell, ``elements`` (else ``names``), ``resnames`` and numeric
  ``types``;
- a path (str or path-like) to a trajectory file, opened with MDAnalysis when
  it reads both the atoms and the coordinates of that format, else with ASE.

For the Dask backend a source also splits itself into picklable
descriptions from which each worker opens its own reader.
"""
import re
import itertools
import operator
import os

from . import _zelt

# The buffer of one chunk holds at most this many bytes of coordinates
# unless the caller sets the chunk size.
CHUNK_BYTES = 64 * 2**20
MAX_CHUNK_FRAMES = 256

# MDAnalysis formats that carry no periodic box; ASE reads the extended
# forms of these with their cells.
_ASE_FIRST = {"XYZ", "EXTXYZ", "TRAJ"}

# Errors of the file system, raised as they come; any other failure to read
# a file means that it is not a trajectory the readers understand.
_FILE_ERRORS = (FileNotFoundError, PermissionError, IsADirectoryError)


def chunk_size(n_rows, chunk_frames=None):
    """Frames per chunk: `chunk_frames` when set, else as many as fit in
    CHUNK_BYTES (at least 1, at most MAX_CHUNK_FRAMES)."""
    if chunk_frames is not None:
        n = operator.index(chunk_frames)
        if n < 1:
            raise ValueError("chunk_frames must be at least 1")
        return n
    return max(1, min(MAX_CHUNK_FRAMES, CHUNK_BYTES // max(1, 24 * n_rows)))


def _note(error, text):
    if hasattr(error, "add_note"):
        error.add_note(text)


def _no_frames():
    return ValueError("Input trajectory has no frames")


class Source:
    """Base of the sources; see the module's documentation."""

    n_frames = None  # None: the count is not known before reading

    def table(self):
        raise NotImplementedError

    @property
    def n_atoms(self):
        return self.table().n_atoms

    def frames(self, start, stop, step):
        """The frames to read: a range when the count is known, else a slice."""
        sel = slice(start, stop, step)
        if self.n_frames is not None:
            return range(*sel.indices(self.n_frames))
        for name, value in (("start", start), ("stop", stop), ("step", step)):
            if value is not None and (operator.index(value) < 0 or (name == "step" and value == 0)):
                raise ValueError(f"{name} must be {'positive' if name == 'step' else 'non-negative'} "
                                 "for a trajectory whose length is not known in advance")
        return sel

    def read(self, state, frames, chunk_frames=None, progress=None):
        raise NotImplementedError

    def split(self, frames, n_parts):
        """Up to n_parts (description, frames) pairs that together cover
        `frames`, for workers that open the source again."""
        raise TypeError(
            "backend='dask' needs a trajectory that each worker can open again: a file path, an MDAnalysis "
            f"Universe or AtomGroup, or a list of frames; a {type(self.obj).__name__} cannot be reopened")

    def whole(self, frames):
        """One (description, frames) pair for all of `frames`."""
        self.split(frames, 1)  # refuses what cannot be reopened
        raise NotImplementedError


def _parts(rng, n_parts):
    """Contiguous, non-empty pieces of a range (none for an empty range)."""
    n = len(rng)
    n_parts = max(1, min(n_parts, n))
    return [rng[n * k // n_parts: n * (k + 1) // n_parts] for k in range(n_parts)] if n else []


class SystemSource(Source):
    n_frames = 1

    def __init__(self, system):
        self.obj = system
        self._table = _zelt._AtomTable(system)

    def table(self):
        return self._table

    def read(self, state, frames, chunk_frames=None, progress=None):
        if 0 in frames:
            state.add_system(self.obj)
            if progress is not None:
                progress.update(1)


class ListSource(Source):
    def __init__(self, frames):
        if len(frames) == 0:
            raise _no_frames()
        self.obj = frames
        self.n_frames = len(frames)
        self._table = None

    def table(self):
        if self._table is None:
            self._table = _zelt._AtomTable(self.obj[0])
        return self._table

    @property
    def n_atoms(self):
        return self.table().n_atoms

    def read(self, state, frames, chunk_frames=None, progress=None):
        size = chunk_size(len(state.rows), chunk_frames)
        for begin in range(0, len(frames), size):
            part = frames[begin: begin + size]
            state.add_frames([self.obj[i] for i in part], part[0])
            if progress is not None:
                progress.update(len(part))

    def split(self, frames, n_parts):
        return [(("frames", [self.obj[i] for i in part]), None) for part in _parts(frames, n_parts)]

    def whole(self, frames):
        return (("frames", [self.obj[i] for i in frames]), None)


class IterableSource(Source):
    """Any iterable of frames, read once and in order."""

    def __init__(self, iterable):
        self.obj = iterable
        iterator = iter(iterable)
        try:
            first = next(iterator)
        except StopIteration:
            raise _no_frames() from None
        self._table = _zelt._AtomTable(first)
        self._frames = itertools.chain([first], iterator)
        self._used = False

    def table(self):
        return self._table

    def read(self, state, frames, chunk_frames=None, progress=None):
        if self._used:
            raise ValueError("An iterator of frames can be read only once")
        self._used = True
        size = chunk_size(len(state.rows), chunk_frames)
        selected = itertools.islice(self._frames, frames.start, frames.stop, frames.step)
        index = frames.start or 0
        step = frames.step or 1
        read = 0
        while True:
            try:
                items = list(itertools.islice(selected, size))
            except Exception as e:
                _note(e, f"(raised by the trajectory after {read} frames had been read; the analysis is unchanged)")
                raise
            if not items:
                break
            state.add_frames(items, index + read * step)
            read += len(items)
            if progress is not None:
                progress.update(len(items))


def _is_mdanalysis(obj):
    module = type(obj).__module__ or ""
    return module.split(".")[0] == "MDAnalysis" and hasattr(obj, "universe") and hasattr(obj, "atoms")


def _decimal(text):
    return isinstance(text, str) and text.isascii() and text.isdigit()


class _TypesOnlyTable:
    """The atom table of a Universe with numeric types but neither elements nor names."""

    _element = re.compile(r"(?<![A-Za-z0-9_])element(?![A-Za-z0-9_])")

    def __init__(self, table):
        self._table = table

    def _check(self, query):
        if self._element.search(query):
            raise ValueError(
                "The MDAnalysis Universe has no elements (nor atom names) for the query language; "
                "add them, for example with universe.add_TopologyAttr('elements', [...]), or query by type")

    def select(self, query, n_atoms):
        self._check(query)
        return self._table.select(query, n_atoms)

    def select_pair(self, query, n_atoms):
        self._check(query)
        return self._table.select_pair(query, n_atoms)

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        return getattr(self._table, name)


class UniverseSource(Source):
    """An MDAnalysis Universe or AtomGroup."""

    def __init__(self, obj):
        self.obj = obj
        self.group = obj.atoms
        self.universe = obj.universe
        self.n_frames = len(self.universe.trajectory)
        self._table = None

    def table(self):
        if self._table is None:
            self._table = self._describe()
        return self._table

    def _attribute(self, name):
        try:
            values = getattr(self.group, name)
        except Exception:  # MDAnalysis raises NoDataError for missing topology attributes
            return None
        return [str(v) for v in values]

    def _describe(self):
        n = len(self.group)
        types = self._attribute("types")
        numeric_types = bool(types) and all(_decimal(t) for t in types)
        type_ids = [int(t) for t in types] if numeric_types else [0] * n
        elements = self._attribute("elements")
        if elements is None or (n and not any(elements)):
            elements = self._attribute("names")
            if elements is None:
                if not numeric_types:
                    raise ValueError(
                        "The MDAnalysis Universe has no elements (nor atom names) for the query language; "
                        "add them, for example with universe.add_TopologyAttr('elements', [...])")
                # A topology of numeric types only (a LAMMPS data file): `type`
                # and `resname` queries work; an element query is refused.
                resnames = self._attribute("resnames") or ["UNK"] * n
                return _TypesOnlyTable(_zelt._AtomTable.from_lists([""] * n, resnames, type_ids))
        resnames = self._attribute("resnames") or ["UNK"] * n
        return _zelt._AtomTable.from_lists(elements, resnames, type_ids)

    def _frame_iterator(self, frames):
        trajectory = self.universe.trajectory
        if isinstance(frames, range) and frames.step > 0:
            return trajectory[frames.start: frames.stop: frames.step]
        return trajectory[list(frames)]

    def read(self, state, frames, chunk_frames=None, progress=None):
        import numpy as np
        from MDAnalysis.lib.mdamath import triclinic_vectors

        if len(frames) == 0:
            return
        rows = np.asarray(state.rows, dtype=np.intp)
        atoms = self.group[rows]
        size = min(chunk_size(len(rows), chunk_frames), len(frames))
        positions = np.empty((size, len(rows), 3), dtype=np.float64)
        cells = np.empty((size, 9), dtype=np.float64)
        last_dims, last_cell = None, np.zeros(9)
        trajectory = self.universe.trajectory
        current = trajectory.ts.frame if trajectory.ts is not None else None
        try:
            filled = 0
            for ts in self._frame_iterator(frames):
                positions[filled] = atoms.positions
                dims = ts.dimensions
                if dims is None:
                    cells[filled] = 0.0
                else:
                    if last_dims is None or not np.array_equal(dims, last_dims):
                        last_dims = np.array(dims, copy=True)
                        last_cell = triclinic_vectors(np.asarray(dims, dtype=np.float64)).ravel()
                    cells[filled] = last_cell
                filled += 1
                if filled == size:
                    state.add_arrays(positions, cells)
                    if progress is not None:
                        progress.update(filled)
                    filled = 0
            if filled:
                state.add_arrays(positions[:filled], cells[:filled])
                if progress is not None:
                    progress.update(filled)
        finally:
            if current is not None:
                trajectory[current]  # back to the frame the caller had

    def split(self, frames, n_parts):
        return [(("mdanalysis", self.obj), part) for part in _parts(frames, n_parts)]

    def whole(self, frames):
        return (("mdanalysis", self.obj), frames)


class AseFileSource(Source):
    """A trajectory file read with ase.io.iread."""

    def __init__(self, path, format):
        import ase.io

        self.obj = path
        self.format = format
        try:
            first = ase.io.read(path, index=0, format=format)
        except StopIteration:
            raise _no_frames() from None
        except _FILE_ERRORS:
            raise
        except Exception as e:
            raise ValueError(f"Cannot read {os.fspath(path)!r} as a trajectory with ASE ({format}): {e}") from e
        self._table = _zelt._AtomTable(first)

    def table(self):
        return self._table

    def read(self, state, frames, chunk_frames=None, progress=None):
        import ase.io

        stream = IterableSource.__new__(IterableSource)
        stream.obj = self.obj
        stream._table = self._table
        stream._frames = ase.io.iread(self.obj, index=slice(frames.start, frames.stop, frames.step),
                                      format=self.format)
        stream._used = False
        everything = slice(None)
        stream.read(state, everything, chunk_frames, progress)

    def split(self, frames, n_parts):
        # The count is not known: part k takes every n_parts-th selected
        # frame from the k-th on (frame order does not matter to the RDF).
        start, stop, step = frames.start or 0, frames.stop, frames.step or 1
        return [(("ase", self.obj, self.format), slice(start + k * step, stop, step * n_parts))
                for k in range(max(1, n_parts))]

    def whole(self, frames):
        return (("ase", self.obj, self.format), frames)


def _open_path(path):
    text = os.fspath(path)
    if isinstance(text, bytes):
        text = os.fsdecode(text)
    if not os.path.exists(text):
        raise FileNotFoundError(2, "No such file or directory", text)
    if os.path.isdir(text):
        raise IsADirectoryError(21, "Is a directory", text)
    extension = os.path.splitext(text)[1].lstrip(".").upper()
    errors = []
    mda_format, mda_readers = None, {}
    try:
        import MDAnalysis
        from MDAnalysis.lib.util import guess_format

        mda_readers = MDAnalysis._READERS
        try:
            mda_format = guess_format(text)
        except (ValueError, TypeError):
            mda_format = None
        if mda_format is not None and mda_format not in _ASE_FIRST and mda_format in MDAnalysis._PARSERS \
                and mda_format in mda_readers:
            try:
                universe = MDAnalysis.Universe(text)
            except _FILE_ERRORS:
                raise
            except Exception as e:
                raise ValueError(f"Cannot read {text!r} as a trajectory with MDAnalysis ({mda_format}): {e}") from e
            if len(universe.atoms) == 0:
                raise ValueError(f"{text!r} holds no atoms")
            return UniverseSource(universe)
    except ImportError as e:
        errors.append(f"MDAnalysis is not available ({e})")
    try:
        from ase.io.formats import UnknownFileTypeError, filetype
    except ImportError as e:
        errors.append(f"ASE is not available ({e})")
        raise ValueError(f"Cannot read {text!r}: " + "; ".join(errors)) from None
    from ase.io.formats import ioformats

    try:
        format = filetype(text, guess=True)
    except UnknownFileTypeError as e:
        format, reason = None, str(e)
    else:
        reason = f"unknown file type {format!r}"
    hint = ""
    if mda_format in mda_readers:
        hint = f"; MDAnalysis reads {mda_format} coordinates only with a topology: pass a Universe"
    if format not in ioformats:
        raise ValueError(f"{text!r} is not a trajectory file that MDAnalysis or ASE can read ({reason}){hint}")
    try:
        return AseFileSource(text, format)
    except ValueError as e:
        if not hint:
            raise
        raise ValueError(f"{e}{hint}") from e


def open_source(trajectory):
    """The source for any kind of trajectory the analysis objects accept."""
    if isinstance(trajectory, _zelt.System):
        return SystemSource(trajectory)
    if isinstance(trajectory, (str, bytes, os.PathLike)):
        return _open_path(trajectory)
    if _is_mdanalysis(trajectory):
        return UniverseSource(trajectory)
    if isinstance(trajectory, list):
        return ListSource(trajectory)
    if hasattr(trajectory, "get_positions"):
        return ListSource([trajectory])
    if hasattr(trajectory, "__iter__") and not isinstance(trajectory, dict):
        return IterableSource(trajectory)
    raise TypeError(
        "A trajectory must be a System, an ASE Atoms object, a list or other iterable of frames, an MDAnalysis "
        f"Universe or AtomGroup, or a trajectory file path; got '{type(trajectory).__name__}'")


def reopen(description):
    """The source a worker opens from a description made by `split`."""
    kind = description[0]
    if kind == "frames":
        return ListSource(description[1])
    if kind == "mdanalysis":
        return UniverseSource(description[1])
    if kind == "ase":
        source = AseFileSource.__new__(AseFileSource)
        source.obj, source.format, source._table = description[1], description[2], None
        return source
    raise ValueError(f"Unknown trajectory description {kind!r}")
