#!/usr/bin/env bash
# Builds and runs every fuzz project under fuzz/ (clang, AddressSanitizer + UndefinedBehaviorSanitizer).
# Each target runs for the given number of seconds; a crash, a leak or a sanitizer report fails the run.
# Usage: fuzz/run.sh [seconds-per-target, default 60]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
for project in "$root"/fuzz/*/; do
    name="$(basename "$project")"
    [ -x "$project/run.sh" ] || continue
    echo "=== fuzz/$name"
    "$project/run.sh" "$seconds" "$root/build-fuzz/$name"
done
