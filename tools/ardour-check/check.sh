#!/usr/bin/env bash
# The plug-in in Debian's Ardour 7, headless (ardour7-lua on a JACK dummy server): insert it, load
# factory program 7, make two edits, save, reopen in a fresh process (no value may differ); then
# program 11 and an edit in the same block, save, reopen (no value may differ, the edit holds, every
# other value program 11 sets is program 11's). Ends with PASS, or FAIL and status 1.
# Usage: tools/ardour-check/check.sh [bundle] [work folder]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
bundle="$(cd "${1:-$root/build/src/AuralithStudio_artefacts/RelWithDebInfo/VST3/Auralith Studio.vst3}" && pwd)"
work="${2:-$root/build/ardour-check}"

rm -rf "$work"
mkdir -p "$work"

# Ardour finds VST3 bundles in ~/.vst3 and reads them through its plug-in cache, which must be
# refreshed after every build (else it inserts nothing).
mkdir -p "$HOME/.vst3"
ln -sfn "$bundle" "$HOME/.vst3/Auralith Studio.vst3"
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -f "$HOME/.vst3/Auralith Studio.vst3" \
    > "$work/scanner.log" 2>&1

jackd -d dummy -r 48000 -p 1024 > "$work/jackd.log" 2>&1 &
jack=$!
trap 'kill "$jack" 2>/dev/null; wait "$jack" 2>/dev/null || true' EXIT
trap 'exit 1' INT TERM # a run ended from outside still stops its JACK server
sleep 2

run() # <step> <values file>
{
    STEP="$1" DIR="$work/session" NAME=check OUT="$work/$2" \
        timeout 180 ardour7-lua "$here/check.lua" > "$work/$1-$2.log" 2>&1 || true
    if ! grep -q "^DONE $1" "$work/$1-$2.log"; then
        echo "step $1 failed:"; tail -20 "$work/$1-$2.log"; exit 1
    fi
}

# How many of the values differ between two files ("index value name" lines).
differ() { awk 'NR == FNR { v[$1] = $2; next } ! ($1 in v) || v[$1] != $2 { n++ } END { print n + 0 }' "$1" "$2"; }
count() { wc -l < "$1" | tr -d ' '; }
valueOf() { awk -v name="$2" '{ label = $0; sub (/^[^ ]+ [^ ]+ /, "", label) } label == name { print $2 }' "$1"; }

# Fails the check (after the rest is shown) when a value is not the one expected.
failed=0
expect() # <values file> <name> <expected value> <what it is>
{
    local value
    value="$(valueOf "$1" "$2")"
    echo "  $4: $value (expected $3)"
    awk -v a="$value" -v b="$3" 'BEGIN { d = a - b; exit (a != "" && d < 1e-5 && d > -1e-5) ? 0 : 1 }' || failed=1
}
none() # <count> <what>
{
    echo "$2: $1 of $3 values differ"
    [ "$1" = 0 ] || failed=1
}

run create saved1
run reopen reopened1
none "$(differ "$work/saved1" "$work/reopened1")" "program 7 and two edits, saved, reopened" "$(count "$work/saved1")"
expect "$work/reopened1" "FX Bloom / Glow" 0.23 "bloom, edited"
expect "$work/reopened1" "FX Beat Glitch / Slice" 0.61 "glitch, edited"
expect "$work/reopened1" "Grid Wall Rows" 0.4 "program 7's rows"
expect "$work/reopened1" "Visual Mode" 0.417722 "program 7's mode"
expect "$work/reopened1" "Color Palette" 0 "program 7's palette"

run program-and-edit saved2
run reopen reopened2
none "$(differ "$work/saved2" "$work/reopened2")" "program 11 and an edit in one block, saved, reopened" "$(count "$work/saved2")"
expect "$work/reopened2" "FX Bloom / Glow" 0.37 "bloom, edited in the program's block"
expect "$work/reopened2" "Visual Category" 0.888889 "program 11's category"
expect "$work/reopened2" "Visual Mode" 0.810127 "program 11's mode"
expect "$work/reopened2" "Color Palette" 0.888889 "program 11's palette"
expect "$work/reopened2" "Grid Wall Rows" 0 "program 11's rows"
expect "$work/reopened2" "Grid Wall Columns" 0 "program 11's columns"
expect "$work/reopened2" "3D Camera Distance" 0.222222 "program 11's camera distance"
expect "$work/reopened2" "3D Auto-Orbit Speed" 0.5625 "program 11's orbit"
expect "$work/reopened2" "3D Audio Vertex Deform" 0.425 "program 11's mesh deform"
expect "$work/reopened2" "FX Beat Glitch / Slice" 0.25 "program 11's glitch"
expect "$work/reopened2" "FX Chromatic Aberration" 0.35 "program 11's chromatic aberration"

[ "$failed" = 0 ] && echo "PASS" || { echo "FAIL"; exit 1; }
