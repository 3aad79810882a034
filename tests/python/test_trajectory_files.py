"""Trajectory files read by path, as MDAnalysis-style (topology, trajectory)
pairs, as lists of files and as mdtraj Trajectories give the analyses of
the frames they were written from, to the precision of their formats;
LAMMPS dumps are read as MDAnalysis and LAMMPS itself see them; files that
cannot be read are refused with a message that names the format and what
to pass."""
import os
import shutil
import subprocess
import warnings

import pytest

import zelt
from conftest import requires

N_WATERS, N_FRAMES, BOX = 40, 6, 18.0
QUERY_PAIR, QUERY = "element O with element H", "element O"
R_MAX, N_BINS = 7.0, 28
LMP = shutil.which("lmp")


@pytest.fixture(scope="module")
def mods():
    np = requires("numpy")
    requires("ase")
    mda = requires("MDAnalysis")
    md = requires("mdtraj")
    warnings.filterwarnings("ignore", category=DeprecationWarning)
    warnings.filterwarnings("ignore", category=UserWarning)
    return np, mda, md


@pytest.fixture(scope="module")
def walk(mods):
    """A packed water box whose atoms walk: the frames in float64 and their
    element symbols."""
    np = mods[0]
    b = zelt.Builder(box_size=[BOX] * 3, seed=3)
    b.add_molecule_smiles("water", N_WATERS, "O")
    system = b.build()
    rng = np.random.default_rng(4)
    positions = np.asarray(system.get_positions())
    frames = []
    for _ in range(N_FRAMES):
        frames.append(positions.copy())
        positions = (positions + rng.normal(0.0, 0.4, positions.shape)) % BOX
    return frames, system.get_chemical_symbols()


def as_atoms(frames, symbols, cell):
    import ase

    return [ase.Atoms(symbols=symbols, positions=p, cell=cell, pbc=True) for p in frames]


def write_dump(path, frames, symbols, rng, cell=None, columns="id type element x y z", shuffle=True):
    """A LAMMPS text dump of the frames, written here: atom lines in a
    random order, coordinates to 6 decimals; `cell` (3 x 3, a along x, b in
    the xy plane) gives a tilted box."""
    np = requires("numpy")
    n = len(symbols)
    names = columns.split()
    with open(path, "w") as f:
        for k, positions in enumerate(frames):
            f.write(f"ITEM: TIMESTEP\n{100 * k}\nITEM: NUMBER OF ATOMS\n{n}\n")
            if cell is None:
                f.write(f"ITEM: BOX BOUNDS pp pp pp\n0 {BOX}\n0 {BOX}\n0 {BOX}\n")
                fractional = positions / BOX
            else:
                lx, ly, lz = cell[0][0], cell[1][1], cell[2][2]
                xy, xz, yz = cell[1][0], cell[2][0], cell[2][1]
                f.write("ITEM: BOX BOUNDS xy xz yz pp pp pp\n"
                        f"{min(0.0, xy, xz, xy + xz)} {lx + max(0.0, xy, xz, xy + xz)} {xy}\n"
                        f"{min(0.0, yz)} {ly + max(0.0, yz)} {xz}\n0 {lz} {yz}\n")
                fractional = positions @ np.linalg.inv(cell)
            f.write(f"ITEM: ATOMS {columns}\n")
            for i in (rng.permutation(n) if shuffle else range(n)):
                value = {"id": str(i + 1), "type": "1" if symbols[i] == "O" else "2", "element": symbols[i]}
                for axis, name in enumerate("xyz"):
                    value[name] = value[name + "u"] = f"{positions[i, axis]:.6f}"
                    value[name + "s"] = value[name + "su"] = f"{fractional[i, axis]:.8f}"
                f.write(" ".join(value[c] for c in names) + "\n")


@pytest.fixture(scope="module")
def files(mods, walk, tmp_path_factory):
    """The walk as a PDB topology with a DCD (whole and in two parts), a
    LAMMPS dump (whole and in two parts) and an XTC and TRR."""
    np, mda, _ = mods
    frames, symbols = walk
    d = tmp_path_factory.mktemp("walk")
    n = len(symbols)
    u = mda.Universe.empty(n, n_residues=N_WATERS, atom_resindex=np.repeat(np.arange(N_WATERS), 3), trajectory=True)
    u.add_TopologyAttr("names", symbols)
    u.add_TopologyAttr("elements", symbols)
    u.add_TopologyAttr("resnames", ["SOL"] * N_WATERS)
    u.load_new(np.array(frames, dtype=np.float32), order="fac",
               dimensions=np.tile(np.array([BOX] * 3 + [90.0] * 3, np.float32), (N_FRAMES, 1)))
    paths = {name: str(d / name) for name in ("top.pdb", "walk.dcd", "a.dcd", "b.dcd", "walk.xtc", "walk.trr",
                                               "walk.lammpstrj", "a.dump", "b.dump")}
    u.trajectory[0]
    u.atoms.write(paths["top.pdb"])
    for name, part in (("walk.dcd", slice(None)), ("a.dcd", slice(0, 3)), ("b.dcd", slice(3, None)),
                       ("walk.xtc", slice(None)), ("walk.trr", slice(None))):
        # XTC keeps 6 decimals of nm (1e-5 Å), not its usual 3.
        with mda.Writer(paths[name], n, **({"precision": 6} if name.endswith(".xtc") else {})) as w:
            for _ in u.trajectory[part]:
                w.write(u.atoms)
    rng = np.random.default_rng(8)
    write_dump(paths["walk.lammpstrj"], frames, symbols, rng)
    write_dump(paths["a.dump"], frames[:3], symbols, rng)
    write_dump(paths["b.dump"], frames[3:], symbols, rng)
    return paths


def edge_pairs(frames, symbols, cell, eps):
    """O-H pairs over the frames whose distance lies within `eps` of a bin
    edge: the most pair counts that a format's rounding can move."""
    np = requires("numpy")
    o = [i for i, s in enumerate(symbols) if s == "O"]
    h = [i for i, s in enumerate(symbols) if s == "H"]
    inverse = np.linalg.inv(cell)
    close = 0
    for p in frames:
        d = p[o][:, None, :] - p[h][None, :, :]
        f = d @ inverse
        d = (f - np.round(f)) @ cell
        r = np.sqrt((d ** 2).sum(-1))
        r = r[r < R_MAX + eps]
        nearest = np.round(r / (R_MAX / N_BINS)) * (R_MAX / N_BINS)
        close += int((np.abs(r - nearest) < eps).sum())
    return close


def assert_same_analyses(trajectory, reference, allowed_moves, msd_atol, **run):
    np = requires("numpy")
    want = zelt.RDF(QUERY_PAIR, R_MAX, N_BINS).run(reference).results
    rdf = zelt.RDF(QUERY_PAIR, R_MAX, N_BINS).run(trajectory, **run)
    assert rdf.n_frames == len(reference)
    moved = np.abs(rdf.results.counts.astype(np.int64) - want.counts.astype(np.int64)).sum()
    assert moved <= 2 * allowed_moves and want.counts.sum() > 1000
    assert np.allclose(rdf.results.g, want.g, rtol=0, atol=2 * allowed_moves * want.g.max() / max(want.counts.max(), 1)
                       + 1e-12)
    msd = zelt.MSD(QUERY).run(trajectory, **run).results.msd
    assert np.allclose(msd, zelt.MSD(QUERY).run(reference).results.msd, rtol=0, atol=msd_atol)


# Each source of the same walk: (trajectory, run keywords) from the files
# and the modules, and the precision of its coordinates (the distance from a
# bin edge beyond which a pair keeps its bin, and the MSD's tolerance):
# float32 (DCD, TRR, mdtraj's nm), 6 decimals (the dump) or 1e-6 nm (XTC).
FLOAT32, XTC = (1e-4, 1e-4), (1e-4, 2e-4)
SOURCES = {
    "(pdb, dcd) pair": (lambda f, mda, md: ((f["top.pdb"], f["walk.dcd"]), {}), FLOAT32),
    "Universe(pdb, dcd)": (lambda f, mda, md: (mda.Universe(f["top.pdb"], f["walk.dcd"]), {}), FLOAT32),
    "dcd path, topology=": (lambda f, mda, md: (f["walk.dcd"], {"topology": f["top.pdb"]}), FLOAT32),
    "xtc path, topology=": (lambda f, mda, md: (f["walk.xtc"], {"topology": f["top.pdb"]}), XTC),
    "trr path, topology=": (lambda f, mda, md: (f["walk.trr"], {"topology": f["top.pdb"]}), FLOAT32),
    "mdtraj.Trajectory from dcd": (lambda f, mda, md: (md.load(f["walk.dcd"], top=f["top.pdb"]), {}), FLOAT32),
    "mdtraj.Trajectory from xtc": (lambda f, mda, md: (md.load(f["walk.xtc"], top=f["top.pdb"]), {}), XTC),
    "LAMMPS dump path": (lambda f, mda, md: (f["walk.lammpstrj"], {}), FLOAT32),
    "(pdb, [dcd, dcd]) pair": (lambda f, mda, md: ((f["top.pdb"], [f["a.dcd"], f["b.dcd"]]), {}), FLOAT32),
    "[dcd, dcd], topology=": (lambda f, mda, md: ([f["a.dcd"], f["b.dcd"]], {"topology": f["top.pdb"]}), FLOAT32),
    "[dump, dump]": (lambda f, mda, md: ([f["a.dump"], f["b.dump"]], {}), FLOAT32),
    "(pdb, dump) pair": (lambda f, mda, md: ((f["top.pdb"], f["walk.lammpstrj"]), {}), FLOAT32),
}


@pytest.mark.parametrize("name", list(SOURCES))
def test_every_source_gives_the_analyses_of_the_walk(mods, walk, files, name):
    np, mda, md = mods
    frames, symbols = walk
    cell = np.eye(3) * BOX
    make, (eps, msd_atol) = SOURCES[name]
    trajectory, run = make(files, mda, md)
    assert_same_analyses(trajectory, as_atoms(frames, symbols, cell), edge_pairs(frames, symbols, cell, eps),
                         msd_atol=msd_atol, **run)


def test_slices_and_accumulate_across_files(mods, walk, files):
    np, mda, md = mods
    frames, symbols = walk
    reference = as_atoms(frames, symbols, np.eye(3) * BOX)
    for trajectory, run in (((files["top.pdb"], [files["a.dcd"], files["b.dcd"]]), {}),
                            ([files["a.dump"], files["b.dump"]], {}), (files["walk.lammpstrj"], {}),
                            (md.load(files["walk.dcd"], top=files["top.pdb"]), {})):
        for start, stop, step in ((1, 5, 1), (None, None, 2), (5, 0, -2), (2, None, 3)):
            want = zelt.RDF(QUERY_PAIR, R_MAX, N_BINS).run(reference[start:stop:step])
            got = zelt.RDF(QUERY_PAIR, R_MAX, N_BINS).run(trajectory, start, stop, step, **run)
            assert got.n_frames == want.n_frames
            assert np.abs(got.results.counts.astype(np.int64) - want.results.counts.astype(np.int64)).sum() <= \
                2 * edge_pairs(frames[start:stop:step], symbols, np.eye(3) * BOX, 1e-4)
    # accumulate() takes the topology as run() does.
    rdf = zelt.RDF(QUERY_PAIR, R_MAX, N_BINS).run(files["a.dcd"], topology=files["top.pdb"])
    rdf.accumulate(files["b.dcd"], topology=files["top.pdb"])
    whole = zelt.RDF(QUERY_PAIR, R_MAX, N_BINS).run((files["top.pdb"], files["walk.dcd"]))
    assert rdf.n_frames == N_FRAMES and rdf.results.counts.tolist() == whole.results.counts.tolist()


def test_mdtraj_units_topology_and_cell(mods, walk):
    np, mda, md = mods
    frames, symbols = walk
    # An mdtraj Trajectory made in memory, in nm, with a triclinic cell.
    cell = np.array([[BOX, 0.0, 0.0], [2.0, BOX, 0.0], [-1.5, 1.0, BOX]])
    top = md.Topology()
    chain = top.add_chain()
    for w in range(N_WATERS):
        residue = top.add_residue("HOH", chain)
        for k in range(3):
            top.add_atom(symbols[3 * w + k] + str(k), md.element.get_by_symbol(symbols[3 * w + k]), residue)
    trajectory = md.Trajectory(np.array(frames) / 10.0, top)
    trajectory.unitcell_vectors = np.tile(cell / 10.0, (N_FRAMES, 1, 1))
    reference = as_atoms(frames, symbols, cell)
    assert_same_analyses(trajectory, reference, edge_pairs(frames, symbols, cell, 1e-4), msd_atol=1e-4)
    # Residue names come from the topology.
    assert zelt.RDF("resname HOH and element O with element H", R_MAX, N_BINS).run(trajectory).results.counts.tolist() \
        == zelt.RDF(QUERY_PAIR, R_MAX, N_BINS).run(trajectory).results.counts.tolist()


def test_lammps_dump_reader_against_mdanalysis(mods, walk, tmp_path):
    """Every coordinate convention, a tilted box and atoms out of order: the
    positions and cells that MDAnalysis's dump reader gives."""
    np, mda, _ = mods
    from MDAnalysis.lib.mdamath import triclinic_vectors

    from zelt.lammps_dump import DumpFile

    frames, symbols = walk
    tilted = np.array([[BOX, 0.0, 0.0], [3.0, BOX, 0.0], [-2.0, 1.5, BOX]])
    rng = np.random.default_rng(2)
    cases = [(None, "id type element x y z"), (None, "id element type xs ys zs"), (tilted, "id element type xu yu zu"),
             (tilted, "id type xsu ysu zsu element"), (tilted, "id type element x y z")]
    for k, (cell, columns) in enumerate(cases):
        path = str(tmp_path / f"case{k}.lammpstrj")
        write_dump(path, frames, symbols, rng, cell=cell, columns=columns)
        ours = list(DumpFile(path).read(range(N_FRAMES)))
        u = mda.Universe(path, format="LAMMPSDUMP")
        assert len(u.trajectory) == len(ours) == N_FRAMES
        for (positions, vectors), ts in zip(ours, u.trajectory):
            assert np.allclose(positions, u.atoms.positions, rtol=0, atol=2e-4), columns
            assert np.allclose(vectors, triclinic_vectors(ts.dimensions).ravel(), rtol=0, atol=1e-4), columns
        # And the analyses of the frames written.
        reference = as_atoms(frames, symbols, np.eye(3) * BOX if cell is None else cell)
        assert_same_analyses(path, reference, edge_pairs(frames, symbols, np.eye(3) * BOX if cell is None else cell,
                                                         1e-4), msd_atol=1e-4)


@pytest.mark.skipif(LMP is None, reason="the LAMMPS executable `lmp` is not installed")
@pytest.mark.parametrize("tilted", [False, True])
def test_lammps_dump_written_by_lammps(mods, walk, tmp_path, tilted):
    """A dump that LAMMPS writes (its own box bounds and %g coordinates, atoms
    in its own order) of the walk read back from data files."""
    np = mods[0]
    frames, symbols = walk
    cell = np.array([[BOX, 0.0, 0.0], [4.0, BOX, 0.0], [-3.0, 2.0, BOX]]) if tilted else np.eye(3) * BOX
    inverse = np.linalg.inv(cell)
    script, given = [], []
    for k, positions in enumerate(frames):
        data = tmp_path / f"frame{k}.data"
        inside = ((positions @ inverse) % 1.0) @ cell
        given.append(inside)
        lines = ["walk", "", f"{len(symbols)} atoms", "2 atom types", "", f"0 {cell[0][0]} xlo xhi",
                 f"0 {cell[1][1]} ylo yhi", f"0 {cell[2][2]} zlo zhi"]
        if tilted:
            lines.append(f"{cell[1][0]} {cell[2][0]} {cell[2][1]} xy xz yz")
        lines += ["", "Masses", "", "1 15.999", "2 1.008", "", "Atoms # atomic", ""]
        lines += [f"{i + 1} {1 if s == 'O' else 2} {p[0]:.12f} {p[1]:.12f} {p[2]:.12f}"
                  for i, (s, p) in enumerate(zip(symbols, inside))]
        data.write_text("\n".join(lines) + "\n")
        script += ["clear", "units real", "atom_style atomic", f"read_data {data.name}", "pair_style zero 8.0",
                   "pair_coeff * *", f"reset_timestep {10 * k}",
                   "dump d all custom 1 walk.lammpstrj id type element x y z",
                   "dump_modify d element O H append yes", "run 0", "undump d"]
    (tmp_path / "in.walk").write_text("\n".join(script) + "\n")
    proc = subprocess.run([LMP, "-in", "in.walk", "-log", "none", "-screen", "none", "-nocite"], cwd=tmp_path,
                          capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stdout[-2000:] + proc.stderr[-2000:]
    dump = str(tmp_path / "walk.lammpstrj")
    # LAMMPS writes 6 significant digits: coordinates within 5e-5 Å,
    # distances within 2e-4 Å.
    assert_same_analyses(dump, as_atoms(given, symbols, cell), edge_pairs(given, symbols, cell, 2e-4),
                         msd_atol=1e-3)


def test_dump_without_elements_answers_type_queries(mods, walk, files, tmp_path):
    np = mods[0]
    frames, symbols = walk
    path = str(tmp_path / "types.lammpstrj")
    write_dump(path, frames, symbols, np.random.default_rng(1), columns="id type x y z")
    with pytest.raises(ValueError, match="has no element column for the query language; .* or query by type"):
        zelt.RDF(QUERY_PAIR).run(path)
    by_type = zelt.RDF("type 1 with type 2", R_MAX, N_BINS).run(path).results.counts.tolist()
    assert by_type == zelt.RDF(QUERY_PAIR, R_MAX, N_BINS).run(files["walk.lammpstrj"]).results.counts.tolist()
    # A topology names the atoms instead.
    assert zelt.RDF(QUERY_PAIR, R_MAX, N_BINS).run(path, topology=files["top.pdb"]).results.counts.tolist() == by_type


@pytest.mark.parametrize("name", ["walk.dcd", "walk.xtc", "walk.trr"])
def test_coordinate_files_without_topology_are_refused(mods, files, name):
    fmt = name.rsplit(".", 1)[1].upper()
    for call in (lambda: zelt.RDF(QUERY).run(files[name]), lambda: zelt.MSD(QUERY).run(files[name]),
                 lambda: zelt.RDF(QUERY).accumulate(files[name])):
        with pytest.raises(ValueError, match=f"^{fmt} files carry no atom names or elements: pass topology="):
            call()


def test_errors_name_the_format_and_what_to_pass(mods, walk, files, tmp_path):
    np, mda, _ = mods
    frames, symbols = walk
    odd = tmp_path / "walk.abc"
    odd.write_text("some numbers 1 2 3\n")
    with pytest.raises(ValueError, match=r"walk.abc' is not a trajectory file .*\(format ABC: .*\): pass "):
        zelt.RDF(QUERY).run(str(odd))
    with pytest.raises(ValueError, match=r"format ABC: .*: pass"):
        zelt.RDF(QUERY).run(str(odd), topology=files["top.pdb"])
    rdf = zelt.RDF(QUERY_PAIR, R_MAX, N_BINS).run(files["walk.lammpstrj"])
    cases = [
        (TypeError, "topology must be a file path", lambda: rdf.run(files["walk.dcd"], topology=3)),
        (ValueError, "topology= is used only with trajectory file paths; a list carries its own atoms",
         lambda: rdf.run(as_atoms(frames, symbols, np.eye(3) * BOX), topology=files["top.pdb"])),
        (ValueError, "topology= is used only with trajectory file paths; a Universe",
         lambda: rdf.run(mda.Universe(files["top.pdb"]), topology=files["top.pdb"])),
        (ValueError, "The topology is given twice",
         lambda: rdf.run((files["top.pdb"], files["walk.dcd"]), topology=files["top.pdb"])),
        (FileNotFoundError, "missing.pdb", lambda: rdf.run(files["walk.dcd"], topology=str(tmp_path / "missing.pdb"))),
        (ValueError, "has 3 atoms, the LAMMPS dump", lambda: rdf.run(files["walk.lammpstrj"],
                                                                    topology=write_water_pdb(tmp_path))),
        (ValueError, "with MDAnalysis", lambda: rdf.run(files["walk.dcd"], topology=write_water_pdb(tmp_path))),
        (ValueError, "has 3 atoms, .* 120: the files of one trajectory must hold the same atoms",
         lambda: rdf.run([files["a.dump"], three_atom_dump(tmp_path)])),
    ]
    for error, message, call in cases:
        with pytest.raises(error, match=message):
            call()
    # The failed runs left the analysis as it was.
    assert rdf.n_frames == N_FRAMES


def write_water_pdb(tmp_path):
    """A PDB file of one water, written by MDAnalysis."""
    mda = requires("MDAnalysis")
    np = requires("numpy")
    u = mda.Universe.empty(3, trajectory=True)
    u.add_TopologyAttr("names", ["O", "H1", "H2"])
    u.add_TopologyAttr("elements", ["O", "H", "H"])
    u.atoms.positions = np.array([[1.0, 1.0, 1.0], [1.95, 1.0, 1.0], [0.7, 1.9, 1.0]])
    path = str(tmp_path / "one_water.pdb")
    u.atoms.write(path)
    return path


def three_atom_dump(tmp_path):
    path = tmp_path / "three.lammpstrj"
    path.write_text("ITEM: TIMESTEP\n0\nITEM: NUMBER OF ATOMS\n3\nITEM: BOX BOUNDS pp pp pp\n0 18\n0 18\n0 18\n"
                    "ITEM: ATOMS id element x y z\n1 O 1 1 1\n2 H 2 1 1\n3 H 1 2 1\n")
    return str(path)


DAMAGED_DUMPS = {
    "the file ends before the frame's atoms": "ITEM: TIMESTEP\n0\nITEM: NUMBER OF ATOMS\n2\n",
    "1 atom lines for 2 atoms": "ITEM: TIMESTEP\n0\nITEM: NUMBER OF ATOMS\n2\nITEM: BOX BOUNDS pp pp pp\n0 5\n0 5\n"
                                "0 5\nITEM: ATOMS id element x y z\n1 O 1 1 1\n",
    "bad BOX BOUNDS": "ITEM: TIMESTEP\n0\nITEM: NUMBER OF ATOMS\n1\nITEM: BOX BOUNDS pp pp pp\n0 five\n0 5\n0 5\n"
                      "ITEM: ATOMS id element x y z\n1 O 1 1 1\n",
    "without coordinates": "ITEM: TIMESTEP\n0\nITEM: NUMBER OF ATOMS\n1\nITEM: BOX BOUNDS pp pp pp\n0 5\n0 5\n0 5\n"
                           "ITEM: ATOMS id element vx vy vz\n1 O 1 1 1\n",
    "it has 2 atoms, the first frame 1": "ITEM: TIMESTEP\n0\nITEM: NUMBER OF ATOMS\n1\nITEM: BOX BOUNDS pp pp pp\n"
                                         "0 5\n0 5\n0 5\nITEM: ATOMS id element x y z\n1 O 1 1 1\n"
                                         "ITEM: TIMESTEP\n1\nITEM: NUMBER OF ATOMS\n2\nITEM: BOX BOUNDS pp pp pp\n"
                                         "0 5\n0 5\n0 5\nITEM: ATOMS id element x y z\n1 O 1 1 1\n2 H 1 1 2\n",
    "could not convert": "ITEM: TIMESTEP\n0\nITEM: NUMBER OF ATOMS\n1\nITEM: BOX BOUNDS pp pp pp\n0 5\n0 5\n0 5\n"
                         "ITEM: ATOMS id element x y z\n1 O 1 one 1\n",
}


@pytest.mark.parametrize("message", list(DAMAGED_DUMPS))
def test_damaged_dumps_are_refused_with_the_frame(mods, tmp_path, message):
    path = tmp_path / "damaged.lammpstrj"
    path.write_text(DAMAGED_DUMPS[message])
    with pytest.raises(ValueError, match=message):
        zelt.MSD("element O").run(str(path))


def test_lists_of_files_need_frame_counts(mods, walk, tmp_path):
    np = mods[0]
    import ase.io

    frames, symbols = walk
    atoms = as_atoms(frames, symbols, np.eye(3) * BOX)
    a, b = str(tmp_path / "a.xyz"), str(tmp_path / "b.xyz")
    ase.io.write(a, atoms[:3], format="extxyz")
    ase.io.write(b, atoms[3:], format="extxyz")
    with pytest.raises(ValueError, match="does not count its frames beforehand"):
        zelt.RDF(QUERY_PAIR).run([a, b])
    # One such file is read as before.
    assert zelt.RDF(QUERY_PAIR, R_MAX, N_BINS).run([a]).n_frames == 3


def test_frame_offsets_across_block_boundaries(mods, files, monkeypatch):
    from zelt import lammps_dump

    whole = lammps_dump.frame_offsets(files["walk.lammpstrj"])
    with open(files["walk.lammpstrj"], "rb") as f:
        data = f.read()
    assert len(whole) == N_FRAMES and all(data[o:].startswith(b"ITEM: TIMESTEP\n") for o in whole)
    for block in (1, 7, 13, 14, 15, 1000):
        monkeypatch.setattr(lammps_dump, "_BLOCK", block)
        assert lammps_dump.frame_offsets(files["walk.lammpstrj"]) == whole, block
