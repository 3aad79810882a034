"""zelt: prepare and analyse models for molecular simulation.

The compiled module ``zelt._zelt`` holds the classes ``Builder``, ``System``,
``Molecule`` and ``Region`` and the module functions; this package re-exports them and
adds the trajectory analysis objects ``RDF`` and ``MSD``, which stream frames
from files, MDAnalysis universes, ASE readers or any iterable of frames and
can spread their work over a Dask cluster, and ``Calculator``, an ASE
calculator with the force field of ``relax`` (imported on first use).
"""
from ._zelt import (  # noqa: F401
    Builder,
    System,
    Molecule,
    Region,
    __version__,
    compute_rdf,
    compute_msd,
    build_system,
    solvate,
    from_ase,
    from_rdkit,
    _pool_threads,
)
from .rdf import RDF  # noqa: E402
from .msd import MSD  # noqa: E402

__all__ = [
    "Builder",
    "System",
    "Molecule",
    "Region",
    "__version__",
    "compute_rdf",
    "compute_msd",
    "build_system",
    "solvate",
    "from_ase",
    "from_rdkit",
    "RDF",
    "MSD",
    "Calculator",
]


def __getattr__(name):
    # The ASE calculator is imported on first use, so that importing zelt
    # does not import ASE.
    if name == "Calculator":
        from .calculator import Calculator

        globals()["Calculator"] = Calculator
        return Calculator
    raise AttributeError("module {!r} has no attribute {!r}".format(__name__, name))

# The compiled names present themselves as members of this package.
for _name in ("Builder", "System", "Molecule", "Region", "compute_rdf", "compute_msd", "build_system", "solvate",
              "from_ase", "from_rdkit"):
    try:
        globals()[_name].__module__ = __name__
    except (AttributeError, TypeError):
        pass
del _name
