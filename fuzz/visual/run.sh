#!/usr/bin/env bash
# Builds the model reader fuzz targets with clang (ASan + UBSan) and runs each for a while.
# Usage: fuzz/visual/run.sh [seconds-per-target, default 60] [build-dir]
#        fuzz/visual/run.sh --build build-dir                   builds the targets and their seed corpora
#        fuzz/visual/run.sh --targets                           lists the targets
#        fuzz/visual/run.sh --run target seconds build-dir      runs one built target
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
targets="fuzz_model_obj fuzz_model_gltf fuzz_model_glb fuzz_model_fbx"

build_targets() {
    local build="$1"
    if [ ! -f "$build/build.ninja" ]; then
        CC=clang CXX=clang++ cmake -S "$root/fuzz/visual" -B "$build" -G Ninja
    fi
    cmake --build "$build"
    python3 "$root/fuzz/visual/make_seeds.py" "$build"
}

run_target() {
    local target="$1" seconds="$2" build="$3"
    local corpus="$build/corpus-${target#fuzz_model_}"
    mkdir -p "$corpus"
    echo "== $target for ${seconds}s"
    "$build/$target" "$corpus" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$build/$target-"
}

case "${1:-}" in
    --build) build_targets "$2" ;;
    --targets) echo "$targets" ;;
    --run) run_target "$2" "$3" "$4" ;;
    *)
        seconds="${1:-60}"
        build="${2:-$root/build-fuzz/visual}"
        build_targets "$build"
        for target in $targets; do
            run_target "$target" "$seconds" "$build"
        done
        ;;
esac
