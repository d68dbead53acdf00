#!/usr/bin/env bash
# Peak memory and time of the real program converting every frame of a long generated .csq
# (640 x 480 frames, JPEG-LS), in one fresh process. Memory must stay flat: frames stream through
# one player, one frame at a time, so the peak does not grow with the number of frames.
# Usage: scripts/bench-sequence.sh [build dir, default build/dev] [frame counts, default "100 1000"]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build/dev}"
counts="${2:-100 1000}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

printf '%7s %9s %9s %9s\n' frames file_MB frames/s peak_MB
for n in $counts; do
  "$build/bin/make_sequence_input" "$work/walk_$n.csq" "$n"
  rm -rf "$work/out"
  /usr/bin/time -f '%e %M' -o "$work/time" "$build/bin/batch_processor" "$work/walk_$n.csq" -o "$work/out" \
    --frames all -q -w 1 >/dev/null
  read -r wall rss <"$work/time"
  size=$(stat -c %s "$work/walk_$n.csq")
  awk -v n="$n" -v size="$size" -v wall="$wall" -v rss="$rss" \
    'BEGIN { printf "%7d %9.1f %9.1f %9.1f\n", n, size / 1048576, n / (wall > 0 ? wall : 0.01), rss / 1024 }'
done
