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
# clang's "undefined" includes pointer-overflow (pointer arithmetic that wraps),
# which GCC's lacks; named so that it stays on.
CLANG_SANITIZE := $(SANITIZE) -fsanitize=pointer-overflow
CLANGXX ?= clang++
# Seconds each fuzz target runs under `make fuzz`.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := fuzz_read fuzz_clean

.PHONY: demo test install cpp-test sanitize-test sanitize-gcc-test sanitize-clang-test tsan-test py-test fuzz bench clean system-deps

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

# --- tests ------------------------------------------------------------------

CMAKE := $(VENV)/bin/cmake
CMAKE_GEN := -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja)

cpp-test: $(VENV)/.deps system-deps
	$(CMAKE) -S . -B build/cpp $(CMAKE_GEN) -DTOLVI_TESTS=ON -DTOLVI_PYTHON=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
	$(CMAKE) --build build/cpp -j $(JOBS)
	cd build/cpp && $(abspath $(VENV))/bin/ctest --output-on-failure -j $(JOBS)

# The native tests under ASan+UBSan, built once with GCC and once with clang:
# each compiler's UBSan catches faults the other's misses.
sanitize-test: sanitize-gcc-test sanitize-clang-test

SANITIZER_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

sanitize-gcc-test: $(VENV)/.deps system-deps
	$(CMAKE) -S . -B build/sanitize $(CMAKE_GEN) -DTOLVI_TESTS=ON -DTOLVI_PYTHON=OFF -DCMAKE_BUILD_TYPE=Debug \
		-DCMAKE_CXX_FLAGS="$(SANITIZE)" -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE)" >/dev/null
	$(CMAKE) --build build/sanitize -j $(JOBS)
	cd build/sanitize && $(SANITIZER_ENV) $(abspath $(VENV))/bin/ctest --output-on-failure -j $(JOBS)

sanitize-clang-test: $(VENV)/.deps system-deps
	$(CMAKE) -S . -B build/sanitize-clang $(CMAKE_GEN) -DTOLVI_TESTS=ON -DTOLVI_PYTHON=OFF -DCMAKE_BUILD_TYPE=Debug \
		-DCMAKE_CXX_COMPILER=$(CLANGXX) \
		-DCMAKE_CXX_FLAGS="$(CLANG_SANITIZE)" -DCMAKE_EXE_LINKER_FLAGS="$(CLANG_SANITIZE)" >/dev/null
	$(CMAKE) --build build/sanitize-clang -j $(JOBS)
	cd build/sanitize-clang && $(SANITIZER_ENV) $(abspath $(VENV))/bin/ctest --output-on-failure -j $(JOBS)

# The native tests of work on several threads (the chunked read, the thread
# helper, run control) under ThreadSanitizer (its own
# build; not part of `make test`, which it would lengthen by a full build).
# GCC 12's TSan runtime crashes at start where the kernel randomizes mmap
# with 28 bits (vm.mmap_rnd_bits), as on the development machine; it runs
# where that is lower.
TSAN := -fsanitize=thread -fno-omit-frame-pointer
TSAN_TESTS ?= ChunkedRead.*:Parallel*:RunControl*:StoppedLoop*
tsan-test: $(VENV)/.deps system-deps
	$(CMAKE) -S . -B build/tsan $(CMAKE_GEN) -DTOLVI_TESTS=ON -DTOLVI_PYTHON=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_FLAGS="$(TSAN)" -DCMAKE_EXE_LINKER_FLAGS="$(TSAN)" >/dev/null
	$(CMAKE) --build build/tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1 build/tsan/tolvi_tests --gtest_filter='$(TSAN_TESTS)'

py-test: install
	$(PY) -m pytest -q tests/python

test: cpp-test sanitize-test py-test

# libFuzzer targets (clang), FUZZ_SECONDS each, one after the other. New
# inputs go to build/fuzz/corpus/<target>, findings to build/fuzz/findings/;
# the seeds in fuzz/corpus/<target> are only read. FUZZ_FLAGS passes more
# libFuzzer options (say -max_len=65536).
fuzz: $(VENV)/.deps system-deps
	$(CMAKE) -S . -B build/fuzz $(CMAKE_GEN) -DTOLVI_FUZZ=ON -DTOLVI_PYTHON=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_COMPILER=$(CLANGXX) >/dev/null
	$(CMAKE) --build build/fuzz -j $(JOBS)
	mkdir -p build/fuzz/findings
	set -e; for t in $(FUZZ_TARGETS); do \
		mkdir -p build/fuzz/corpus/$$t; \
		echo "== $$t for $(FUZZ_SECONDS) s"; \
		build/fuzz/$$t build/fuzz/corpus/$$t fuzz/corpus/$$t -dict=fuzz/csv.dict \
			-max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
			-artifact_prefix=build/fuzz/findings/$$t- $(FUZZ_FLAGS); \
	done

# --- the main job -----------------------------------------------------------

demo: install
	$(PY) examples/demo.py

bench: install
	$(PY) -m pip install --quiet pandas pyarrow polars duckdb
	$(PY) bench/run_all.py

clean:
	rm -rf build $(VENV)
