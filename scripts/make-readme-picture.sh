#!/usr/bin/env bash
# Remakes docs/images/before-after.png, the README's picture pair: the camera's own picture of the
# bundled samples/t640.jpg beside the program's conversion of it (MSX fusion, rainbow palette).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh" dev
bin="$here/build/dev/bin"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$bin/batch_processor" "$here/samples/t640.jpg" -o "$work" -m MSX -p RAINBOW --no-csv --lang en >/dev/null
mkdir -p "$here/docs/images"
"$bin/readme_picture" "$here/samples/t640.jpg" "$work/t640.jpg" "$here/docs/images/before-after.png" 240
ls -l "$here/docs/images/before-after.png"
