#!/usr/bin/env bash
# Sets up, builds and runs the main job on sample data made by the fixture generator.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh" dev
root="$here/build/dev"
work="$here/build/sample-run"
rm -rf "$work" && mkdir -p "$work/input"
"$root/bin/make_fixtures" "$work/input"
"$root/bin/thermal_stats" "$work/input"/*
