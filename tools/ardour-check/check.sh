#!/usr/bin/env bash
# The plug-in in Debian's Ardour 7, headless (ardour7-lua on a JACK dummy server): insert it, load
# factory program 7, make two edits, save, reopen in a fresh process (no value may differ); then
# program 11 and an edit in the same block, save, reopen (no value may differ, the edit holds).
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

run create saved1
run reopen reopened1
echo "program 7 and two edits, saved, reopened: $(differ "$work/saved1" "$work/reopened1") of $(count "$work/saved1") values differ"
echo "  bloom $(valueOf "$work/reopened1" "FX Bloom / Glow") (set 0.23), glitch $(valueOf "$work/reopened1" "FX Beat Glitch / Slice") (set 0.61)"
echo "  program 7's own: rows $(valueOf "$work/reopened1" "Grid Wall Rows") (0.4), mode $(valueOf "$work/reopened1" "Visual Mode") (0.417722), palette $(valueOf "$work/reopened1" "Color Palette") (0)"

run program-and-edit saved2
run reopen reopened2
echo "program 11 and an edit in one block, saved, reopened: $(differ "$work/saved2" "$work/reopened2") of $(count "$work/saved2") values differ"
echo "  bloom $(valueOf "$work/reopened2" "FX Bloom / Glow") (set 0.37 in the program's block)"
echo "  program 11's own: rows $(valueOf "$work/reopened2" "Grid Wall Rows") (0), mode $(valueOf "$work/reopened2" "Visual Mode") (0.810127), palette $(valueOf "$work/reopened2" "Color Palette") (0.888889)"
