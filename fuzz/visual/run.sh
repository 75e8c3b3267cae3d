#!/usr/bin/env bash
# Builds the model reader fuzz targets with clang (ASan + UBSan) and runs each for a while.
# Usage: fuzz/visual/run.sh [seconds-per-target, default 60] [build-dir]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
seconds="${1:-60}"
build="${2:-$root/build-fuzz/visual}"
if [ ! -f "$build/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S "$root/fuzz/visual" -B "$build" -G Ninja
fi
cmake --build "$build"
python3 "$root/fuzz/visual/make_seeds.py" "$build"
for format in obj gltf glb fbx; do
    corpus="$build/corpus-$format"
    mkdir -p "$corpus"
    echo "== fuzz_model_$format for ${seconds}s"
    "$build/fuzz_model_$format" "$corpus" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=10 -print_final_stats=1 -artifact_prefix="$build/"
done
