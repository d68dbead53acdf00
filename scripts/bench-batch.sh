#!/usr/bin/env bash
# Throughput and peak memory of the real program on generated files.
# Usage: scripts/bench-batch.sh [build dir, default build/dev] [file counts, default "200 2000"]
# For each count: n copies of the benchmark file (640x480, 2048x1536 photo), converted with 1 and 2
# workers, without and with --export-matrix; prints files/s and the peak resident memory.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build/dev}"
counts="${2:-200 2000}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
printf '%-6s %-8s %-7s %10s %12s\n' files workers matrix files/s peak_MB
for n in $counts; do
  "$build/bin/make_benchmark_inputs" "$work/in_$n" "$n"
  for workers in 1 2; do
    for matrix in "" --export-matrix; do
      rm -rf "$work/out"
      start=$(date +%s.%N)
      /usr/bin/time -f '%M' -o "$work/rss" "$build/bin/batch_processor" "$work/in_$n" -o "$work/out" \
        -w "$workers" $matrix >/dev/null
      end=$(date +%s.%N)
      rate=$(echo "$n / ($end - $start)" | bc -l)
      printf '%-6s %-8s %-7s %10.1f %12.1f\n' "$n" "$workers" "${matrix:+yes}" "$rate" "$(echo "$(cat "$work/rss") / 1024" | bc -l)"
    done
  done
done
