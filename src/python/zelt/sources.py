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
- an ``mdtraj.Trajectory``: ``xyz`` and ``unitcell_vectors`` converted from
  nm to Å, the topology's elements (else atom names) and residue names;
- a path (str or path-like) to a trajectory file, read by the fastest reader
  that reads its format (measured on 10,000 atoms x 200 frames):

  - a LAMMPS text dump (found by its content, "ITEM: TIMESTEP"): zelt's own
    reader (``lammps_dump``), several times faster than MDAnalysis's or
    ASE's; elements from its ``element`` column, else numeric types;
  - formats that hold coordinates but no atoms (DCD, XTC, TRR, NetCDF, ...):
    MDAnalysis (faster than mdtraj), with the topology that ``topology=``
    names (a PDB, PSF, GRO or LAMMPS data file); without one they are
    refused with a message that says so;
  - other formats MDAnalysis reads with their atoms (PDB, GRO, ...):
    MDAnalysis (twice as fast as ASE on PDB, ten times mdtraj);
  - XYZ, extended XYZ and ASE's own formats: ASE (MDAnalysis reads XYZ no
    faster, without the cell and the columns of extended XYZ);
  - formats only mdtraj reads, with ``topology=``: mdtraj, whole;
- a list of paths, or an MDAnalysis-style pair ``(topology, trajectory)``
  or ``(topology, [trajectory, ...])``: the files one after the other, as
  one trajectory.

For the Dask backend a source also splits itself into picklable
descriptions from which each worker opens its own reader.
"""
import bisect
import re
import itertools
import operator
import os

from . import _zelt, lammps_dump

# The buffer of one chunk holds at most this many bytes of coordinates
# unless the caller sets the chunk size.
CHUNK_BYTES = 64 * 2**20
MAX_CHUNK_FRAMES = 256

# Formats of which ASE reads the extended forms with their cells (MDAnalysis
# reads XYZ without one, no faster, and only as element x y z columns).
_ASE_FIRST = {"XYZ", "EXTXYZ", "TRAJ"}

# Formats whose files hold coordinates (and perhaps a box) but no atoms.
_COORDINATES_ONLY = {"DCD", "XTC", "TRR", "NC", "NCDF", "MDCRD", "TRJ", "CRDBOX", "INPCRD", "RESTRT", "TNG",
                     "TRZ", "H5MD", "NAMDBIN", "COOR", "BINPOS", "DTR"}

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
            "backend='dask' needs a trajectory that each worker can open again: a file path (or several), an "
            "MDAnalysis Universe or AtomGroup, an mdtraj Trajectory or a list of frames; a "
            f"{type(self.obj).__name__} cannot be reopened")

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


def _is_mdtraj(obj):
    module = type(obj).__module__ or ""
    return module.split(".")[0] == "mdtraj" and hasattr(obj, "xyz") and hasattr(obj, "topology")


def _is_path(obj):
    return isinstance(obj, (str, bytes, os.PathLike))


def _is_path_list(obj):
    return isinstance(obj, (list, tuple)) and len(obj) > 0 and all(_is_path(p) for p in obj)


def _decimal(text):
    return isinstance(text, str) and text.isascii() and text.isdigit()


_NO_ELEMENTS = ("The MDAnalysis Universe has no elements (nor atom names) for the query language; "
                "add them, for example with universe.add_TopologyAttr('elements', [...])")


class _TypesOnlyTable:
    """The atom table of atoms with numeric types but neither elements nor
    names: `type` and `resname` queries work, an element query is refused
    with `message` (what to do about it)."""

    _element = re.compile(r"(?<![A-Za-z0-9_])element(?![A-Za-z0-9_])")

    def __init__(self, table, message=_NO_ELEMENTS):
        self._table = table
        self._message = message

    def _check(self, query):
        if self._element.search(query):
            raise ValueError(f"{self._message}, or query by type")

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


def _labels(group, name):
    """An MDAnalysis topology attribute of the group as texts, or None."""
    try:
        values = getattr(group, name)
    except Exception:  # MDAnalysis raises NoDataError for missing topology attributes
        return None
    return [str(v) for v in values]


def _universe_table(group, missing=_NO_ELEMENTS):
    """The atom table of an MDAnalysis group: elements (else names),
    residue names and numeric types."""
    n = len(group)
    types = _labels(group, "types")
    numeric_types = bool(types) and all(_decimal(t) for t in types)
    type_ids = [int(t) for t in types] if numeric_types else [0] * n
    elements = _labels(group, "elements")
    if elements is None or (n and not any(elements)):
        elements = _labels(group, "names")
        if elements is None:
            if not numeric_types:
                raise ValueError(missing)
            # A topology of numeric types only (a LAMMPS data file): `type`
            # and `resname` queries work; an element query is refused.
            resnames = _labels(group, "resnames") or ["UNK"] * n
            return _TypesOnlyTable(_zelt._AtomTable.from_lists([""] * n, resnames, type_ids), missing)
    resnames = _labels(group, "resnames") or ["UNK"] * n
    return _zelt._AtomTable.from_lists(elements, resnames, type_ids)


def _write_chunks(state, frames, chunk_frames, progress, read):
    """Feeds `state` the frames in chunks: `read(part)` gives the positions
    of the state's rows (k x rows x 3) and the cells (k x 9) of a range of
    frames, as arrays that convert to float64."""
    import numpy as np

    if len(frames) == 0:
        return
    size = min(chunk_size(len(state.rows), chunk_frames), len(frames))
    for begin in range(0, len(frames), size):
        part = frames[begin: begin + size]
        positions, cells = read(part)
        state.add_arrays(np.ascontiguousarray(positions, dtype=np.float64),
                         np.ascontiguousarray(cells, dtype=np.float64))
        if progress is not None:
            progress.update(len(part))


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
            self._table = _universe_table(self.group)
        return self._table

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


class MDTrajSource(Source):
    """An mdtraj Trajectory: coordinates and cell vectors in nm, read as Å."""

    def __init__(self, trajectory):
        self.obj = trajectory
        self.n_frames = int(trajectory.n_frames)
        self._table = None

    def table(self):
        if self._table is None:
            self._table = self._describe()
        return self._table

    def _describe(self):
        elements, names, resnames = [], [], []
        for atom in self.obj.topology.atoms:
            element = atom.element
            symbol = getattr(element, "symbol", None) or ""
            elements.append("" if symbol == "VS" else symbol)  # "VS": mdtraj's virtual site
            names.append(atom.name or "")
            resnames.append(atom.residue.name or "UNK")
        if elements and not any(elements):
            if not any(names):
                raise ValueError("The mdtraj Trajectory has no elements (nor atom names) for the query language; "
                                 "give its topology's atoms elements")
            elements = names
        return _zelt._AtomTable.from_lists(elements, resnames, [0] * len(elements))

    def read(self, state, frames, chunk_frames=None, progress=None):
        import numpy as np

        rows = np.asarray(state.rows, dtype=np.intp)
        xyz, vectors = self.obj.xyz, self.obj.unitcell_vectors

        def chunk(part):
            picked = np.asarray(part, dtype=np.intp)
            positions = xyz[picked[:, None], rows[None, :]].astype(np.float64)
            positions *= 10.0
            if vectors is None:
                return positions, np.zeros((len(picked), 9))
            cells = vectors[picked].reshape(len(picked), 9).astype(np.float64)
            cells *= 10.0
            return positions, cells

        _write_chunks(state, frames, chunk_frames, progress, chunk)

    def _piece(self, frames):
        import numpy as np

        return ("mdtraj", self.obj[np.asarray(frames, dtype=np.intp)])

    def split(self, frames, n_parts):
        return [(self._piece(part), None) for part in _parts(frames, n_parts)]

    def whole(self, frames):
        return (self._piece(frames), None)


class DumpSource(Source):
    """A LAMMPS text dump read by zelt's reader (see `lammps_dump`); the atoms
    are described by the dump's element and type columns, or by the
    topology file when one is given."""

    def __init__(self, path, topology=None, dump=None):
        self.obj = path
        self.topology = topology
        self.dump = dump if dump is not None else lammps_dump.DumpFile(path)
        self.n_frames = self.dump.n_frames
        self._table = None

    @property
    def n_atoms(self):
        return self.dump.n_atoms

    def table(self):
        if self._table is None:
            self._table = self._describe()
        return self._table

    def _describe(self):
        n = self.dump.n_atoms
        if self.topology is not None:
            table = _topology_table(self.topology)
            if table.n_atoms != n:
                raise ValueError(f"The topology {self.topology!r} has {table.n_atoms} atoms, the LAMMPS dump "
                                 f"{self.obj!r} {n}")
            return table
        elements, types = self.dump.labels()
        numeric_types = types is not None and all(_decimal(t) for t in types)
        type_ids = [int(t) for t in types] if numeric_types else [0] * n
        if elements is None:
            message = (f"The LAMMPS dump {self.obj!r} has no element column for the query language; dump one "
                       "(dump custom ... element, with dump_modify element) or pass topology=")
            if not numeric_types:
                raise ValueError(message)
            return _TypesOnlyTable(_zelt._AtomTable.from_lists([""] * n, ["UNK"] * n, type_ids), message)
        return _zelt._AtomTable.from_lists(elements, ["UNK"] * n, type_ids)

    def read(self, state, frames, chunk_frames=None, progress=None):
        import numpy as np

        rows = np.asarray(state.rows, dtype=np.intp)

        def chunk(part):
            read = list(self.dump.read(part))
            return (np.stack([positions[rows] for positions, _ in read]),
                    np.stack([cell for _, cell in read]))

        _write_chunks(state, frames, chunk_frames, progress, chunk)

    def _piece(self, frames):
        return ("lammps-dump", self.obj, [self.dump.offsets[i] for i in frames], self.topology)

    def split(self, frames, n_parts):
        return [(self._piece(part), range(len(part))) for part in _parts(frames, n_parts)]

    def whole(self, frames):
        return (self._piece(frames), range(len(frames)))


def _within(frames, begin, end):
    """The frames of a range that lie in [begin, end), as a range in the
    same order."""
    if frames.step > 0:
        return frames[bisect.bisect_left(frames, begin): bisect.bisect_left(frames, end)]
    ascending = frames[::-1]
    return ascending[bisect.bisect_left(ascending, begin): bisect.bisect_left(ascending, end)][::-1]


class ChainSource(Source):
    """Trajectory files read one after the other as one trajectory; each
    file's frame count must be known beforehand."""

    def __init__(self, parts, paths):
        self.obj = paths
        self.parts = parts
        counts = [part.n_frames for part in parts]
        for path, count in zip(paths, counts):
            if count is None:
                raise ValueError(f"{os.fspath(path)!r} is read with ASE, which does not count its frames "
                                 "beforehand: a list of trajectory files takes formats that MDAnalysis, mdtraj or "
                                 "the LAMMPS dump reader read; pass its frames as itertools.chain(ase.io.iread(...), "
                                 "...) instead")
        n = parts[0].n_atoms
        for path, part in zip(paths[1:], parts[1:]):
            if part.n_atoms != n:
                raise ValueError(f"{os.fspath(path)!r} has {part.n_atoms} atoms, {os.fspath(paths[0])!r} {n}: "
                                 "the files of one trajectory must hold the same atoms")
        self.n_frames = sum(counts)
        self._starts = list(itertools.accumulate([0] + counts))

    def table(self):
        return self.parts[0].table()

    @property
    def n_atoms(self):
        return self.parts[0].n_atoms

    def _pieces(self, frames):
        """(part, frames of that part) in the order of `frames`."""
        order = range(len(self.parts)) if frames.step > 0 else range(len(self.parts) - 1, -1, -1)
        for k in order:
            local = _within(frames, self._starts[k], self._starts[k + 1])
            if len(local):
                yield k, range(local.start - self._starts[k], local.stop - self._starts[k], local.step)

    def read(self, state, frames, chunk_frames=None, progress=None):
        for k, local in self._pieces(frames):
            self.parts[k].read(state, local, chunk_frames, progress)

    def _description(self, frames):
        return ("chain", [self.parts[k].whole(local) for k, local in self._pieces(frames)])

    def split(self, frames, n_parts):
        return [(self._description(part), None) for part in _parts(frames, n_parts)]

    def whole(self, frames):
        return (self._description(frames), None)


class _ChainPiece(Source):
    """On a worker: the pieces of a ChainSource, read in turn."""

    def __init__(self, pieces):
        self.pieces = [(reopen(description), frames) for description, frames in pieces]
        self.n_frames = sum(len(source.frames(None, None, None) if frames is None else frames)
                            for source, frames in self.pieces)

    def read(self, state, frames, chunk_frames=None, progress=None):
        for source, part in self.pieces:
            source.read(state, source.frames(None, None, None) if part is None else part, chunk_frames, progress)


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


def _existing_file(path, what="trajectory"):
    """The path as str, after checking that it names a file."""
    if not _is_path(path):
        raise TypeError(f"{what} must be a file path (str or os.PathLike), not '{type(path).__name__}'")
    text = os.fspath(path)
    if isinstance(text, bytes):
        text = os.fsdecode(text)
    if not os.path.exists(text):
        raise FileNotFoundError(2, "No such file or directory", text)
    if os.path.isdir(text):
        raise IsADirectoryError(21, "Is a directory", text)
    return text


def _mdanalysis():
    """MDAnalysis, or None when it cannot be imported."""
    try:
        import MDAnalysis
    except ImportError:
        return None
    return MDAnalysis


def _mda_format(text, mda):
    """MDAnalysis's name of the file's format, or None."""
    if mda is None:
        return None
    from MDAnalysis.lib.util import guess_format

    try:
        return guess_format(text)
    except (ValueError, TypeError):
        return None


def _format_name(text, mda_format):
    if mda_format:
        return mda_format
    extension = os.path.splitext(text)[1].lstrip(".").upper()
    return extension or "without an extension"


def _needs_topology(text, name):
    return ValueError(f"{name} files carry no atom names or elements: pass topology=... (a PDB, PSF, GRO or LAMMPS "
                      f"data file with the atoms of {text!r}) or an MDAnalysis Universe")


def _universe(mda, what, *files, **kwargs):
    try:
        return mda.Universe(*files, **kwargs)
    except _FILE_ERRORS:
        raise
    except Exception as e:
        raise ValueError(f"Cannot read {what} with MDAnalysis: {e}") from e


def _topology_table(topology):
    """The atom table of a topology file, read with MDAnalysis."""
    mda = _mdanalysis()
    if mda is None:
        raise ValueError(f"Reading the topology {topology!r} needs MDAnalysis (Debian: python3-mdanalysis)")
    universe = _universe(mda, f"the topology {topology!r}", topology)
    return _universe_table(universe.atoms, f"The topology {topology!r} has no elements (nor atom names) for the "
                                           "query language")


def _mdtraj_reads(text):
    """Whether mdtraj has a reader for the file's extension."""
    try:
        from mdtraj.formats.registry import FormatRegistry
    except ImportError:
        return False
    name = os.path.basename(text).lower()
    return any(name.endswith(extension) for extension in FormatRegistry.loaders)


def _mdtraj_load(text, topology):
    import mdtraj

    try:
        return MDTrajSource(mdtraj.load(text, top=topology))
    except _FILE_ERRORS:
        raise
    except Exception as e:
        raise ValueError(f"Cannot read {text!r} with the topology {topology!r} with mdtraj: {e}") from e


def _unreadable(text, name, reason, topology=None):
    with_topology = f" with the topology {topology!r}" if topology is not None else ""
    return ValueError(
        f"{text!r} is not a trajectory file that MDAnalysis or ASE can read{with_topology} (format {name}: "
        f"{reason}): pass a file they read (a LAMMPS dump, PDB, GRO, XYZ, extended XYZ, or DCD, XTC or TRR with "
        "topology=...), or the frames themselves (an MDAnalysis Universe, an mdtraj Trajectory, ASE Atoms)")


def _open_path(path, topology=None):
    """The source of one trajectory file, read by the fastest reader of its
    format (see the module's documentation)."""
    text = _existing_file(path)
    top = None if topology is None else _existing_file(topology, "topology")
    if lammps_dump.looks_like_dump(text):
        return DumpSource(text, top)
    mda = _mdanalysis()
    mda_format = _mda_format(text, mda)
    name = _format_name(text, mda_format)
    readers = mda._READERS if mda is not None else {}
    if top is not None:
        if mda_format in readers:
            return UniverseSource(_universe(mda, f"{text!r} with the topology {top!r} ({name})", top, text))
        if _mdtraj_reads(text):
            return _mdtraj_load(text, top)
        raise _unreadable(text, name, "MDAnalysis and mdtraj have no reader for it", top)
    if name in _COORDINATES_ONLY:
        raise _needs_topology(text, name)
    if mda_format in readers and mda_format in mda._PARSERS and mda_format not in _ASE_FIRST:
        universe = _universe(mda, f"{text!r} as a trajectory ({name})", text)
        if len(universe.atoms) == 0:
            raise ValueError(f"{text!r} holds no atoms")
        return UniverseSource(universe)
    try:
        from ase.io.formats import UnknownFileTypeError, filetype, ioformats
    except ImportError as e:
        raise _unreadable(text, name, f"ASE is not available ({e})") from None
    try:
        format = filetype(text, guess=True)
    except UnknownFileTypeError as e:
        format, reason = None, str(e)
    else:
        reason = f"ASE has no reader for {format!r}"
    if format not in ioformats:
        raise _unreadable(text, name, reason)
    return AseFileSource(text, format)


def _open_files(paths, topology):
    """The source of a list of trajectory files read one after the other."""
    if len(paths) == 1:
        return _open_path(paths[0], topology)
    texts = [_existing_file(p) for p in paths]
    top = None if topology is None else _existing_file(topology, "topology")
    mda = _mdanalysis()
    formats = {_mda_format(t, mda) for t in texts}
    if top is not None and mda is not None and len(formats) == 1 and formats <= set(mda._READERS) \
            and not any(lammps_dump.looks_like_dump(t) for t in texts):
        # One Universe with MDAnalysis's reader of the files in turn.
        return UniverseSource(_universe(mda, f"the files {texts!r} with the topology {top!r}", top, texts))
    parts = [_open_path(texts[0], top)]
    for text in texts[1:]:
        part = _open_path(text, top)
        if isinstance(part, DumpSource) and isinstance(parts[0], DumpSource):
            part._table = parts[0].table()  # the atoms of the first file describe them all
        parts.append(part)
    return ChainSource(parts, texts)


def open_source(trajectory, topology=None):
    """The source for any kind of trajectory the analysis objects accept;
    `topology` is a topology file for trajectory files that need one."""
    if topology is not None and not _is_path(topology):
        raise TypeError(f"topology must be a file path (str or os.PathLike), not '{type(topology).__name__}'")
    if isinstance(trajectory, tuple) and len(trajectory) == 2 and _is_path(trajectory[0]) \
            and (_is_path(trajectory[1]) or _is_path_list(trajectory[1])):
        if topology is not None:
            raise ValueError("The topology is given twice: as the first file of the (topology, trajectory) pair "
                             "and as topology=")
        top, files = trajectory
        return _open_files(list(files) if isinstance(files, (list, tuple)) else [files], top)
    if _is_path(trajectory):
        return _open_path(trajectory, topology)
    if _is_path_list(trajectory):
        return _open_files(list(trajectory), topology)
    if topology is not None:
        raise ValueError(f"topology= is used only with trajectory file paths; a {type(trajectory).__name__} "
                         "carries its own atoms")
    if isinstance(trajectory, _zelt.System):
        return SystemSource(trajectory)
    if _is_mdanalysis(trajectory):
        return UniverseSource(trajectory)
    if _is_mdtraj(trajectory):
        return MDTrajSource(trajectory)
    if isinstance(trajectory, list):
        return ListSource(trajectory)
    if hasattr(trajectory, "get_positions"):
        return ListSource([trajectory])
    if hasattr(trajectory, "__iter__") and not isinstance(trajectory, dict):
        return IterableSource(trajectory)
    raise TypeError(
        "A trajectory must be a System, an ASE Atoms object, a list or other iterable of frames, an MDAnalysis "
        "Universe or AtomGroup, an mdtraj Trajectory, a trajectory file path, a list of them, or a (topology, "
        f"trajectory) pair of paths; got '{type(trajectory).__name__}'")


def reopen(description):
    """The source a worker opens from a description made by `split`."""
    kind = description[0]
    if kind == "frames":
        return ListSource(description[1])
    if kind == "mdanalysis":
        return UniverseSource(description[1])
    if kind == "mdtraj":
        return MDTrajSource(description[1])
    if kind == "lammps-dump":
        _, path, offsets, topology = description
        return DumpSource(path, topology, lammps_dump.DumpFile(path, offsets))
    if kind == "chain":
        return _ChainPiece(description[1])
    if kind == "ase":
        source = AseFileSource.__new__(AseFileSource)
        source.obj, source.format, source._table = description[1], description[2], None
        return source
    raise ValueError(f"Unknown trajectory description {kind!r}")
