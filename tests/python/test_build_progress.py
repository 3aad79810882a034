"""Progress of a build: one bar per phase on standard error when asked (tqdm's,
or the plain line without tqdm), nothing otherwise; Ctrl-C or a failing bar
stops the build and the builder keeps what it had."""
import re
import threading
import time
import _thread

import pytest

import zelt
import zelt.progress
from conftest import requires, write_text

N_WATERS, N_CHAINS, DEGREE = 150, 2, 10
RECIPE = f"""system: {{density: 0.0, cell_shape: [25.0, 25.0, 25.0], seed: 5}}
components:
  - {{name: water, role: molecule, count: {N_WATERS}, input: {{smiles: O}}}}
  - {{name: pe, role: polymer, input: {{smiles: '*CC*'}}, polymer_params: {{degree: {DEGREE}, n_chains: {N_CHAINS}}}}}
"""
BAR = re.compile(r"zelt build, ([a-zA-Z ]+): .*?(\d+)/(\d+) ([a-z]+(?: [a-z]+)?)")


def small_builder():
    b = zelt.Builder(box_size=[25.0, 25.0, 25.0], seed=5)
    b.add_molecule_smiles("water", N_WATERS, "O")
    b.add_polymer("pe", N_CHAINS, DEGREE, "*CC*")
    return b


def atoms_of(system):
    """Every atom field of a System, positions included, without NumPy."""
    return system.__getstate__()[1]


def phases(err):
    """Per phase, in order of appearance: (unit, [(done, total), ...]) as drawn."""
    out = {}
    for piece in re.split(r"[\r\n]", err):
        m = BAR.search(piece)
        if m:
            unit, counts = out.setdefault(m.group(1), (m.group(4), []))
            counts.append((int(m.group(2)), int(m.group(3))))
    return out


@pytest.mark.parametrize("bar", ["tqdm", "plain line"])
@pytest.mark.parametrize("how", ["Builder.build", "build_system"])
def test_a_bar_per_phase_counts_up_to_its_total(how, bar, tmp_path, capsys, monkeypatch):
    if bar == "tqdm":
        requires("tqdm")
    else:
        monkeypatch.setattr(zelt.progress, "_tqdm_class", lambda: None)
    recipe = write_text(tmp_path / "box.yaml", RECIPE)
    build = {
        "Builder.build": lambda **kw: small_builder().build(**kw),
        "build_system": lambda **kw: zelt.build_system(recipe, **kw),
    }[how]
    quiet = build()
    assert capsys.readouterr() == ("", "")
    assert atoms_of(build(progress=False)) == atoms_of(quiet)
    assert capsys.readouterr() == ("", "")

    shown = build(progress=True)
    out, err = capsys.readouterr()
    assert out == "" and err.endswith("\n")
    # The same seed builds the same box whether it is watched or not.
    assert atoms_of(shown) == atoms_of(quiet)
    seen = phases(err)
    assert list(seen)[:4] == ["embedding SMILES", "relaxing templates", "growing chains", "placing molecules"]
    assert seen["embedding SMILES"][0] == "molecules" and seen["relaxing templates"][0] == "components"
    assert seen["growing chains"][0] == "chain units" and seen["placing molecules"][0] == "molecules"
    totals = {"embedding SMILES": 2, "relaxing templates": 2, "growing chains": N_CHAINS * DEGREE,
              "placing molecules": N_WATERS}
    for phase, (unit, counts) in seen.items():
        assert {total for _, total in counts} == {totals.get(phase, counts[0][1])}, phase
        done = [d for d, _ in counts]
        assert done[0] == 0 and done[-1] == counts[0][1] and done == sorted(done), phase


def test_progress_must_be_a_bool(tmp_path):
    recipe = write_text(tmp_path / "box.yaml", RECIPE)
    for junk in (1, "yes", None, 0.0):
        with pytest.raises(TypeError):
            small_builder().build(progress=junk)
        with pytest.raises(TypeError):
            zelt.build_system(recipe, progress=junk)


@pytest.mark.parametrize("error", [KeyboardInterrupt, RuntimeError])
def test_an_exception_in_the_bar_stops_the_build(error, monkeypatch, capsys):
    b = small_builder()
    before = b.build()
    drawn = zelt.progress.PhaseBars.__call__
    calls = []

    def failing(self, phase, unit, done, total):
        calls.append(phase)
        if phase == "placing molecules":
            raise error("the bar broke")
        return drawn(self, phase, unit, done, total)

    monkeypatch.setattr(zelt.progress.PhaseBars, "__call__", failing)
    with pytest.raises(error, match="the bar broke"):
        b.build(progress=True)
    # Not called again once it failed; the builder keeps its system.
    assert calls[-1] == "placing molecules" and calls.count("placing molecules") == 1
    assert atoms_of(b.get_system()) == atoms_of(before)
    monkeypatch.undo()
    assert b.build(progress=True).n_atoms == before.n_atoms
    capsys.readouterr()


def test_ctrl_c_stops_a_long_build():
    # A melt of chains grown in a wider box and compressed: seconds of work.
    b = zelt.Builder(density=0.8)
    b.add_polymer("pe", 6, 60, "*CC*")
    b.add_molecule_smiles("water", 1500, "O")
    timer = threading.Timer(0.3, _thread.interrupt_main)
    start = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            b.build()
    finally:
        timer.cancel()
    # Stopped within a fraction of a second, before a system was made.
    assert time.monotonic() - start < 1.5
    with pytest.raises(RuntimeError, match="System not built yet"):
        b.get_system()
