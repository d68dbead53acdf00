#!/usr/bin/env bash
# Sets up, builds and runs the main job: converts the four bundled real camera files (samples/)
# together with a generated set, once with the defaults and a matrix CSV per image, once with MSX
# fusion and another palette, then says where the outputs are and what to open first.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh" dev
bin="$here/build/dev/bin"
work="$here/build/sample-run"
rm -rf "$work" && mkdir -p "$work/input/generated" "$work/input/camera"
"$bin/make_fixtures" "$work/input/generated" >/dev/null
cp "$here"/samples/*.jpg "$work/input/camera/"

# Options that only some builds have are added when the program offers them.
extra=()
if "$bin/batch_processor" --help | grep -q -- '--html-report'; then extra+=(--html-report); fi

echo "== Run 1: defaults (iron palette, thermal picture), a matrix CSV per image"
"$bin/batch_processor" "$work/input/camera" "$work/input/generated" -o "$work/output/defaults" \
  --export-matrix --lang en "${extra[@]}"
echo
echo "== Run 2: MSX fusion (photo edges on the thermal picture), rainbow palette, camera files only"
"$bin/batch_processor" "$work/input/camera" -o "$work/output/msx" -m MSX -p RAINBOW --lang en "${extra[@]}"

echo
echo "Outputs are in $work/output:"
echo "  defaults/  every input converted with the defaults, with {name}_matrix.csv and summary_*.csv"
echo "  msx/       the four camera files with MSX fusion and the rainbow palette"
echo
echo "Open first:"
echo "  $work/output/msx/t640.jpg            a FLIR T640 picture with the photo's edges (MSX)"
echo "  $work/output/defaults/t640.jpg       the same file in the default thermal picture"
echo "  $work/output/defaults/$(cd "$work/output/defaults" && ls summary_*.csv | head -n1)"
echo "                                       min, max, mean and hot spot of every file"
if ((${#extra[@]})); then
  echo "  $work/output/defaults/$(cd "$work/output/defaults" && ls report_*.html | head -n1)"
  echo "                                       the inspection report (opens in any browser)"
fi
echo "Every saved JPEG keeps the camera's thermal data: exiftool -a -G1 shows it."
