"""SMILES texts near real molecules, for comparing zelt's reading of SMILES
with RDKit's: the organic-subset corpus, the real-world set and a few more
ring systems, each changed by one to three small edits (an atom replaced,
a bond symbol added or changed, an aromatic letter's case turned, a
substituent added, a character dropped, an atom inserted). The same seed
gives the same texts.

tests/data/smiles_rdkit_verdicts.tsv keeps the texts with RDKit's verdict
(python3 tests/python/smiles_mutations.py > tests/data/smiles_rdkit_verdicts.tsv
writes it anew); tests/python/test_input_errors.py checks the file against
RDKit itself, and tests/cpp/smiles/test_smiles_chemistry.cpp compares zelt
with it."""

import random
import re

import smiles_sets

SEED = 20240917
COUNT = 8000

MORE_RINGS = [
    "c1ccc2ccccc2c1", "c1ccc2[nH]ccc2c1", "c1ccncc1", "c1ccoc1", "c1ccsc1", "O=c1cc[nH]c(=O)[nH]1",
    "Cn1cnc2c1c(=O)n(C)c(=O)n2C", "c1ccc2c(c1)ccc1ccccc12", "c1cc2ccc3cccc4ccc(c1)c2c34", "C1=CC=CC=C1",
    "O=[N+]([O-])c1ccccc1", "CC(=O)Nc1ccc(O)cc1", "c1ccn2cccc2c1", "c1cnc2ncncc2n1", "c1ccc2ncccc2c1",
    "O=C1NC(=O)c2ccccc21", "c1ccc(-c2ccccc2)cc1", "Cc1cc(C)nc(C)n1", "C1=CC2=CC=CC2=C1", "[cH-]1cccc1",
    "c1cc[o+]cc1", "[O-][n+]1ccccc1", "O=S(=O)(O)c1ccccc1", "CP(C)(C)=O", "OP(O)(O)=O", "FS(F)(F)(F)(F)F",
    "ClC(Cl)(Cl)Cl", "N#N", "[N-]=[N+]=N", "C=[N+]=[N-]", "CS(C)=O", "OCl(=O)(=O)=O", "c1ccc2c(c1)oc1ccccc12",
    "c1csc(n1)N", "b1ccccc1", "c1ccc[se]1", "c1cc[pH]c1", "O=s1cccc1", "[c]1ccccc1", "c1ccccccc1",
]
ATOMS = ["C", "N", "O", "S", "P", "B", "F", "Cl", "Br", "I", "c", "n", "o", "s", "p", "b", "[nH]", "[N+]", "[O-]",
         "[NH4+]", "[se]", "[C@H]", "[CH2]", "[c-]", "[n+]", "[cH-]", "[S+]", "[B-]", "[Si]", "[NH2+]", "[CH]", "[c]",
         "[o+]", "[Na+]", "[Fe]", "[N]", "[O]", "[NH]", "[P+]", "[s+]", "*"]
BONDS = ["=", "#", ":", "-", "$", "/", ""]
BRANCHES = ["(C)", "(=O)", "(O)", "(N)", "(=C)", "(C)(C)", "(F)", "(#N)", "(=N)", "(c1ccccc1)"]
TOKEN = re.compile(r"(\[[^\]]*\]|Cl|Br|[BCNOSPFI]|[bcnops]|\*|%\d\d|\d|[=#:\-\$/\\().])")
ATOM = re.compile(r"^(\[|Cl|Br|[BCNOSPFIbcnops*])")


def _edit(text, rng):
    tokens = TOKEN.findall(text)
    if not tokens:
        return text
    atoms = [i for i, t in enumerate(tokens) if ATOM.match(t)]
    op = rng.randrange(7)
    if op == 0 and atoms:
        tokens[rng.choice(atoms)] = rng.choice(ATOMS)
    elif op == 1 and atoms:
        tokens.insert(rng.choice(atoms), rng.choice(BONDS))
    elif op == 2 and atoms:
        i = rng.choice(atoms)
        t = tokens[i]
        tokens[i] = t.lower() if t in ("C", "N", "O", "S", "P", "B") else t.upper() if t in "cnospb" else t
    elif op == 3 and atoms:
        tokens.insert(rng.choice(atoms) + 1, rng.choice(BRANCHES))
    elif op == 4:
        del tokens[rng.randrange(len(tokens))]
    elif op == 5:
        bonds = [i for i, t in enumerate(tokens) if t in ("=", "#", "-", ":", "$")]
        if bonds:
            tokens[rng.choice(bonds)] = rng.choice(BONDS)
    else:
        i = rng.choice(atoms) if atoms else 0
        tokens.insert(i + 1, rng.choice(["c", "n", "C", "N", "O", "[nH]", "s", "o"]))
    return "".join(tokens)


def texts(seed=SEED, count=COUNT):
    """The unedited molecules, then `count` edited ones; each text once."""
    base = [s for _, s in smiles_sets.corpus()] + [s for _, _, s in smiles_sets.realworld()] + MORE_RINGS
    rng = random.Random(seed)
    out = list(base)
    for _ in range(count):
        text = rng.choice(base)
        for _ in range(rng.randrange(1, 4)):
            text = _edit(text, rng)
        out.append(text)
    return [t for t in dict.fromkeys(out) if t]


def rdkit_reads(text):
    """Whether RDKit reads (and sanitises) the text."""
    from rdkit import Chem, RDLogger

    RDLogger.DisableLog("rdApp.*")
    return Chem.MolFromSmiles(text) is not None


if __name__ == "__main__":
    print("SMILES<TAB>1 when RDKit reads it, 0 when it refuses it (written by tests/python/smiles_mutations.py)")
    for t in texts():
        print(f"{t}\t{int(rdkit_reads(t))}")
