#!/usr/bin/env bash
# Late audio callbacks while the studio plays: bench/editor/StudioPlaybackXruns under Xvfb, its output
# (ALSA's default device) routed into `jackd -d dummy` through libasound2-plugins' jack PCM, which
# paces it in real time. ALSA reads the routing from $HOME/.asoundrc, so the program runs with a HOME
# of its own. Usage: tools/xrun-check/run.sh <StudioPlaybackXruns binary> [seconds] [points]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
program="$(realpath "$1")"
shift
home="$(mktemp -d)"
cp "$here/asoundrc" "$home/.asoundrc"

jackd -d dummy -r 48000 -p 1024 > "$home/jackd.log" 2>&1 &
jack=$!
trap 'kill "$jack" 2>/dev/null; wait "$jack" 2>/dev/null || true; rm -rf "$home"' EXIT
trap 'exit 1' INT TERM # a run ended from outside still stops its JACK server
sleep 2

HOME="$home" xvfb-run -a -s "-screen 0 1600x1000x24" "$program" "$@"
