#!/usr/bin/env bash
# Installs what the benchmark suite needs on top of the project's .venv:
# lxml, matplotlib and the Python peers from PyPI, pugixml from Debian.
# Idempotent and quiet.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PY="$ROOT/.venv/bin/python"

say() { echo "bench/setup: $*" >&2; }

if ! "$PY" -c 'import lxml.etree, matplotlib, pugixml, pygixml, rapidxml' >/dev/null 2>&1; then
    say "installing bench/requirements.txt into .venv"
    "$PY" -m pip install -q --disable-pip-version-check -r "$ROOT/bench/requirements.txt"
fi

if ! dpkg-query -W -f='${Status}' libpugixml-dev 2>/dev/null | grep -q "install ok installed"; then
    say "installing Debian package libpugixml-dev"
    run_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
    run_root apt-get update -qq >/dev/null
    run_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libpugixml-dev >/dev/null
fi
