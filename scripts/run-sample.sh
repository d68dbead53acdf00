#!/usr/bin/env bash
# Sets up, builds and runs the main job on sample data made by the fixture generator: converts the
# generated files into an output folder with a matrix CSV per image and the summary CSV, and prints
# the totals.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh" dev
root="$here/build/dev"
work="$here/build/sample-run"
rm -rf "$work" && mkdir -p "$work/input"
"$root/bin/make_fixtures" "$work/input" >/dev/null
"$root/bin/batch_processor" "$work/input" -o "$work/output" --export-matrix --lang en
echo "Outputs in $work/output:"
ls "$work/output"
