"""Runs code that could exhaust memory or time in a child interpreter with a
limited address space, so that a regression fails the test instead of the
machine. Used for hostile inputs and for anything that builds big things."""

import json
import subprocess
import sys

import pytest

# Every hostile input must end within these limits.
ADDRESS_SPACE = 4 << 30
SECONDS = 10.0
# Interpreter start and the import of the module, on top of the work itself.
STARTUP_SECONDS = 30.0

_CHILD = r"""
import json, resource, sys, time
limit = int(sys.argv[1])
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
import zelt
namespace = {"zelt": zelt}
namespace.update(json.loads(sys.argv[2]))
code = compile(sys.stdin.read(), "<guarded>", "exec")
start = time.monotonic()
try:
    exec(code, namespace)
    outcome = {"type": None, "message": None}
except Exception as e:
    outcome = {"type": type(e).__name__, "message": str(e)}
outcome["seconds"] = time.monotonic() - start
print(json.dumps(outcome))
"""


def run_guarded(code, address_space=ADDRESS_SPACE, seconds=SECONDS, **names):
    """Runs `code` with `zelt` and the JSON-able `names` in scope, in a child
    interpreter whose address space is limited to `address_space` bytes.
    Returns (exception type name or None, message). The test fails when the
    child dies (a crash, or memory exhausted where no exception can be raised)
    or when the code runs longer than `seconds`."""
    try:
        done = subprocess.run(
            [sys.executable, "-c", _CHILD, str(address_space), json.dumps(names)],
            input=code,
            capture_output=True,
            text=True,
            timeout=seconds + STARTUP_SECONDS,
        )
    except subprocess.TimeoutExpired:
        pytest.fail(f"did not end within {seconds} s:\n{code}")
    if done.returncode != 0:
        pytest.fail(f"the child interpreter ended with status {done.returncode}:\n{code}\n{done.stderr[-3000:]}")
    outcome = json.loads(done.stdout.strip().splitlines()[-1])
    assert outcome["seconds"] < seconds, f"took {outcome['seconds']:.1f} s:\n{code}"
    return outcome["type"], outcome["message"]
