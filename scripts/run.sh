#!/usr/bin/env bash
# Builds the plug-in (VST3 + Standalone), installs the bundle into ~/.vst3 and loads it
# through a VST3 host, printing what the host sees.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${AURALITH_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$build" AuralithStudio_VST3 AuralithStudio_Standalone auralith-hostcheck

bundle="$(find "$build/src/AuralithStudio_artefacts" -maxdepth 3 -name 'Auralith Studio.vst3' -type d | head -n 1)"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Auralith Studio.vst3"
cp -r "$bundle" "$HOME/.vst3/"
echo "Installed: $HOME/.vst3/Auralith Studio.vst3"
echo "Standalone: $(find "$build/src/AuralithStudio_artefacts" -maxdepth 3 -type f -name 'Auralith Studio' | head -n 1)"
echo

"$build/tools/auralith-hostcheck" "$HOME/.vst3/Auralith Studio.vst3"
