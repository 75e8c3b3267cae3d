#!/usr/bin/env bash
# Builds every fuzz project under fuzz/ (clang, AddressSanitizer + UndefinedBehaviorSanitizer), then
# runs all their targets side by side, one per core (AURALITH_FUZZ_JOBS overrides), each for the same
# number of seconds. A crash, a leak or a sanitizer report in any target fails the run.
# Usage: fuzz/run.sh [seconds-per-target, default 60]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
jobs="${AURALITH_FUZZ_JOBS:-$(nproc)}"
logs="$root/build-fuzz/logs"
mkdir -p "$logs"

# Builds first, one project after another (each build uses every core).
runs=()
for project in "$root"/fuzz/*/; do
    name="$(basename "$project")"
    [ -x "$project/run.sh" ] || continue
    echo "=== fuzz/$name: build"
    "$project/run.sh" --build "$root/build-fuzz/$name"
    for target in $("$project/run.sh" --targets); do
        runs+=("$name $target")
    done
done

# Then the targets, at most one per core at a time; each writes its own log.
running=0
for run in "${runs[@]}"; do
    read -r name target <<<"$run"
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    rm -f "$logs/$target.rc"
    (
        status=0
        "$root/fuzz/$name/run.sh" --run "$target" "$seconds" "$root/build-fuzz/$name" >"$logs/$target.log" 2>&1 || status=$?
        echo "$status" >"$logs/$target.rc"
    ) &
    running=$((running + 1))
done
wait

failed=0
for run in "${runs[@]}"; do
    read -r name target <<<"$run"
    status="$(cat "$logs/$target.rc" 2>/dev/null || echo 1)"
    if [ "$status" = 0 ]; then
        echo "=== fuzz/$name/$target: passed ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$logs/$target.log" | grep -o '[0-9]*$' || echo '?') runs)"
    else
        echo "=== fuzz/$name/$target: FAILED (exit $status); its log:"
        cat "$logs/$target.log"
        failed=1
    fi
done
exit "$failed"
