#!/usr/bin/env bash
# Links ASan (with UBSan) and libFuzzer into one shared library to preload
# into the interpreter for the Python fuzz target.
#   fuzz/link_runtime.sh OUTPUT CXX ASAN_ARCHIVE ASAN_CXX_ARCHIVE FUZZER_NO_MAIN_ARCHIVE
# ASan's pre-init part is left out: a shared library cannot hold it.
set -euo pipefail
output="$1" cxx="$2" asan="$3" asan_cxx="$4" fuzzer="$5"
objects="$(mktemp -d "${output}.objects.XXXXXX")"
trap 'rm -rf "$objects"' EXIT
(cd "$objects" && ar x "$asan" && rm -f asan_preinit.cpp.o)
"$cxx" -shared -o "$output" "$objects"/*.o -Wl,--whole-archive "$asan_cxx" "$fuzzer" -Wl,--no-whole-archive \
    -lpthread -ldl -lrt -lm
