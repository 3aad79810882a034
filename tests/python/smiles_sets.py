"""The SMILES sets of the tests (tests/data) and reading zelt's molecules
back through the MOL2 text that `Molecule.to_file` writes. Used by the tests
and by bench/smiles3d.py."""

import pathlib

DATA = pathlib.Path(__file__).resolve().parents[1] / "data"
MOL2_ORDERS = {"1": 1.0, "2": 2.0, "3": 3.0, "ar": 1.5, "am": 1.5}


def corpus():
    """(name, smiles) of the organic-subset corpus."""
    out = []
    for line in (DATA / "smiles_corpus.txt").read_text().splitlines():
        if line.strip() and not line.startswith("#"):
            name, smiles = line.split("\t")
            out.append((name, smiles.strip()))
    return out


def realworld():
    """(name, kind, smiles) of the real-world set."""
    out = []
    for line in (DATA / "smiles_realworld.tsv").read_text().splitlines()[2:]:
        name, kind, smiles = line.split("\t")
        out.append((name, kind, smiles.strip()))
    return out


def read_mol2(text):
    """(elements, positions, bonds as (i, j, order) 0-based, charges) of a MOL2 text."""
    section = None
    elements, positions, bonds, charges = [], [], [], []
    for line in text.splitlines():
        if line.startswith("@<TRIPOS>"):
            section = line[len("@<TRIPOS>"):].strip()
            continue
        tok = line.split()
        if not tok:
            continue
        if section == "ATOM":
            elements.append(tok[1])
            positions.append(tuple(float(x) for x in tok[2:5]))
            charges.append(float(tok[8]))
        elif section == "BOND":
            bonds.append((int(tok[1]) - 1, int(tok[2]) - 1, MOL2_ORDERS[tok[3]]))
    return elements, positions, bonds, charges


def read_back(molecule, path):
    """A Molecule's elements, positions, bonds and charges, through a MOL2 file at `path`."""
    molecule.to_file(str(path))
    return read_mol2(pathlib.Path(path).read_text())


def neighbour_lists(count, bonds):
    out = [[] for _ in range(count)]
    for i, j, *_ in bonds:
        out[i].append(j)
        out[j].append(i)
    return out


def rdkit_minimum(smiles, seed=0xC0FFEE):
    """RDKit's molecule of the SMILES with hydrogens, embedded (ETKDGv3 with
    a fixed seed) and minimised with its UFF."""
    from rdkit import Chem
    from rdkit.Chem import AllChem

    mol = Chem.AddHs(Chem.MolFromSmiles(smiles))
    params = AllChem.ETKDGv3()
    params.randomSeed = seed
    assert AllChem.EmbedMolecule(mol, params) == 0
    AllChem.UFFOptimizeMolecule(mol, maxIters=5000)
    return mol
