#!/usr/bin/env bash
# Sets up, builds and runs every test. Usage: scripts/run-tests.sh [preset]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
preset="${1:-dev}"
"$here/scripts/setup.sh" "$preset"
cd "$here"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
ctest --preset "$preset"
