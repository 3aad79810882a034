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
