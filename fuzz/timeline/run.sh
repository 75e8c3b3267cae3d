#!/usr/bin/env bash
# Builds the project file fuzz target with clang (ASan + UBSan) and runs it for a while.
# Usage: fuzz/timeline/run.sh [seconds, default 60] [build-dir]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
seconds="${1:-60}"
build="${2:-$root/build-fuzz/timeline}"
if [ ! -f "$build/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S "$root/fuzz/timeline" -B "$build" -G Ninja
fi
cmake --build "$build" --target fuzz_project_load
corpus="$build/corpus-project"
python3 "$root/fuzz/timeline/make_seeds.py" "$corpus"
echo "== fuzz_project_load for ${seconds}s"
# Leaks are checked by the tests; libFuzzer's leak check would flag JUCE's process-wide singletons.
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
    "$build/fuzz_project_load" "$corpus" -dict="$root/fuzz/timeline/project.dict" \
    -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=4096 -timeout=20 -print_final_stats=1 -artifact_prefix="$build/"
