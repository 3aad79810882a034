"""The documentation's code runs: the README's example (from any directory)
and the tutorial script whose figure the documentation shows."""
import os
import pathlib
import re
import subprocess
import sys

import pytest

from conftest import requires

ROOT = pathlib.Path(__file__).resolve().parents[2]


def child_env():
    # The child imports zelt the way this interpreter does.
    import zelt

    env = dict(os.environ, MPLBACKEND="Agg")
    env["PYTHONPATH"] = os.pathsep.join([str(pathlib.Path(zelt.__file__).resolve().parents[1]),
                                         env.get("PYTHONPATH", "")])
    return env


def test_readme_example_runs_outside_the_repository(tmp_path):
    requires("numpy")
    text = (ROOT / "README.md").read_text()
    example = text.split("## Example", 1)[1]
    code = re.search(r"```python\n(.*?)```", example, re.S).group(1)
    run = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=child_env(), capture_output=True,
                         text=True, timeout=600)
    assert run.returncode == 0, run.stderr
    for name in ("mixture.mol2", "aspirin.mol2", "melt.yaml"):
        assert (tmp_path / name).is_file(), name


def test_tutorial_script_makes_its_figure(tmp_path):
    requires("numpy")
    requires("matplotlib")
    figure = tmp_path / "rdf.png"
    run = subprocess.run([sys.executable, str(ROOT / "examples" / "tutorial_rdf.py"), str(figure)], cwd=tmp_path,
                         env=child_env(), capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stderr
    assert figure.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    # The first O-O peak of liquid water lies near 2.8 Å.
    peak = re.search(r"first O-O peak: g = ([\d.]+) at r = ([\d.]+)", run.stdout)
    assert peak, run.stdout
    assert float(peak.group(1)) > 1.5 and 2.5 < float(peak.group(2)) < 3.1


def test_polymer_page_examples_run(tmp_path):
    """The Python examples of the polymer page, one after another in one
    interpreter; its recipe fragments read as recipes."""
    requires("numpy")
    text = (ROOT / "docs" / "polymers.rst").read_text()
    blocks = re.findall(r"\.\. code-block:: python\n\n((?:   .*\n|\n)+)", text)
    assert len(blocks) >= 5
    code = "\n".join("\n".join(line[3:] for line in block.splitlines()) for block in blocks)
    run = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=child_env(), capture_output=True,
                         text=True, timeout=600)
    assert run.returncode == 0, run.stderr
    import zelt

    fragments = re.findall(r"\.\. code-block:: yaml\n\n((?:   .*\n|\n)+)", text)
    assert len(fragments) >= 4
    for k, block in enumerate(fragments):
        body = "\n".join(line[3:] for line in block.splitlines()).strip()
        if body.startswith("polymer_params"):
            unit = "*CC(*)c1ccccc1" if "tacticity" in body else "*CCO*"
            body = f"- name: p\n  role: polymer\n  input: {{smiles: '{unit}'}}\n  " + body
        recipe = "system: {density: 0.5}\ncomponents:\n" + "\n".join("  " + line for line in body.splitlines()) + "\n"
        path = tmp_path / f"fragment{k}.yaml"
        path.write_text(recipe)
        zelt.Builder().load_recipe(str(path))
