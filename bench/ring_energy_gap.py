"""How far above RDKit's minimum zelt's embeddings land, in RDKit's own UFF.

For every molecule of the corpus (tests/data/smiles_corpus.txt) and the
real-world set (tests/data/smiles_realworld.tsv): zelt's Molecule.from_smiles
followed by Molecule.relax, its coordinates set on RDKit's molecule of the
same SMILES (atoms matched by order: zelt and RDKit both list the heavy
atoms as written, then the hydrogens by their atom) and minimised there with
RDKit's UFF to the nearest minimum; against it the lowest of RDKit's ETKDGv3
conformers, each minimised with the same UFF. The gap is the difference of
the two energies (kcal/mol; ignoreInterfragInteractions=False for both), so
it measures the basin that zelt's embedding finds, not the small differences
between the two programs' UFF. Median, 95th percentile and the worst ten are
printed, over --seeds seeded embeddings of each molecule.

Run: PYTHONPATH=<build>/python /usr/bin/python3 bench/ring_energy_gap.py [--seeds N]
"""
import argparse
import pathlib
import statistics
import sys
import time

from rdkit import Chem, RDLogger
from rdkit.Chem import AllChem
from rdkit.Geometry import Point3D

import zelt

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))
import smiles_sets  # noqa: E402


def uff_minimum(mol, conf_id=-1, iters=20000):
    ff = AllChem.UFFGetMoleculeForceField(mol, confId=conf_id, ignoreInterfragInteractions=False)
    ff.Initialize()
    while ff.Minimize(maxIts=iters) == 1:
        pass
    return ff.CalcEnergy()


def rdkit_reference(smiles, conformers):
    mol = Chem.AddHs(Chem.MolFromSmiles(smiles))
    params = AllChem.ETKDGv3()
    params.randomSeed = 0xF00D
    ids = list(AllChem.EmbedMultipleConfs(mol, conformers, params))
    if not ids:
        return mol, None
    return mol, min(uff_minimum(mol, c) for c in ids)


def zelt_energy(mol, smiles, seed):
    m = zelt.Molecule.from_smiles(smiles, seed=seed)
    try:
        m.relax(verbose=False)
    except ValueError:  # attachment markers and other atoms the force field cannot type
        return None
    symbols = m.get_chemical_symbols()
    if [a.GetSymbol() for a in mol.GetAtoms()] != symbols:
        return None
    work = Chem.Mol(mol)
    work.RemoveAllConformers()
    conf = Chem.Conformer(work.GetNumAtoms())
    for k, (x, y, z) in enumerate(m.get_positions().tolist()):
        conf.SetAtomPosition(k, Point3D(x, y, z))
    work.AddConformer(conf, assignId=True)
    return uff_minimum(work)


def percentile(values, q):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(q * (len(s) - 1))))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seeds", type=int, default=3)
    ap.add_argument("--conformers", type=int, default=10)
    args = ap.parse_args()
    RDLogger.DisableLog("rdApp.*")
    entries = list(smiles_sets.corpus()) + [(name, smi) for name, _, smi in smiles_sets.realworld()]
    gaps = []
    skipped = []
    start = time.perf_counter()
    for name, smiles in entries:
        try:
            mol, reference = rdkit_reference(smiles, args.conformers)
        except (ValueError, RuntimeError):  # RDKit cannot type an atom (a marker, a metal ion)
            mol, reference = None, None
        if reference is None:
            skipped.append(name)
            continue
        for seed in range(1, args.seeds + 1):
            energy = zelt_energy(mol, smiles, seed)
            if energy is None:
                skipped.append(name)
                break
            gaps.append((energy - reference, name, seed))
    values = [g for g, _, _ in gaps]
    print(f"{len(entries)} molecules, {len(gaps)} embeddings, {time.perf_counter() - start:.0f} s")
    print(f"gap (kcal/mol): median {statistics.median(values):.2f}, 95th percentile {percentile(values, 0.95):.2f}")
    print("worst ten:")
    for g, name, seed in sorted(gaps, reverse=True)[:10]:
        print(f"  {g:8.2f}  {name} (seed {seed})")
    if skipped:
        print("skipped (no force field for an atom, no RDKit embedding or another atom order):",
              ", ".join(sorted(set(skipped))))


if __name__ == "__main__":
    main()
