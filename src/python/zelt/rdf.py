"""The radial distribution function as an analysis object."""
import operator
import os
import sys
import warnings

from . import _zelt
from .analysis import Analysis
from .results import Results


class RDF(Analysis):
    """Radial distribution function g(r) between two atom groups.

    The histogram, the normalisation and the query language are those of
    ``compute_rdf``: the same frames give the same g(r), bit for bit.

    Parameters
    ----------
    query : str
        A pair query of the selection language, for example
        ``"element O with element H"``; a single query pairs a group with
        itself.
    r_max : float, optional
        Largest distance counted, in Å (default 10.0).
    n_bins : int, optional
        Number of bins (default 200).

    Attributes
    ----------
    results : Results
        After ``run`` or ``accumulate``: ``r`` (bin centres, Å, float64),
        ``g`` (g(r) per bin) and ``counts`` (pair counts per bin, uint64,
        summed over the frames).
    n_frames : int
        Frames analysed so far.

    Warns
    -----
    UserWarning
        From ``run`` and ``accumulate`` when a group selects no atom, naming
        the side of the pair query that did (g(r) is then 0 everywhere).

    Notes
    -----
    Memory does not grow with the number of frames: frames are read in
    chunks of the atoms of the two groups only, and the state is an integer
    histogram, the exact sum of the cell volumes and the frame count.
    Analyses of parts of a trajectory therefore ``merge`` into exactly the
    analysis of the whole, whatever the split.

    Examples
    --------
    >>> rdf = zelt.RDF("element O", r_max=8.0, n_bins=80).run(universe, step=10)  # doctest: +SKIP
    >>> plot(rdf.results.r, rdf.results.g)  # doctest: +SKIP
    """

    __module__ = "zelt"
    _setting_names = ("query", "r_max", "n_bins")

    def __init__(self, query, r_max=10.0, n_bins=200):
        super().__init__()
        self._init_settings(query, r_max, n_bins)

    def _init_settings(self, query, r_max, n_bins):
        if not isinstance(query, str):
            raise TypeError(f"query must be a str, not '{type(query).__name__}'")
        if isinstance(n_bins, bool) or operator.index(n_bins) < 0:
            raise TypeError("n_bins must be a non-negative int")
        self.query = query
        self.r_max = float(r_max)
        self.n_bins = operator.index(n_bins)
        self._state = None
        self._groups_read = None
        self._results = None

    def _settings(self):
        return (self.query, self.r_max, self.n_bins)

    @staticmethod
    def _state_type():
        return _zelt._RdfState

    def _groups(self, source):
        a, b = source.table().select_pair(self.query, source.n_atoms)
        message = _zelt._empty_groups_message(self.query, not a, not b)
        if message is not None:
            _warn_at_caller(message)
        return (a, b)

    def _new_state(self, groups, n_atoms):
        return _zelt._RdfState(groups[0], groups[1], n_atoms, self.r_max, self.n_bins)

    def _read_into_existing(self, source, frames):
        # The state is small: work on a copy and keep it only on success.
        state = self._state.copy()
        self._read(source, state, frames, False)
        self._state = state

    def _compute_results(self):
        r, g, counts = self._state.result()
        return Results(r=r, g=g, counts=counts)

    def _run_dask(self, dask_backend, source, frames, groups, n_atoms, client, n_parts, bar):
        dask_backend.run_rdf(self, source, frames, groups, n_atoms, client, n_parts, bar)


def _warn_at_caller(message):
    """A UserWarning attributed to the first caller outside this package."""
    here = os.path.dirname(os.path.abspath(__file__))
    level, frame = 2, sys._getframe(1)
    while frame is not None and os.path.dirname(os.path.abspath(frame.f_code.co_filename)) == here:
        frame = frame.f_back
        level += 1
    warnings.warn(message, UserWarning, stacklevel=level)
