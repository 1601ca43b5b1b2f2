# The two commands a newcomer needs: `make demo` and `make test`.
# Both set everything up first (tools/bootstrap.sh), so they work from a fresh clone.

VENV   := .venv
PY     := $(VENV)/bin/python
CMAKE  := $(VENV)/bin/cmake
JOBS   ?= $(shell nproc)
# Regex of sources to leave out of a partial build; always passed so that a
# value cached by an earlier build never lingers.
VANTROVE_EXCLUDE ?=
CPP_BUILD := build/cpp

.PHONY: all bootstrap build demo test test-cpp test-python bench bench-huge clean xpath-differential

all: build

bootstrap:
	@bash tools/bootstrap.sh

# Builds and installs the extension module and the package into .venv.
build: bootstrap
	@$(PY) -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps \
		-C cmake.define.VANTROVE_EXCLUDE="$(VANTROVE_EXCLUDE)" .

demo: build
	@echo "Titles of the English books in examples/catalog.xml:"
	@$(VENV)/bin/vantrove query --text "//book[@lang='en']/title" examples/catalog.xml

test: build test-cpp test-python

test-cpp: bootstrap
	@$(CMAKE) -S . -B $(CPP_BUILD) -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTROVE_BUILD_PYTHON=OFF -DVANTROVE_BUILD_TESTS=ON \
		-DVANTROVE_EXCLUDE="$(VANTROVE_EXCLUDE)" >/dev/null
	@$(CMAKE) --build $(CPP_BUILD) -j $(JOBS)
	@$(CPP_BUILD)/vantrove_tests --gtest_brief=1

test-python: build
	@$(PY) -m pytest -q tests/python

# Old XPath engine (7cf7aed) against the installed one and lxml, >= 100,000 queries.
xpath-differential: build
	@$(PY) tools/xpath_differential.py

bench: build
	@bash bench/setup.sh && VANTROVE_EXCLUDE="$(VANTROVE_EXCLUDE)" $(PY) bench/run.py --sizes "$(SIZES)"

# A 2 GiB dump streamed into a DataFrame against pandas' iterparse, gzip, and a
# two-worker Dask cluster (about half an hour; writes ~3 GiB into bench/corpus).
bench-huge: build
	@bash bench/setup.sh && $(PY) bench/huge_bench.py

# Hostile-input checks. The C++ tests under ASan + UBSan (LeakSanitizer on);
# the Python suite against an ASan build of the extension; libFuzzer targets,
# FUZZ_SECONDS each (the corpus they grow stays in build/fuzz/corpus).
ASAN_BUILD    := build/asan
ASAN_PY_BUILD := build/asan-py
FUZZ_BUILD    := build/fuzz
FUZZ_SECONDS  ?= 60
FUZZ_TARGETS  ?= parser wellformed strict_checker xpath_compile query writer fast_paths
NINJA_FLAGS   := -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) -DCMAKE_CXX_COMPILER=clang++

.PHONY: bootstrap-clang check-sanitizers check-tsan test-python-asan fuzz

bootstrap-clang: bootstrap
	@bash tools/bootstrap.sh clang

check-sanitizers: bootstrap-clang
	@$(CMAKE) -S . -B $(ASAN_BUILD) $(NINJA_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTROVE_SANITIZE=ON \
		-DVANTROVE_BUILD_PYTHON=OFF -DVANTROVE_BUILD_TESTS=ON -DVANTROVE_EXCLUDE="$(VANTROVE_EXCLUDE)" >/dev/null
	@$(CMAKE) --build $(ASAN_BUILD) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 $(ASAN_BUILD)/vantrove_tests --gtest_brief=1
	@$(MAKE) --no-print-directory check-tsan

# The C++ tests under ThreadSanitizer: the thread stress test (parsing,
# checking, querying and writing at once, with one shared table memory) and
# everything else, which must not race either.
TSAN_BUILD := build/tsan
check-tsan: bootstrap-clang
	@$(CMAKE) -S . -B $(TSAN_BUILD) $(NINJA_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTROVE_SANITIZE_THREAD=ON \
		-DVANTROVE_BUILD_PYTHON=OFF -DVANTROVE_BUILD_TESTS=ON -DVANTROVE_EXCLUDE="$(VANTROVE_EXCLUDE)" >/dev/null
	@$(CMAKE) --build $(TSAN_BUILD) -j $(JOBS)
	@TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 $(TSAN_BUILD)/vantrove_tests --gtest_brief=1

# The interpreter is not instrumented, so the ASan runtime is preloaded; its
# own allocations are not ours to check for leaks. PYTHONMALLOC=malloc sends
# every Python object through ASan too, so a use of a freed Document shows.
# The ASan module in build/asan-py shadows the installed one (checked first).
test-python-asan: build bootstrap-clang
	@$(CMAKE) -S . -B $(ASAN_PY_BUILD) $(NINJA_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTROVE_SANITIZE=ON \
		-DVANTROVE_BUILD_PYTHON=ON -DVANTROVE_BUILD_TESTS=OFF -DVANTROVE_EXCLUDE="$(VANTROVE_EXCLUDE)" \
		-DPython_EXECUTABLE=$(abspath $(PY)) -Dpybind11_DIR="$$($(PY) -m pybind11 --cmakedir)" >/dev/null
	@$(CMAKE) --build $(ASAN_PY_BUILD) -j $(JOBS)
	@export LD_PRELOAD="$$(clang -print-file-name=libclang_rt.asan-x86_64.so)" PYTHONMALLOC=malloc \
		ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		PYTHONPATH=$(abspath $(ASAN_PY_BUILD)) && \
	$(PY) -c 'import _vantrove, sys; sys.exit(not _vantrove.__file__.startswith("$(abspath $(ASAN_PY_BUILD))/"))' && \
	$(PY) -m pytest -q -p no:cacheprovider tests/python

fuzz: bootstrap-clang
	@$(CMAKE) -S fuzz -B $(FUZZ_BUILD) $(NINJA_FLAGS) >/dev/null
	@$(CMAKE) --build $(FUZZ_BUILD) -j $(JOBS)
	@nice -n 10 bash fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf build
