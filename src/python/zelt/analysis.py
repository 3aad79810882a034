"""What the analysis objects RDF and MSD share: running over a trajectory
with a backend, incremental accumulation, merging and pickling."""
import math
import operator

from . import sources
from .progress import Progress

BACKENDS = ("threads", "dask")

#: The most bins an RDF takes (as ``compute_rdf``).
MAX_RDF_BINS = 10_000_000


def check_count(name, value):
    """`value` as a non-negative int; TypeError naming `name` otherwise
    (a bool is not taken for a count)."""
    if isinstance(value, bool):
        raise TypeError(f"{name} must be a non-negative int, not a bool")
    try:
        n = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be a non-negative int, not '{type(value).__name__}'") from None
    if n < 0:
        raise TypeError(f"{name} must be a non-negative int, not {n}")
    return n


def check_positive_real(name, value, unit=""):
    """`value` as a positive finite float: TypeError for what is not a real
    number, ValueError for zero, negative or non-finite values."""
    if isinstance(value, (str, bytes)) or value is None:
        raise TypeError(f"{name} must be a real number, not '{type(value).__name__}'")
    try:
        x = float(value)
    except (TypeError, ValueError):
        raise TypeError(f"{name} must be a real number, not '{type(value).__name__}'") from None
    except OverflowError:
        raise ValueError(f"{name} must be a positive finite number{unit}, not {value!r}") from None
    if not (x > 0.0 and math.isfinite(x)):
        raise ValueError(f"{name} must be a positive finite number{unit}, not {x!r}")
    return x


class Analysis:
    """Base of the analysis objects ``RDF`` and ``MSD``.

    Subclasses define `_settings` (the arguments that make two analyses
    comparable), `_groups(source)`, `_new_state(groups, n_atoms)` and
    `_compute_results()`, and may override `_run_dask`.

    `chunk_frames`: frames read per chunk (None: as many as fit in about
    64 MiB of coordinates, at most 256). It changes memory use and speed,
    never the results.
    """

    chunk_frames = None

    def __init__(self):
        self._state = None
        self._groups_read = None  # (groups, n_atoms) the state was made for
        self._results = None

    # ---- running ----

    def run(self, trajectory, start=None, stop=None, step=None, backend="threads", client=None, n_parts=None,
            progress=False, topology=None):
        """Analyse the frames ``[start:stop:step]`` of `trajectory` from scratch.

        Parameters
        ----------
        trajectory : System, ase.Atoms, iterable of frames, MDAnalysis Universe or AtomGroup, mdtraj.Trajectory, path, list of paths or (topology, trajectory) pair
            A ``System``, an ASE ``Atoms`` object, a list or any iterable of
            frames (a generator, ``ase.io.iread(...)``), an MDAnalysis
            ``Universe`` or ``AtomGroup``, an ``mdtraj.Trajectory`` (nm,
            read as Å), a trajectory file path, a list of paths (the files
            one after the other), or a pair ``(topology, trajectory)`` or
            ``(topology, [trajectory, ...])`` of paths as MDAnalysis's
            ``Universe`` takes them. A path is read by the fastest reader of
            its format: zelt's own for LAMMPS text dumps (elements from an
            ``element`` column, else numeric types), else MDAnalysis, else
            ASE (XYZ, extended XYZ and ASE's formats), else mdtraj.
        start, stop, step : int, optional
            Slice of the frames, as for a Python sequence.
        backend : {"threads", "dask"}, optional
            "threads" (default) reads the frames on this thread, chunk by
            chunk, and computes on zelt's worker pool; "dask" splits the work
            into `n_parts` parts that run on the workers of `client`, each
            worker opening the trajectory itself.
        client : dask.distributed.Client, optional
            Only with ``backend="dask"``; without one, a local cluster for
            this call.
        n_parts : int, optional
            Only with ``backend="dask"``; default: one per worker thread of
            the cluster.
        progress : bool, optional
            Show a progress bar on standard error (frames read, or parts
            done), with the elapsed time and an estimate of the time left
            when the number of frames is known beforehand. The bar is
            tqdm's when tqdm can be imported (Debian: python3-tqdm), else a
            plain line with the same information. False (default): nothing
            is written.
        topology : str or os.PathLike, optional
            A topology file (PDB, PSF, GRO, LAMMPS data file, ...) naming the
            atoms of a trajectory file given by path; needed for formats
            that hold coordinates only (DCD, XTC, TRR, ...), and it replaces
            the element and type columns of a LAMMPS dump.

        Returns
        -------
        self
            With the outcome in ``results``.

        Raises
        ------
        ValueError
            For an unknown backend, `client` or `n_parts` without Dask, a
            query the selection language refuses, no frames (MSD), a file
            whose format cannot be read (the message names the format and
            what to pass instead), a coordinates-only file without
            `topology`, or `topology` with a trajectory that is not a path.
        TypeError
            For a `topology` that is not a path.

        Notes
        -----
        When reading or computing fails, the error is raised and the object
        keeps what it had before the call.

        Examples
        --------
        >>> rdf = zelt.RDF("element O", r_max=8.0).run(universe, step=10)  # doctest: +SKIP
        >>> rdf = zelt.RDF("element O").run("run.dcd", topology="start.pdb")  # doctest: +SKIP
        >>> rdf = zelt.RDF("element O").run(("start.pdb", ["part1.xtc", "part2.xtc"]))  # doctest: +SKIP
        """
        if not isinstance(backend, str) or backend not in BACKENDS:
            raise ValueError(f"backend must be one of {', '.join(map(repr, BACKENDS))}, not {backend!r}")
        for name, value in (("start", start), ("stop", stop), ("step", step)):
            if value is not None and (isinstance(value, bool) or not hasattr(type(value), "__index__")):
                raise TypeError(f"{name} must be an int or None, not '{type(value).__name__}'")
        if step is not None and operator.index(step) == 0:
            raise ValueError("step must not be 0")
        if n_parts is not None and check_count("n_parts", n_parts) == 0:
            raise ValueError("n_parts must be at least 1")
        if backend == "threads":
            if client is not None:
                raise ValueError("client is used only with backend='dask'")
            if n_parts is not None:
                raise ValueError("n_parts is used only with backend='dask'")
        before = dict(self.__dict__)
        try:
            if backend == "threads":
                source = sources.open_source(trajectory, topology)
                groups, n_atoms = self._groups(source), source.n_atoms
                state = self._new_state(groups, n_atoms)
                frames = source.frames(start, stop, step)
                self._read(source, state, frames, progress)
                self._install(state, (groups, n_atoms))
            else:
                from . import dask_backend

                dask_backend.run(self, trajectory, start, stop, step, client, n_parts, progress, topology)
            self._finish_run()
        except BaseException:
            self.__dict__.clear()
            self.__dict__.update(before)
            raise
        return self

    def accumulate(self, frames, topology=None):
        """Add `frames` to what this object has analysed so far.

        Parameters
        ----------
        frames : trajectory
            Anything that ``run`` accepts, with the same atoms (the query
            must select the same groups).
        topology : str or os.PathLike, optional
            As for ``run``: the topology file of trajectory files given by
            path.

        Returns
        -------
        self

        Raises
        ------
        ValueError
            When the query selects other atoms in these frames. When reading
            fails, the error is raised and the object is unchanged.
        """
        self._check_extendable("accumulate")
        source = sources.open_source(frames, topology)
        groups, n_atoms = self._groups(source), source.n_atoms
        key = (groups, n_atoms)
        if self._state is None:
            state = self._new_state(groups, n_atoms)
            self._read(source, state, source.frames(None, None, None), False)
            self._install(state, key)
            return self
        if key != self._groups_read:
            raise ValueError(f"These frames do not match the frames {type(self).__name__} has accumulated: "
                             "the query selects other atoms in them")
        self._read_into_existing(source, source.frames(None, None, None))
        self._results = None
        return self

    def merge(self, other):
        """Add the frames that `other` has analysed.

        Analyses of any split of a trajectory merge into the analysis of the
        whole.

        Parameters
        ----------
        other : RDF or MSD
            An analysis of the same kind and settings.

        Returns
        -------
        self

        Raises
        ------
        TypeError
            For an analysis of another kind.
        ValueError
            For other settings, other selected atoms, or `other` being self.
        """
        if type(other) is not type(self):
            raise TypeError(f"Cannot merge {type(other).__name__} into {type(self).__name__}")
        if other._settings() != self._settings():
            raise ValueError(f"Only {type(self).__name__} objects with the same settings can be merged: "
                             f"{self._settings()} and {other._settings()}")
        if other is self:
            raise ValueError("An analysis cannot be merged with itself")
        self._check_extendable("merge")
        other._check_extendable("merge")
        if other._state is None:
            return self
        if self._state is None:
            self._install(type(other._state).from_state(other._state.state()), other._groups_read)
            return self
        if other._groups_read != self._groups_read:
            raise ValueError(f"Only {type(self).__name__} objects whose query selected the same atoms can be "
                             "merged")
        self._state.merge(other._state)
        self._results = None
        return self

    @property
    def results(self):
        """The results (see the class); computed when first asked for after
        frames were added."""
        if self._results is None:
            if self._state is None:
                raise ValueError(f"{type(self).__name__} has no frames yet: call run() or accumulate() first")
            self._results = self._compute_results()
        return self._results

    @property
    def n_frames(self):
        """Frames analysed so far."""
        return 0 if self._state is None else self._state.n_frames

    # ---- pickling ----

    def __getstate__(self):
        return {
            "settings": self._settings(),
            "chunk_frames": self.__dict__.get("chunk_frames"),
            "state": None if self._state is None else self._state.state(),
            "groups": self._groups_read,
        }

    def __setstate__(self, saved):
        name = type(self).__name__
        if not isinstance(saved, dict):
            raise TypeError(f"the state of a {name} is a dict, not '{type(saved).__name__}'")
        try:
            settings, state, groups = saved["settings"], saved["state"], saved["groups"]
            self._init_settings(*settings)
        except (KeyError, TypeError, ValueError) as e:
            raise ValueError(f"Not a saved {name}: {e}") from None
        if saved.get("chunk_frames") is not None:
            self.chunk_frames = saved["chunk_frames"]
        self._state = None if state is None else self._state_type().from_state(state)
        self._groups_read = groups
        self._results = None

    # ---- helpers ----

    def _read(self, source, state, frames, progress):
        total = len(frames) if isinstance(frames, range) else None
        bar = Progress(f"zelt {type(self).__name__}", "frames", total, enabled=bool(progress))
        try:
            source.read(state, frames, self.chunk_frames, bar)
        finally:
            bar.close()

    def _install(self, state, key):
        self._state = state
        self._groups_read = key
        self._results = None

    def _finish_run(self):
        pass

    def _check_extendable(self, what):
        pass

    def __repr__(self):
        args = ", ".join(f"{k}={v!r}" for k, v in zip(self._setting_names, self._settings()))
        return f"<zelt.{type(self).__name__} {args}, {self.n_frames} frames>"
