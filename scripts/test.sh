#!/usr/bin/env bash
# Builds everything and runs the whole test suite (CTest) under a virtual X display.
# The media tests run real ffmpeg under the time limits the reader must keep; on a
# loaded machine a frame grab can miss them, so a failed test is tried again (at most 3 runs).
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
xvfb-run -a -s "-screen 0 1920x1200x24 +extension GLX" \
    ctest --output-on-failure --timeout 900 -j "$jobs" --repeat until-pass:3 "$@"
