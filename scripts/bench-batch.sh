#!/usr/bin/env bash
# Throughput, CPU time and peak memory of the real program, one fresh process per run, as a user
# gets them.
# Usage: scripts/bench-batch.sh [build dir, default build/dev] [file counts, default "200 2000"]
#   generated: for each count, n copies of the benchmark file (640x480, 2048x1536 photo), converted
#              with 1 and 2 workers, without and with --export-matrix; for the first count also with
#              one worker and each further output (temperature TIFF, JSON and HTML report), whose
#              cost is the difference to the plain line
#   samples:   the real camera files of ../shared/samples (when present), each taken
#              $SAMPLE_COPIES times (default 10, as links), with 1 and 2 workers
#   help:      wall time of `batch_processor --help`, the mean of 20 runs
# Columns: files/s (wall), user and system CPU milliseconds per file, system time as a share of
# user time, peak resident memory. Runs under the allocator settings of the environment: leave
# GLIBC_TUNABLES and MALLOC_* unset to see what a user gets.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build/dev}"
counts="${2:-200 2000}"
samples="$here/../shared/samples"
copies="${SAMPLE_COPIES:-10}"
program="$build/bin/batch_processor"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# run <label> <n> <workers> <input> [options...]: one conversion in a fresh process, one line.
run() {
  local label=$1 n=$2 workers=$3 input=$4
  shift 4
  rm -rf "$work/out"
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$program" "$input" -o "$work/out" -w "$workers" "$@" >/dev/null
  read -r wall user sys rss <"$work/time"
  awk -v label="$label" -v n="$n" -v w="$workers" -v m="${*:--}" -v wall="$wall" -v user="$user" -v sys="$sys" -v rss="$rss" \
    'BEGIN { printf "%-10s %6d %7d %-26s %9.1f %9.2f %9.2f %7.1f %9.1f\n", label, n, w, m, n / (wall > 0 ? wall : 0.01),
             1000 * user / n, 1000 * sys / n, (user > 0 ? 100 * sys / user : 0), rss / 1024 }'
}

printf '%-10s %6s %7s %-26s %9s %9s %9s %7s %9s\n' input files workers options files/s user_ms sys_ms sys/usr% peak_MB
for n in $counts; do
  "$build/bin/make_benchmark_inputs" "$work/in_$n" "$n"
  for workers in 1 2; do
    run generated "$n" "$workers" "$work/in_$n"
    run generated "$n" "$workers" "$work/in_$n" --export-matrix
  done
  if [ "$n" = "${counts%% *}" ]; then
    for extra in --export-tiff --export-tiff=centikelvin --report --html-report; do
      run generated "$n" 1 "$work/in_$n" "$extra"
    done
  fi
  rm -rf "$work/in_$n"
done

if [ -d "$samples" ]; then
  mkdir -p "$work/samples"
  n=0
  for copy in $(seq 1 "$copies"); do
    for file in "$samples"/*; do
      [ -f "$file" ] || continue
      ln -s "$file" "$work/samples/$(printf '%02d' "$copy")_$(basename "$file")"
      n=$((n + 1))
    done
  done
  for workers in 1 2; do run samples "$n" "$workers" "$work/samples"; done
fi

start=$(date +%s%N)
for _ in $(seq 1 20); do "$program" --help >/dev/null; done
end=$(date +%s%N)
printf '%s --help: %.1f ms wall (mean of 20)\n' "$(basename "$program")" "$(echo "($end - $start) / 20000000" | bc -l)"
