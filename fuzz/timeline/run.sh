#!/usr/bin/env bash
# Builds the project file fuzz target with clang (ASan + UBSan) and runs it for a while.
# Usage: fuzz/timeline/run.sh [seconds, default 60] [build-dir]
#        fuzz/timeline/run.sh --build build-dir                 builds the target and its seed corpus
#        fuzz/timeline/run.sh --targets                         lists the targets
#        fuzz/timeline/run.sh --run target seconds build-dir    runs the built target
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

build_targets() {
    local build="$1"
    if [ ! -f "$build/build.ninja" ]; then
        CC=clang CXX=clang++ cmake -S "$root/fuzz/timeline" -B "$build" -G Ninja
    fi
    cmake --build "$build" --target fuzz_project_load
    python3 "$root/fuzz/timeline/make_seeds.py" "$build/corpus-project"
}

run_target() {
    local target="$1" seconds="$2" build="$3"
    echo "== $target for ${seconds}s"
    # Leaks are checked by the tests; libFuzzer's leak check would flag JUCE's process-wide singletons.
    ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
        "$build/$target" "$build/corpus-project" -dict="$root/fuzz/timeline/project.dict" \
        -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=4096 -timeout=20 -print_final_stats=1 \
        -artifact_prefix="$build/"
}

case "${1:-}" in
    --build) build_targets "$2" ;;
    --targets) echo "fuzz_project_load" ;;
    --run) run_target "$2" "$3" "$4" ;;
    *)
        seconds="${1:-60}"
        build="${2:-$root/build-fuzz/timeline}"
        build_targets "$build"
        run_target fuzz_project_load "$seconds" "$build"
        ;;
esac
