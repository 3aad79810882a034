"""Fuzzer of zelt's Python layer, where the C++ fuzz targets do not reach:
the argument conversion and checks of every public call, objects made with
``__new__`` and never initialised, pickling at every protocol, and hostile
arguments whose conversion calls back into Python and changes the object
being called (an ``__array__``, ``__index__``, ``__float__``, ``__fspath__``
or ``__iter__`` that stacks, re-initialises or re-pickles it).

Every case runs in a child process of its own, forked from a server that has
imported zelt once, so a crash or a hang ends that child only and is
reported with the case that caused it. A case is drawn from its own random
generator, seeded with the run's seed and the case number: a failure
reproduces with ``--seed S --case K``, which runs that one case in this
process and prints what it does.

A case fails when its child dies, runs longer than the time limit, or the
call ends in anything but a plain refusal or a result:
- refusals are TypeError, ValueError, RuntimeError, OSError, OverflowError,
  ImportError (an optional package missing) or the fuzzer's own Planted; their message
  is not empty and is not a binding-layer dump ("incompatible function
  arguments", "Unable to cast");
- a refusal with TypeError or ValueError leaves the object it was called on
  as it was (its pickled state);
- an object made by ``__new__`` and never initialised is refused with a
  TypeError that says so, by every method but the initialising ones;
- afterwards the object still works: it pickles at every protocol and comes
  back with the same state.

Usage: python pyfuzz.py --seconds 60 [--seed 1] | --seed S --case K
"""
import argparse
import faulthandler
import json
import os
import pickle
import random
import select
import shutil
import signal
import sys
import tempfile
import time
import traceback
import warnings

if __name__ == "__main__":
    # With the pool's size set, zelt makes its worker pool on first use, in
    # each child, not at import in the server, whose threads a forked child
    # would not have.
    os.environ.setdefault("ZELT_NUM_THREADS", "2")
    os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
    os.environ.setdefault("OMP_NUM_THREADS", "1")

import zelt  # noqa: E402

try:
    import numpy as np
except ImportError:  # PyPy here: the cases that need NumPy are not drawn
    np = None
try:
    import ase  # noqa: F401
except ImportError:
    ase = None

CASE_SECONDS = 30.0

MOL2 = """@<TRIPOS>MOLECULE
water
6 4 2 0 0
SMALL
USER_CHARGES

@<TRIPOS>ATOM
      1 O1          0.0000     0.0000     0.0000 O.3          1 WAT         -0.8000
      2 H1          0.9600     0.0000     0.0000 H            1 WAT          0.4000
      3 H2         -0.2400     0.9300     0.0000 H            1 WAT          0.4000
      4 O2          4.0000     4.0000     4.0000 O.3          2 WAT         -0.8000
      5 H3          4.9600     4.0000     4.0000 H            2 WAT          0.4000
      6 H4          3.7600     4.9300     4.0000 H            2 WAT          0.4000
@<TRIPOS>BOND
     1      1      2   1
     2      1      3   1
     3      4      5   1
     4      4      6   1
@<TRIPOS>CRYSIN
    9.0000     9.0000     9.0000    90.0000    90.0000    90.0000 1 1
"""


class Planted(Exception):
    """Raised by the fuzzer's own hostile objects: passes through as it is."""


class Finding(Exception):
    """A case that broke a rule."""


# ---- values ------------------------------------------------------------------


class Hostile:
    """An argument whose conversion calls back into Python: each hook first
    does `action` to the target (stack onto it, re-initialise it, restore a
    state into it, set its positions, wrap it), swallowing or passing on
    the refusal, then answers like the value `inner` (or raises Planted)."""

    def __init__(self, target, action, inner, raise_after, swallow):
        self._target, self._action, self._inner = target, action, inner
        self._raise_after, self._swallow = raise_after, swallow

    def _act(self):
        t = self._target
        if not isinstance(t, zelt.System) and self._action in ("stack", "positions", "wrap"):
            self._action = "setstate"
        try:
            if self._action == "stack":
                t.stack(t.__copy__(), 0)
            elif self._action == "init":
                t.__init__()
            elif self._action == "setstate":
                t.__setstate__(t.__getstate__())
            elif self._action == "positions" and np is not None:
                t.set_positions(np.zeros((len(t), 3)))
            elif self._action == "wrap":
                t.wrap()
        except Exception:
            if not self._swallow:
                raise
        if self._raise_after:
            raise Planted("raised by the fuzzer's hostile argument")

    def __array__(self, dtype=None, copy=None):
        self._act()
        return np.asarray(self._inner, dtype=dtype)

    def __index__(self):
        self._act()
        return int(self._inner) if isinstance(self._inner, int) else 1

    def __float__(self):
        self._act()
        return float(self._inner) if isinstance(self._inner, (int, float)) else 1.0

    def __fspath__(self):
        self._act()
        return self._inner if isinstance(self._inner, str) else "hostile.mol2"

    def __len__(self):
        self._act()
        return len(self._inner) if hasattr(self._inner, "__len__") else 3

    def __getitem__(self, k):
        self._act()
        return self._inner[k] if hasattr(self._inner, "__getitem__") else 0.0

    def __iter__(self):
        self._act()
        return iter(self._inner) if hasattr(self._inner, "__iter__") else iter([0.0, 0.0, 0.0])

    def __repr__(self):
        return f"Hostile({self._action}, {self._inner!r}, raise={self._raise_after}, swallow={self._swallow})"


class Frame:
    """A duck-typed frame, possibly broken."""

    def __init__(self, positions, cell, symbols):
        self._p, self._c, self._s = positions, cell, symbols

    def get_positions(self):
        return self._p

    def get_cell(self):
        c = self._c

        class Cell:
            def flatten(self):
                return c

        return Cell()

    def get_chemical_symbols(self):
        return self._s

    def __repr__(self):
        return f"Frame({self._p!r}, {self._c!r}, {self._s!r})"


INTS = [-2**64, -2**63, -1, 0, 1, 2, 3, 5, 7, 2**31, 2**32, 2**63 - 1, 2**63, 2**64 - 1, 2**64, 10**30]
FLOATS = [0.0, -0.0, -1.0, 1e-300, 0.5, 1.5, 2.5, 5.0, 6.0, 10.0, 1e6, 1e300, -1e300,
          float("nan"), float("inf"), float("-inf")]
TEXTS = ["", "O", "CCO", "C1CC", "*CC*", "element O", "element O with element H", "index 0 to 999999999",
         "index 0 to 3", "resname WAT", "out.mol2", "out.MOL2", "x.data", "in.x", "d", ".", "..", "sub/x.mol2",
         "none.mol2", "a\0b", "\ud800", "mol2", "fft", "direct", "straight", "threads", "processes", "Xx", "R",
         "D", "CL", "random_walk", "O" * 300]


def value(rng, ctx, depth=0):
    """A random argument value, built from the case's generator."""
    kinds = ["int", "float", "text", "none", "bool", "list", "tuple", "object", "system", "molecule", "builder",
             "uninit", "bytes", "dict", "frame", "hostile", "path", "dir", "region"]
    if np is not None:
        kinds += ["array", "array", "calc_atoms"]
    kind = rng.choice(kinds)
    if depth > 2 and kind in ("list", "tuple", "hostile", "frame", "dict"):
        kind = "int"
    if kind == "int":
        return rng.choice(INTS)
    if kind == "float":
        return rng.choice(FLOATS)
    if kind == "text":
        return rng.choice(TEXTS)
    if kind == "none":
        return None
    if kind == "bool":
        return rng.choice([True, False])
    if kind == "bytes":
        return rng.choice([b"", b"O", b"out.mol2", b"\xff"])
    if kind == "dict":
        return {"a": value(rng, ctx, depth + 1)}
    if kind in ("list", "tuple"):
        n = rng.choice([0, 1, 2, 3, 3, 3, 4, 9])
        items = [value(rng, ctx, depth + 1) for _ in range(n)]
        if rng.random() < 0.5:  # often a homogeneous sequence of numbers
            pool = INTS if rng.random() < 0.5 else FLOATS
            items = [rng.choice(pool) for _ in range(n)]
        return items if kind == "list" else tuple(items)
    if kind == "object":
        return object()
    if kind == "system":
        return ctx.fresh("System")
    if kind == "molecule":
        return ctx.fresh("Molecule")
    if kind == "builder":
        return ctx.fresh("Builder")
    if kind == "region":
        one = ctx.fresh("Region")
        return rng.choice([one, [one], [one, zelt.Region.plane([0, 0, 1], [0, 0, 1])]])
    if kind == "uninit":
        cls = rng.choice([zelt.System, zelt.Molecule, zelt.Builder, zelt.Region])
        return cls.__new__(cls)
    if kind == "frame":
        n = rng.choice([0, 1, 2, 6])
        pos = [[rng.choice(FLOATS) for _ in range(rng.choice([2, 3, 3, 3]))] for _ in range(n)]
        cell = [rng.choice(FLOATS) for _ in range(rng.choice([0, 3, 9, 9]))]
        syms = [rng.choice(["O", "H", "C", "Xx"]) for _ in range(n)]
        return Frame(pos, cell, syms)
    if kind == "array":
        shape = rng.choice([(0, 3), (2, 3), (6, 3), (6, 2), (6, 4), (3,), (3, 3), (6, 3, 1), (1, 6, 3)])
        dtype = rng.choice([np.float64, np.float32, np.int64, np.bool_, object])
        a = np.zeros(shape, dtype=dtype) if dtype is not object else np.empty(shape, dtype=object)
        if dtype in (np.float64, np.float32) and a.size:
            a.flat[rng.randrange(a.size)] = rng.choice(FLOATS)
        if rng.random() < 0.2 and a.ndim == 2:
            a = a.T  # not C order
        return a
    if kind == "calc_atoms":
        return ctx.fresh("System").to_ase() if ase is not None else None
    if kind == "hostile":
        mine = isinstance(ctx.receiver, (zelt.System, zelt.Molecule, zelt.Builder))
        target = ctx.receiver if mine and rng.random() < 0.8 else ctx.fresh("System")
        inner = rng.choice([value(rng, ctx, depth + 1), [[0.0, 0.0, 0.0]] * 6, 6.0, 2, "out.mol2"])
        return Hostile(target, rng.choice(["stack", "init", "setstate", "positions", "wrap"]), inner,
                       rng.random() < 0.2, rng.random() < 0.7)
    if kind == "path":
        return rng.choice(["out.mol2", "sys.data", "in.sys", "missing/x.mol2", "r.yaml", "w.mol2"])
    if kind == "dir":
        return "d"
    raise AssertionError(kind)


# ---- the objects called --------------------------------------------------------


class Context:
    """The case's working directory, its fixtures and the object it calls."""

    def __init__(self):
        self.receiver = None
        with open("w.mol2", "w") as f:
            f.write(MOL2)
        with open("r.yaml", "w") as f:
            f.write("system:\n  cell_shape: [12, 12, 12]\n  density: 0\n  seed: 5\n"
                    "components:\n  - name: water\n    role: molecule\n    input: {smiles: \"O\"}\n    count: 2\n")
        os.mkdir("d")

    def fresh(self, kind):
        if kind == "System":
            return zelt.System.from_file("w.mol2")
        if kind == "Molecule":
            return zelt.Molecule.from_file("w.mol2", name="water")
        if kind == "Builder":
            b = zelt.Builder(box_size=[12.0, 12.0, 12.0], seed=3)
            b.add_molecule_smiles("water", 2, "O")
            return b
        if kind == "RDF":
            return zelt.RDF("element O", r_max=4.0, n_bins=8)
        if kind == "MSD":
            return zelt.MSD("element O")
        if kind == "Region":
            return zelt.Region.sphere([6.0, 6.0, 6.0], 5.0)
        if kind == "Calculator":
            return zelt.Calculator(self.fresh("System"))
        raise AssertionError(kind)


# Methods that initialise an object, and the representation, which says
# what the object is; every other method refuses an uninitialised object.
INITIALISING = {"__init__", "__setstate__", "__repr__"}
# Calls whose documented failures may leave what earlier steps did (a
# build keeps the templates it parsed; ASE's property calls keep what they
# computed before refusing an option).
KEEPS_PARTIAL_WORK = {"build", "get_potential_energy", "get_forces"}
DUNDERS = ["__getstate__", "__setstate__", "__reduce_ex__", "__reduce__", "__copy__", "__deepcopy__", "__len__",
           "__repr__", "__init__"]
CLASSES = ["System", "Molecule", "Builder", "Region", "RDF", "MSD"] + (["Calculator"] if ase is not None and np is not None
                                                              else [])
FUNCTIONS = ["compute_rdf", "compute_msd", "build_system", "solvate", "from_ase", "from_rdkit"]


def members(cls_name):
    cls = getattr(zelt, cls_name)
    names = [n for n in dir(cls) if not n.startswith("_") or n in DUNDERS]
    if cls_name == "Calculator":  # ASE's own machinery is not ours to fuzz
        names = ["calculate", "get_potential_energy", "get_forces", "__getstate__", "__setstate__", "__reduce_ex__"]
    return sorted(set(names))


def parameters(func):
    """Parameter names from the text signature, without self."""
    sig = getattr(func, "__text_signature__", None) or ""
    if not sig:
        try:
            import inspect

            return [p for p in inspect.signature(func).parameters if p not in ("self", "kwargs", "args")]
        except (TypeError, ValueError):
            return []
    inner = sig[sig.find("(") + 1: sig.rfind(")")]
    names = []
    for part in inner.split(","):
        name = part.strip().split("=")[0].strip().lstrip("*")
        if name and name not in ("self", "$self", "/", "kwargs", "args"):
            names.append(name)
    return names


def snapshot(obj):
    """The object's pickled state, or None when it has none to give."""
    try:
        return pickle.dumps(obj.__getstate__(), protocol=4)
    except Exception:
        return None


def tame(name, args, kwargs):
    """Keeps a case short: relaxations print nothing and take few steps,
    solvations place a few hundred molecules at most."""
    if name in ("relax",):
        kwargs.setdefault("verbose", False)
        s = kwargs.get("steps")
        if isinstance(s, int) and not isinstance(s, bool) and s > 30:
            kwargs["steps"] = 30
    if name == "solvate":
        for at, key, limit in ((2, "density", 2.0), (3, "count", 300)):
            v = args[at] if at < len(args) else kwargs.get(key)
            if isinstance(v, (int, float)) and not isinstance(v, bool) and v > limit:
                if at < len(args):
                    args[at] = limit
                else:
                    kwargs[key] = limit


def check_error(e, where):
    allowed = (TypeError, ValueError, RuntimeError, OSError, ImportError, OverflowError, Planted)
    if not isinstance(e, allowed):
        raise Finding(f"{where}: {type(e).__name__}: {e}")
    text = str(e)
    if isinstance(e, (TypeError, ValueError)) and not text:
        raise Finding(f"{where}: {type(e).__name__} with an empty message")
    for dump in ("incompatible function arguments", "incompatible constructor arguments", "Unable to cast",
                 "std::bad_alloc", "Invoked with", "cannot take these arguments", "py_api::"):
        if dump in text:
            raise Finding(f"{where}: the binding layer's own text reached the user: {type(e).__name__}: {text[:300]}")


def still_works(obj, rng, where):
    """The object pickles at a random protocol and comes back the same."""
    if not isinstance(obj, (zelt.System, zelt.Molecule, zelt.Builder, zelt.Region, zelt.RDF, zelt.MSD)):
        return
    before = snapshot(obj)
    if before is None:
        return
    protocol = rng.randrange(pickle.HIGHEST_PROTOCOL + 1)
    try:
        back = pickle.loads(pickle.dumps(obj, protocol=protocol))
    except Exception as e:
        raise Finding(f"{where}: the object no longer pickles at protocol {protocol}: {type(e).__name__}: {e}")
    if snapshot(back) != before:
        raise Finding(f"{where}: pickling at protocol {protocol} changed the object")
    repr(obj)


def run_case(seed, index, show=False):
    """Draws case `index` of run `seed` and runs it here; raises Finding."""
    rng = random.Random(f"{seed}:{index}")
    ctx = Context()
    kind = rng.random()
    if kind < 0.25:
        owner, name = "zelt", rng.choice(FUNCTIONS)
        func = getattr(zelt, name)
        receiver = None
        uninitialised = False
    else:
        owner = rng.choice(CLASSES)
        name = rng.choice(members(owner))
        static = isinstance(vars(getattr(zelt, owner)).get(name), staticmethod)
        uninitialised = owner in ("System", "Molecule", "Builder", "Region") and not static and rng.random() < 0.15
        if uninitialised:
            cls = getattr(zelt, owner)
            receiver = cls.__new__(cls)
        else:
            receiver = ctx.fresh(owner)
        ctx.receiver = receiver
        func = None
    params = parameters(getattr(getattr(zelt, owner), name) if owner != "zelt" else func)
    n_pos = rng.choice([0, 0, 1, 1, 1, 2, 2, 3, 4])
    args = [value(rng, ctx) for _ in range(n_pos)]
    kwargs = {}
    for _ in range(rng.choice([0, 0, 1, 2])):
        key = rng.choice(params + ["bogus"]) if params else "bogus"
        kwargs[key] = value(rng, ctx)
    tame(name, args, kwargs)
    where = f"{owner}.{name}(*{args!r}, **{kwargs!r})" + (" on an uninitialised object" if uninitialised else "")
    if show:
        print("case:", where)
    before = snapshot(receiver) if receiver is not None and not uninitialised else None
    try:
        if receiver is None:
            outcome = func(*args, **kwargs)
        else:
            attr = getattr(receiver, name)
            outcome = attr(*args, **kwargs) if callable(attr) else attr
    except BaseException as e:  # noqa: B902 - every outcome is judged
        if isinstance(e, (KeyboardInterrupt, SystemExit)):
            raise
        if show:
            traceback.print_exc()
        check_error(e, where)
        if uninitialised and name not in INITIALISING and not isinstance(e, (TypeError, Planted)):
            raise Finding(f"{where}: an uninitialised object was refused with {type(e).__name__}: {e}")
        if uninitialised and isinstance(e, TypeError) and name not in INITIALISING and "initialised" not in str(e) \
                and not args and not kwargs:
            raise Finding(f"{where}: the refusal does not say that the object was never initialised: {e}")
        hostile = any(isinstance(a, Hostile) for a in list(args) + list(kwargs.values()))
        if before is not None and isinstance(e, (TypeError, ValueError)) and name not in KEEPS_PARTIAL_WORK \
                and not hostile and snapshot(receiver) != before:
            raise Finding(f"{where}: refused with {type(e).__name__} ({e}) but changed the object")
    else:
        if show:
            print("returned:", repr(outcome)[:500])
        if uninitialised and name not in INITIALISING:
            raise Finding(f"{where}: an uninitialised object was used without a refusal")
    if receiver is not None and (not uninitialised or snapshot(receiver) is not None):
        still_works(receiver, rng, where)


# ---- running cases in children ---------------------------------------------------


def child(seed, index, work, write_fd):
    """Body of a forked child: run the case in the directory `work`, report,
    and end at once."""
    code = 0
    warnings.simplefilter("ignore")
    if faulthandler.is_enabled():  # a planted crash is reported by the server, not dumped
        faulthandler.disable()
    # Progress bars and reports of the calls are not the fuzzer's output
    # (rerun a case with --case to see them).
    quiet = os.open(os.devnull, os.O_WRONLY)
    os.dup2(quiet, 1)
    os.dup2(quiet, 2)
    try:
        os.mkdir(work)
        os.chdir(work)
        run_case(seed, index)
        report = {"ok": True}
    except Finding as f:
        report = {"ok": False, "problem": str(f)[:4000]}
    except BaseException as e:  # noqa: B902
        report = {"ok": False, "problem": f"the fuzzer itself failed: {type(e).__name__}: {e}\n"
                                          f"{traceback.format_exc()[-3000:]}"}
    try:
        os.write(write_fd, json.dumps(report).encode())
    except BaseException:  # noqa: B902
        code = 3
    os._exit(code)


def fork_case(seed, index, limit, root):
    """(ok, problem) for one case, run in a forked child in a directory of
    its own under `root` (removed afterwards)."""
    work = os.path.join(root, f"case-{index}")
    try:
        return _fork_case(seed, index, limit, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def _fork_case(seed, index, limit, work):
    r, w = os.pipe()
    sys.stdout.flush()
    sys.stderr.flush()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        child(seed, index, work, w)
    os.close(w)
    chunks = []
    deadline = time.monotonic() + limit
    status = None
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            os.close(r)
            return False, f"did not end within {limit:.0f} s"
        ready, _, _ = select.select([r], [], [], min(left, 0.5))
        if ready:
            data = os.read(r, 65536)
            if data:
                chunks.append(data)
                continue
            break  # end of pipe: the child is ending
        done, st = os.waitpid(pid, os.WNOHANG)
        if done:
            status = st
            rest = os.read(r, 65536)
            while rest:
                chunks.append(rest)
                rest = os.read(r, 65536)
            break
    os.close(r)
    if status is None:
        _, status = os.waitpid(pid, 0)
    if os.WIFSIGNALED(status):
        return False, f"the child died of signal {os.WTERMSIG(status)}"
    if os.WEXITSTATUS(status) != 0:
        return False, f"the child ended with status {os.WEXITSTATUS(status)}"
    try:
        report = json.loads(b"".join(chunks).decode())
    except ValueError:
        return False, "the child ended without a report"
    return report["ok"], report.get("problem")


def fuzz(seconds, seed, first_case=0, out=sys.stdout):
    """Runs cases first_case, first_case + 1, ... for `seconds`; returns the
    failures as (case, problem)."""
    start = time.monotonic()
    failures = []
    index = first_case
    root = tempfile.mkdtemp(prefix="zelt-fuzz-")
    try:
        while time.monotonic() - start < seconds:
            ok, problem = fork_case(seed, index, CASE_SECONDS, root)
            if not ok:
                failures.append((index, problem))
                print(f"case {index} failed (reproduce: --seed {seed} --case {index}):\n  {problem}", file=out,
                      flush=True)
            index += 1
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print(f"python fuzz: seed {seed}, {index - first_case} cases in {time.monotonic() - start:.0f} s, "
          f"{len(failures)} failed", file=out, flush=True)
    return failures


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=60.0, help="length of the run")
    parser.add_argument("--seed", type=int, default=None, help="seed of the run (default: from the clock)")
    parser.add_argument("--case", type=int, default=None, help="run only this case, here, and show it")
    a = parser.parse_args(argv)
    seed = a.seed if a.seed is not None else int(time.time()) % 100000
    if a.case is not None:
        with tempfile.TemporaryDirectory(prefix="zelt-fuzz-") as work:
            os.chdir(work)
            try:
                run_case(seed, a.case, show=True)
            except Finding as f:
                print("FAILED:", f)
                return 1
        print("passed")
        return 0
    return 1 if fuzz(a.seconds, seed) else 0


if __name__ == "__main__":
    sys.exit(main())
