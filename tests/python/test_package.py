"""The zelt package around the compiled module: every name in its place."""
import inspect
import pickle
import sys

import zelt

ON_PYPY = sys.implementation.name == "pypy"

COMPILED = ["Builder", "System", "Molecule", "Region", "__version__", "compute_rdf", "compute_msd", "build_system",
            "solvate", "from_ase", "from_rdkit"]
FUNCTION_SIGNATURES = {
    "compute_rdf": "(input, query, r_max=10.0, n_bins=200)",
    "compute_msd": "(input, query, max_lag=0, dt=1.0)",
    "build_system": "(recipe_path, seed=None, progress=False)",
    "solvate": "(system, solvent='O', density=None, count=None, clearance=2.0, neutralize=True, "
               "ions=('[Na+]', '[Cl-]'), seed=None)",
    "from_ase": "(atoms)",
    "from_rdkit": "(mol)",
}


def test_names_come_from_the_compiled_module():
    from zelt import _zelt

    for name in COMPILED:
        assert getattr(zelt, name) is getattr(_zelt, name), name
    assert sorted(zelt.__all__) == sorted(COMPILED + ["RDF", "MSD", "Calculator"])
    for name in ("Builder", "System", "Molecule", "Region", "RDF", "MSD"):
        assert getattr(zelt, name).__module__ == "zelt"


def test_function_signatures():
    for name, signature in FUNCTION_SIGNATURES.items():
        function = getattr(zelt, name)
        assert function.__doc__.strip()
        if not ON_PYPY:  # PyPy's inspect does not read text signatures of builtins
            assert str(inspect.signature(function)) == signature


def test_analysis_objects_pickle_by_their_public_names():
    for obj in (zelt.RDF("element O"), zelt.MSD("element O", method="fft")):
        data = pickle.dumps(obj)
        assert b"zelt" in data and type(pickle.loads(data)) is type(obj)
    assert "zelt.RDF" in repr(zelt.RDF("O"))


def test_optional_packages_are_imported_only_when_needed():
    import subprocess

    code = ("import sys, zelt\n"
            "class F:\n"
            "    def get_positions(self): return [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0]]\n"
            "    def get_cell(self): return self\n"
            "    def flatten(self): return [5.0, 5.0, 5.0]\n"
            "    def get_chemical_symbols(self): return ['O', 'H']\n"
            "zelt.RDF('O with H', 2.0, 4).accumulate([F(), F()])\n"
            "print(sorted(m for m in ('dask', 'distributed', 'MDAnalysis', 'ase') if m in sys.modules))\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.strip() == "[]"
