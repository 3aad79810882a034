"""The analysis objects zelt.RDF and zelt.MSD on in-memory frames: the same
numbers as the module functions, any slicing, chunking and splitting of the
frames, pickling, the FFT method, and errors that leave an object as it was."""
import inspect
import math
import pickle
import random

import pytest

import zelt
from conftest import requires
from test_analysis import Frame


def walk_frames(n_frames=23, n_waters=12, seed=3, box=(11.0, 12.0, 13.0)):
    """Waters (O, H, H) moving at random, wrapped into a box whose lengths
    change slightly from frame to frame."""
    rng = random.Random(seed)
    n = 3 * n_waters
    pos = [[rng.uniform(0, b) for b in box] for _ in range(n)]
    frames = []
    for f in range(n_frames):
        lengths = [b * (1 + 0.01 * ((f % 3) - 1)) for b in box]
        cell = [lengths[0], 0.0, 0.0, 0.0, lengths[1], 0.0, 0.0, 0.0, lengths[2]]
        frames.append(Frame([[p[c] % lengths[c] for c in range(3)] for p in pos], cell, ["O", "H", "H"] * n_waters))
        pos = [[p[c] + rng.gauss(0, 0.5) for c in range(3)] for p in pos]
    return frames


@pytest.fixture(scope="module")
def frames():
    return walk_frames()


RDF_CASES = [("element O with element H", 6.0, 40), ("element O", 5.5, 33), ("index 0 to 8 - resname UNK", 4.0, 7)]
MSD_CASES = [("element O", 0, 1.0), ("element H and index 3 to 30", 9, 0.5), ("index 5 5 2", 100, 2.0)]


def test_signatures_and_docs():
    assert str(inspect.signature(zelt.RDF)) == "(query, r_max=10.0, n_bins=200)"
    assert str(inspect.signature(zelt.MSD)) == "(query, max_lag=0, dt=1.0, method='direct')"
    run = "(self, trajectory, start=None, stop=None, step=None, backend='threads', client=None, n_parts=None, " \
          "progress=False, topology=None)"
    for cls in (zelt.RDF, zelt.MSD):
        assert str(inspect.signature(cls.run)) == run
        assert str(inspect.signature(cls.accumulate)) == "(self, frames, topology=None)"
        assert str(inspect.signature(cls.merge)) == "(self, other)"
        assert cls.__doc__ and cls.run.__doc__ and cls.accumulate.__doc__ and cls.merge.__doc__


@pytest.mark.parametrize("query, r_max, n_bins", RDF_CASES)
def test_rdf_object_equals_compute_rdf(frames, query, r_max, n_bins):
    np = requires("numpy")
    r, g = zelt.compute_rdf(frames, query, r_max=r_max, n_bins=n_bins)
    res = zelt.RDF(query, r_max=r_max, n_bins=n_bins).run(frames).results
    assert res.r.tolist() == r.tolist() and res.g.tolist() == g.tolist()
    assert res.counts.dtype == np.uint64 and res.counts.sum() > 0
    # The counts are the histogram behind g: g = counts / ideal count.
    nz = res.counts > 0
    assert np.all(g[~nz] == 0) and np.all(g[nz] > 0)


@pytest.mark.parametrize("query, max_lag, dt", MSD_CASES)
def test_msd_object_equals_compute_msd(frames, query, max_lag, dt):
    requires("numpy")
    expected = zelt.compute_msd(frames, query, max_lag=max_lag, dt=dt)
    res = zelt.MSD(query, max_lag=max_lag, dt=dt).run(frames).results
    assert res.time.tolist() == expected["time"].tolist()
    assert res.msd.tolist() == expected["msd"].tolist()
    assert (res.x + res.y + res.z).tolist() == res.msd.tolist()
    assert min(res.x[1:].min(), res.y[1:].min(), res.z[1:].min()) > 0


@pytest.mark.parametrize("start, stop, step",
                         [(None, None, None), (2, None, None), (None, 17, None), (1, 20, 3), (-9, None, 2),
                          (None, None, 7), (18, 3, -4), (30, None, None)])
def test_start_stop_step(frames, start, stop, step):
    requires("numpy")
    chosen = frames[start:stop:step]
    rdf = zelt.RDF("element O with element H", r_max=6.0, n_bins=30).run(frames, start, stop, step)
    if not chosen:  # nothing selected: no frames, no pairs
        assert rdf.n_frames == 0 and rdf.results.counts.sum() == 0
        with pytest.raises(ValueError, match="no frames"):
            zelt.MSD("element O").run(frames, start, stop, step)
        return
    assert rdf.results.g.tolist() == zelt.compute_rdf(chosen, "element O with element H", 6.0, 30)[1].tolist()
    msd = zelt.MSD("element O").run(frames, start=start, stop=stop, step=step)
    assert msd.results.msd.tolist() == zelt.compute_msd(chosen, "element O")["msd"].tolist()
    # A generator takes non-negative start, stop and a positive step.
    if all(v is None or v >= 0 for v in (start, stop)) and (step is None or step > 0):
        gen = zelt.MSD("element O").run((f for f in frames), start, stop, step)
        assert gen.results.msd.tolist() == msd.results.msd.tolist()


@pytest.mark.parametrize("chunk", [1, 2, 5, 22, 23, 24, 1000])
@pytest.mark.parametrize("kind", ["list", "generator"])
def test_chunk_boundaries(frames, chunk, kind):
    requires("numpy")
    rdf, msd = zelt.RDF("element O with element H", 6.0, 30), zelt.MSD("element H", method="fft")
    rdf.chunk_frames = msd.chunk_frames = chunk
    source = (lambda: frames) if kind == "list" else (lambda: (f for f in frames))
    assert rdf.run(source()).results.g.tolist() == \
        zelt.compute_rdf(frames, "element O with element H", 6.0, 30)[1].tolist()
    direct = zelt.MSD("element H").run(frames).results.msd
    assert msd.run(source()).n_frames == len(frames)
    assert max(abs(a - b) / b for a, b in zip(msd.results.msd[1:], direct[1:])) < 1e-9


def splits(n, seed):
    rng = random.Random(seed)
    for pieces in (1, 2, 3, 5, n):
        cuts = sorted(rng.sample(range(1, n), pieces - 1))
        yield [a for a in zip([0] + cuts, cuts + [n])]


def test_accumulate_and_merge_over_any_split(frames):
    requires("numpy")
    rdf_whole = zelt.RDF("element O with element H", 6.0, 30).run(frames).results
    msd_whole = {m: zelt.MSD("element O", max_lag=15, method=m).run(frames).results for m in ("direct", "fft")}
    for seed in range(3):
        for bounds in splits(len(frames), seed):
            # One object accumulating piece after piece.
            rdf = zelt.RDF("element O with element H", 6.0, 30)
            for a, b in bounds:
                rdf.accumulate(frames[a:b])
            assert rdf.results.g.tolist() == rdf_whole.g.tolist()
            # One object per piece, merged in any order: the same numbers.
            parts = [zelt.RDF("element O with element H", 6.0, 30).accumulate((f for f in frames[a:b]))
                     for a, b in bounds]
            random.Random(seed).shuffle(parts)
            merged = parts[0]
            for p in parts[1:]:
                merged.merge(p)
            assert merged.results.g.tolist() == rdf_whole.g.tolist()
            assert merged.results.counts.tolist() == rdf_whole.counts.tolist()
            # MSD pieces merge in time order; unwrapping continues over the joins.
            for method, whole in msd_whole.items():
                pieces = [zelt.MSD("element O", max_lag=15, method=method).accumulate(frames[a:b])
                          for a, b in bounds]
                joined = pieces[0]
                for p in pieces[1:]:
                    joined.merge(p)
                assert joined.n_frames == len(frames)
                assert joined.results.msd.tolist() == whole.msd.tolist()
                assert joined.results.x.tolist() == whole.x.tolist()


def test_merge_into_an_empty_object_copies(frames):
    requires("numpy")
    full = zelt.RDF("element O", 5.0, 20).run(frames)
    empty = zelt.RDF("element O", 5.0, 20).merge(full)
    full.accumulate(frames[:3])  # the copy does not follow later changes
    assert empty.n_frames == len(frames) and full.n_frames == len(frames) + 3
    assert empty.results.g.tolist() == zelt.compute_rdf(frames, "element O", 5.0, 20)[1].tolist()
    assert zelt.MSD("element O").merge(zelt.MSD("element O")).n_frames == 0


def round_trip(obj):
    return pickle.loads(pickle.dumps(obj, protocol=pickle.HIGHEST_PROTOCOL))


def same_state(a, b):
    """Two saved states hold the same frames (an RDF's volume sum compared by
    value: its partials may be laid out differently)."""
    a, b = a._state.state(), b._state.state()
    if len(a) == 8:
        return a[:6] + (math.fsum(a[6][:-2]), a[7]) == b[:6] + (math.fsum(b[6][:-2]), b[7])
    return a == b


def test_pickling_round_trips(frames):
    # The accumulated state survives pickling; no NumPy needed for that.
    for make in (lambda: zelt.RDF("element O with element H", 6.0, 30), lambda: zelt.MSD("element O", 7, 0.5, "fft")):
        fresh = round_trip(make())
        assert fresh.n_frames == 0 and repr(fresh) == repr(make())
        half = round_trip(make().accumulate(frames[:11]))
        assert half.n_frames == 11 and half._settings() == make()._settings()
        half.accumulate(frames[11:])
        whole = make().run(frames)
        assert same_state(half, whole)
        restored = round_trip(whole)
        assert same_state(restored, whole)
        restored.chunk_frames = 4
        assert round_trip(restored).chunk_frames == 4


def test_pickled_results_equal(frames):
    requires("numpy")
    for obj in (zelt.RDF("element O", 5.0, 20).run(frames), zelt.MSD("element H", method="fft").run(frames)):
        copy = round_trip(obj)
        for key, value in obj.results.items():
            assert copy.results[key].tolist() == value.tolist()
        copy_results = round_trip(obj.results)
        assert sorted(copy_results) == sorted(obj.results) and type(copy_results) is type(obj.results)


@pytest.mark.parametrize("max_lag", [0, 1, 10, 22, 500])
def test_fft_equals_direct(max_lag):
    np = requires("numpy")
    # Far from the origin and wrapped: the FFT's cancellation and the
    # unwrapping are both exercised.
    frames = walk_frames(n_frames=61, n_waters=9, seed=8)
    for f in frames:
        f.positions = [[x + 1000.0 for x in p] for p in f.positions]
    direct = zelt.MSD("index 0 4 4 7 20", max_lag=max_lag, dt=0.25).run(frames).results
    fft = zelt.MSD("index 0 4 4 7 20", max_lag=max_lag, dt=0.25, method="fft").run(frames).results
    assert fft.time.tolist() == direct.time.tolist()
    assert fft.msd[0] == 0.0 and len(fft.msd) == min(max_lag or 60, 60) + 1
    for key in ("msd", "x", "y", "z"):
        assert np.allclose(fft[key][1:], direct[key][1:], rtol=1e-9, atol=0), key
    # One frame: a single lag of 0.
    assert zelt.MSD("element O", method="fft").run(frames[:1]).results.msd.tolist() == [0.0]


def broken_generator(frames, fail_at):
    for i, f in enumerate(frames):
        if i == fail_at:
            raise OSError("disk went away")
        yield f


def test_generator_raising_midway_changes_nothing(frames):
    for make in (lambda: zelt.RDF("element O", 5.0, 20), lambda: zelt.MSD("element O")):
        obj = make().accumulate(frames[:5])
        reference = make().accumulate(frames[:5])
        for fail_at in (1, 7, 20):
            with pytest.raises(OSError, match="disk went away"):
                obj.run(broken_generator(frames, fail_at))
            with pytest.raises(OSError, match="disk went away") as info:
                obj.accumulate(broken_generator(frames, fail_at))
            assert obj.n_frames == 5 and same_state(obj, reference)
            if hasattr(info.value, "__notes__"):
                assert "the analysis is unchanged" in info.value.__notes__[-1]
        fresh = make()
        with pytest.raises(OSError):
            fresh.run(broken_generator(frames, 3))
        assert fresh.n_frames == 0
        with pytest.raises(ValueError, match="no frames yet"):
            fresh.results
    # A bad frame in the middle of a list: also nothing half-done.
    obj = zelt.MSD("element O").accumulate(frames)
    bad = frames[:6] + [Frame([[0.0, 0.0, 0.0]], frames[0].cell, ["O"])] + frames[6:]
    with pytest.raises(ValueError, match="^Frame 6 has 1 atoms, fewer than the 36 atoms of the first frame$"):
        obj.accumulate(bad)
    assert obj.n_frames == len(frames)


def test_refusals(frames):
    with pytest.raises(ValueError, match="^Missing element name$"):
        zelt.RDF("element").run(frames)
    with pytest.raises(ValueError, match="^Index 36 is out of bounds for system with 36 atoms$"):
        zelt.MSD("index 30 to 36").run(frames)
    with pytest.raises(ValueError, match="method"):
        zelt.MSD("O", method="fast")
    with pytest.raises(TypeError):
        zelt.RDF(5)
    with pytest.raises(TypeError):
        zelt.RDF("O", n_bins=-1)
    with pytest.raises(TypeError):
        zelt.MSD("O", max_lag=-2)
    with pytest.raises(ValueError, match="backend"):
        zelt.RDF("O").run(frames, backend="processes")
    with pytest.raises(ValueError, match="client"):
        zelt.RDF("O").run(frames, client=object())
    with pytest.raises(ValueError, match="n_parts"):
        zelt.MSD("O").run(frames, n_parts=2)
    with pytest.raises(TypeError, match="^A trajectory must be"):
        zelt.RDF("O").run(3.5)
    with pytest.raises(ValueError, match="no frames"):
        zelt.RDF("O").run([])
    with pytest.raises(ValueError, match="no frames"):
        zelt.MSD("O").run(iter([]))
    with pytest.raises(ValueError, match="non-negative"):
        zelt.RDF("O").run((f for f in frames), start=-3)
    rdf = zelt.RDF("element O", 5.0, 20).accumulate(frames)
    with pytest.raises(ValueError, match="same settings"):
        rdf.merge(zelt.RDF("element O", 5.0, 21).accumulate(frames))
    with pytest.raises(TypeError):
        rdf.merge(zelt.MSD("element O"))
    with pytest.raises(ValueError, match="itself"):
        rdf.merge(rdf)
    # Other atoms: the query selects something else in them.
    other = [Frame(f.positions, f.cell, ["H", "O", "H"] * 12) for f in frames]
    with pytest.raises(ValueError, match="other atoms"):
        rdf.accumulate(other)
    assert rdf.n_frames == len(frames)


def test_progress_bar(frames, capsys):
    zelt.RDF("element O", 5.0, 20).run(frames)
    assert capsys.readouterr().err == ""
    rdf = zelt.RDF("element O", 5.0, 20)
    rdf.chunk_frames = 5
    rdf.run(frames, progress=True)
    err = capsys.readouterr().err
    assert "zelt RDF" in err and f"{len(frames)}/{len(frames)} frames" in err and err.endswith("\n")
    zelt.MSD("element O").run((f for f in frames), step=2, progress=True)
    assert "12 frames" in capsys.readouterr().err


def test_system_is_one_frame(small_system):
    requires("numpy")
    rdf = zelt.RDF("element C with element O", 3.0, 6).run(small_system)
    assert rdf.results.g.tolist() == zelt.compute_rdf(small_system, "element C with element O", 3.0, 6)[1].tolist()
    assert zelt.MSD("element C").run(small_system).results.msd.tolist() == [0.0]


def test_an_msd_group_that_selects_no_atom_is_named_in_a_warning():
    requires("numpy")
    b = zelt.Builder(box_size=[12.0, 12.0, 12.0], seed=1)
    b.add_molecule_smiles("w", 10, "O")
    s = b.build()
    moved = s.__copy__()
    moved.set_positions(s.get_positions() + 0.5)
    with pytest.warns(UserWarning, match="The query 'element Xx' selects no atom: the MSD is 0 at every lag"):
        out = zelt.compute_msd([s, moved], "element Xx")
    assert list(out["msd"]) == [0.0, 0.0]
    with pytest.warns(UserWarning, match="The query 'all' selects no atom"):
        zelt.MSD("all").run([s, moved])
