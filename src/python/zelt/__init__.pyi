# Types of the zelt package.
from ._zelt import Builder as Builder
from ._zelt import Molecule as Molecule
from ._zelt import Region as Region
from ._zelt import System as System
from ._zelt import __version__ as __version__
from ._zelt import build_system as build_system
from ._zelt import compute_msd as compute_msd
from ._zelt import compute_rdf as compute_rdf
from ._zelt import from_ase as from_ase
from ._zelt import from_rdkit as from_rdkit
from ._zelt import solvate as solvate
from .calculator import Calculator as Calculator
from .msd import MSD as MSD
from .rdf import RDF as RDF

__all__: list[str]
