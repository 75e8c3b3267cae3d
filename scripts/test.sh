#!/usr/bin/env bash
# Builds everything, runs the whole test suite (CTest) under a virtual X display, then the fuzz targets.
# Every test must pass the first time.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${AURALITH_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$build"

# Software OpenGL for the stage's GL tests.
export LIBGL_ALWAYS_SOFTWARE=1
export GALLIUM_DRIVER=llvmpipe
jobs="$(nproc)"
cd "$build"
# The media reader's and the media clips' tests, and the drops that import a video, run real ffmpeg under the
# fixed time limits the reader must keep: they run on their own after the parallel part, so the rest of the
# suite does not starve them.
media='^((MediaReaderFiles|CacheTest|MediaClipImport|MediaClipFrames)\.|InteractionTest\.FileDrops$|PanelKeys\.FileDropsGoToTheirImports$|StudioActions\.MediaAndAudioImportsFromGeneratedFiles$)'
# CTest reports a case that skipped (no display, no offscreen OpenGL, a missing tool...) as skipped, not
# passed; the skipped ones are counted and their reasons printed once both parts have run.
results="$build/Testing/results"
mkdir -p "$results"
rm -f "$results"/*.xml
run_ctest() {
    local part="$1"
    shift
    xvfb-run -a -s "-screen 0 1920x1200x24 +extension GLX" \
        ctest --output-on-failure --timeout 900 --output-junit "$results/$part.xml" "$@"
}
run_ctest parallel -j "$jobs" -E "$media"
run_ctest media -R "$media"
python3 "$root/scripts/skipped-tests.py" "$results/parallel.xml" "$results/media.xml"

# The file readers' fuzz targets, side by side (one per core), each for the same short run
# (AURALITH_FUZZ_SECONDS, 0 skips them).
fuzz_seconds="${AURALITH_FUZZ_SECONDS:-60}"
if [ "$fuzz_seconds" -gt 0 ]; then
    "$root/fuzz/run.sh" "$fuzz_seconds"
fi
