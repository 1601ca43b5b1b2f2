#!/usr/bin/env bash
# Sets up everything the build and the tests need, on a fresh machine or an
# existing one: CPython 3.13 with headers, the Debian packages, and the .venv
# with the project and its test dependencies. Idempotent and quiet when
# everything is already in place.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="$ROOT/.venv"
CACHE="${VANTROVE_CACHE:-$HOME/.cache/vantrove}"
PY_PREFIX="$CACHE/python3.13"
STAMP="$VENV/.bootstrap-stamp"
APT_PACKAGES=(libgtest-dev locales)
# Small, document-heavy packages whose XML files the tests read against lxml.
TEST_DOCUMENT_PACKAGES=(osinfo-db mobile-broadband-provider-info docbook-xml)

say() { echo "bootstrap: $*" >&2; }
die() { say "$*"; exit 1; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; elif command -v sudo >/dev/null; then sudo "$@"; else
        die "need root to run: $*"
    fi
}

apt_updated=0
apt_update_once() {
    if [ "$apt_updated" -eq 0 ]; then
        as_root apt-get update -qq >/dev/null
        apt_updated=1
    fi
}

missing_packages() {
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || echo "$pkg"
    done
}

apt_install() {
    local missing
    missing=$(missing_packages "$@")
    [ -z "$missing" ] && return 0
    say "installing Debian packages: $missing"
    apt_update_once
    # shellcheck disable=SC2086
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
}

# A usable interpreter is 3.13 with its C headers.
usable_python() {
    local candidate="$1"
    [ -x "$candidate" ] || command -v "$candidate" >/dev/null 2>&1 || return 1
    "$candidate" - <<'PY' >/dev/null 2>&1
import os, sys, sysconfig
assert sys.version_info[:2] == (3, 13)
assert os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h"))
import venv, ensurepip
PY
}

build_python_from_debian_source() {
    local mirror list_dir work
    mirror=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
    [ -n "$mirror" ] || mirror=$(awk '/^deb / {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
    [ -n "$mirror" ] || die "cannot find the Debian mirror in /etc/apt; please install Python 3.13 and set VANTROVE_PYTHON"
    say "building CPython 3.13 from Debian 13 sources into $PY_PREFIX (a few minutes)"
    apt_install build-essential libssl-dev zlib1g-dev libffi-dev libbz2-dev liblzma-dev \
        libsqlite3-dev libreadline-dev xz-utils dpkg-dev
    work=$(mktemp -d "$CACHE/cpython-build.XXXXXX")
    list_dir="$work/lists"
    mkdir -p "$list_dir/partial"
    echo "deb-src $mirror trixie main" > "$work/trixie-src.list"
    local opts=(-o "Dir::Etc::sourcelist=$work/trixie-src.list" -o "Dir::Etc::sourceparts=-"
                -o "Dir::State::Lists=$list_dir" -o "APT::Get::List-Cleanup=0"
                -o "APT::Sandbox::User=root")
    as_root apt-get "${opts[@]}" update -qq >/dev/null
    (cd "$work" && apt-get "${opts[@]}" source --download-only -qq python3.13 >/dev/null)
    local tarball
    tarball=$(ls "$work"/python3.13_*.orig.tar.xz | head -n 1)
    [ -f "$tarball" ] || die "could not download the python3.13 source package"
    tar -C "$work" -xJf "$tarball"
    local src
    src=$(find "$work" -maxdepth 1 -type d -name 'Python-3.13*' | head -n 1)
    (cd "$src" && ./configure --prefix="$PY_PREFIX" >/dev/null \
        && make -j"$(nproc)" >/dev/null 2>&1 && make altinstall >/dev/null 2>&1) \
        || die "building CPython 3.13 failed (sources in $work)"
    rm -rf "$work"
}

find_python() {
    local candidate
    for candidate in "${VANTROVE_PYTHON:-}" python3.13 "$PY_PREFIX/bin/python3.13" \
                     "$HOME"/.pyenv/versions/3.13*/bin/python3.13 /usr/bin/python3.13 /usr/local/bin/python3.13; do
        [ -n "$candidate" ] || continue
        if usable_python "$candidate"; then
            if [ -x "$candidate" ]; then echo "$candidate"; else
                "$candidate" -c 'import sys; print(sys.executable)'
            fi
            return 0
        fi
    done
    return 1
}

ensure_python() {
    local py
    if py=$(find_python); then echo "$py"; return 0; fi
    [ -r /etc/os-release ] || die "this is not Debian: please install Python 3.13 with its headers and set VANTROVE_PYTHON"
    # shellcheck disable=SC1091
    . /etc/os-release
    [ "${ID:-}" = debian ] || die "this is not Debian ($ID): please install Python 3.13 with its headers and set VANTROVE_PYTHON"
    mkdir -p "$CACHE"
    if [ "${VERSION_ID:-}" = 12 ]; then
        build_python_from_debian_source
    else
        apt_install python3.13-dev python3.13-venv
    fi
    py=$(find_python) || die "Python 3.13 is still missing after installation"
    echo "$py"
}

# The number tests check that a process locale with a decimal comma changes
# nothing; they need one such locale to exist.
ensure_test_locale() {
    locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$' && return 0
    say "generating the de_DE.UTF-8 locale for the tests"
    as_root localedef -i de_DE -f UTF-8 de_DE.UTF-8 >/dev/null 2>&1 || say "could not generate de_DE.UTF-8; its tests will be skipped"
}

# Sanitizer and fuzzer builds (make check-sanitizers, test-python-asan, fuzz)
# and the format check (make lint): clang, clang-format of the same version,
# and the runtime libraries for ASan, UBSan and libFuzzer, whose package is
# named after clang's major version. Only those targets ask for them.
ensure_clang() {
    apt_install clang clang-format
    local major
    major=$(clang -dumpversion | cut -d. -f1)
    apt_install "libclang-rt-$major-dev"
}

main() {
    apt_install "${APT_PACKAGES[@]}" "${TEST_DOCUMENT_PACKAGES[@]}"
    ensure_test_locale
    local py
    py=$(ensure_python)
    local want="$py|$(cat "$ROOT/pyproject.toml" "$ROOT/tools/bootstrap.sh" | sha1sum | cut -c1-40)"
    if [ -x "$VENV/bin/python" ] && [ -f "$STAMP" ] && [ "$(cat "$STAMP")" = "$want" ]; then
        return 0
    fi
    # A venv made by another interpreter is replaced; an existing one only
    # gets what is missing, so a change of the tool list keeps what it holds.
    if [ ! -x "$VENV/bin/python" ] || [ "$(head -c 300 "$STAMP" 2>/dev/null | cut -d'|' -f1)" != "$py" ]; then
        say "creating $VENV with $py"
        rm -rf "$VENV"
        "$py" -m venv "$VENV"
        "$VENV/bin/python" -m pip install -q --disable-pip-version-check --upgrade pip
    else
        say "updating the tools in $VENV"
    fi
    "$VENV/bin/python" -m pip install -q --disable-pip-version-check \
        "scikit-build-core>=0.10" "pybind11>=3.0,<4" "cmake>=3.20" ninja pytest hypothesis \
        "mypy>=1.11" "build>=1.2" "tqdm>=4.66" "pandas>=2.2" "lxml>=5" "dask[dataframe]>=2024.8" \
        "distributed>=2024.8" "isal>=1.6" "zstandard>=0.22" "fsspec>=2023.1" "aiohttp>=3.9" "atheris>=2.3" "ruff>=0.6" "pandas-stubs>=2.2" \
        "pyarrow>=14"
    echo "$want" > "$STAMP"
}

# Sourcing the script (for testing one step) defines the functions only.
if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
    if [ "${1:-}" = clang ]; then ensure_clang; else main "$@"; fi
fi
