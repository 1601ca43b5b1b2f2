#!/usr/bin/env bash
# Runs libFuzzer targets for a fixed time each, one after another.
#   fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
# The corpus found while running grows in BUILD_DIR/corpus/<target> (kept out
# of git); the committed seeds in fuzz/corpus/<target> are read as well.
# Crash inputs land in BUILD_DIR/artifacts/; a crash fails the run.
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUILD="$1"
SECONDS_EACH="$2"
shift 2
TARGETS=("$@")
[ "${#TARGETS[@]}" -gt 0 ] || TARGETS=(parser wellformed strict_checker xpath_compile query writer fast_paths)

# Undefined behaviour aborts (the binaries are built without recovery);
# failed allocations come back as std::bad_alloc, which the targets expect.
export ASAN_OPTIONS="${ASAN_OPTIONS:-allocator_may_return_null=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

mkdir -p "$BUILD/artifacts"
for target in "${TARGETS[@]}"; do
    corpus="$BUILD/corpus/$target"
    mkdir -p "$corpus"
    args=(-max_total_time="$SECONDS_EACH" -timeout=20 -rss_limit_mb=2048
          -artifact_prefix="$BUILD/artifacts/$target-" -print_final_stats=1)
    if [ "$target" = query ]; then
        # Nested paths in predicates are evaluated afresh for every candidate
        # and single paths keep duplicates, so slow or huge inputs are part of
        # the dialect: fork mode sets timeouts and memory-outs aside (and
        # still stops at a crash) instead of ending the run.
        args+=(-fork=1 -ignore_timeouts=1 -ignore_ooms=1 -max_len=2048)
    fi
    echo "fuzz: $target for ${SECONDS_EACH}s" >&2
    "$BUILD/fuzz_$target" "${args[@]}" "$corpus" "$HERE/corpus/$target"
done
