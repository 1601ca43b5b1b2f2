#!/usr/bin/env bash
# Runs libFuzzer targets for a fixed time each, one after another.
#   fuzz/run.sh BIN_DIR WORK_DIR SECONDS [TARGET...]
# BIN_DIR holds the fuzz_<target> binaries (no TARGET: every one there). The
# corpus found while running grows in WORK_DIR/corpus/<target> (kept out of
# git); the committed seeds in fuzz/corpus/<target> and the gathered ones in
# WORK_DIR/seeds/<target> are read as well. Crash inputs land in
# WORK_DIR/artifacts/; a crash fails the run.
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BIN="$1"
WORK="$2"
SECONDS_EACH="$3"
shift 3
TARGETS=("$@")
if [ "${#TARGETS[@]}" -eq 0 ]; then
    for binary in "$BIN"/fuzz_*; do TARGETS+=("${binary##*/fuzz_}"); done
fi

# Undefined behaviour aborts (the binaries are built without recovery);
# failed allocations come back as std::bad_alloc, which the targets expect.
export ASAN_OPTIONS="${ASAN_OPTIONS:-allocator_may_return_null=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

mkdir -p "$WORK/artifacts"
for target in "${TARGETS[@]}"; do
    corpus="$WORK/corpus/$target"
    mkdir -p "$corpus"
    args=(-max_total_time="$SECONDS_EACH" -timeout=20 -rss_limit_mb=2048
          -artifact_prefix="$WORK/artifacts/$target-" -print_final_stats=1)
    if [ "$target" = query ]; then
        # Nested paths in predicates are evaluated afresh for every candidate
        # and single paths keep duplicates, so slow or huge inputs are part of
        # the dialect: fork mode sets timeouts and memory-outs aside (and
        # still stops at a crash) instead of ending the run.
        args+=(-fork=1 -ignore_timeouts=1 -ignore_ooms=1 -max_len=2048)
    fi
    dirs=("$corpus")
    for seeds in "$HERE/corpus/$target" "$WORK/seeds/$target"; do
        [ -d "$seeds" ] && dirs+=("$seeds")
    done
    echo "fuzz: $target for ${SECONDS_EACH}s" >&2
    "$BIN/fuzz_$target" "${args[@]}" "${dirs[@]}"
done
