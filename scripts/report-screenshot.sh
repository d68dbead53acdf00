#!/usr/bin/env bash
# Converts the bundled camera files (with a damaged and a non-thermal file beside them) with the
# inspection report, in English and in Japanese, and renders each report with headless Chromium into
# a PNG for review. Usage: scripts/report-screenshot.sh [output folder] (default build/report-shots).
# Needs Debian's chromium; nothing here is committed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$here/build/report-shots}"
bin="$here/build/dev/bin"
browser="$(command -v chromium || command -v chromium-browser || true)"
[[ -n "$browser" ]] || { echo "report-screenshot: chromium is not installed (apt-get install chromium)" >&2; exit 1; }
rm -rf "$out" && mkdir -p "$out/input"
cp "$here"/samples/*.jpg "$out/input/"
head -c 3000 "$here/samples/ax8.jpg" > "$out/input/damaged_ax8.jpg"
printf 'not a picture' > "$out/input/notes.jpg"
for lang in en ja; do
  "$bin/batch_processor" "$out/input" -o "$out/$lang" --html-report --lang "$lang" -q || true
  report="$(ls "$out/$lang"/report_*.html | head -n1)"
  "$browser" --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=1280,2400 \
    --screenshot="$out/report_$lang.png" "file://$report" >/dev/null 2>&1
  echo "$out/report_$lang.png  ($report)"
done
