import pathlib
import sys

import pytest

import zelt

ON_PYPY = sys.implementation.name == "pypy"


def requires(module):
    """Imports `module` or skips the test; NumPy, ASE, RDKit and MDAnalysis
    exist only for CPython here."""
    try:
        return __import__(module, fromlist=["_"])
    except ImportError:
        where = "PyPy" if ON_PYPY else sys.implementation.name
        pytest.skip(f"{module} is not available under {where}")

# A small MOL2 text: ethanol-like chain C-C-O with one double bond, in a
# 10 x 12 x 14 Å orthorhombic cell.
SMALL_MOL2 = """@<TRIPOS>MOLECULE
small
3 2 1 0 0
SMALL
USER_CHARGES

@<TRIPOS>ATOM
      1 C1          0.0000     0.0000     0.0000 C.3          1 RES         -0.1000
      2 C2          1.5000     0.0000     0.0000 C.2          1 RES          0.2000
      3 O1          2.2000     1.1000     0.0000 O.2          1 RES         -0.3000
@<TRIPOS>BOND
     1      1      2   1
     2      2      3   2
@<TRIPOS>CRYSIN
   10.0000    12.0000    14.0000    90.0000    90.0000    90.0000 1 1
"""


def description(function):
    """The docstring of `function` after its text signature: its first line is
    the one-line description, the rest the parameters, returns and raises."""
    return function.__doc__.split("\n--\n\n", 1)[-1]


def write_text(path, text):
    pathlib.Path(path).write_text(text)
    return str(path)


@pytest.fixture
def small_mol2(tmp_path):
    return write_text(tmp_path / "small.mol2", SMALL_MOL2)


@pytest.fixture
def small_system(small_mol2):
    return zelt.System.from_file(small_mol2)


def packed_box(box, components, relax_steps=0):
    """A cubic box of edge `box` Å packed with SMILES components given as
    (name, count, smiles), relaxed for `relax_steps` steps if any."""
    b = zelt.Builder(box_size=[box, box, box])
    for name, count, smiles in components:
        b.add_molecule_smiles(name, count, smiles)
    b.build()
    if relax_steps:
        b.relax(steps=relax_steps, verbose=False)
    return b.get_system()


def components_of(n, bonds):
    """For each of n atoms, a label of its connected component in the bond
    list (pairs or (i, j, order) triples); works without NumPy."""
    parent = list(range(n))

    def find(x):
        while parent[x] != x:
            parent[x] = parent[parent[x]]
            x = parent[x]
        return x

    for bond in bonds:
        parent[find(int(bond[0]))] = find(int(bond[1]))
    return [find(i) for i in range(n)]
