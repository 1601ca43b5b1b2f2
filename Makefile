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
	@$(PY) -m vantrove stats examples/catalog.xml

test: build test-cpp test-python

test-cpp: bootstrap
	@$(CMAKE) -S . -B $(CPP_BUILD) -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTROVE_BUILD_PYTHON=OFF -DVANTROVE_BUILD_TESTS=ON \
		-DVANTROVE_EXCLUDE="$(VANTROVE_EXCLUDE)" >/dev/null
	@$(CMAKE) --build $(CPP_BUILD) -j $(JOBS)
	@$(CPP_BUILD)/vantrove_tests --gtest_brief=1

test-python: build
	@$(PY) -m pytest -q tests/python

bench: build
	@bash bench/setup.sh && VANTROVE_EXCLUDE="$(VANTROVE_EXCLUDE)" $(PY) bench/run.py --sizes "$(SIZES)"

clean:
	rm -rf build
