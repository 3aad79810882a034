// The docstrings of the compiled classes and functions, in numpydoc form.
// Each starts with its text signature ("name(arguments)", "--", an empty
// line), which Python's introspection reads and strips; what follows is what
// help() and the documentation show.
#pragma once

namespace zelt::py_api::doc {

// ---------------------------------------------------------------- module

inline constexpr const char* compute_rdf = R"doc(compute_rdf(input, query, r_max=10.0, n_bins=200)
--

Compute RDF with smart query.

The radial distribution function g(r) between the two atom groups of a pair
query, over every frame of `input`, with minimum-image distances.

Parameters
----------
input : System, ase.Atoms or list of ase.Atoms
    One frame (a ``System`` or one ``Atoms``) or a trajectory (a list of
    ``Atoms``; the atoms are described by the first frame).
query : str
    A pair query of the selection language, for example
    ``"element O with element H"``; a single query pairs a group with itself.
r_max : float, optional
    Largest distance counted, in Å (default 10.0); positive and finite.
n_bins : int, optional
    Number of histogram bins of width ``r_max / n_bins`` (default 200), at
    most 10,000,000.

Returns
-------
r : numpy.ndarray
    Bin centres in Å, float64, shape ``(n_bins,)``.
g : numpy.ndarray
    g(r) per bin, float64, shape ``(n_bins,)``.

Raises
------
TypeError
    "Input must be a System, ASE Atoms, or List[Atoms]" for any other input
    (and, continued, for a list item that is not a frame).
ValueError
    For a query the selection language refuses, a selected index beyond
    the atoms ("Index {} is out of bounds for system with {} atoms"), an
    `r_max` that is not a positive finite number or too many bins.
ImportError
    When NumPy cannot be imported.

Warns
-----
UserWarning
    When a group selects no atom, naming the side of the pair query that
    did ("The second group of the pair query 'element O with element X',
    'element X', selects no atom: g(r) is 0 at every distance").

Notes
-----
g(r) is normalised by the ideal-gas pair count at the average cell volume
V: ``g_i = hist_i / (|A| |B| F S_i / V)`` with S_i the shell volume of bin i
and F the number of frames. No correction is made for atoms present in both
groups, so for one group of n atoms paired with itself g tends to (n - 1)/n
at large r.

Examples
--------
>>> r, g = zelt.compute_rdf(system, "element O with element O", r_max=8.0, n_bins=80)  # doctest: +SKIP
)doc";

inline constexpr const char* compute_msd = R"doc(compute_msd(input, query, max_lag=0, dt=1.0)
--

Compute MSD with smart query.

The mean squared displacement of one atom group against the time lag,
averaged over every time origin; positions are unwrapped across the
periodic boundaries from frame to frame.

Parameters
----------
input : System, ase.Atoms or list of ase.Atoms
    The trajectory; a single frame gives the single lag 0.
query : str
    A query of the selection language, for example ``"element O"``.
max_lag : int, optional
    Largest lag in frames; 0 (the default) takes every lag.
dt : float, optional
    Time between frames, in the caller's unit (default 1.0); positive and
    finite.

Returns
-------
dict
    ``"time"``: the lag times (lag x `dt`); ``"msd"``: the total mean
    squared displacement x + y + z in Å²; float64 arrays of L + 1 values.

Raises
------
TypeError
    "Input must be a System, ASE Atoms, or List[Atoms]" for any other input
    (and, continued, for a list item that is not a frame).
ValueError
    For a query the selection language refuses, an index beyond the atoms,
    or a `dt` that is not a positive finite number.
ImportError
    When NumPy cannot be imported.

Examples
--------
>>> msd = zelt.compute_msd(frames, "element O", max_lag=5, dt=2.0)  # doctest: +SKIP
>>> msd["time"]  # doctest: +SKIP
array([ 0.,  2.,  4.,  6.,  8., 10.])
)doc";

inline constexpr const char* build_system = R"doc(build_system(recipe_path, seed=None, progress=False)
--

Build a system from a recipe YAML file.

Reads the recipe, parses the SMILES strings of its components, resolves
polymer attachment points and packs the periodic box, as
``Builder().load_recipe(recipe_path)`` followed by ``build()``.

Parameters
----------
recipe_path : str or os.PathLike
    The recipe file (schema: see the recipe documentation).
seed : int, optional
    A non-negative integer below 2**64 for a reproducible build; it wins
    over the recipe's ``system.seed``. Without either, every build differs.
progress : bool, optional
    Show a progress bar on standard error for each phase of the build
    (SMILES embedded, templates relaxed, chain units grown, molecules
    placed, steps of overlap relief and of melt compression), with the
    elapsed time and an estimate of the time left, as the analyses'
    ``progress`` does: tqdm's bar when tqdm can be imported (Debian:
    python3-tqdm), else a plain line. False (default): nothing is written.
    The optimizer's report of ``relax(verbose=True)`` goes to standard
    output; the build prints none.

Returns
-------
System
    The packed, periodic system (not relaxed).

Raises
------
RuntimeError
    "Failed to load recipe: {}" for an unreadable or invalid recipe, "Failed
    to parse SMILES for {}: {}", "Failed to resolve polymer indices for {}:
    {}" or "Build failed: {}".
KeyboardInterrupt
    On Ctrl-C: the build stops within a fraction of a second; an exception
    raised by the progress bar stops it too and is raised.

Warns
-----
RuntimeWarning
    When the box is too full for the packing tolerance.

Examples
--------
>>> system = zelt.build_system("water_box.yaml", seed=7)  # doctest: +SKIP
)doc";

inline constexpr const char* solvate = R"doc(solvate(system, solvent='O', density=None, count=None, clearance=2.0, neutralize=True, ions=('[Na+]', '[Cl-]'), seed=None)
--

Fill a periodic system's cell with solvent around what it holds.

The system (a solute, a slab, a polymer melt) is kept exactly as it is:
its atoms and bonds come first in the result, positions not wrapped,
residue names, types and charges unchanged. Solvent molecules are packed
into the rest of the cell (triclinic cells too) with random orientations,
no heavy atom of theirs closer than ``clearance`` to a heavy atom of
another molecule (0.6 of it for pairs with a hydrogen), as
``Builder.build`` packs. Counter-ions then bring the net charge to zero;
each takes the place of one solvent molecule. The result is not relaxed.

Parameters
----------
system : System
    The periodic system to solvate.
solvent : str or Molecule, optional
    The solvent's SMILES (default ``'O'``, water), or a Molecule used as it
    is (its charges kept). It must be neutral.
density : float, optional
    Solvent density in g/cm³ in the free volume: the cell's volume less the
    union of the system's atoms' van der Waals spheres (Bondi's radii,
    2.0 Å for elements without one), measured on a 0.2 Å grid of the cell.
    The number of molecules is density × free volume / molecular mass,
    rounded. Neither ``density`` nor ``count``: 1.0 g/cm³ for water; any
    other solvent needs one of them.
count : int, optional
    The number of molecules to add, counter-ions included. Not together
    with ``density``.
clearance : float, optional
    Å between heavy atoms of different molecules (default 2.0); 0 places
    the molecules without overlap tests.
neutralize : bool, optional
    Add counter-ions for the system's net charge (default True): the sum of
    its atoms' partial charges when any is non-zero, else of their formal
    charges. A net charge of +2 takes two anions of charge -1, or one of
    charge -2.
ions : tuple of two str, optional
    SMILES of the cation and of the anion (default ``('[Na+]', '[Cl-]')``);
    their charges are those the SMILES gives. Their residue name is their
    element's symbol upper-cased ("NA", "CL"), or their formula for ions
    of several atoms; the solvent's is "SOL".
seed : int, optional
    A non-negative integer below 2**64: the same inputs give the same
    result bit for bit. Without it, every call differs.

Returns
-------
System
    A new system: the input's atoms, then the solvent, then the ions, in the
    input's cell.

Raises
------
ValueError
    For a system without a cell, a SMILES that cannot be parsed (named), a
    charged solvent, ions that are not a cation and an anion in that order,
    a negative or non-finite density or clearance, both density and count,
    no amount for a solvent other than water, a net charge that is not
    whole (within 0.01 e) or that the ions cannot cancel, or fewer
    molecules than the counter-ions need.
TypeError
    For a solvent that is neither a str nor a Molecule, or ions that are
    not two strings.
RuntimeError
    "Solvation failed: {}" when the packing fails (a count that cannot fit
    in memory).

Warns
-----
RuntimeWarning
    When the cell is too full for the clearance: the molecules that could
    not be placed clear of the others are placed as well as they could be.

Examples
--------
>>> b = zelt.Builder(box_size=[25.0, 25.0, 25.0], seed=1)  # doctest: +SKIP
>>> b.add_molecule_smiles("ACE", 1, "CC(=O)[O-]")  # doctest: +SKIP
>>> box = zelt.solvate(b.build(), seed=2)  # doctest: +SKIP
>>> sorted(set(box.get_residue_names()))  # doctest: +SKIP
['ACE', 'NA', 'SOL']
)doc";

inline constexpr const char* from_ase = R"doc(from_ase(atoms)
--

Create a System object from an ASE Atoms object.

Parameters
----------
atoms : ase.Atoms, list of ase.Atoms or System
    The structure; of a list only the first frame is used.

Returns
-------
System
    Atoms with the ASE symbols as element and type, residue name "UNK", no
    bonds and zero charges; the cell of the ``Atoms`` (three lengths give an
    orthorhombic box).

Raises
------
ValueError
    "Empty ASE object" for an empty list.
TypeError
    "Input must be a System, ASE Atoms, or List[Atoms]" for any other input.
)doc";

inline constexpr const char* from_rdkit = R"doc(from_rdkit(mol)
--

Create a System object from an RDKit Mol object.

Parameters
----------
mol : rdkit.Chem.Mol
    A molecule with a conformer (hydrogens as RDKit holds them).

Returns
-------
System
    The molecule's atoms and bonds (aromatic bonds of order 1.5), residue
    name "MOL", in a cubic 20 Å cell; each atom's charge is its formal
    charge, and each keeps its isotope.

Raises
------
ValueError, TypeError
    When `mol` is not a molecule with a conformer (the extraction's errors).
)doc";

// ---------------------------------------------------------------- System

inline constexpr const char* system_class = R"doc(A periodic system: atoms, bonds and a cell.

Made by ``System.from_file``, ``System.from_arrays``, ``from_ase``,
``from_rdkit``, ``Builder.build``, ``Builder.get_system`` and
``build_system``; calling the class itself raises TypeError. Positions are
in Å, masses in u, charges in e, energies in kcal/mol, angles in degrees.
A System pickles, copies and deep-copies exactly; ``len(system)`` is the
number of atoms.
)doc";

inline constexpr const char* system_from_file = R"doc(from_file(path, format=None, *, guess_bonds=False)
--

Read a system from a file: MOL2, SDF or MOL, XYZ or extended XYZ, LAMMPS data,
PDB, GRO.

Parameters
----------
path : str or os.PathLike
    The file; read whole as UTF-8 text.
format : str, optional
    ``"mol2"``, ``"sdf"`` (also for ``.sd``), ``"mol"``, ``"xyz"``,
    ``"extxyz"``, ``"lammps-data"`` (also for ``.data`` and ``.lmp``),
    ``"pdb"`` (also for ``.ent``) or ``"gro"``; by default the extension of
    `path` decides (case ignored).
guess_bonds : bool, optional
    For files without bonds (XYZ, GRO, PDB without CONECT records): bond
    atoms whose distance is below
    1.2 times the sum of their covalent radii (across the cell's faces when
    the file has a periodic cell; alkali and alkaline-earth metal ions get
    none; every bond single). Without it such files give no bonds. Refused
    for formats that carry bonds, and for PDB files with CONECT records.

Returns
-------
System
    The atoms, bonds and cell of the file. MOL2 without a crystal record,
    SDF and MOL, and XYZ without a Lattice get the cubic 20 Å cell. SDF:
    every record, each atom's residue name its record's name line, formal
    charges from the atom block and ``M  CHG`` lines, partial charges from
    the ``atom.dprop.PartialCharge`` data item (else 0.0), aromatic bonds
    (type 4) of order 1.5; V2000 and V3000. XYZ: the first frame; the
    Lattice, ``initial_charges`` (or ``charge``) and ``residuenames``
    columns of extended XYZ. MOL2: each atom's residue is its substructure
    (name and number), else the molecule's name. LAMMPS data (atom styles
    full, molecular, bond, angle, charge, atomic): the box with its tilts as
    cell, atoms in the order of their IDs, positions unwrapped by the image
    flags, elements from the Masses section (the element a line's comment
    names, such as ``# C_3`` or ``# Cl``, else the one element whose mass
    lies within 0.1 u), charges, bonds of order 1, the molecule ID as
    residue number and residue names "MOL"; in a file written by
    ``to_lammps``, the bond orders, residue names and formal charges of its
    comments. PDB: the first model's ATOM and HETATM records with their
    elements (columns 77-78, else from the atom name), formal charges
    (columns 79-80; partial charges 0.0), residue names and numbers, the
    bonds of the CONECT records (a pair listed twice or three times from one
    atom is a double or triple bond), the CRYST1 cell (the placeholder 1 Å
    cube counts as none). GRO: the first frame's positions, residue names
    and numbers, elements from the atom names, the box (a box of zeros
    counts as none); no bonds.

Raises
------
FileNotFoundError, PermissionError, IsADirectoryError, OSError
    "Failed to read file: {}", with the operating system's reason and the path.
ValueError
    "Unsupported file format: {}"; guess_bonds=True for a format with bonds.
TypeError
    guess_bonds that is not a bool.
RuntimeError
    "Failed to parse MOL2 as system: {}", "Failed to parse SDF: {}",
    "Failed to parse XYZ: {}", "Failed to parse LAMMPS data: {}", "Failed
    to parse PDB: {}" or "Failed to parse GRO: {}" with the reader's message
    (LAMMPS data, PDB and GRO: naming the line).
)doc";

inline constexpr const char* system_to_file = R"doc(to_file(self, path, format=None, *, residues=False, records="molecule")
--

Write the system as MOL2, SDF, MOL, XYZ or extended XYZ, PDB or GRO.

Parameters
----------
path : str or os.PathLike
    Destination; created or truncated.
format : str, optional
    ``"mol2"``, ``"sdf"``, ``"mol"``, ``"xyz"``, ``"extxyz"``, ``"pdb"`` or
    ``"gro"``; by default the extension of `path` decides (case ignored). LAMMPS data
    files are written by ``to_lammps``.
residues : bool, optional
    MOL2 only. False (the default): every atom in substructure 1 named
    ``RES``, the element as atom name and the stored atom type (the element
    when none). True: one substructure per molecule (the atoms joined by
    bonds, numbered from 1 in the order of their first atoms) named by its
    residue name (blanks made ``_``), with a SUBSTRUCTURE section, atom
    names of element and count (``C1``, ``H2``), and SYBYL atom types from
    the bonds, bond orders and formal charges (``C.3``, ``C.2``, ``C.ar``,
    ``C.cat``, ``N.am``, ``N.pl3``, ``N.4``, ``N.ar``, ``O.co2``, ``O.2``,
    ``O.3``, ``S.O2`` ...), from which readers such as RDKit rebuild the
    formal charges.
records : {"molecule", "system"}, optional
    SDF only: one record per molecule (the atoms joined by bonds, in the
    order of their first atoms; the default) or one record for the whole
    system.

Notes
-----
SDF and MOL: V2000 (V3000 for a record of more than 999 atoms or bonds,
or with coordinates beyond V2000's columns), coordinates with 4 decimals,
formal charges in the atom block and ``M  CHG`` lines, bonds of order 1.5
as type 4 (aromatic), partial charges (when any is not 0) as the data item
``atom.dprop.PartialCharge``, the record's name line its first atom's
residue name. No cell. XYZ and extended XYZ are written alike, as extended
XYZ (a plain XYZ reader takes the comment line as free text): the Lattice,
``pbc="T T T"``, the columns species, pos, ``initial_charges`` and
``residuenames``. No bonds.

PDB and GRO hold one residue per molecule (the atoms joined by bonds),
numbered from 1 in the order of the molecules' first atoms and named by the
atoms' residue names (the component names of a built system: PDB keeps 4
characters, GRO 5). PDB: a CRYST1 record, HETATM records with element and
formal-charge columns, CONECT records for the bonds from both atoms, a
double or triple bond listed twice or three times (aromatic bonds in a
Kekulé form); atom serials past 99,999 in hybrid-36, residue numbers past
9999 modulo 10000. GRO: positions in nm, atom names that start with the
element (``C1``, ``Cl1``), the box; no bonds. Neither keeps partial charges
or atom types. A cell that is not in the standard orientation (a along x,
b in the xy plane) is turned into it, with the atoms.

Raises
------
ValueError
    "Unsupported file format: {}"; residues=True for a format other than
    MOL2; records other than "molecule" or "system", or other than
    "molecule" for a format other than SDF; "Cannot write PDB: {}" /
    "Cannot write GRO: {}" for what the format cannot hold (coordinates
    beyond its columns, formal charges beyond ±9, longer element texts,
    residue names that are not printable ASCII, a pair bonded twice);
    nothing is written.
TypeError
    residues that is not a bool.
OSError
    "Failed to write file: {}" (the subclass of the operating system's error).
)doc";

inline constexpr const char* system_get_positions = R"doc(get_positions(self)
--

Atom positions, in Å.

Returns
-------
numpy.ndarray
    A new float64 array of shape ``(n_atoms, 3)``; changing it does not
    change the system (use ``set_positions``).

Raises
------
ImportError
    When NumPy cannot be imported.
)doc";

inline constexpr const char* system_get_bonds = R"doc(get_bonds(self)
--

The bonds, in bond order.

Returns
-------
list of tuple
    ``(i, j, order)`` per bond: 0-based atom indices (int) and the bond
    order (float: 1.0, 2.0, 3.0, or 1.5 for aromatic and amide bonds).
)doc";

inline constexpr const char* system_n_atoms = "Number of atoms (int).";

inline constexpr const char* system_get_chemical_symbols = R"doc(get_chemical_symbols(self)
--

Element symbols as ASE writes them (``"Cl"``, not ``"CL"``).

Returns
-------
list of str
    One symbol per atom.
)doc";

inline constexpr const char* system_get_cell = R"doc(get_cell(self)
--

The cell, one lattice vector per row, in Å.

Returns
-------
numpy.ndarray
    A new float64 array of shape ``(3, 3)``.

Raises
------
ImportError
    When NumPy cannot be imported.
)doc";

inline constexpr const char* system_get_masses = R"doc(get_masses(self)
--

Atomic masses in u: an isotope's mass where the atom is one isotope
(``[2H]``, ``[13C]``, RDKit's isotope; 2.0141 for deuterium), else the
element's standard atomic weight (0 for symbols the element table does not
know).

Returns
-------
numpy.ndarray
    float64, shape ``(n_atoms,)``.

Raises
------
ImportError
    When NumPy cannot be imported.
)doc";

inline constexpr const char* system_get_charges = R"doc(get_charges(self)
--

Partial charges in e, as read or assigned (0 where none was given).

Returns
-------
numpy.ndarray
    float64, shape ``(n_atoms,)``.

Raises
------
ImportError
    When NumPy cannot be imported.
)doc";

inline constexpr const char* system_assign_charges = R"doc(assign_charges(self, method, *, total='molecule', cutoff=10.0, coulomb='pme', coulomb_accuracy=1e-05)
--

Give every atom a partial charge from a charge method.

Parameters
----------
method : str
    ``"formal"``: each atom's charge is its formal charge (as SMILES,
    RDKit molecules and MOL2 whole-number charges give them).
    ``"gasteiger"``: Gasteiger-Marsili charges (iterative partial
    equalisation of orbital electronegativity, 12 iterations), as RDKit's
    ``ComputeGasteigerCharges`` gives them for the same atoms and bonds;
    each molecule (bonded component) keeps its formal charge as its total.
    ``"qeq"``: charge equilibration (QEq, the charge model published with
    the force field): the charges that minimise the electrostatic energy
    of the atoms' electronegativities and hardnesses with a shielded
    Coulomb interaction, LAMMPS's ``fix qeq/shielded`` model (see the
    force-field documentation for the parameters).
total : str, optional
    ``"qeq"`` only: ``"molecule"`` (the default), each molecule's charges
    sum to its formal charge, so ions keep theirs; or ``"system"``, only
    the whole system's do, and molecules exchange charge (as LAMMPS's
    ``fix qeq``; ions may then give away more than their charge). Other
    methods take only the default.
cutoff : float, optional
    ``"qeq"`` only, in Å: the real-space cutoff of the pair term in a
    periodic cell (see `coulomb`); every pair within it counts, over all
    periodic images. Other methods take only the default, 10.0.
coulomb : str, optional
    ``"qeq"`` in a periodic cell only: how the shielded interaction is
    summed over the periodic images. ``"pme"`` (the default) and
    ``"ewald"``: the electrostatics of the energy methods (``coulomb="pme"``
    or ``"ewald"`` there), the interaction taken as the periodic Coulomb
    sum plus a short-range shielding correction within `cutoff`, so the
    charges are those of the box the energy and dynamics see. ``"shielded"``:
    LAMMPS's ``fix qeq/shielded``, the whole interaction tapered to zero at
    `cutoff` (the charges LAMMPS gives with the same cutoff). Other methods
    take only the default.
coulomb_accuracy : float, optional
    ``"qeq"`` with "pme" or "ewald": the relative accuracy of the sum
    (from 1e-10 to 1, default 1e-5, as in the energy methods), chosen for
    charges of RMS 0.7 e.

Raises
------
ValueError
    For a method other than those above ("method must be one of 'formal',
    'gasteiger', 'qeq', not 'am1'"), a non-default `total`, `cutoff`,
    `coulomb` or `coulomb_accuracy` with a method that takes none, a `total`
    other than "molecule" or "system", a `cutoff` that is not a positive
    finite number, a `coulomb` other than those above, a
    `coulomb_accuracy` outside (0, 1), a bond that
    names an atom index no atom has, or a bonded atom whose element has no
    Gasteiger parameters in its hybridization ("atom 3 (element 'Se') has
    no Gasteiger parameters (sp2); ..."): the table covers H, Be, B, C, N,
    O, F, Mg, Al, Si, P, S, Cl, Br and I. An atom without bonds (an ion)
    keeps its formal charge and needs none. With "qeq": an atom the force
    field cannot type, a position that is not finite, two atoms less than
    0.01 Å apart, or charges whose energy has no minimum or that do not
    converge ("QEq cannot balance the charges of molecule 3 (from atom 9):
    ..."). The charges are unchanged after any failure.

Notes
-----
Formal charges are not changed; ``get_formal_charges`` reads them. The
hybridization is the force field's typing (amide nitrogens and aromatic
atoms sp2). A charged atom starts with its formal charge shared equally
among the atoms of its element two conjugated bonds away (the oxygens of a
carboxylate start at -1/2 each).

Examples
--------
>>> salt = zelt.from_rdkit(Chem.AddHs(Chem.MolFromSmiles("CC(=O)[O-].[Na+]")))  # doctest: +SKIP
>>> salt.assign_charges("gasteiger")  # doctest: +SKIP
>>> salt.get_charges()[[2, 3, 4]]  # doctest: +SKIP
array([-0.55047917, -0.55047917,  1.        ])
)doc";

inline constexpr const char* system_set_charges = R"doc(set_charges(self, charges)
--

Set every atom's partial charge.

Parameters
----------
charges : sequence of float or array_like
    One finite number per atom, in e, shape ``(n_atoms,)``.

Raises
------
ValueError
    For another shape ("charges must have the shape (3,), not (2,)"),
    values that are not numbers, or a value that is not finite ("charges[1]
    is not a finite number: nan"); the system is unchanged.
RuntimeError
    "Already borrowed" when converting `charges` calls back into a method
    that uses this system; the system is unchanged.

Notes
-----
Formal charges are not changed. Without NumPy (PyPy) any sequence of
numbers is read item by item.
)doc";

inline constexpr const char* system_get_formal_charges = R"doc(get_formal_charges(self)
--

Formal charges in e, whole numbers, one per atom.

The charges of the atoms' Lewis structures (ions, charged groups,
zwitterions), as SMILES, RDKit molecules and MOL2 whole-number charges give
them; the partial charges of ``get_charges`` are separate.

Returns
-------
numpy.ndarray
    int64, shape ``(n_atoms,)``.

Raises
------
ImportError
    When NumPy cannot be imported.
)doc";

inline constexpr const char* system_get_residue_names = R"doc(get_residue_names(self)
--

Residue names, one per atom (the component name for built systems).

Returns
-------
list of str
)doc";

inline constexpr const char* system_get_molecule_indices = R"doc(get_molecule_indices(self)
--

Molecule number of each atom: the connected components of the bond graph.

Molecules are numbered 0, 1, ... in the order of their first atom; an atom
without bonds is a molecule of its own.

Returns
-------
numpy.ndarray
    int64, shape ``(n_atoms,)``.

Raises
------
ValueError
    When a bond names an atom index that no atom has.
ImportError
    When NumPy cannot be imported.

Examples
--------
>>> water2 = zelt.System.from_arrays(["O", "H", "H", "O", "H", "H"], xyz,
...                                  bonds=[(0, 1), (0, 2), (3, 4), (3, 5)])  # doctest: +SKIP
>>> water2.get_molecule_indices()  # doctest: +SKIP
array([0, 0, 0, 1, 1, 1])
)doc";

inline constexpr const char* system_set_positions = R"doc(set_positions(self, positions)
--

Replace every atom's position.

Parameters
----------
positions : array_like
    Numbers of shape ``(n_atoms, 3)``, in Å.

Raises
------
ValueError
    For another shape or values that are not numbers; the system is unchanged.
RuntimeError
    "Already borrowed" when converting `positions` calls back into a method
    that uses this system (an ``__array__`` that changes it); the system is
    unchanged.
ImportError
    When NumPy cannot be imported.
)doc";

inline constexpr const char* system_set_cell = R"doc(set_cell(self, cell, scale_atoms=False)
--

Replace the cell, as ASE's ``Atoms.set_cell`` does.

Parameters
----------
cell : array_like
    Three edge lengths of an orthorhombic box, or a 3 x 3 matrix with one
    lattice vector per row, in Å.
scale_atoms : bool, optional
    Keep each atom's fractional coordinates, so that the contents are
    strained with the box (default False: the atoms keep their Cartesian
    positions).

Raises
------
ValueError
    If `cell` is not three lengths or a 3 x 3 matrix of finite numbers or
    has zero volume, or if `scale_atoms` is set while the old cell has zero
    volume; the system is then unchanged.
)doc";

inline constexpr const char* system_from_arrays = R"doc(from_arrays(symbols, positions, cell=None, bonds=None)
--

Make a system from element symbols and coordinates.

Parameters
----------
symbols : sequence of str
    Element symbols, one per atom (any case); also the atom types.
positions : array_like
    Coordinates of shape ``(len(symbols), 3)``, in Å.
cell : array_like, optional
    Three box lengths (orthorhombic) or a 3 x 3 matrix with one lattice
    vector per row, in Å; by default the cubic 20 Å cell.
bonds : sequence, optional
    ``(i, j)`` or ``(i, j, order)`` per bond, 0-based; the order defaults to 1.0.

Returns
-------
System
    Atoms with residue name "MOL", charge 0.

Raises
------
ValueError
    For positions of another shape, an empty symbol, a cell that is neither
    three lengths nor a 3 x 3 matrix of finite numbers, a bond naming a
    missing atom or an atom twice, a pair of atoms bonded twice (in either
    order), or a bond order that is not positive.
ImportError
    When NumPy cannot be imported.

Examples
--------
>>> water = zelt.System.from_arrays(
...     ["O", "H", "H"], [[0, 0, 0], [0.96, 0, 0], [-0.24, 0.93, 0]],
...     cell=[10, 10, 10], bonds=[(0, 1), (0, 2)])  # doctest: +SKIP
)doc";

inline constexpr const char* system_get_all_distances = R"doc(get_all_distances(self, mic=False)
--

All interatomic distances, in Å.

Parameters
----------
mic : bool, optional
    Use the minimum-image convention of the cell (default False: plain
    Cartesian distances).

Returns
-------
numpy.ndarray
    float64, shape ``(n_atoms, n_atoms)``, zero on the diagonal.
)doc";

inline constexpr const char* system_get_center_of_mass = R"doc(get_center_of_mass(self)
--

Mass-weighted mean position, in Å (positions as stored, not unwrapped).

Returns
-------
list of float
    ``[x, y, z]``.
)doc";

inline constexpr const char* system_get_angles = R"doc(get_angles(self, indices, mic=False)
--

Bond angles i-j-k with j the vertex, in degrees (0 to 180).

Parameters
----------
indices : sequence of (int, int, int)
    0-based atom index triples.
mic : bool, optional
    Use minimum-image bond vectors (default False).

Returns
-------
list of float
    One angle per triple, in input order (NaN for coincident atoms).

Raises
------
TypeError
    For an inner sequence of another length or a string.
)doc";

inline constexpr const char* system_get_dihedrals = R"doc(get_dihedrals(self, indices, mic=False)
--

Dihedral angles i-j-k-l, in degrees, in (-180, 180].

Parameters
----------
indices : sequence of (int, int, int, int)
    0-based atom index quadruples.
mic : bool, optional
    Use minimum-image bond vectors (default False).

Returns
-------
list of float
    One angle per quadruple, in input order.

Notes
-----
With b1 = j - i, b2 = k - j, b3 = l - k, p = b1 x b2, q = b2 x b3 and
m = p x b2, the angle is ``atan2((m . q) / |b2|, p . q)``. For i = (1, 0, 0),
j = (0, 0, 0), k = (0, 1, 0) it gives +90 for l = (0, 1, 1): the opposite
sign of the IUPAC torsion convention (negate to compare with tools that
follow IUPAC, such as RDKit and ASE).
)doc";

inline constexpr const char* system_wrap = R"doc(wrap(self)
--

Move every atom into the cell (fractional coordinates in [0, 1)).

Molecules may be cut at the cell faces; ``unwrap`` makes them whole again.
)doc";

inline constexpr const char* system_unwrap = R"doc(unwrap(self)
--

Make bonded molecules whole across the periodic boundaries.

Walking the bond graph from each molecule's first atom, every bonded atom is
moved to the image nearest its neighbour.
)doc";

inline constexpr const char* system_get_neighbor_list = R"doc(get_neighbor_list(self, cutoff)
--

Atom pairs closer than `cutoff` under the minimum image.

Parameters
----------
cutoff : float
    Distance in Å, positive and finite (pairs at exactly `cutoff` are left
    out).

Returns
-------
list of tuple
    ``(i, j, distance)`` with i < j, sorted by i then j.

Raises
------
ValueError
    For a cutoff that is not a positive finite number.
)doc";

inline constexpr const char* system_get_volume = R"doc(get_volume(self)
--

Cell volume in Å³ (the absolute determinant of the cell).

Returns
-------
float
)doc";

inline constexpr const char* system_get_total_mass = R"doc(get_total_mass(self)
--

Sum of the atomic masses, in u.

Returns
-------
float
)doc";

inline constexpr const char* system_get_density = R"doc(get_density(self)
--

Mass density in g/cm³ (total mass / volume / 0.602214076).

Returns
-------
float
)doc";

inline constexpr const char* system_stack = R"doc(stack(self, other, axis)
--

Append the atoms and bonds of `other`, shifted along one cell axis.

`other`'s atoms move by this cell's length along `axis` and the cell grows
by `other`'s length there (exact for orthorhombic cells).

Parameters
----------
other : System
    Left unchanged; it cannot be this system itself.
axis : int
    0, 1 or 2 for x, y, z.

Raises
------
RuntimeError
    "Invalid axis" for an axis above 2.
)doc";

inline constexpr const char* system_to_ase = R"doc(to_ase(self)
--

An ``ase.Atoms`` with the symbols, positions and cell, periodic in all directions.

Bonds, charges, types and residue names are not carried over; an isotope's
mass is, as the atoms' masses, when some atom is one isotope.

Returns
-------
ase.Atoms

Raises
------
ImportError
    When ASE is not installed.
ValueError
    For an element that is not a chemical symbol ASE knows (``Xx``, ``D``,
    the attachment marker ``R``); the message names the atom.
)doc";

inline constexpr const char* system_to_rdkit = R"doc(to_rdkit(self)
--

An RDKit ``RWMol`` with the atoms, bonds and unwrapped coordinates.

Bond orders 1.5 become aromatic bonds, 2.0 double bonds, 3.0 triple bonds,
all others single; each atom keeps its formal charge (``get_formal_charges``)
and its isotope. The molecule is not sanitised.

Returns
-------
rdkit.Chem.RWMol

Raises
------
ImportError
    When RDKit is not installed.
ValueError
    When a bond names an atom index that no atom has.
)doc";

// ---------------------------------------------------------------- relax

inline constexpr const char* relax = R"doc(relax(self, steps=None, threshold=None, verbose=True, num_threads=0, cutoff=6.0, history_size=10, coulomb=None, coulomb_accuracy=1e-05)
--

Minimise the energy with the Universal Force Field (UFF), in place.

A FIRE-style optimizer with periodic boundaries; molecules are unwrapped
afterwards (``System`` and ``Builder``; a ``Molecule`` is relaxed alone in
a 50 Å cube). So that a start with overlapping atoms can come apart, the
optimizer bounds the forces it moves by: bond forces at ±1000 and
non-bonded forces at ±500 kcal/mol/Å, with the non-bonded distance raised
to 0.4 times the pair's well distance where it is shorter. Near a minimum
no bound applies; ``compute_forces`` and ``Calculator`` have none.

Parameters
----------
steps : int, optional
    Most optimizer steps (default 1000).
threshold : float, optional
    Convergence threshold on the largest force, kcal/mol/Å (default 1.0);
    non-negative and finite.
verbose : bool, optional
    Print the progress report through ``sys.stdout`` (default True), so that
    ``contextlib.redirect_stdout`` and notebooks capture it.
num_threads : int, optional
    0: the process-wide pool for large systems; 1: serial; 2 or more: a
    private pool of that size.
cutoff : float, optional
    Non-bonded cutoff in Å (default 6.0).
history_size : int, optional
    Window of the convergence tests, in steps (default 10).
coulomb : {None, "ewald", "pme", "dsf"}, optional
    Electrostatics between the stored charges during the relaxation, as for
    ``System.compute_energy`` (default None: none). A polar box relaxed
    without them is relaxed as if it were a Lennard-Jones fluid: assign
    charges (``assign_charges``) and pass "pme" for liquids and
    electrolytes. The electrostatic forces are not bounded.
coulomb_accuracy : float, optional
    Relative accuracy of "ewald" and "pme" (from 1e-10 to 1, default 1e-5).

Raises
------
ValueError
    For a cutoff that is not a positive finite number, a threshold that is
    negative or not finite, a position that is not a finite number, the cell
    of a non-empty ``System`` or ``Builder`` system that is not finite or has
    zero volume, or an atom that the force field cannot type (the message
    names the atom); with electrostatics, if every charge is 0, the cutoff
    exceeds half the cell's shortest width, or `coulomb` or
    `coulomb_accuracy` is not one the engine takes; nothing moves.
RuntimeError
    When a worker pool of `num_threads` threads cannot be built, or for a
    ``Builder`` without a build ("System not built yet").
)doc";

// ---------------------------------------------------------------- Molecule

inline constexpr const char* molecule_class = R"doc(One molecule: atoms, bonds and a name.

Made by ``Molecule.from_smiles``, ``Molecule.from_rdkit`` and
``Molecule.from_file``; calling the class itself raises TypeError. Handed to
a ``Builder`` with ``add_molecule``. A Molecule pickles, copies and
deep-copies exactly; ``len(molecule)`` is the number of atoms.
)doc";

inline constexpr const char* molecule_from_smiles = R"doc(from_smiles(smiles, name=None, seed=None)
--

A three-dimensional molecule from a SMILES string.

Hydrogens are added from the usual valences, stereochemistry written in the
SMILES is kept, coordinates come from a VSEPR embedding and a short
force-field minimisation.

Parameters
----------
smiles : str
    The SMILES string.
name : str, optional
    The molecule's name (default ``"MOL"``).
seed : int, optional
    A non-negative integer below 2**64: the same string and seed give the
    same coordinates bit for bit, whatever the worker pool's size. By
    default every call draws new starting coordinates.

Returns
-------
Molecule

Raises
------
RuntimeError
    "Failed to parse SMILES: {}" with the reader's message.

Examples
--------
>>> ethanol = zelt.Molecule.from_smiles("CCO", name="ethanol", seed=1)  # doctest: +SKIP
>>> ethanol.n_atoms  # doctest: +SKIP
9
)doc";

inline constexpr const char* molecule_from_rdkit = R"doc(from_rdkit(mol, name=None)
--

A molecule from an RDKit molecule with a conformer.

Parameters
----------
mol : rdkit.Chem.Mol
    With explicit hydrogens if they should be kept, and a conformer.
name : str, optional
    The molecule's name and every atom's residue name (default ``"MOL"``).

Returns
-------
Molecule
    RDKit's atoms, coordinates, bonds (aromatic bonds of order 1.5),
    formal charges (as the atoms' charges) and isotopes, in RDKit's order.
)doc";

inline constexpr const char* molecule_from_file = R"doc(from_file(path, name=None, format=None, *, guess_bonds=False)
--

A molecule from a MOL2, MOL, SDF (its first record), XYZ or extended XYZ
(its first frame), LAMMPS data, PDB (its first model) or GRO (its first
frame) file.

Parameters
----------
path : str or os.PathLike
    The file.
name : str, optional
    The molecule's name (default ``"MOL"``; the name in the file is not used).
format : str, optional
    ``"mol2"``, ``"mol"``, ``"sdf"``, ``"xyz"``, ``"extxyz"``,
    ``"lammps-data"``, ``"pdb"`` or ``"gro"``; by default the extension of
    `path` decides.
guess_bonds : bool, optional
    For XYZ, GRO and PDB without CONECT records: bonds from distances as in
    ``System.from_file`` (plain distances: a molecule has no cell). Refused
    for formats with bonds.

Returns
-------
Molecule
    The atoms and bonds as ``System.from_file`` reads them (LAMMPS data:
    positions unwrapped by the image flags; the box is not kept).

Raises
------
FileNotFoundError, PermissionError, IsADirectoryError, OSError
    "Failed to read file: {}", with the operating system's reason and the path.
ValueError
    "Unsupported file format: {}"; guess_bonds=True for a format with bonds.
RuntimeError
    "Failed to parse MOL2: {}", "Failed to parse MOL: {}", "Failed to parse
    SDF: {}", "Failed to parse XYZ: {}", "Failed to parse LAMMPS data: {}",
    "Failed to parse PDB: {}" or "Failed to parse GRO: {}".
)doc";

inline constexpr const char* molecule_to_file = R"doc(to_file(self, path, format=None, *, residues=False)
--

Write the molecule as MOL2 (in a cubic 20 Å cell), SDF or MOL (one record),
XYZ or extended XYZ (without a cell, ``pbc="F F F"``), PDB (without a
CRYST1 record) or GRO (in a cubic 20 Å box), as ``System.to_file`` writes
them.

Parameters
----------
path : str or os.PathLike
    Destination.
format : str, optional
    ``"mol2"``, ``"sdf"``, ``"mol"``, ``"xyz"``, ``"extxyz"``, ``"pdb"`` or
    ``"gro"``; by default the extension of `path` decides (case ignored).
residues : bool, optional
    MOL2 only: as in ``System.to_file``, with the molecule's name as the
    substructure name and SYBYL atom types.

Raises
------
ValueError
    "Unsupported file format: {}"; residues=True for a format other than
    MOL2; "Cannot write PDB: {}" / "Cannot write GRO: {}" for what the
    format cannot hold; nothing is written.
TypeError
    residues that is not a bool.
OSError
    "Failed to write file: {}".
)doc";

inline constexpr const char* molecule_get_positions = R"doc(get_positions(self)
--

Atom positions, in Å.

Returns
-------
numpy.ndarray
    A new float64 array of shape ``(n_atoms, 3)``.

Raises
------
ImportError
    When NumPy cannot be imported.
)doc";

inline constexpr const char* molecule_get_bonds = R"doc(get_bonds(self)
--

The bonds, in bond order.

Returns
-------
list of tuple
    ``(i, j, order)`` per bond: 0-based atom indices (int) and the bond
    order (float: 1.0, 2.0, 3.0, or 1.5 for aromatic and amide bonds).
)doc";

inline constexpr const char* molecule_get_chemical_symbols = R"doc(get_chemical_symbols(self)
--

Element symbols as ASE writes them (``"Cl"``, not ``"CL"``).

Returns
-------
list of str
    One symbol per atom.
)doc";

inline constexpr const char* molecule_get_masses = R"doc(get_masses(self)
--

Atomic masses in u: an isotope's mass where the atom is one isotope
(``[2H]``, ``[13C]``, RDKit's isotope; 2.0141 for deuterium), else the
element's standard atomic weight (0 for symbols the element table does not
know).

Returns
-------
numpy.ndarray
    float64, shape ``(n_atoms,)``.

Raises
------
ImportError
    When NumPy cannot be imported.
)doc";

inline constexpr const char* molecule_to_ase = R"doc(to_ase(self)
--

An ``ase.Atoms`` with the symbols and positions, without a cell and not periodic.

Bonds, charges, types and the name are not carried over; an isotope's mass
is, as the atoms' masses, when some atom is one isotope.

Returns
-------
ase.Atoms

Raises
------
ImportError
    When ASE is not installed.
ValueError
    For an element that is not a chemical symbol ASE knows (``Xx``, ``D``,
    the attachment marker ``R``); the message names the atom.
)doc";

inline constexpr const char* molecule_to_rdkit = R"doc(to_rdkit(self)
--

An RDKit ``RWMol`` with the atoms, bonds, formal charges and coordinates.

Bond orders 1.5 become aromatic bonds, 2.0 double bonds, 3.0 triple bonds,
all others single; each atom keeps its formal charge (partial charges are
not carried over) and its isotope. The positions are one conformer. The molecule is not
sanitised; ``Chem.SanitizeMol`` accepts it for ordinary organic molecules.

Returns
-------
rdkit.Chem.RWMol

Raises
------
ImportError
    When RDKit is not installed.
ValueError
    When a bond names an atom index that no atom has.
)doc";

inline constexpr const char* molecule_get_charges = R"doc(get_charges(self)
--

Partial charges in e, as read or assigned (0 where none was given).

Returns
-------
numpy.ndarray
    float64, shape ``(n_atoms,)``.

Raises
------
ImportError
    When NumPy cannot be imported.
)doc";

inline constexpr const char* molecule_assign_charges = R"doc(assign_charges(self, method, *, total='molecule', cutoff=10.0, coulomb='pme', coulomb_accuracy=1e-05)
--

Give every atom a partial charge from a charge method.

Parameters
----------
method : str
    ``"formal"``: each atom's charge is its formal charge (as SMILES,
    RDKit molecules and MOL2 whole-number charges give them).
    ``"gasteiger"``: Gasteiger-Marsili charges (iterative partial
    equalisation of orbital electronegativity, 12 iterations), as RDKit's
    ``ComputeGasteigerCharges`` gives them for the same atoms and bonds;
    each molecule (bonded component) keeps its formal charge as its total.
    ``"qeq"``: charge equilibration (QEq, the charge model published with
    the force field): the charges that minimise the electrostatic energy
    of the atoms' electronegativities and hardnesses with a shielded
    Coulomb interaction, LAMMPS's ``fix qeq/shielded`` model (see the
    force-field documentation for the parameters).
total : str, optional
    ``"qeq"`` only: ``"molecule"`` (the default), each molecule's charges
    sum to its formal charge, so ions keep theirs; or ``"system"``, only
    the whole system's do, and molecules exchange charge (as LAMMPS's
    ``fix qeq``; ions may then give away more than their charge). Other
    methods take only the default.
cutoff : float, optional
    ``"qeq"`` only, in Å: the real-space cutoff in a periodic system; a
    molecule takes every pair without one, so the value only has to be
    valid. Other methods take only the default, 10.0.
coulomb, coulomb_accuracy : optional
    ``"qeq"`` only: the periodic sums of ``System.assign_charges``
    ("pme", "ewald" or "shielded"; accuracy in (0, 1)); a molecule takes
    every pair, so the values only have to be valid. Other methods take
    only the defaults.

Raises
------
ValueError
    For a method other than those above ("method must be one of 'formal',
    'gasteiger', 'qeq', not 'am1'"), a non-default `total`, `cutoff`,
    `coulomb` or `coulomb_accuracy` with a method that takes none, a `total`
    other than "molecule" or "system", a `cutoff` that is not a positive
    finite number, a `coulomb` other than those above, a
    `coulomb_accuracy` outside (0, 1), a bond that
    names an atom index no atom has, or a bonded atom whose element has no
    Gasteiger parameters in its hybridization ("atom 3 (element 'Se') has
    no Gasteiger parameters (sp2); ..."): the table covers H, Be, B, C, N,
    O, F, Mg, Al, Si, P, S, Cl, Br and I. An atom without bonds (an ion)
    keeps its formal charge and needs none. With "qeq": an atom the force
    field cannot type, a position that is not finite, two atoms less than
    0.01 Å apart, or charges whose energy has no minimum or that do not
    converge ("QEq cannot balance the charges of molecule 3 (from atom 9):
    ..."). The charges are unchanged after any failure.

Notes
-----
Formal charges are not changed; ``get_formal_charges`` reads them. The
hybridization is the force field's typing (amide nitrogens and aromatic
atoms sp2). A charged atom starts with its formal charge shared equally
among the atoms of its element two conjugated bonds away (the oxygens of a
carboxylate start at -1/2 each).

Examples
--------
>>> acetate = zelt.Molecule.from_smiles("CC(=O)[O-]")  # doctest: +SKIP
>>> acetate.assign_charges("gasteiger")  # doctest: +SKIP
>>> round(float(acetate.get_charges().sum()), 6)  # doctest: +SKIP
-1.0
)doc";

inline constexpr const char* molecule_set_charges = R"doc(set_charges(self, charges)
--

Set every atom's partial charge.

Parameters
----------
charges : sequence of float or array_like
    One finite number per atom, in e, shape ``(n_atoms,)``.

Raises
------
ValueError
    For another shape ("charges must have the shape (3,), not (2,)"),
    values that are not numbers, or a value that is not finite ("charges[1]
    is not a finite number: nan"); the molecule is unchanged.
RuntimeError
    "Already borrowed" when converting `charges` calls back into a method
    that uses this molecule; the molecule is unchanged.

Notes
-----
Formal charges are not changed. Without NumPy (PyPy) any sequence of
numbers is read item by item.
)doc";

inline constexpr const char* molecule_get_formal_charges = R"doc(get_formal_charges(self)
--

Formal charges in e, whole numbers, one per atom.

The charges of the atoms' Lewis structures (ions, charged groups,
zwitterions), as SMILES, RDKit molecules and MOL2 whole-number charges give
them; the partial charges of ``get_charges`` are separate.

Returns
-------
numpy.ndarray
    int64, shape ``(n_atoms,)``.

Raises
------
ImportError
    When NumPy cannot be imported.
)doc";

inline constexpr const char* molecule_name = "The molecule's name (str).";
inline constexpr const char* molecule_n_atoms = "Number of atoms (int).";

// ---------------------------------------------------------------- Builder

inline constexpr const char* builder_class = R"doc(Builder(box_size=None, density=None, seed=None, charges=None)
--

Packs molecules, ions and polymer chains into a periodic box.

Set a box or a density, register templates and add components, then
``build`` a ``System``. The same settings can come from a recipe file
(``load_recipe``). A Builder pickles, copies and deep-copies exactly, with
its components, templates, last built system and seed.

Parameters
----------
box_size : sequence of float, optional
    Box lengths x, y, z in Å (as ``set_cell``); wins over `density`.
density : float, optional
    Target density in g/cm³ (as ``set_density``); the cube's edge follows
    from the total mass.
seed : int, optional
    A non-negative integer below 2**64 for reproducible builds: SMILES
    embedding and placement draw from generators derived from it, so the
    same components and seed give the same coordinates, whatever the worker
    pool's size. It wins over a recipe's ``system.seed``.
charges : {'qeq', 'gasteiger', 'formal', 'none'}, optional
    The charge model of every component that names none (recipe key
    ``system.charges``); see ``add_molecule_smiles``. By default molecules
    keep the charges they come with.

Raises
------
ValueError
    "Box size must be a list of 3 floats", or another charge model.

Examples
--------
>>> builder = zelt.Builder(density=0.9, seed=42)  # doctest: +SKIP
>>> builder.add_molecule_smiles("water", 200, "O")  # doctest: +SKIP
>>> system = builder.build()  # doctest: +SKIP
)doc";

inline constexpr const char* builder_init = R"doc(__init__(self, box_size=None, density=None, seed=None, charges=None)
--

Create an empty builder (see the class).

Parameters
----------
box_size : sequence of float or 3 x 3 rows, optional
    Three box lengths in Å, or a skewed cell's vectors (``set_cell``).
density : float, optional
    Target density in g/cm³ (``set_density``).
seed : int, optional
    Seed of reproducible builds.
charges : {'qeq', 'gasteiger', 'formal', 'none'}, optional
    The charge model of every component that names none (recipe key
    ``system.charges``); see ``add_molecule_smiles``.

Raises
------
ValueError
    For another charge model, or a box or density that the setters refuse.
)doc";

inline constexpr const char* builder_set_cell = R"doc(set_cell(self, box_size)
--

Set the box lengths, or a skewed cell; a set cell wins over the density at build time.

Parameters
----------
box_size : sequence of float, or 3 sequences of 3 float
    Three lengths x, y, z, in Å, each positive and finite; or the cell's
    vectors a, b, c as rows (Å), for a triclinic cell. Molecules are
    placed throughout the cell and regions work in its Cartesian frame.

Raises
------
ValueError
    "Box size must be a list of 3 floats", a length that is not a
    positive finite number, or cell vectors that are not finite or span no
    volume; nothing changed.
)doc";

inline constexpr const char* builder_set_tolerance = R"doc(set_tolerance(self, tolerance)
--

Set the clearance kept between molecules when packing.

Parameters
----------
tolerance : float
    Distance in Å between heavy atoms of different molecules (pairs with a
    hydrogen: 0.6 of it); 0 places copies without the test. Default 2.0.

Raises
------
ValueError
    For a negative or non-finite value.
)doc";

inline constexpr const char* builder_notes = R"doc(What the last build chose for the user: one line per component whose count came from a molarity or a mass fraction, with the concentration or share the whole copies reach (also said as a UserWarning by build).)doc";

inline constexpr const char* builder_warnings = R"doc(What the last build could not do as asked, one text each (empty when all went as asked).

list of str; the same texts are issued as ``RuntimeWarning`` by ``build``.
)doc";

inline constexpr const char* builder_seed = R"doc(The seed builds use (int): the builder's own, else the loaded recipe's ``system.seed``; None when builds draw fresh randomness.)doc";

inline constexpr const char* builder_set_density = R"doc(set_density(self, density)
--

Set the target density.

Parameters
----------
density : float
    g/cm³, non-negative and finite; used when no box is set (0 gives a
    20 Å cube).

Raises
------
ValueError
    For a negative or non-finite density; nothing changed.
)doc";

// Parameter texts the Builder's component methods share.
#define ZELT_COMPONENT_CHARGES_REGION \
    "charges : {'qeq', 'gasteiger', 'formal', 'none'}, optional\n" \
    "    The partial charges of this component's molecules (recipe key\n" \
    "    ``charges``): charge equilibration on the relaxed molecule, Gasteiger's\n" \
    "    equalisation, the formal charges, or none (all 0). By default the\n" \
    "    builder's own choice, else the charges the molecule comes with (formal\n" \
    "    charges from SMILES, a file's charges). Each molecule keeps its net\n" \
    "    formal charge.\n" \
    "region : Region or list of Region, optional\n" \
    "    Where the atoms of every copy must lie (recipe key ``region``): every\n" \
    "    atom, or those a region names with ``atoms=``; with several, all hold.\n" \
    "    Copies are drawn inside the regions' part of the cell and tested atom\n" \
    "    by atom (see ``Region`` for periodic regions). Crowded copies are\n" \
    "    pushed apart after placement as in any build; a copy the pushing would\n" \
    "    take out of its regions stays where it was placed, and crowding left is\n" \
    "    reported as a warning.\n"
#define ZELT_COMPONENT_AMOUNT \
    "molarity : float, optional\n" \
    "    In place of `count`: the copies that make this concentration (mol/L)\n" \
    "    in the volume of the component's regions (the cell's without them);\n" \
    "    the build says what it chose.\n" \
    "mass_fraction : float, optional\n" \
    "    In place of `count`: this share (between 0 and 1) of the built\n" \
    "    system's mass; the build says what it chose.\n"

inline constexpr const char* builder_add_molecule = R"doc(add_molecule(self, molecule, count=None, charges=None, region=None, *, molarity=None, mass_fraction=None, fixed=False, position=None, orientation=None)
--

Add `count` copies of a molecule, registered under its name, or one fixed copy.

Parameters
----------
molecule : Molecule
    Its atoms and bonds are copied as the template of its name.
count : int, optional
    Number of copies (non-negative); or give `molarity` or `mass_fraction`.
)doc" ZELT_COMPONENT_CHARGES_REGION ZELT_COMPONENT_AMOUNT R"doc(fixed : bool, optional
    True: one copy whose atoms stay as given (neither relaxed, turned nor
    wrapped); everything else packs around it with the same clearance.
position : sequence of 3 float, optional
    With `fixed`: the point (Å) the atoms' mean is moved to.
orientation : 3 x 3 rotation matrix or 3 angles, optional
    With `fixed`: a turn about the atoms' mean before the move, as a
    rotation matrix applied to the coordinates or as angles in degrees
    about x, then y, then z.

Raises
------
ValueError
    For none or more than one of count, molarity and mass_fraction, a
    position or orientation without `fixed`, a matrix that is not a
    rotation, or another charge model.
)doc";

inline constexpr const char* builder_add_system = R"doc(add_system(self, system, fixed=True, name=None)
--

Place a system's atoms as they are (a slab, a solute, a polymer).

Its atoms and bonds enter the build unchanged (positions bit for bit,
residue names, types and charges kept) before anything else is placed;
every other component packs around them with the same clearance. A
periodic system's cell (skewed ones included) becomes the builder's cell;
a builder that already has another box refuses it.

Parameters
----------
system : System
    The content to keep.
fixed : bool, optional
    Must be True: the system's atoms are kept where they are.
name : str, optional
    The component's name (default ``"system"``), used in messages.

Raises
------
ValueError
    For ``fixed=False``, an empty name, or a cell that differs from the
    builder's.
)doc";

inline constexpr const char* builder_add_molecule_smiles = R"doc(add_molecule_smiles(self, name, count=None, smiles=None, charges=None, region=None, *, molarity=None, mass_fraction=None)
--

Add `count` copies of a molecule given by SMILES (parsed at build time).

Parameters
----------
name : str
    Component and template name; also the residue name of its atoms.
count : int, optional
    Number of copies (non-negative); or give `molarity` or `mass_fraction`.
smiles : str, optional
    The SMILES string; without it the template registered under `name`
    (``add_template``, ``add_rdkit_mol``, ``add_molecule``) is used.
)doc" ZELT_COMPONENT_CHARGES_REGION ZELT_COMPONENT_AMOUNT R"doc(
Raises
------
ValueError
    For another charge model, or none or more than one of count, molarity
    and mass_fraction.
)doc";

inline constexpr const char* builder_add_polymer = R"doc(add_polymer(self, name, count, degree, smiles=None, head=None, tail=None, h_leaving=None, t_leaving=None, conformation='random_walk', charges=None, region=None, *, tacticity=None, meso_fraction=None, sequence=None, fractions=None, block_lengths=None, dispersity=None, distribution='schulz_zimm', end_groups=None)
--

Add `count` polymer chains of `degree` repeat units.

Parameters
----------
name : str
    Component and template name.
count : int
    Number of chains.
degree : int
    Repeat units per chain; with ``dispersity``, their number average.
smiles : str or list of str, optional
    The repeat unit with two ``*`` attachment points, for example
    ``"*CC*"``; or a copolymer's repeat units, such as
    ``["*CC*", "*CC(*)c1ccccc1"]``, ordered along each chain as
    ``sequence`` says.
head, tail : int, optional
    Atoms that bond to the previous and next unit (for a SMILES repeat unit:
    ordinals among its heavy atoms; found from the ``*`` atoms by default).
h_leaving, t_leaving : int, optional
    Atoms removed from every unit but the first / last.
conformation : {'random_walk', 'straight'}, optional
    Random coils grown in the box with trans/gauche torsions (default), or
    a straight row of units. Random-walk units take either hand at random
    (atactic) unless the SMILES writes the stereocentre
    (``"*C[C@@H](*)c1ccccc1"``), which every unit then keeps.
charges : {'qeq', 'gasteiger', 'formal', 'none'}, optional
    The partial charges of this component's molecules (recipe key
    ``charges``): charge equilibration on each chain as built, Gasteiger's
    equalisation, the formal charges, or none (all 0). By default the
    builder's own choice, else the charges the molecule comes with (formal
    charges from SMILES, a file's charges). Each molecule keeps its net
    formal charge.
region : Region or list of Region, optional
    Where the atoms of every copy must lie (recipe key ``region``): every
    atom, or those a region names with ``atoms=``; with several, all hold.
    Copies are drawn inside the regions' part of the cell and tested atom
    by atom (see ``Region`` for periodic regions). Crowded copies are
    pushed apart after placement as in any build; a copy the pushing would
    take out of its regions stays where it was placed, and crowding left is
    reported as a warning.
    A random-walk chain is held whole (no ``atoms=``): its units are grown
    inside the regions, and units that find no room there are reported
    as a warning.
tacticity : {'isotactic', 'syndiotactic', 'atactic'}, optional
    The relative configuration of consecutive units' backbone
    stereocentres (recipe key ``tacticity``), for repeat units that have
    one, such as ``"*CC(*)c1ccccc1"`` or ``"*CC(*)(C)C(=O)OC"``: all of one
    hand, alternating, or random with a share ``meso_fraction`` of
    same-hand (meso) dyads. Random-walk chains only. A stereocentre
    written in the SMILES sets the hand of each chain's first unit.
meso_fraction : float, optional
    The share of meso dyads of an atactic chain, between 0 and 1
    (default 0.5).
sequence : {'block', 'alternating', 'random', 'gradient'}, optional
    The order of a copolymer's units along each chain: one block of each
    unit after another (``block_lengths``, one per unit, adding up to
    ``degree``), strictly alternating, each unit drawn with ``fractions``
    (one per unit, summing to 1), or a gradient between two units whose
    share of the first falls linearly from 1 at the chain's start to 0 at
    its end. Needed for a copolymer.
fractions : list of float, optional
    The shares of a random copolymer's units.
block_lengths : list of int, optional
    The units in each block of a block copolymer.
dispersity : float, optional
    Chain degrees drawn with this dispersity Mw/Mn (at least 1) about the
    number-average ``degree`` (each at least 1), reproducibly with the
    builder's seed; ``Builder.chains`` tells what each chain got.
distribution : {'schulz_zimm', 'log_normal'}, optional
    The distribution the degrees are drawn from: Schulz-Zimm (a gamma
    distribution of shape 1/(Mw/Mn - 1)) or log-normal (sigma^2 =
    ln(Mw/Mn)).
end_groups : str or (str or None, str or None), optional
    End groups in place of the hydrogen caps: SMILES fragments with one
    ``*`` attachment point, such as ``"*C"`` (methyl), ``"*O"`` (hydroxyl)
    or ``"*C(C)(C)C#N"`` (an initiator fragment); one for both ends, or a
    (head, tail) pair with None for a hydrogen. Their atoms, bonds and
    formal charges join the chain as residues of the unit they cap.

Raises
------
ValueError
    For another conformation, charge model, tacticity, sequence or
    distribution; a meso fraction outside [0, 1] or without
    ``tacticity='atactic'``; tacticity, copolymers or dispersity on
    straight chains; a copolymer of fewer than two units, without a
    sequence, or with tacticity or attachment indices; fractions that do
    not sum to 1, block lengths that do not add up to the degree, settings
    the sequence does not read; a dispersity below 1. A repeat unit
    without a backbone stereocentre fails the build when a tacticity is
    asked.
TypeError
    For smiles that is neither a string nor a list of strings, or
    end_groups that is neither a string nor a pair. An end group without
    one singly bonded ``*`` fails the build.
)doc";

inline constexpr const char* builder_chains = R"doc(The polymer chains of the last build, in the order of their atoms: for each a dict with ``component`` (its name), ``degree`` (its units), ``sequence`` (the repeat unit of each unit, an index into the component's ``smiles`` list; all 0 for one repeat unit), ``first_atom`` and ``n_atoms`` (its atoms in the built system) and ``unit_starts`` (the first atom of each unit; an end group's atoms count with the unit they cap).)doc";

inline constexpr const char* builder_add_rdkit_mol = R"doc(add_rdkit_mol(self, name, mol)
--

Register an RDKit molecule (with a conformer) as the template `name`.

No component is added: use ``add_molecule_smiles(name, count)`` or a recipe
component of that name.

Parameters
----------
name : str
mol : rdkit.Chem.Mol
)doc";

inline constexpr const char* builder_add_template = R"doc(add_template(self, name, positions, elements, bonds, region=None)
--

Register a template from arrays (no component is added).

Parameters
----------
name : str
    Template name.
positions : numpy.ndarray
    float64, shape ``(n, 3)`` or more columns (only x, y, z are read), in Å.
elements : list of str
    One element symbol per row.
bonds : list of (int, int, float)
    ``(i, j, order)`` per bond, 0-based.
region : Region or list of Region, optional
    The regions of every component of this name that gives none itself
    (a recipe's component, say).

Raises
------
ValueError
    For fewer than 3 columns, fewer symbols than rows, or a bond beyond the rows.
)doc";

inline constexpr const char* builder_load_recipe = R"doc(load_recipe(self, path)
--

Replace the settings and components with those of a recipe file.

Templates and the last built system are kept; the builder's own seed (if
any) wins over the recipe's ``system.seed``.

Parameters
----------
path : str or os.PathLike
    The recipe YAML file.

Raises
------
RuntimeError
    "Failed to load recipe: {}" with the reader's message.
)doc";

inline constexpr const char* builder_build = R"doc(build(self, progress=False)
--

Parse SMILES templates, resolve polymer attachment points and pack the box.

Other Python threads run while the box is built.

Parameters
----------
progress : bool, optional
    Show a progress bar on standard error for each phase of the build
    (SMILES embedded, templates relaxed, chain units grown, molecules
    placed, steps of overlap relief and of melt compression), with the
    elapsed time and an estimate of the time left, as the analyses'
    ``progress`` does: tqdm's bar when tqdm can be imported (Debian:
    python3-tqdm), else a plain line. False (default): nothing is written.
    The optimizer's report of ``relax(verbose=True)`` goes to standard
    output; the build prints none.

Returns
-------
System
    A copy of the built system; the builder keeps its own (``get_system``,
    ``relax``).

Raises
------
RuntimeError
    "Build failed: {}" (for example "No recipe", "No template"), "Failed to
    parse SMILES for {}: {}", "Failed to resolve polymer indices for {}: {}".
KeyboardInterrupt
    On Ctrl-C: the build stops within a fraction of a second and the
    builder keeps the system it had (templates made from SMILES are kept);
    an exception raised by the progress bar stops it in the same way and
    is raised.

Warns
-----
RuntimeWarning
    One per entry of ``warnings`` when the box is too full.
)doc";

inline constexpr const char* builder_get_system = R"doc(get_system(self)
--

A copy of the last built (and possibly relaxed) system.

Returns
-------
System

Raises
------
RuntimeError
    "System not built yet".
)doc";


inline constexpr const char* region_class = R"doc(A region of space that a Builder component is held to.

Made by ``Region.box``, ``Region.sphere``, ``Region.cylinder``,
``Region.ellipsoid`` and ``Region.plane``; passed as ``region=`` to
``Builder.add_molecule``, ``add_molecule_smiles``, ``add_template`` and
``add_polymer`` (random-walk chains are held whole and grown inside
their regions). Every atom of every copy of the
component lies in each of its regions, or with ``atoms=`` only the atoms
named (by index in the molecule, or a selection query such as
``"index 0 to 3"`` or ``"element O"``): so the heads of a surfactant lie
below a plane and its tails above, for layers, bilayers and micelles.
Coordinates are in Å in the box's Cartesian frame (orthorhombic or skewed
cells). A periodic region (the default) repeats with the cell: a shape
holds an atom when one of the atom's periodic images lies in it (the
image nearest the shape's centre is tested, exact for shapes that fit in
the cell), a plane holds the atoms on its side once wrapped into the cell.
Copies may then cross the cell's faces, so a layer is continuous across
them. With ``periodic=False`` a copy is tested where it is placed and must
lie whole inside the cell: it is never split across a face. Periodic images count for the clearance
either way. Regions are immutable, compare by value, hash and pickle.
)doc";

// The keyword arguments every region factory shares.
#define ZELT_REGION_KEYWORDS \
    "periodic : bool, optional\n" \
    "    True: the region repeats with the cell (a plane: on its side of the\n" \
    "    cell, atoms wrapped into it); copies may cross the cell's faces.\n" \
    "    False: copies are tested where placed and stay whole inside the cell.\n" \
    "atoms : list of int or str, optional\n" \
    "    The atoms of each copy the region holds: indices in the molecule\n" \
    "    (its template) or a selection query over them (element, resname,\n" \
    "    index); None: every atom.\n"


inline constexpr const char* region_box = R"doc(box(lo, hi, *, inside=True, periodic=True, atoms=None)
--

The points inside (or, with ``inside=False``, outside) an axis-aligned box.

Parameters
----------
lo, hi : sequence of 3 float
    Opposite corners in Å; ``lo`` below ``hi`` along every axis.
inside : bool, optional
    False: the points outside the box.
)doc" ZELT_REGION_KEYWORDS R"doc(
Raises
------
ValueError
    For corners that are not finite or not ordered, or not 3 numbers.
TypeError
    For corners that are not sequences of numbers.
)doc";

inline constexpr const char* region_sphere = R"doc(sphere(center, radius, *, inside=True, periodic=True, atoms=None)
--

The points inside (or outside) a sphere.

Parameters
----------
center : sequence of 3 float
    In Å.
radius : float
    In Å, positive.
inside : bool, optional
    False: the points outside the sphere.
)doc" ZELT_REGION_KEYWORDS R"doc(
Raises
------
ValueError
    For a radius that is not positive and finite, or a centre that is not 3
    finite numbers.
)doc";

inline constexpr const char* region_cylinder = R"doc(cylinder(center, axis, radius, length, *, inside=True, periodic=True, atoms=None)
--

The points inside (or outside) a closed cylinder of any direction.

Parameters
----------
center : sequence of 3 float
    The middle of the cylinder's axis, in Å.
axis : sequence of 3 float
    Its direction (any length but zero).
radius, length : float
    In Å, positive; the cylinder reaches ``length / 2`` either side of
    ``center`` along ``axis``.
inside : bool, optional
    False: the points outside the cylinder.
)doc" ZELT_REGION_KEYWORDS R"doc(
Raises
------
ValueError
    For a zero axis, a radius or length that is not positive and finite, or
    vectors that are not 3 finite numbers.
)doc";

inline constexpr const char* region_ellipsoid = R"doc(ellipsoid(center, radii, *, inside=True, periodic=True, atoms=None)
--

The points inside (or outside) an ellipsoid with axes along x, y and z.

Parameters
----------
center : sequence of 3 float
    In Å.
radii : sequence of 3 float
    The semi-axes along x, y and z, in Å, positive.
inside : bool, optional
    False: the points outside the ellipsoid.
)doc" ZELT_REGION_KEYWORDS R"doc(
Raises
------
ValueError
    For radii that are not positive and finite, or vectors that are not 3
    finite numbers.
)doc";

inline constexpr const char* region_plane = R"doc(plane(point, normal, *, inside=True, periodic=True, atoms=None)
--

The half-space on the side of a plane that its normal points to.

Parameters
----------
point : sequence of 3 float
    A point of the plane, in Å.
normal : sequence of 3 float
    Any length but zero; kept as the unit vector.
inside : bool, optional
    False: the other side (the one the normal points away from).
)doc" ZELT_REGION_KEYWORDS R"doc(
Raises
------
ValueError
    For a zero normal, or vectors that are not 3 finite numbers.
)doc";

inline constexpr const char* region_kind = R"doc(The kind: 'box', 'sphere', 'cylinder', 'ellipsoid' or 'plane'.)doc";

inline constexpr const char* region_inside = R"doc(False for the points outside the shape (for a plane: the side its normal points away from).)doc";

inline constexpr const char* region_periodic = R"doc(True when the region repeats with the cell; False when copies stay whole inside the cell.)doc";

inline constexpr const char* region_atoms = R"doc(The atoms of each copy the region holds: a list of indices, a selection query, or None for every atom.)doc";

inline constexpr const char* region_contains = R"doc(contains(self, point)
--

Whether a point (3 numbers, Å) lies in the region, its boundary included.
)doc";

}  // namespace zelt::py_api::doc
