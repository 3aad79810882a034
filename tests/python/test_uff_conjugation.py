"""The UFF reference values of tests/data/uff_conjugation.tsv (natural angles
and torsion barriers of conjugated molecules and sp3 controls, which the C++
test test_uff_conjugation compares zelt's typing against) are RDKit's own:
each is recomputed here with rdForceFieldHelpers."""

import pathlib

import pytest

from conftest import requires

TABLE = pathlib.Path(__file__).resolve().parents[1] / "data" / "uff_conjugation.tsv"


def rows():
    lines = [line for line in TABLE.read_text().splitlines() if line and not line.startswith("#")]
    header = lines[0].split("\t")
    return [dict(zip(header, line.split("\t"))) for line in lines[1:]]


@pytest.mark.parametrize("row", rows(), ids=lambda r: f"{r['name']}-{r['term']}-{r['atoms']}")
def test_reference_values_are_rdkits(row):
    Chem = requires("rdkit.Chem")
    helpers = requires("rdkit.Chem.rdForceFieldHelpers")
    mol = Chem.AddHs(Chem.MolFromSmiles(row["smiles"]))
    atoms = [int(a) for a in row["atoms"].split(",")]
    # Heavy atoms keep their SMILES order in RDKit, as in zelt.
    assert all(mol.GetAtomWithIdx(a).GetAtomicNum() > 1 for a in atoms)
    if row["term"] == "angle":
        value = helpers.GetUFFAngleBendParams(mol, *atoms)[1]
    else:
        value = helpers.GetUFFTorsionParams(mol, *atoms)
    assert value == pytest.approx(float(row["value"]), abs=1e-9)
