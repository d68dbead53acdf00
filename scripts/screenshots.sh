#!/usr/bin/env bash
# Screenshots of the window for review, under a virtual display (Xvfb): English, German and
# Japanese, at 1280x800 and at the window's minimum size, with a thermal file in the preview.
# Nothing is committed; the pictures go to the given folder.
# Usage: scripts/screenshots.sh [out folder] [thermal file] [preset]
#   out folder    default: build/screenshots
#   thermal file  default: p640_spot_area.jpg (spot and area tools) from the shared samples folder
#                 ($THERMAL_SAMPLES, or ../shared/samples beside the repository or its worktree)
#   preset        default: dev (the build folder build/<preset> must be configured)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$here/build/screenshots}"
sample="${2:-}"
preset="${3:-dev}"
if [[ -z "$sample" ]]; then
  for f in "${THERMAL_SAMPLES:-/nonexistent}"/p640_spot_area.jpg "$here"/../shared/samples/p640_spot_area.jpg \
           "$here"/../../shared/samples/p640_spot_area.jpg; do
    [[ -f "$f" ]] && { sample="$(cd "$(dirname "$f")" && pwd)/$(basename "$f")"; break; }
  done
fi
cmake --build "$here/build/$preset" --target gui_screenshots >/dev/null
mkdir -p "$out"
for lang in en de ja; do
  for size in 1280x800 min; do
    # The window manager-less display: the window's size is its whole picture.
    xvfb-run -a -s "-screen 0 1400x900x24" \
      "$here/build/$preset/tools/gui_screenshots" "$lang" "$out" "$size" ${sample:+"$sample"}
  done
done
ls "$out"/*.png
