"""Sphinx configuration of the zelt documentation.

The API reference is generated from the docstrings of the built module: the
module is imported from ZELT_PYTHON_PATH (default: build/cpython/python of
this checkout). The tutorial's figure is made at build time by running
examples/tutorial_rdf.py with that module.
"""
import os
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
MODULE_PATH = pathlib.Path(os.environ.get("ZELT_PYTHON_PATH", ROOT / "build" / "cpython" / "python")).resolve()
sys.path.insert(0, str(MODULE_PATH))

import zelt  # noqa: E402

project = "zelt"
author = "The zelt developers"
copyright = "2026, The zelt developers"
version = release = zelt.__version__

extensions = ["sphinx.ext.autodoc", "sphinx.ext.napoleon"]
napoleon_google_docstring = False
napoleon_numpy_docstring = True
napoleon_use_rtype = False
# Attributes sections as fields, so they do not describe the properties twice.
napoleon_use_ivar = True
autodoc_member_order = "bysource"
autodoc_typehints = "none"
autoclass_content = "class"

exclude_patterns = ["_build", "_generated/*.txt"]
templates_path = []
html_theme = "sphinx_rtd_theme"
html_static_path = []
html_title = f"zelt {release}"


def strip_signature_marker(app, what, name, obj, options, lines):
    """The compiled classes' docstrings start with their text signature,
    which autodoc takes for the signature; the "--" line after it goes too."""
    while lines and lines[0].strip() in ("--", ""):
        lines.pop(0)


def make_tutorial_figure(app):
    """Runs the tutorial script: its figure and printed output are included
    by tutorial.rst."""
    out = HERE / "_generated"
    out.mkdir(exist_ok=True)
    env = dict(os.environ, PYTHONPATH=str(MODULE_PATH), MPLBACKEND="Agg")
    run = subprocess.run([sys.executable, str(ROOT / "examples" / "tutorial_rdf.py"), str(out / "rdf_oo.png")],
                         env=env, cwd=str(out), capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError(f"examples/tutorial_rdf.py failed:\n{run.stdout}\n{run.stderr}")
    (out / "tutorial_output.txt").write_text(run.stdout)


def setup(app):
    app.connect("autodoc-process-docstring", strip_signature_marker)
    app.connect("builder-inited", make_tutorial_figure)
