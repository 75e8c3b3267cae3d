#!/usr/bin/env bash
# The whole render as a user runs it against the encoder alone: `auralith-headless` rendering the
# saved demo project at 1920 x 1080, 30 fps (process start, project load, mixdown, drawing, the pipe
# and the final wait included), against `ffmpeg` encoding the same frames from memory with the
# exporter's own arguments and a soundtrack of the same length. Runs alternate; the figures are the
# medians. Prints each run, the encoder's own frame rate, the render's, and their ratio (render
# throughput / encoder throughput).
#
#   bench/delivery/whole_process_ratio.sh [path/to/auralith-headless]
#
# For the two-core figure run it under `taskset -c 0,1` (ffmpeg and the renderer inherit it).
# Environment: RUNS (default 3), WIDTH, HEIGHT, FPS (default 1920, 1080, 30), CRF (default 18, the
# renderer's own), FRAMES_DIR (where the raw frames are kept: default /dev/shm, about 4 GB).
# Needs ffmpeg, ffprobe, strace and python3 (scripts/setup.sh installs them).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
headless="${1:-$root/build/src/headless/auralith-headless}"
runs="${RUNS:-3}"
width="${WIDTH:-1920}"
height="${HEIGHT:-1080}"
fps="${FPS:-30}"
crf="${CRF:-18}"
frames_dir="${FRAMES_DIR:-/dev/shm}"

[ -x "$headless" ] || { echo "auralith-headless not found at $headless (build it first)" >&2; exit 2; }
for tool in ffmpeg ffprobe strace python3; do
    command -v "$tool" >/dev/null || { echo "$tool is needed (scripts/setup.sh installs it)" >&2; exit 2; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/whole-process.XXXXXX")"
raw="$(mktemp "$frames_dir/whole-process-frames.XXXXXX")"
trap 'rm -rf "$work" "$raw"' EXIT
project="$work/demo.alproj"
"$headless" --save-demo-project "$project" >/dev/null

render() { # output crf
    "$headless" --project "$project" --output "$1" --width "$width" --height "$height" --fps "$fps" \
        --crf "$2" >/dev/null
}

# 1. Not timed: a lossless render (CRF 0), whose ffmpeg command line strace records. Its frames,
#    decoded back to the renderer's BGRA, and its soundtrack are what the encoder alone gets.
echo "Capturing the frames and the encoder's command (not timed)..."
strace -f -qq -e trace=execve -e signal=none -s 65536 -o "$work/calls.txt" \
    "$headless" --project "$project" --output "$work/lossless.mp4" --width "$width" --height "$height" \
    --fps "$fps" --crf 0 >/dev/null
ffmpeg -nostdin -v error -y -i "$work/lossless.mp4" -map 0:v -f rawvideo -pix_fmt bgra "$raw"
ffmpeg -nostdin -v error -y -i "$work/lossless.mp4" -map 0:a -c:a pcm_s24le "$work/mixdown.wav"
frame_bytes=$((width * height * 4))
frames=$(($(stat -c %s "$raw") / frame_bytes))

# The encoder's arguments as the renderer gave them, with the raw frames for its standard input,
# the soundtrack for its mixdown, CRF $crf and an output of its own. One argument a line.
python3 - "$work/calls.txt" "$work/mixdown.wav" "$crf" "$work/encoder.mp4" >"$work/encoder-args.txt" <<'EOF'
import ast, re, sys
calls, mixdown, crf, output = sys.argv[1:]
for line in open(calls, encoding="utf-8", errors="replace"):
    m = re.search(r'execve\("[^"]*", (\[.*\]), 0x', line)
    if not m or "rawvideo" not in m.group(1):
        continue
    args = ast.literal_eval(m.group(1))
    if not args[0].endswith("ffmpeg"):
        continue
    wav = [i for i, a in enumerate(args) if a == "-i" and args[i + 1] != "-"]
    if not wav or "-crf" not in args:
        sys.exit("the encoder's command has no mixdown input or no -crf: " + " ".join(args))
    args[wav[0] + 1] = mixdown
    args[args.index("-crf") + 1] = crf
    args[-1] = output
    print("\n".join(args))
    sys.exit(0)
sys.exit("the renderer started no encoder that reads raw frames")
EOF
mapfile -t encoder <"$work/encoder-args.txt"
echo "Encoder alone: ${encoder[*]} < frames"

median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
seconds_of() { # command...: runs it, prints its wall-clock seconds
    local start=$EPOCHREALTIME
    "$@"
    echo "$EPOCHREALTIME - $start" | awk '{ split($0, p, " - "); printf "%.3f\n", p[1] - p[2] }'
}

echo "Machine: $(nproc) cores for this run, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Frames: $frames at ${width}x${height}, ${fps} fps; $runs runs of each, alternating"
encoder_times=()
render_times=()
for ((i = 1; i <= runs; ++i)); do
    e=$(seconds_of "${encoder[@]}" <"$raw")
    r=$(seconds_of render "$work/render.mp4" "$crf")
    rm -f "$work/encoder.mp4" "$work/render.mp4"
    encoder_times+=("$e")
    render_times+=("$r")
    echo "  run $i: encoder alone ${e} s, whole render ${r} s"
done
echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

encoder_median=$(median "${encoder_times[@]}")
render_median=$(median "${render_times[@]}")
awk -v n="$frames" -v e="$encoder_median" -v r="$render_median" 'BEGIN {
    printf "encoder alone: %.3f s median, %.1f fps\n", e, n / e
    printf "whole render:  %.3f s median, %.1f fps\n", r, n / r
    printf "whole_process_ratio %.3f\n", e / r
}'
