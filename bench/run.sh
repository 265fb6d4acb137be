#!/usr/bin/env bash
# The march benchmark: marlin headless beside the renderer's floor, the
# CPU baseline and the CPU engine, on the default scenario, 16, 128 and 512
# frequencies on the default grid, and a large grid (-z 12 -r 11, 16
# frequencies). Medians over RUNS runs (default 3) of each program's own
# "Simulation took" time. Writes bench/out/results.txt and results.csv.
#
#   bench/run.sh [RUNS]
#
# Builds what is missing first. Not part of the test suite. LP_NUM_THREADS
# is left as the caller has it: unset, marlin chooses llvmpipe's thread
# count itself, as it does for users.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
runs=${1:-3}
build=$top/build
out=$top/bench/out
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target marlin marlin_floor marlin_baseline >/dev/null

# Inputs: frequencies spread from 50 to 500 Hz; for the large grid the
# default shelf and profile resampled to 2048 range steps and 4096 depth
# samples (the default files hold 512 values each).
for n in 16 128 512; do
  awk -v n=$n 'BEGIN { print n; for (k = 0; k < n; k++) printf "%.3f\n", 50 + 450 * k / (n - 1) }' >"$tmp/f0-$n.txt"
done
awk 'NR == 1 { next } { for (t = 0; t < 4; t++) v[c++] = $1 } END { print c; for (i = 0; i < c; i++) print v[i] }' \
  RS='[ \t\n]+' data/depth.txt >"$tmp/depth-2048.txt"
awk 'NR == 1 { next } { for (t = 0; t < 8; t++) v[c++] = $1 } END { print c; for (i = 0; i < c; i++) print v[i] }' \
  RS='[ \t\n]+' data/ssp.txt >"$tmp/ssp-4096.txt"

# name | z_levels | range_levels | frequencies | arguments
configs=(
  "default|9|9|2|"
  "16 frequencies|9|9|16|-n 16 -k $tmp/f0-16.txt"
  "128 frequencies|9|9|128|-n 128 -k $tmp/f0-128.txt"
  "512 frequencies|9|9|512|-n 512 -k $tmp/f0-512.txt"
  "large grid|12|11|16|-z 12 -r 11 -n 16 -k $tmp/f0-16.txt -i $tmp/depth-2048.txt -j $tmp/ssp-4096.txt"
)

seconds() { sed -n 's/^Simulation took \([0-9.]*\) seconds\./\1/p'; }
median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

# One program's median time over the runs: time_of NAME PROGRAM ARGS...
time_of() {
  local name=$1; shift
  for ((k = 0; k < runs; k++)); do
    "$@" -l "$tmp/$name-results.txt" -m "$tmp/$name-log.txt" 2>/dev/null | seconds
  done | median
}

csv="$out/results.csv"
echo "scenario,z_levels,range_levels,frequencies,passes,marlin_s,passes_per_s,us_per_pass,freq_steps_per_s,floor_s,marlin_over_floor,baseline_s,marlin_over_baseline,cpu1_s,cpu1_over_baseline,cpu_threads,cpuN_s,cpu_speedup" >"$csv"
for c in "${configs[@]}"; do
  IFS='|' read -r name z r n args <<<"$c"
  tag=$(echo "$name" | tr ' ' '_')
  echo "benchmark: $name" >&2
  # shellcheck disable=SC2086
  {
    tm=$(time_of "$tag-gpu" "$build/marlin" --no-display $args)
    tf=$(time_of "$tag-floor" "$build/bench/marlin_floor" --no-display $args)
    tb=$(time_of "$tag-base" "$build/bench/marlin_baseline" $args)
    t1=$(time_of "$tag-cpu1" "$build/marlin" --no-display --engine=cpu --threads=1 $args)
    tn=$(time_of "$tag-cpuN" "$build/marlin" --no-display --engine=cpu $args)
  }
  threads=$(awk -F'\t' '{ print $12 }' "$tmp/$tag-cpuN-log.txt" | tail -1 | sed 's/.*, \([0-9]*\) thread.*/\1/')
  awk -v name="$name" -v z=$z -v r=$r -v n=$n -v tm=$tm -v tf=$tf -v tb=$tb -v t1=$t1 -v tn=$tn -v th=$threads 'BEGIN {
      steps = 2 ^ r; passes = steps * (2 * (z + 2) + 2 + 1);
      printf "%s,%d,%d,%d,%d,%.3f,%.0f,%.1f,%.0f,%.3f,%.2f,%.3f,%.1f,%.3f,%.2f,%d,%.3f,%.1f\n",
        name, z, r, n, passes, tm, passes / tm, 1e6 * tm / passes, n * steps / tm, tf, tm / tf,
        tb, tm / tb, t1, t1 / tb, th, tn, t1 / tn }' >>"$csv"
  if [ "$name" = default ]; then
    cp "$tmp/$tag-gpu-results.txt" "$tmp/check-gpu.txt"
    cp "$tmp/$tag-base-results.txt" "$tmp/check-base.txt"
  fi
done

renderer=$(awk -F'\t' '{ print $12 }' "$tmp/default-gpu-log.txt" | tail -1)
cpu=$(awk -F'\t' '{ print $11 }' "$tmp/default-cpuN-log.txt" | tail -1)
# The baseline's receiver TL against marlin's on the default scenario,
# where TL is finite and below 90 dB (deeper nulls magnify rounding).
check=$(paste -d' ' "$tmp/check-gpu.txt" "$tmp/check-base.txt" | awk '
  $2 != "-inf" && $2 != "inf" && $2 < 90 { d = $2 - $4; if (d < 0) d = -d; if (d > m) m = d; k++ }
  END { printf "%.4f dB over %d ranges: %s", m, k, (m <= 0.01 ? "agrees to float rounding" : "DISAGREES beyond float rounding") }')

{
  echo "marlin march benchmark, medians of $runs runs ($(date -u +%Y-%m-%d))"
  echo "renderer: $renderer; LP_NUM_THREADS=${LP_NUM_THREADS:-unset (marlin chooses)}"
  echo "CPU: $cpu, $(nproc) cores available"
  echo "passes per step = 2*(z_levels+2)+2 and the store pass"
  echo
  awk -F, 'NR == 1 { next } {
      printf "%-16s z=%-2s r=%-2s n=%-4s passes %7d\n", $1, $2, $3, $4, $5
      printf "  marlin (GPU)  %8.3f s  %8.0f passes/s  %7.1f us/pass  %10.0f freq x steps/s\n", $6, $7, $8, $9
      printf "  floor         %8.3f s  marlin / floor    %6.2f\n", $10, $11
      printf "  CPU baseline  %8.3f s  marlin / baseline %6.1f   (1 thread)\n", $12, $13
      printf "  CPU engine    %8.3f s  / baseline        %6.2f   (1 thread)\n", $14, $15
      printf "  CPU engine    %8.3f s  speed-up          %6.1f   (%d threads)\n", $17, $18, $16
    }' "$csv"
  echo
  echo "CPU baseline TL at the receiver against marlin's (default scenario): $check"
} | tee "$out/results.txt"
