import errno
import inspect
import os
import subprocess
import sys

import pytest

import zelt
from conftest import write_text


def test_version():
    assert zelt.__version__ == "0.9.0"
    assert isinstance(zelt.__version__, str)


def test_system_has_no_constructor():
    with pytest.raises(TypeError):
        zelt.System()


def _pool_in_subprocess(value):
    env = dict(os.environ)
    env.pop("ZELT_NUM_THREADS", None)
    if value is not None:
        env["ZELT_NUM_THREADS"] = value
    code = "import zelt; print(zelt._pool_threads())"
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True)
    return int(out.stdout)


# That the pool really runs that many distinct threads is checked by the C++
# tests of the pool (tests/cpp/core/test_pool.cpp), for the same values.
@pytest.mark.parametrize(
    "value, expected",
    [(None, 4), ("2", 2), ("+8", 8), ("8 ", 4), ("-1", 4), ("eight", 4), ("", 4), ("0", os.cpu_count())],
)
def test_thread_count_rule(value, expected):
    assert _pool_in_subprocess(value) == expected


# Each case: the call, the exception's type and message (which ends with the
# messages of its causes), and the chain of `__cause__` below it as (type,
# text in its message).
@pytest.mark.parametrize(
    "call, raised, message, causes",
    [
        # A YAML syntax error: the parser's line and column are in the cause.
        (lambda d: zelt.build_system(write_text(d / "syntax.yaml", "system:\n  density: [1\ncomponents: []\n")),
         RuntimeError, 'Failed to load recipe: Failed to parse YAML in recipe: "{d}/syntax.yaml": '
                       "yaml-cpp: error at line 3, column 11: end of sequence flow not found",
         [(RuntimeError, "yaml-cpp: error at line 3, column 11: ")]),
        (lambda d: zelt.Builder().load_recipe(write_text(d / "schema.yaml", "system: {cell_shape: [1, 2, 3]}\n")),
         RuntimeError, 'Failed to load recipe: Failed to parse YAML in recipe: "{d}/schema.yaml": '
                       "system: missing field `density` at line 1, column 9",
         [(RuntimeError, "system: missing field `density` at line 1, column 9")]),
        # An unreadable file: the cause is the OSError of its error number.
        (lambda d: zelt.build_system(str(d / "missing.yaml")),
         RuntimeError, 'Failed to load recipe: Failed to read recipe file: "{d}/missing.yaml": '
                       "No such file or directory (os error 2)",
         [(FileNotFoundError, "No such file or directory")]),
        # SMILES failures carry their reason in the message and have no cause.
        (lambda d: zelt.Molecule.from_smiles("C(C"),
         RuntimeError, "Failed to parse SMILES: Failed to parse SMILES 'C(C': unclosed branch: '(' at position 1 has "
                       "no matching ')'", []),
        (lambda d: zelt.System.from_file(str(d / "missing.mol2")),
         FileNotFoundError, "Failed to read file: No such file or directory (os error 2): '{d}/missing.mol2'", []),
        (lambda d: zelt.Builder().build(), RuntimeError, "Build failed: No recipe", []),
    ],
)
def test_core_failure_causes(tmp_path, call, raised, message, causes):
    with pytest.raises(raised) as info:
        call(tmp_path)
    assert type(info.value) is raised
    assert str(info.value) == message.format(d=tmp_path)
    cause = info.value.__cause__
    for kind, text in causes:
        assert type(cause) is kind
        assert text in str(cause)
        if issubclass(kind, OSError):
            assert cause.errno == errno.ENOENT
        cause = cause.__cause__
    assert cause is None


SIGNATURES = {
    "from_file": "(path, format=None, *, guess_bonds=False)",
    "get_positions": "(self)",
    "get_bonds": "(self)",
    "to_file": "(self, path, format=None, *, residues=False, records='molecule')",
}


@pytest.mark.parametrize("name, text", sorted(SIGNATURES.items()))
def test_text_signatures_unbound(name, text):
    assert str(inspect.signature(getattr(zelt.System, name))) == text


def test_text_signatures_bound(small_system):
    assert str(inspect.signature(small_system.to_file)) == "(path, format=None, *, residues=False, records='molecule')"
    assert str(inspect.signature(small_system.get_positions)) == "()"
    # Binding keeps the method working as before.
    assert small_system.get_bonds() == zelt.System.get_bonds(small_system)
