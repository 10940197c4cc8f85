# Everything the project needs is set up from here: `make demo`, `make test`.

SHELL := /bin/bash
.DEFAULT_GOAL := test

# The first interpreter that really is CPython 3.13 (a pyenv shim may exist
# without the version being selected).
PYTHON313 ?= $(shell for p in python3.13 $$HOME/.pyenv/versions/3.13*/bin/python3.13 /usr/local/bin/python3.13 /usr/bin/python3.13; do \
	if "$$p" -c 'import sys; assert sys.version_info[:2] == (3, 13)' >/dev/null 2>&1; then echo "$$p"; break; fi; done)

VENV := .venv
PY := $(VENV)/bin/python
JOBS ?= 2
SANITIZE := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer

.PHONY: demo test install cpp-test sanitize-test py-test bench clean system-deps

# --- set-up -----------------------------------------------------------------

$(VENV)/.deps: pyproject.toml Makefile
	@test -n "$(PYTHON313)" || { echo "Python 3.13 not found (looked for python3.13 and pyenv versions)"; exit 1; }
	$(PYTHON313) -m venv $(VENV)
	$(PY) -m pip install --quiet --upgrade pip
	$(PY) -m pip install --quiet "scikit-build-core>=0.10" "pybind11>=3.0" "numpy>=1.26" "pytest>=8" pandas cmake ninja
	# Consumers of the Arrow export, for the tests only.
	$(PY) -m pip install --quiet pyarrow polars duckdb
	touch $@

# Debian packages the native tests need.
system-deps:
	@if ! dpkg -s libgtest-dev >/dev/null 2>&1; then \
		SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
		$$SUDO apt-get update -qq && $$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libgtest-dev; \
	fi

# Incremental: the build directory is kept between runs.
install: $(VENV)/.deps
	$(PY) -m pip install --quiet --no-build-isolation --no-deps -Cbuild-dir=build/py .

# --- tests ------------------------------------------------------------------

CMAKE := $(VENV)/bin/cmake
CMAKE_GEN := -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja)

cpp-test: $(VENV)/.deps system-deps
	$(CMAKE) -S . -B build/cpp $(CMAKE_GEN) -DTOLVI_TESTS=ON -DTOLVI_PYTHON=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
	$(CMAKE) --build build/cpp -j $(JOBS)
	cd build/cpp && $(abspath $(VENV))/bin/ctest --output-on-failure -j $(JOBS)

sanitize-test: $(VENV)/.deps system-deps
	$(CMAKE) -S . -B build/sanitize $(CMAKE_GEN) -DTOLVI_TESTS=ON -DTOLVI_PYTHON=OFF -DCMAKE_BUILD_TYPE=Debug \
		-DCMAKE_CXX_FLAGS="$(SANITIZE)" -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE)" >/dev/null
	$(CMAKE) --build build/sanitize -j $(JOBS)
	cd build/sanitize && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		$(abspath $(VENV))/bin/ctest --output-on-failure -j $(JOBS)

py-test: install
	$(PY) -m pytest -q tests/python

test: cpp-test sanitize-test py-test

# --- the main job -----------------------------------------------------------

demo: install
	$(PY) examples/demo.py

bench: install
	$(PY) -m pip install --quiet pandas pyarrow polars duckdb
	$(PY) bench/run_all.py

clean:
	rm -rf build $(VENV)
