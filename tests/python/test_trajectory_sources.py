"""Every kind of trajectory the analysis objects read gives the numbers of
the same frames passed to compute_rdf / compute_msd as a list; cross-checks
with MDAnalysis; clear errors for what cannot be read."""
import os
import warnings

import pytest

import zelt
from conftest import requires

N_WATERS, N_FRAMES = 15, 14
QUERY_PAIR, QUERY = "element O with element H", "element O"
R_MAX, N_BINS = 5.0, 25


@pytest.fixture(scope="module")
def mda():
    requires("numpy")
    requires("ase")
    mda = requires("MDAnalysis")
    warnings.filterwarnings("ignore", category=DeprecationWarning)
    warnings.filterwarnings("ignore", category=UserWarning)
    return mda


def base_universe(mda, np, triclinic=False, elements=True, names=True, seed=2):
    """Waters walking in a box whose size changes a little per frame."""
    from MDAnalysis.coordinates.memory import MemoryReader

    rng = np.random.default_rng(seed)
    n = 3 * N_WATERS
    dims = np.array([[14.0 + 0.1 * (f % 3), 15.0, 16.0 - 0.1 * (f % 2)] + ([80.0, 95.0, 100.0] if triclinic else
                                                                         [90.0] * 3) for f in range(N_FRAMES)])
    walk = rng.random((n, 3)) * 14 + np.cumsum(rng.normal(0, 0.6, (N_FRAMES, n, 3)), axis=0)
    positions = (walk % dims[:, None, :3]).astype(np.float32)
    u = mda.Universe.empty(n, n_residues=N_WATERS, atom_resindex=np.repeat(np.arange(N_WATERS), 3),
                           trajectory=True)
    if names:
        u.add_TopologyAttr("names", ["O", "H", "H"] * N_WATERS)
    if elements:
        u.add_TopologyAttr("elements", ["O", "H", "H"] * N_WATERS)
    u.add_TopologyAttr("resnames", ["SOL"] * N_WATERS)
    u.add_TopologyAttr("types", ["1", "2", "2"] * N_WATERS)
    u.load_new(positions, format=MemoryReader, order="fac", dimensions=dims.astype(np.float32))
    return u


def frames_of(group, np):
    """The frames of an MDAnalysis group as a list of ASE Atoms: what the
    group holds, in float64."""
    import ase
    from MDAnalysis.lib.mdamath import triclinic_vectors

    out = []
    symbols = list(group.elements) if hasattr(group, "elements") else list(group.names)
    for ts in group.universe.trajectory:
        dims = ts.dimensions
        cell = np.zeros((3, 3)) if dims is None else triclinic_vectors(np.asarray(dims, dtype=np.float64))
        out.append(ase.Atoms(symbols=symbols, positions=group.positions.astype(np.float64), cell=cell, pbc=True))
    return out


@pytest.fixture(scope="module")
def files(mda, tmp_path_factory):
    """The same trajectory as PDB topology (its first frame) + DCD, an
    extended XYZ and an ASE .traj file."""
    np = requires("numpy")
    import ase.io

    d = tmp_path_factory.mktemp("trajectories")
    u = base_universe(mda, np)
    paths = {"pdb_top": str(d / "top.pdb"), "dcd": str(d / "walk.dcd"), "extxyz": str(d / "walk.xyz"), "traj": str(d / "walk.traj")}
    u.trajectory[0]
    u.atoms.write(paths["pdb_top"])
    with mda.Writer(paths["dcd"], u.atoms.n_atoms) as w:
        for _ in u.trajectory:
            w.write(u.atoms)
    atoms = frames_of(u.atoms, np)
    ase.io.write(paths["extxyz"], atoms, format="extxyz")
    ase.io.write(paths["traj"], atoms)
    return paths


def check_same(source, reference, **run):
    """RDF (g and counts) and MSD of `source` equal those of the list."""
    r, g = zelt.compute_rdf(reference, QUERY_PAIR, R_MAX, N_BINS)
    rdf = zelt.RDF(QUERY_PAIR, R_MAX, N_BINS).run(source() if callable(source) else source, **run)
    assert rdf.n_frames == len(reference)
    assert rdf.results.g.tolist() == g.tolist() and rdf.results.counts.sum() > 0
    msd = zelt.MSD(QUERY).run(source() if callable(source) else source, **run)
    assert msd.results.msd.tolist() == zelt.compute_msd(reference, QUERY)["msd"].tolist()


def test_in_memory_kinds(mda):
    np = requires("numpy")
    frames = frames_of(base_universe(mda, np).atoms, np)
    kinds = {
        "list": lambda: frames,
        "generator": lambda: (f for f in frames),
        "tuple": lambda: tuple(frames),
        "list subclass": lambda: type("Frames", (list,), {})(frames),
    }
    for name, make in kinds.items():
        check_same(make, frames)
    # One Atoms object is one frame.
    check_same(frames[4], [frames[4]])


@pytest.mark.parametrize("triclinic", [False, True])
def test_universe_and_atom_group(mda, triclinic):
    np = requires("numpy")
    u = base_universe(mda, np, triclinic=triclinic)
    check_same(u, frames_of(u.atoms, np))
    group = u.atoms[7:38]
    check_same(group, frames_of(group, np))
    # Chunks smaller than the trajectory, and slicing, read the same frames.
    rdf = zelt.RDF(QUERY_PAIR, R_MAX, N_BINS)
    rdf.chunk_frames = 3
    ref = frames_of(u.atoms, np)[1:12:2]
    assert rdf.run(u, 1, 12, 2).results.g.tolist() == zelt.compute_rdf(ref, QUERY_PAIR, R_MAX, N_BINS)[1].tolist()
    # Reading leaves the universe at the frame it was on.
    u.trajectory[5]
    zelt.MSD(QUERY).run(u)
    assert u.trajectory.ts.frame == 5


def test_files(mda, files):
    np = requires("numpy")
    import pathlib

    import ase.io

    dcd = mda.Universe(files["pdb_top"], files["dcd"])
    check_same(dcd, frames_of(dcd.atoms, np))
    # A PDB file is opened with MDAnalysis: one frame.
    pdb = mda.Universe(files["pdb_top"])
    check_same(files["pdb_top"], frames_of(pdb.atoms, np)[:1])
    for key in ("extxyz", "traj"):
        reference = list(ase.io.iread(files[key]))
        check_same(files[key], reference)
    reference = list(ase.io.iread(files["extxyz"]))
    check_same(lambda: ase.io.iread(files["extxyz"]), reference)
    # A path-like object and slicing of a file read with ASE.
    r, g = zelt.compute_rdf(reference[2:11:3], QUERY_PAIR, R_MAX, N_BINS)
    rdf = zelt.RDF(QUERY_PAIR, R_MAX, N_BINS).run(pathlib.Path(files["extxyz"]), start=2, stop=11, step=3)
    assert rdf.n_frames == 3 and rdf.results.g.tolist() == g.tolist()


def test_universe_attributes_for_queries(mda):
    np = requires("numpy")
    u = base_universe(mda, np)
    reference = zelt.RDF(QUERY_PAIR, R_MAX, N_BINS).run(u).results.g.tolist()
    # Numeric types, residue names.
    for query in ("type 1 with type 2", "resname SOL and element O with not element O"):
        assert zelt.RDF(query, R_MAX, N_BINS).run(u).results.g.tolist() == reference
    # Without elements the names serve.
    names_only = base_universe(mda, np, elements=False)
    assert zelt.RDF(QUERY_PAIR, R_MAX, N_BINS).run(names_only).results.g.tolist() == reference
    # With neither: an element query is a clear error, and the object is
    # unchanged; the numeric types still answer a type query.
    rdf = zelt.RDF(QUERY_PAIR, R_MAX, N_BINS).run(u)
    bare = base_universe(mda, np, elements=False, names=False)
    for call in (lambda: rdf.run(bare), lambda: rdf.accumulate(bare), lambda: zelt.MSD(QUERY).run(bare)):
        with pytest.raises(ValueError, match="has no elements"):
            call()
    assert rdf.n_frames == N_FRAMES and rdf.results.g.tolist() == reference
    assert zelt.RDF("type 1 with type 2", R_MAX, N_BINS).run(bare).results.g.tolist() == reference


def test_files_that_are_not_trajectories(mda, files, tmp_path):
    notes = tmp_path / "notes.txt"
    notes.write_text("Meeting at noon.\nBring the coffee.\n")
    with pytest.raises(ValueError, match="is not a trajectory file that MDAnalysis or ASE can read"):
        zelt.RDF(QUERY).run(str(notes))
    garbage = tmp_path / "broken.xyz"
    garbage.write_text("three\nnot a comment line\nO 1 2\n")
    with pytest.raises(ValueError, match="Cannot read .*broken.xyz"):
        zelt.MSD(QUERY).run(str(garbage))
    # DCD holds coordinates only: it needs a topology, through a Universe.
    with pytest.raises(ValueError, match="topology"):
        zelt.RDF(QUERY).run(files["dcd"])
    with pytest.raises(FileNotFoundError):
        zelt.RDF(QUERY).run(str(tmp_path / "missing.dcd"))
    with pytest.raises(IsADirectoryError):
        zelt.RDF(QUERY).run(str(tmp_path))
    # A failed run keeps what the object had.
    rdf = zelt.RDF(QUERY_PAIR, R_MAX, N_BINS).run(files["extxyz"])
    with pytest.raises(ValueError):
        rdf.run(str(notes))
    assert rdf.n_frames == N_FRAMES


def test_against_mdanalysis(mda):
    np = requires("numpy")
    from MDAnalysis.analysis.msd import EinsteinMSD
    from MDAnalysis.analysis.rdf import InterRDF
    from MDAnalysis.coordinates.memory import MemoryReader

    # RDF from the Universe against InterRDF on it: the same pair counts,
    # but for the few pairs whose float32 distance falls on the other side
    # of a bin edge.
    u = base_universe(mda, np, seed=7)
    oxygens, hydrogens = u.select_atoms("element O"), u.select_atoms("element H")
    ours = zelt.RDF(QUERY_PAIR, R_MAX, N_BINS).run(u).results
    theirs = InterRDF(oxygens, hydrogens, nbins=N_BINS, range=(0.0, R_MAX)).run()
    assert ours.counts.sum() > 1000
    assert np.abs(ours.counts - theirs.results.count).sum() <= 2e-3 * ours.counts.sum()

    # MSD of an unwrapped walk in a box too big to cross: EinsteinMSD's
    # numbers from the same float32 coordinates.
    rng = np.random.default_rng(5)
    walk = (500 + np.cumsum(rng.normal(0, 0.3, (80, 30, 3)), axis=0)).astype(np.float32)
    w = mda.Universe.empty(30, trajectory=True)
    w.add_TopologyAttr("elements", ["Ar"] * 30)
    w.load_new(walk, format=MemoryReader, order="fac",
               dimensions=np.tile(np.array([1000, 1000, 1000, 90, 90, 90], np.float32), (80, 1)))
    reference = EinsteinMSD(w, select="all", msd_type="xyz", fft=False).run().results.timeseries
    for method in ("direct", "fft"):
        got = zelt.MSD("element Ar", method=method).run(w).results.msd
        assert np.allclose(got[1:], reference[1:], rtol=1e-9, atol=0)
