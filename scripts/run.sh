#!/usr/bin/env bash
# Builds the plug-in (VST3 + Standalone) and the headless renderer, installs the bundle into
# ~/.vst3 and the renderer into ~/.local/bin (the first place the export dialog's cloud mode looks
# for its local fallback), then renders the demo project to an MP4 file with auralith-headless
# (1280 x 720, 30 fps, its whole length) and prints where the file is and what ffprobe sees in it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${AURALITH_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$build" AuralithStudio_VST3 AuralithStudio_Standalone auralith-headless

bundle="$(find "$build/src/AuralithStudio_artefacts" -maxdepth 3 -name 'Auralith Studio.vst3' -type d | head -n 1)"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Auralith Studio.vst3"
cp -r "$bundle" "$HOME/.vst3/"
echo "Installed: $HOME/.vst3/Auralith Studio.vst3"
headless="$build/src/headless/auralith-headless"
mkdir -p "$HOME/.local/bin"
install -m 755 "$headless" "$HOME/.local/bin/auralith-headless"
echo "Installed: $HOME/.local/bin/auralith-headless"
echo "Standalone: $(find "$build/src/AuralithStudio_artefacts" -maxdepth 3 -type f -name 'Auralith Studio' | head -n 1)"
echo

demo="$build/demo"
mkdir -p "$demo"
"$headless" --save-demo-project "$demo/Auralith_Demo.alproj"

output="$demo/Auralith_Demo.mp4"
echo "Rendering the demo project to $output ..."
status=0
"$headless" --project "$demo/Auralith_Demo.alproj" --output "$output" \
    --width 1280 --height 720 --fps 30 --codec libx264 --crf 18 |
while IFS= read -r line; do
    case "$line" in
        "[PROGRESS] "*) printf '\r  %s' "${line#\[PROGRESS\] }" ;;
        *) printf '\n%s' "$line" ;;
    esac
done || status=$?
echo
[ "$status" -eq 0 ] || { echo "Rendering failed." >&2; exit "$status"; }

echo
echo "Video: $output"
ffprobe -v error -show_entries format=duration,size,bit_rate:stream=codec_type,codec_name,width,height,r_frame_rate,sample_rate,channels \
    -of default=noprint_wrappers=1 "$output"
