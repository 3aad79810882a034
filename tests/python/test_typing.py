"""The type stubs ship with the package and describe what the module has."""
import ast
import inspect
import pathlib
import sys

import pytest

import zelt
from zelt import _zelt

PACKAGE = pathlib.Path(zelt.__file__).resolve().parent
ON_PYPY = sys.implementation.name == "pypy"


def stub(name):
    return ast.parse((PACKAGE / name).read_text())


def public(names):
    return {n for n in names if not n.startswith("_") or n == "__init__"}


def stub_members(tree):
    """Top-level functions of a stub, and its classes with their members."""
    functions, classes = set(), {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            functions.add(node.name)
        elif isinstance(node, ast.ClassDef):
            classes[node.name] = {n.name for n in node.body if isinstance(n, ast.FunctionDef)}
    return functions, classes


def test_stubs_and_marker_are_in_the_package():
    for name in ("py.typed", "__init__.pyi", "_zelt.pyi", "analysis.pyi", "rdf.pyi", "msd.pyi", "results.pyi"):
        assert (PACKAGE / name).is_file(), name


def test_compiled_stub_lists_every_public_member():
    functions, classes = stub_members(stub("_zelt.pyi"))
    runtime_functions = {n for n, v in vars(_zelt).items() if callable(v) and not isinstance(v, type)}
    assert public(runtime_functions) == public(functions)
    for cls in (zelt.System, zelt.Molecule, zelt.Builder, zelt.Region):
        runtime = public(n for n in vars(cls) if n != "__init__" or cls is zelt.Builder)
        assert runtime == public(classes[cls.__name__]), cls.__name__


@pytest.mark.skipif(ON_PYPY, reason="PyPy's inspect does not read the text signatures of builtins")
def test_stub_parameters_match_the_text_signatures():
    tree = stub("_zelt.pyi")
    stubs = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            stubs[node.name] = node
        elif isinstance(node, ast.ClassDef):
            for f in node.body:
                if isinstance(f, ast.FunctionDef):
                    stubs[f"{node.name}.{f.name}"] = f

    def names(f):
        return [a.arg for a in f.args.args + f.args.kwonlyargs if a.arg != "self"]

    checked = 0
    for key, f in stubs.items():
        owner, _, attr = key.rpartition(".")
        obj = getattr(getattr(_zelt, owner), attr) if owner else getattr(_zelt, attr)
        if attr.startswith("_") and attr != "__init__":
            continue
        if isinstance(obj, property):
            continue
        if owner and attr == "__init__":
            obj = getattr(_zelt, owner)
        params = [p for p in inspect.signature(obj).parameters if p != "self"]
        assert params == names(f), key
        checked += 1
    assert checked > 40


def test_every_public_name_is_documented():
    """Each public class, method, property and function has a description
    beyond its text signature; those that take arguments describe them."""
    def doc(obj):
        return (getattr(obj, "__doc__", None) or "").split("\n--\n\n", 1)[-1].strip()

    missing, no_parameters = [], []
    for name in zelt.__all__:
        obj = getattr(zelt, name)
        if name == "__version__":
            continue
        if not doc(obj):
            missing.append(name)
        if isinstance(obj, type):
            for attr in vars(obj):
                if attr.startswith("_"):
                    continue
                if not doc(getattr(obj, attr)):
                    missing.append(f"{name}.{attr}")
    for function in (zelt.compute_rdf, zelt.compute_msd, zelt.build_system, zelt.solvate, zelt.from_ase,
                     zelt.from_rdkit,
                     zelt.System.from_arrays, zelt.System.get_angles, zelt.Builder.add_polymer,
                     zelt.Molecule.from_smiles, zelt.RDF.run, zelt.Region.cylinder):
        if "Parameters\n" not in doc(function):
            no_parameters.append(function.__name__)
    assert not missing
    assert not no_parameters
