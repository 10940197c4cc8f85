# Everything the project needs is set up from here: `make demo`, `make test`,
# `make check`.

SHELL := /bin/bash
.DEFAULT_GOAL := test

# The first interpreter that really is CPython 3.13 (a pyenv shim may exist
# without the version being selected).
PYTHON313 ?= $(shell for p in python3.13 $$HOME/.pyenv/versions/3.13*/bin/python3.13 /usr/local/bin/python3.13 /usr/bin/python3.13; do \
	if "$$p" -c 'import sys; assert sys.version_info[:2] == (3, 13)' >/dev/null 2>&1; then echo "$$p"; break; fi; done)

VENV := .venv
PY := $(VENV)/bin/python
JOBS ?= 2
CLANGXX ?= clang++
# Seconds each fuzz target runs under `make fuzz`.
FUZZ_SECONDS ?= 60

.PHONY: demo test check dev install cpp-test py-test sanitize-test sanitize-gcc-test sanitize-clang-test tsan-test \
	fuzz fuzz-build fuzz-replay bench clean system-deps

# --- set-up -----------------------------------------------------------------

$(VENV)/.deps: pyproject.toml Makefile
	@test -n "$(PYTHON313)" || { echo "Python 3.13 not found (looked for python3.13 and pyenv versions)"; exit 1; }
	$(PYTHON313) -m venv $(VENV)
	$(PY) -m pip install --quiet --upgrade pip
	$(PY) -m pip install --quiet "scikit-build-core>=0.10" "pybind11>=3.0" "numpy>=1.26" "pytest>=8" pandas cmake ninja
	# Consumers of the Arrow export, for the tests only.
	$(PY) -m pip install --quiet pyarrow polars duckdb
	touch $@

# Debian packages: the libraries the module links (Unicode text, the
# decompressors), GoogleTest, and clang with its sanitizer and libFuzzer
# runtimes for the second sanitizer build and `make fuzz`.
SYSTEM_PACKAGES := libutf8proc-dev zlib1g-dev libzstd-dev libbz2-dev liblzma-dev \
	libgtest-dev clang libclang-rt-14-dev
system-deps:
	@missing=$$(for p in $(SYSTEM_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
		SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
		$$SUDO apt-get update -qq && $$SUDO env DEBIAN_FRONTEND=noninteractive \
			apt-get install -y -qq -o DPkg::Lock::Timeout=600 $$missing; \
	fi

# Incremental: the build directory is kept between runs.
install: $(VENV)/.deps system-deps
	$(PY) -m pip install --quiet --no-build-isolation --no-deps -Cbuild-dir=build/py .

# --- the quick loop: `make test` ---------------------------------------------

CMAKE := $(VENV)/bin/cmake
CMAKE_GEN := -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja)
GXX ?= g++

# One optimised build with debug information (build/dev) holds the library,
# the module and the C++ tests. The package is installed editable: Python
# files are used from python/tolvi as they are, and `make dev` (or any test
# target) rebuilds what a C++ change touches and installs the module again.
DEV := build/dev
dev: $(VENV)/.deps system-deps
	@echo "== building $(DEV) (library, module, C++ tests) and installing tolvi editable"
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(PY) -m pip install --quiet --no-build-isolation --no-deps --editable . \
		-Cbuild-dir=$(DEV) -Ccmake.build-type=RelWithDebInfo -Ccmake.define.TOLVI_TESTS=ON \
		-Ccmake.define.CMAKE_CXX_COMPILER=$(GXX)

# The C++ tests in one process; GTEST_FILTER picks some (GTEST_FILTER='LargeBlocks.*').
GTEST_FILTER ?= *
cpp-test: dev
	$(DEV)/tolvi_tests --gtest_filter='$(GTEST_FILTER)' --gtest_brief=1

# PYTEST_ARGS picks some (PYTEST_ARGS='-k roundtrip').
PYTEST_ARGS ?=
py-test: dev
	$(PY) -m pytest -q tests/python $(PYTEST_ARGS)

test: cpp-test py-test

# --- everything: `make check` -----------------------------------------------

check: test sanitize-test fuzz-replay tsan-test

# The C++ tests under ASan+UBSan, built once with GCC and once with clang:
# each compiler's UBSan catches faults the other's misses. At -O1: quick
# enough to run, plain enough that a report points at the right line.
SANITIZED_BUILD := -DTOLVI_TESTS=ON -DTOLVI_SANITIZE=address-undefined \
	-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"
SANITIZER_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

sanitize-test: sanitize-gcc-test sanitize-clang-test

sanitize-gcc-test: $(VENV)/.deps system-deps
	$(CMAKE) -S . -B build/sanitize $(CMAKE_GEN) $(SANITIZED_BUILD) -DTOLVI_PYTHON=OFF -DCMAKE_CXX_COMPILER=$(GXX) >/dev/null
	$(CMAKE) --build build/sanitize -j $(JOBS)
	$(SANITIZER_ENV) build/sanitize/tolvi_tests --gtest_filter='$(GTEST_FILTER)' --gtest_brief=1

# The clang build compiles the module too (not loaded: a sanitized module
# needs the runtime preloaded), so that every target is built by both compilers.
sanitize-clang-test: $(VENV)/.deps system-deps
	$(CMAKE) -S . -B build/sanitize-clang $(CMAKE_GEN) $(SANITIZED_BUILD) -DCMAKE_CXX_COMPILER=$(CLANGXX) \
		-DTOLVI_PYTHON=ON -DPython_EXECUTABLE=$(abspath $(PY)) -Dpybind11_DIR="$$($(PY) -m pybind11 --cmakedir)" >/dev/null
	$(CMAKE) --build build/sanitize-clang -j $(JOBS)
	$(SANITIZER_ENV) build/sanitize-clang/tolvi_tests --gtest_filter='$(GTEST_FILTER)' --gtest_brief=1

# The native tests of work on several threads (the chunked read, the thread
# helper, run control, the kept large blocks, the CSV writer) under
# ThreadSanitizer, in their own build (at -O1, as the other sanitizers).
# GCC 12's TSan runtime crashes at start where the kernel randomizes mmap
# with 28 bits (vm.mmap_rnd_bits), as on the development machine, so the
# tests run with address randomization off.
TSAN_TESTS ?= ChunkedRead.*:Parallel*:RunControl*:StoppedLoop*:LargeBlocks*:CsvWriter*
tsan-test: $(VENV)/.deps system-deps
	$(CMAKE) -S . -B build/tsan $(CMAKE_GEN) -DTOLVI_TESTS=ON -DTOLVI_PYTHON=OFF -DTOLVI_SANITIZE=thread \
		-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_CXX_COMPILER=$(GXX) >/dev/null
	$(CMAKE) --build build/tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1 setarch x86_64 -R build/tsan/tolvi_tests --gtest_filter='$(TSAN_TESTS)' --gtest_brief=1

# --- fuzzing ------------------------------------------------------------------

# The libFuzzer targets fuzz/fuzz_*.cpp (clang; checked by ASan and UBSan).
FUZZ_TARGETS := $(basename $(notdir $(wildcard fuzz/fuzz_*.cpp)))
fuzz-build: $(VENV)/.deps system-deps
	$(CMAKE) -S . -B build/fuzz $(CMAKE_GEN) -DTOLVI_FUZZ=ON -DTOLVI_PYTHON=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_COMPILER=$(CLANGXX) >/dev/null
	$(CMAKE) --build build/fuzz -j $(JOBS)

# Each target once over its seeds in fuzz/corpus, without fuzzing: they
# build, and no seed shows a fault.
fuzz-replay: fuzz-build
	@for t in $(FUZZ_TARGETS); do \
		echo "== $$t over fuzz/corpus/$$t"; \
		build/fuzz/$$t -runs=0 fuzz/corpus/$$t >build/fuzz/$$t-replay.log 2>&1 \
			|| { cat build/fuzz/$$t-replay.log; exit 1; }; \
		tail -n 1 build/fuzz/$$t-replay.log; \
	done

# Each target for FUZZ_SECONDS, one after the other. New inputs go to
# build/fuzz/corpus/<target>, findings to build/fuzz/findings/; the seeds in
# fuzz/corpus/<target> are only read. FUZZ_FLAGS passes more libFuzzer
# options (say -max_len=65536). Ends with each target's executions per second.
fuzz: fuzz-build
	mkdir -p build/fuzz/findings
	set -eo pipefail; for t in $(FUZZ_TARGETS); do \
		mkdir -p build/fuzz/corpus/$$t; \
		echo "== $$t for $(FUZZ_SECONDS) s"; \
		build/fuzz/$$t build/fuzz/corpus/$$t fuzz/corpus/$$t -dict=fuzz/csv.dict \
			-max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
			-artifact_prefix=build/fuzz/findings/$$t- $(FUZZ_FLAGS) 2>&1 | tee build/fuzz/$$t.log; \
	done; \
	for t in $(FUZZ_TARGETS); do \
		awk -v t=$$t '/stat::number_of_executed_units/ {n = $$2} /stat::average_exec_per_sec/ {r = $$2} \
			END {printf "%s: %s inputs, %s per second\n", t, n, r}' build/fuzz/$$t.log; \
	done

# --- the main job -----------------------------------------------------------

demo: install
	$(PY) examples/demo.py

bench: install
	$(PY) -m pip install --quiet pandas pyarrow polars duckdb
	$(PY) bench/run_all.py

clean:
	rm -rf build $(VENV)
