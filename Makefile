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

.PHONY: all bootstrap build demo test test-cpp test-python bench clean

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
# two-worker Dask cluster (a few minutes on an idle machine, most of it
# pandas; writes ~3 GiB into bench/corpus).
bench-huge: build
	@bash bench/setup.sh && $(PY) bench/huge_bench.py

# Hostile-input checks, from one clang build with ASan + UBSan and the
# fuzzer's coverage (build/asan): the C++ tests (LeakSanitizer on), the Python
# suite against that build of the extension, and the fuzz targets, FUZZ_SECONDS
# each. The corpora they grow, the seeds gathered from this machine's XML
# files and crash inputs stay in build/fuzz.
SAN_BUILD     := build/asan
FUZZ_WORK     := build/fuzz
FUZZ_SECONDS  ?= 60
# Every fuzz/fuzz_<name>.cpp is a target.
FUZZ_TARGETS  ?= $(patsubst fuzz/fuzz_%.cpp,%,$(wildcard fuzz/fuzz_*.cpp))
NINJA_FLAGS   := -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) -DCMAKE_CXX_COMPILER=clang++
# The interpreter is not instrumented, so an ASan runtime is preloaded; its
# own allocations are not ours to check for leaks. PYTHONMALLOC=malloc sends
# every Python object through ASan too, so a use of a freed Document shows.
# The module in build/asan shadows the installed one (checked first).
SAN_PYTHON    = LD_PRELOAD="$(1)" PYTHONMALLOC=malloc PYTHONPATH=$(abspath $(SAN_BUILD)) \
	ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 $(PY)
CLANG_ASAN    = $$(clang -print-file-name=libclang_rt.asan-x86_64.so)

.PHONY: bootstrap-clang sanitizer-build check-sanitizers check-tsan test-python-asan fuzz fuzz-seeds fuzz-python

bootstrap-clang: bootstrap
	@bash tools/bootstrap.sh clang

sanitizer-build: bootstrap-clang
	@$(CMAKE) -S . -B $(SAN_BUILD) $(NINJA_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTROVE_SANITIZE=ON \
		-DVANTROVE_BUILD_TESTS=ON -DVANTROVE_BUILD_PYTHON=ON -DVANTROVE_BUILD_FUZZ=ON -DVANTROVE_EXCLUDE="$(VANTROVE_EXCLUDE)" \
		-DPython_EXECUTABLE=$(abspath $(PY)) -Dpybind11_DIR="$$($(PY) -m pybind11 --cmakedir)" >/dev/null
	@$(CMAKE) --build $(SAN_BUILD) -j $(JOBS)

check-sanitizers: sanitizer-build
	@ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 $(SAN_BUILD)/vantrove_tests --gtest_brief=1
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

# The packaging tests build wheels with the compiler: nothing of ours to check.
test-python-asan: build sanitizer-build
	@$(call SAN_PYTHON,$(CLANG_ASAN)) -c 'import _vantrove, sys; sys.exit(not _vantrove.__file__.startswith("$(abspath $(SAN_BUILD))/"))'
	@$(call SAN_PYTHON,$(CLANG_ASAN)) -m pytest -q -p no:cacheprovider -m "not slow" tests/python

# Seeds from the XML files that this machine's Debian packages installed.
fuzz-seeds: bootstrap
	@$(PY) fuzz/gather_seeds.py $(FUZZ_WORK)/seeds

fuzz: sanitizer-build fuzz-seeds
	@nice -n 10 bash fuzz/run.sh $(SAN_BUILD)/fuzz $(FUZZ_WORK) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# The Python surface under atheris, with a runtime that holds ASan and
# libFuzzer both, so that the extension's coverage guides it as well.
FUZZ_RUNTIME  := $(abspath $(SAN_BUILD))/fuzz/asan_with_fuzzer.so

fuzz-python: build sanitizer-build fuzz-seeds
	@mkdir -p $(FUZZ_WORK)/corpus/python_api $(FUZZ_WORK)/artifacts
	@$(call SAN_PYTHON,$(FUZZ_RUNTIME)) -c 'import _vantrove, sys; sys.exit(not _vantrove.__file__.startswith("$(abspath $(SAN_BUILD))/"))'
	@nice -n 10 env $(call SAN_PYTHON,$(FUZZ_RUNTIME)) fuzz/fuzz_python_api.py -max_total_time=$(FUZZ_SECONDS) \
		-timeout=20 -rss_limit_mb=3072 -artifact_prefix=$(FUZZ_WORK)/artifacts/python_api- -print_final_stats=1 \
		$(FUZZ_WORK)/corpus/python_api fuzz/corpus/python_api $(FUZZ_WORK)/seeds/python_api

# Style: clang-format (.clang-format) for C++, ruff (pyproject.toml) for Python,
# and mypy --strict over the package. `make format` rewrites files in place;
# `make lint` only checks, failing on any difference or finding.
CPP_SOURCES = $(shell git ls-files '*.cpp' '*.hpp')

.PHONY: format lint

format: bootstrap-clang
	@clang-format -i $(CPP_SOURCES)
	@$(VENV)/bin/ruff check --fix --quiet .
	@$(VENV)/bin/ruff format --quiet .

lint: bootstrap-clang
	@status=0; \
	clang-format --dry-run -Werror $(CPP_SOURCES) || status=1; \
	$(VENV)/bin/ruff check --quiet . || status=1; \
	$(VENV)/bin/ruff format --check --quiet . || status=1; \
	$(PY) -m mypy python/vantrove || status=1; \
	exit $$status

clean:
	rm -rf build
