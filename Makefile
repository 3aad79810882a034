# zelt: `make demo` and `make test` are the two entry points.
PY    := /usr/bin/python3
PYPY  := /usr/bin/pypy3
JOBS  ?= $(shell nproc)
BUILD := build
# The sanitized build (clang): the C++ tests with the address and
# undefined-behaviour sanitizers, and the fuzz targets.
SANITIZE := $(BUILD)/sanitize
FUZZ_SECONDS ?= 300
# The Python layer's fuzzer: seed of the run (a failure prints the seed and
# case that reproduce it: tests/python/pyfuzz.py --seed S --case K).
FUZZ_SEED ?= $(shell date +%s)
# Sanitizer reports end the program with an error status.
SANITIZER_ENV := ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1 \
                 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

.PHONY: deps build demo test test-cpp test-python test-pypy test-install bench clean \
        build-sanitize test-sanitize fuzz fuzz-cpp fuzz-python docs sphinx typecheck mypy check-sdist-contents check-sdist

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD)/cpython -DPYTHON_EXECUTABLE=$(PY) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD)/cpython -j$(JOBS)
	cmake -S . -B $(BUILD)/pypy -DPYTHON_EXECUTABLE=$(PYPY) -DCMAKE_BUILD_TYPE=Release \
	      -DZELT_BUILD_TESTS=OFF -DZELT_PREBUILT_CORE=$(CURDIR)/$(BUILD)/cpython/libzelt_core.a
	cmake --build $(BUILD)/pypy -j$(JOBS) --target zelt

test-cpp:
	ctest --test-dir $(BUILD)/cpython --output-on-failure

test-python:
	PYTHONPATH=$(CURDIR)/$(BUILD)/cpython/python $(PY) -m pytest -q -p no:cacheprovider tests/python

test-pypy:
	PYTHONPATH=$(CURDIR)/$(BUILD)/pypy/python $(PYPY) -m pytest -q -p no:cacheprovider tests/python

# Only the tests and the fuzz targets: no Python module, no benchmarks.
build-sanitize: deps
	cmake -S . -B $(SANITIZE) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Sanitize -DZELT_SANITIZE=ON \
	      -DZELT_BUILD_FUZZ=ON -DZELT_BUILD_PYTHON=OFF -DZELT_BUILD_BENCH=OFF
	cmake --build $(SANITIZE) -j$(JOBS)

test-sanitize: build-sanitize
	$(SANITIZER_ENV) ctest --test-dir $(SANITIZE) --output-on-failure --timeout 1200

# Every fuzz target for FUZZ_SECONDS (default 5 minutes), then the Python
# layer's fuzzer for as long; fails on any finding.
fuzz: build-sanitize build
	$(MAKE) fuzz-cpp
	$(MAKE) fuzz-python

fuzz-cpp: build-sanitize
	$(SANITIZER_ENV) tests/fuzz/run.sh $(SANITIZE) $(FUZZ_SECONDS)

# Random arguments to every public call, objects made with __new__, pickling
# at every protocol, arguments that change the object while they are read;
# each case in a child process.
fuzz-python:
	PYTHONPATH=$(CURDIR)/$(BUILD)/cpython/python $(PY) tests/python/pyfuzz.py --seconds $(FUZZ_SECONDS) --seed $(FUZZ_SEED)

test: build
	$(MAKE) test-cpp
	$(MAKE) test-python
	$(MAKE) test-pypy
	$(MAKE) sphinx
	$(MAKE) mypy
	$(MAKE) check-sdist-contents
	$(MAKE) test-sanitize
	$(MAKE) fuzz-cpp FUZZ_SECONDS=20
	$(MAKE) fuzz-python FUZZ_SECONDS=60 FUZZ_SEED=31

demo: build
	PYTHONPATH=$(CURDIR)/$(BUILD)/cpython/python $(PY) examples/demo.py
	PYTHONPATH=$(CURDIR)/$(BUILD)/cpython/python $(PY) examples/read_mol2.py

bench: build
	@for b in bench/*.py; do echo "== $$b"; PYTHONPATH=$(CURDIR)/$(BUILD)/cpython/python $(PY) $$b || exit 1; done

clean:
	rm -rf $(BUILD)

# `pip install .` into a fresh virtual environment that sees the system's packages.
test-install: deps
	rm -rf $(BUILD)/venv
	$(PY) -m venv --system-site-packages $(BUILD)/venv
	$(BUILD)/venv/bin/pip install -q --no-build-isolation --no-index .
	cd /tmp && $(CURDIR)/$(BUILD)/venv/bin/python -c "import zelt; print('installed zelt', zelt.__version__)"

# The documentation (docs/), from the docstrings of the module in
# build/cpython/python; warnings are errors. The tutorial's figure is made
# while building. Output: build/docs/index.html.
docs: build
	$(MAKE) sphinx

sphinx:
	ZELT_PYTHON_PATH=$(CURDIR)/$(BUILD)/cpython/python $(PY) -m sphinx -W --keep-going -q -b html docs $(BUILD)/docs

# The examples type-check strictly against the module's stubs.
typecheck: build
	$(MAKE) mypy

mypy:
	MYPYPATH=$(CURDIR)/$(BUILD)/cpython/python mypy --strict --config-file pyproject.toml examples/

# The source distribution holds every file the build needs (seconds).
check-sdist-contents: deps
	$(PY) scripts/check_sdist.py $(BUILD)/sdist

# ... and a wheel built from it in a fresh virtual environment installs and
# imports (compiles the whole module: several minutes, so not in `make test`).
check-sdist: deps
	$(PY) scripts/check_sdist.py $(BUILD)/sdist --wheel
