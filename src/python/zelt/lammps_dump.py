"""LAMMPS text dumps as trajectories.

A dump holds frames of the form::

    ITEM: TIMESTEP
    1000
    ITEM: NUMBER OF ATOMS
    3000
    ITEM: BOX BOUNDS pp pp pp          (or "xy xz yz pp pp pp" and a tilt per line)
    0.0 31.0
    0.0 31.0
    0.0 31.0
    ITEM: ATOMS id type element x y z
    1 1 O 12.1 4.3 7.7
    ...

The frames are found once by a scan of the file for their "ITEM: TIMESTEP"
lines; a frame is then read directly from its offset, its atom lines by
NumPy's compiled text parser, only the columns needed. Atoms are ordered by
their ``id`` column when there is one. Coordinates are taken from the first
of the column sets x y z, xs ys zs (scaled), xu yu zu (unwrapped) and
xsu ysu zsu that the dump has, in Å, with the box's lower corner moved to
the origin; the cell comes from the box bounds (tilt factors included).
"""
import os

MARK = b"ITEM: TIMESTEP"
COORDINATES = (("x", "y", "z"), ("xs", "ys", "zs"), ("xu", "yu", "zu"), ("xsu", "ysu", "zsu"))
_BLOCK = 16 * 2**20


def looks_like_dump(path):
    """Whether the file starts as a LAMMPS dump does (an "ITEM:" line)."""
    try:
        with open(path, "rb") as f:
            head = f.read(4096)
    except OSError:
        return False
    return head.lstrip().startswith(b"ITEM:")


def frame_offsets(path):
    """Byte offsets of the "ITEM: TIMESTEP" lines of the file, in order."""
    offsets = []
    with open(path, "rb") as f:
        start, data = 0, b""  # data: the last bytes of the previous block, then this block
        while True:
            block = f.read(_BLOCK)
            if not block:
                break
            data += block
            at = data.find(MARK)
            while at >= 0:
                where = start + at
                at_line_start = where == 0 if at == 0 else data[at - 1] in b"\r\n"
                if at_line_start and (not offsets or where > offsets[-1]):
                    offsets.append(where)
                at = data.find(MARK, at + 1)
            # A mark cut by the end of the block is found with the next one;
            # the byte before it tells whether it starts a line.
            keep = min(len(data), len(MARK))
            start += len(data) - keep
            data = data[-keep:]
    return offsets


class Header:
    """What precedes the atom lines of one frame."""

    def __init__(self, step, n_atoms, cell, origin, columns):
        self.step, self.n_atoms = step, n_atoms
        self.cell = cell          # 9 floats: the cell vectors a, b, c
        self.origin = origin      # the box's lower corner
        self.columns = columns    # names of the atom columns


def _fail(path, index, what):
    return ValueError(f"Cannot read frame {index} of {os.fspath(path)!r} as a LAMMPS dump: {what}")


def read_header(f, path, index):
    """The header of the frame at the file's position (its "ITEM: TIMESTEP" line)."""
    step = n_atoms = cell = origin = None
    while True:
        line = f.readline()
        if not line:
            raise _fail(path, index, "the file ends before the frame's atoms")
        if not line.startswith(b"ITEM:"):
            if line.strip():
                raise _fail(path, index, f"expected an ITEM line, found {line.strip()[:60]!r}")
            continue
        item = line[5:].strip()
        try:
            if item == b"TIMESTEP":
                step = int(f.readline())
            elif item == b"NUMBER OF ATOMS":
                n_atoms = int(f.readline())
            elif item.startswith(b"BOX BOUNDS"):
                tilted = b"xy" in item.split()
                bounds = [[float(v) for v in f.readline().split()] for _ in range(3)]
                if any(len(b) != (3 if tilted else 2) for b in bounds):
                    raise ValueError("the box bounds have the wrong number of values")
                cell, origin = _cell(bounds, tilted)
            elif item.startswith(b"ATOMS"):
                columns = [c.decode("ascii", "replace") for c in item.split()[1:]]
                break
            else:  # UNITS, TIME and the like: one line of value
                f.readline()
        except ValueError as e:
            raise _fail(path, index, f"bad {item.decode('ascii', 'replace')} item ({e})") from None
    if step is None or n_atoms is None or cell is None:
        raise _fail(path, index, "the TIMESTEP, NUMBER OF ATOMS or BOX BOUNDS item is missing")
    return Header(step, n_atoms, cell, origin, columns)


def _cell(bounds, tilted):
    """Cell vectors (a, b, c as 9 floats) and lower corner from the bounds."""
    if not tilted:
        (xlo, xhi), (ylo, yhi), (zlo, zhi) = bounds
        return [xhi - xlo, 0.0, 0.0, 0.0, yhi - ylo, 0.0, 0.0, 0.0, zhi - zlo], (xlo, ylo, zlo)
    (xlo_b, xhi_b, xy), (ylo_b, yhi_b, xz), (zlo, zhi, yz) = bounds
    xlo = xlo_b - min(0.0, xy, xz, xy + xz)
    xhi = xhi_b - max(0.0, xy, xz, xy + xz)
    ylo = ylo_b - min(0.0, yz)
    yhi = yhi_b - max(0.0, yz)
    return [xhi - xlo, 0.0, 0.0, xy, yhi - ylo, 0.0, xz, yz, zhi - zlo], (xlo, ylo, zlo)


class DumpFile:
    """A LAMMPS text dump: its frames, atoms and columns.

    `offsets`: the frames' offsets when known (a worker reading part of the
    file), else the file is scanned for them.
    """

    def __init__(self, path, offsets=None):
        self.path = os.fspath(path)
        self.offsets = frame_offsets(self.path) if offsets is None else list(offsets)
        if not self.offsets:
            raise ValueError(f"{self.path!r} holds no LAMMPS dump frame (no \"ITEM: TIMESTEP\" line)")
        with open(self.path, "rb") as f:
            f.seek(self.offsets[0])
            header = read_header(f, self.path, 0)
        self.n_atoms = header.n_atoms
        self.columns = header.columns
        for names in COORDINATES:
            if all(n in self.columns for n in names):
                self.coordinates = names
                break
        else:
            raise ValueError(f"{self.path!r} is a LAMMPS dump without coordinates: its atoms have the columns "
                             f"{' '.join(self.columns)}, none of x y z, xs ys zs, xu yu zu or xsu ysu zsu")
        self.scaled = self.coordinates[0].startswith("xs")
        self._use = ([self.columns.index("id")] if "id" in self.columns else []) + \
            [self.columns.index(n) for n in self.coordinates]

    @property
    def n_frames(self):
        return len(self.offsets)

    def _atom_lines(self, f, n, index, usecols, dtype):
        import numpy as np

        try:
            table = np.loadtxt(f, dtype=dtype, usecols=usecols, max_rows=n, comments=None, ndmin=2)
        except ValueError as e:
            raise _fail(self.path, index, e) from None
        if table.shape[0] != n:
            raise _fail(self.path, index, f"{table.shape[0]} atom lines for {n} atoms")
        return table

    def labels(self):
        """Per atom in id order: the element column (None without one) and
        the type column (None without one), as text."""
        import numpy as np

        wanted = [c for c in ("id", "element", "type") if c in self.columns]
        if wanted == ["id"]:
            return None, None
        with open(self.path, "rb") as f:
            f.seek(self.offsets[0])
            read_header(f, self.path, 0)
            table = self._atom_lines(f, self.n_atoms, 0, [self.columns.index(c) for c in wanted], str)
        if "id" in wanted:
            table = table[np.argsort(table[:, 0].astype(np.int64), kind="stable")]
        column = {c: table[:, k].tolist() for k, c in enumerate(wanted)}
        return column.get("element"), column.get("type")

    def read(self, indices):
        """For each frame index in turn: (positions (n_atoms, 3) float64 in id
        order, cell as 9 floats)."""
        import numpy as np

        has_id = "id" in self.columns
        with open(self.path, "rb") as f:
            for index in indices:
                f.seek(self.offsets[index])
                header = read_header(f, self.path, index)
                if header.n_atoms != self.n_atoms:
                    raise _fail(self.path, index, f"it has {header.n_atoms} atoms, the first frame {self.n_atoms}")
                if header.columns != self.columns:
                    raise _fail(self.path, index, "its atom columns differ from the first frame's")
                table = self._atom_lines(f, self.n_atoms, index, self._use, np.float64)
                if has_id:
                    ids = table[:, 0]
                    if not (ids[1:] > ids[:-1]).all():
                        table = table[np.argsort(ids, kind="stable")]
                    xyz = table[:, 1:4]
                else:
                    xyz = table
                cell = np.asarray(header.cell, dtype=np.float64)
                if self.scaled:
                    positions = xyz @ cell.reshape(3, 3)
                else:
                    positions = xyz - np.asarray(header.origin)
                yield positions, cell
