"""The fuzzer of the Python layer (pyfuzz.py): a short seeded run passes, and
the harness reports what it is there to catch (a child that dies, hangs or
breaks a rule) with the case that reproduces it. The long runs are `make
fuzz` (FUZZ_SECONDS) and the minute of `make test`."""
import os
import subprocess
import sys

import pytest

import pyfuzz

HERE = os.path.dirname(os.path.abspath(__file__))


def run_fuzzer(*args, timeout=120):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([HERE] + sys.path))
    return subprocess.run([sys.executable, os.path.join(HERE, "pyfuzz.py"), *args], capture_output=True, text=True,
                          timeout=timeout, env=env)


def test_a_short_seeded_run_passes():
    done = run_fuzzer("--seconds", "8", "--seed", "20240607")
    assert done.returncode == 0, done.stdout[-4000:] + done.stderr[-2000:]
    assert "python fuzz: seed 20240607, " in done.stdout and ", 0 failed" in done.stdout


def test_a_case_replays_in_process():
    done = run_fuzzer("--seed", "7", "--case", "3")
    assert done.returncode == 0, done.stdout[-4000:] + done.stderr[-2000:]
    assert done.stdout.startswith("case: ") and done.stdout.rstrip().endswith("passed")


@pytest.mark.parametrize("body, problem", [
    ("os.abort()", "the child died of signal 6"),
    ("import time; time.sleep(60)", "did not end within 2 s"),
    ("raise pyfuzz.Finding('System.wrap(): broke a rule')", "System.wrap(): broke a rule"),
    ("raise AttributeError('x')", "the fuzzer itself failed: AttributeError: x"),
])
def test_the_harness_reports_each_kind_of_failure(monkeypatch, tmp_path, body, problem):
    if not hasattr(os, "fork"):
        pytest.skip("the fuzzer forks its children")

    def planted(seed, index, show=False):
        exec(body, {"os": os, "pyfuzz": pyfuzz})

    monkeypatch.setattr(pyfuzz, "run_case", planted)
    ok, report = pyfuzz.fork_case(1, 0, 2.0, str(tmp_path))
    assert not ok and report.startswith(problem)
    assert os.listdir(tmp_path) == []  # the case's directory is removed


def test_refusals_are_judged():
    with pytest.raises(pyfuzz.Finding, match="binding layer's own text"):
        pyfuzz.check_error(TypeError("f(): incompatible function arguments. The following argument types are "
                                     "supported:"), "f()")
    with pytest.raises(pyfuzz.Finding, match="AttributeError"):
        pyfuzz.check_error(AttributeError("'NoneType' object has no attribute 'get_positions'"), "f()")
    with pytest.raises(pyfuzz.Finding, match="empty message"):
        pyfuzz.check_error(ValueError(""), "f()")
    pyfuzz.check_error(ValueError("cutoff must be a positive finite number of Å, not -1.0"), "f()")
