#!/usr/bin/env python3
"""Checks the source distribution.

    check_sdist.py OUT            the sdist holds every file of the tree that
                                  the build needs (sources, CMake files, data)
                                  and the documents
    check_sdist.py OUT --wheel    and a wheel built from it in a fresh virtual
                                  environment (with the system's packages,
                                  offline) installs and imports, stubs,
                                  py.typed and licence included

OUT is a scratch directory (emptied first).
"""
import pathlib
import shutil
import subprocess
import sys
import tarfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
NEEDED_DIRS = ("src", "cmake", "data")
NEEDED_FILES = ("CMakeLists.txt", "setup.py", "pyproject.toml", "LICENSE", "README.md", "CHANGELOG.md",
                "CITATION.cff", "MANIFEST.in")


def run(*args, **kwargs):
    print("+", " ".join(map(str, args)), flush=True)
    subprocess.run(list(map(str, args)), check=True, **kwargs)


def tracked():
    out = subprocess.run(["git", "ls-files", *NEEDED_DIRS], cwd=ROOT, capture_output=True, text=True)
    if out.returncode != 0:
        return None  # not a git checkout (for example an unpacked sdist)
    return set(out.stdout.split())


def main():
    out = pathlib.Path(sys.argv[1]).resolve()
    wheel = "--wheel" in sys.argv[2:]
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    run(sys.executable, "setup.py", "-q", "sdist", "-d", out / "dist", cwd=ROOT, stdout=subprocess.DEVNULL)
    shutil.rmtree(ROOT / "zelt.egg-info", ignore_errors=True)
    (sdist,) = (out / "dist").glob("zelt-*.tar.gz")
    with tarfile.open(sdist) as tar:
        names = {n.split("/", 1)[1] for n in tar.getnames() if "/" in n}
    missing = [f for f in NEEDED_FILES if f not in names]
    files = tracked()
    if files is not None:
        missing += sorted(f for f in files if f not in names)
    if missing:
        sys.exit(f"{sdist.name} lacks: {', '.join(missing)}")
    print(f"{sdist.name}: {len(names)} files, every source of the build included")
    if not wheel:
        return

    venv = out / "venv"
    run(sys.executable, "-m", "venv", "--system-site-packages", venv)
    pip = venv / "bin" / "pip"
    run(pip, "wheel", "-q", "--no-build-isolation", "--no-index", "--no-deps", "-w", out / "wheel", sdist)
    (whl,) = (out / "wheel").glob("zelt-*.whl")
    run(pip, "install", "-q", "--no-index", "--no-deps", whl)
    check = (
        "import importlib.metadata as md, pathlib, zelt\n"
        "here = pathlib.Path(zelt.__file__).parent\n"
        "assert 'site-packages' in str(here), here\n"
        "for f in ('py.typed', '_zelt.pyi', '__init__.pyi'): assert (here / f).is_file(), f\n"
        "meta = md.metadata('zelt')\n"
        "assert meta['License'] == 'MIT', meta['License']\n"
        "m = zelt.Molecule.from_smiles('CCO', seed=1)\n"
        "print('wheel', zelt.__version__, 'from', here, m)\n"
    )
    run(venv / "bin" / "python", "-c", check, cwd="/tmp")


if __name__ == "__main__":
    main()
