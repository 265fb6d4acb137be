#!/usr/bin/env bash
# What the broadband outputs cost: the default scenario marched at 128
# frequencies (--band=50:500:128) with no broadband output, with the
# pressure file and the pulse file (ten ranges), and with the pulse
# picture (PNG) as well, in interleaved rounds so that the machine's load
# falls on all of them alike. Reports the medians and spreads (lowest to
# highest) of the whole run's wall time and of the march ("Simulation
# took"), and the extra time of the files, and of the picture, as a share
# of the march. The extra time is taken round by round (the run with the
# files less the run without them just before it), so that a change of
# load between rounds does not enter it; its median and quartiles are
# shown, of the whole run's wall time and of the time outside the march
# (the outputs are made after it; the march's own spread, which at one or
# two threads is many times the outputs' cost, then drops out), and of the
# time from the march's report to the program's exit (the spread of the
# start-up drops out as well: the steadiest figure). The picture is
# reported apart: like --image-file, most of its
# time is cairo's and fontconfig's start-up, the same for any march.
#
#   bench/broadband.sh [RUNS] [ENGINE] [MARLIN OPTIONS...]
#       (defaults: 41 rounds, cpu; e.g. bench/broadband.sh 41 cpu --threads=1)
#
# Environment: MARLIN_BASELINE=/path/to/marlin runs a second build (say,
# of main) in the same rounds, for a before-and-after under the same load;
# PICTURE=0 leaves the picture runs out; BENCH_TMPDIR chooses the folder
# the outputs are written to (its disk's flushes are part of the cost; the
# last line gives the disk's own time for the files' bytes, measured with dd
# in the same rounds, the part of the cost that belongs to the disk).
#
# The CPU engine is the default because it is the faster one here (no GPU),
# so the same extra time is the larger share of its march. Not part of the
# test suite.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
runs=${1:-41}
engine=${2:-cpu}
shift $(($# < 2 ? $# : 2))
extra_options=("$@")
picture_runs=${PICTURE:-1}
baseline=${MARLIN_BASELINE:-}
build=$top/build
out=$top/bench/out
mkdir -p "$out"
tmp=$(mktemp -d "${BENCH_TMPDIR:-${TMPDIR:-/tmp}}/marlin-bench-XXXXXX")
trap 'rm -rf "$tmp"' EXIT

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target marlin >/dev/null

common=(--no-display "--engine=$engine" --band=50:500:128 -l "$tmp/results.txt" -m "$tmp/log.txt"
        ${extra_options[@]+"${extra_options[@]}"})
files=("--pressure-file=$tmp/pressure.npy" "--pulse-file=$tmp/pulse.npy")
picture=("--pulse-image=$tmp/pulse.png")

# One run of program $1 with the rest as options: prints "wall march after",
# after being the time from the march's report to the program's exit. Its
# output is line-buffered so that the report arrives as it is made: the
# outputs are made after the march, and this leaves out the spread of the
# start-up and of the march, the largest part of the noise.
run() {
  local program=$1 t0 t1 tm= march= line
  shift
  t0=$EPOCHREALTIME
  while IFS= read -r line; do
    if [[ $line =~ ^Simulation\ took\ ([0-9.]+)\ seconds\. ]]; then
      tm=$EPOCHREALTIME
      march=${BASH_REMATCH[1]}
    fi
  done < <(stdbuf -oL "$program" "$@" 2>/dev/null)
  t1=$EPOCHREALTIME
  [[ -n $march ]] || { echo "bench/broadband.sh: $program $* did not report its march" >&2; exit 1; }
  echo "$(echo "$t1 - $t0" | bc -l) $march $(echo "$t1 - $tm" | bc -l)"
}

# The disk's own time for the files' bytes, the independent baseline of
# what storing them must cost: dd writes and flushes (conv=fsync) a new file
# of the results file's size, and one of the results, pressure and pulse
# files' sizes together, in every round beside the runs. The difference is
# the time the disk takes for the broadband files' bytes, which no writer
# that flushes them before it reports success can save.
store() { # BYTES NAME: prints the seconds dd takes to store BYTES in a new file
  local t0 t1
  rm -f "$tmp/$2"
  t0=$EPOCHREALTIME
  dd if=/dev/zero of="$tmp/$2" bs="$1" count=1 conv=fsync status=none
  t1=$EPOCHREALTIME
  echo "$(echo "$t1 - $t0" | bc -l)"
}
: >"$tmp/store_plain"; : >"$tmp/store_files"

programs=("$build/marlin")
[[ -n $baseline ]] && programs+=("$baseline")
for p in "${!programs[@]}"; do : >"$tmp/plain$p"; : >"$tmp/files$p"; : >"$tmp/picture$p"; done
for ((k = 0; k < runs; k++)); do
  for p in "${!programs[@]}"; do
    program=${programs[$p]}
    run "$program" "${common[@]}" >>"$tmp/plain$p"
    run "$program" "${common[@]}" "${files[@]}" >>"$tmp/files$p"
    if [[ $picture_runs != 0 ]]; then
      run "$program" "${common[@]}" "${files[@]}" "${picture[@]}" >>"$tmp/picture$p"
    fi
  done
  plain_bytes=$(stat -c %s "$tmp/results.txt")
  file_bytes=$((plain_bytes + $(stat -c %s "$tmp/pressure.npy") + $(stat -c %s "$tmp/pulse.npy")))
  store "$plain_bytes" store_a >>"$tmp/store_plain"
  store "$file_bytes" store_b >>"$tmp/store_files"
done

# median, lowest and highest of column COL of FILE
stats() { cut -d' ' -f"$2" "$1" | sort -g | awk '{ a[NR] = $1 } END { m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; printf "%.4f %.4f %.4f", m, a[1], a[NR] }'; }
# median and quartiles of the round-by-round differences of the time
# outside the march (wall less "Simulation took"), B - A: the outputs come
# after the march, and taking each run's own march out removes the march's
# spread, the largest part of the noise at one or two threads
outside() { paste -d' ' "$1" "$2" | awk '{ print ($4 - $5) - ($1 - $2) }' | sort -g | awk '
  function at(q) { i = 1 + q * (NR - 1); lo = int(i); return a[lo] + (i - lo) * (a[lo + 1 <= NR ? lo + 1 : lo] - a[lo]) }
  { a[NR] = $1 } END { printf "%.4f %.4f %.4f", at(0.5), at(0.25), at(0.75) }'; }
# first quartile of column 1 of FILE: the runs least disturbed by the load
q1() { cut -d' ' -f1 "$1" | sort -g | awk '{ a[NR] = $1 } END { i = 1 + 0.25 * (NR - 1); lo = int(i); printf "%.4f", a[lo] + (i - lo) * (a[lo + 1 <= NR ? lo + 1 : lo] - a[lo]) }'; }
# median and quartiles of the round-by-round differences of column COL
# (default 1) of the two files of WIDTH columns (default 3), B - A
paired() { paste -d' ' "$1" "$2" | awk -v c="${3:-1}" -v w="${4:-3}" '{ print $(c + w) - $c }' | sort -g | awk '
  function at(q) { i = 1 + q * (NR - 1); lo = int(i); return a[lo] + (i - lo) * (a[lo + 1 <= NR ? lo + 1 : lo] - a[lo]) }
  { a[NR] = $1 } END { printf "%.4f %.4f %.4f", at(0.5), at(0.25), at(0.75) }'; }

{
  echo "broadband outputs at 128 frequencies, default grid, --engine=$engine ${extra_options[*]:-}, $runs interleaved rounds"
  for p in "${!programs[@]}"; do
    echo "${programs[$p]}:"
    read -r pw pwlo pwhi <<<"$(stats "$tmp/plain$p" 1)"
    read -r pm pmlo pmhi <<<"$(stats "$tmp/plain$p" 2)"
    read -r fw fwlo fwhi <<<"$(stats "$tmp/files$p" 1)"
    read -r fm fmlo fmhi <<<"$(stats "$tmp/files$p" 2)"
    read -r fx fxq1 fxq3 <<<"$(paired "$tmp/plain$p" "$tmp/files$p")"
    printf "  no broadband output:      wall %.3f s (%.3f-%.3f), march %.3f s (%.3f-%.3f)\n" "$pw" "$pwlo" "$pwhi" "$pm" "$pmlo" "$pmhi"
    printf "  pressure and pulse files: wall %.3f s (%.3f-%.3f), march %.3f s (%.3f-%.3f)\n" "$fw" "$fwlo" "$fwhi" "$fm" "$fmlo" "$fmhi"
    printf "  the pressure and pulse files add %.4f s (quartiles %.4f to %.4f), %.1f %% of the march\n" \
      "$fx" "$fxq1" "$fxq3" "$(echo "100 * $fx / $pm" | bc -l)"
    read -r ox oxq1 oxq3 <<<"$(outside "$tmp/plain$p" "$tmp/files$p")"
    printf "  outside the march, round by round: the files add %.4f s (quartiles %.4f to %.4f), %.1f %% of the march\n" \
      "$ox" "$oxq1" "$oxq3" "$(echo "100 * $ox / $pm" | bc -l)"
    read -r ax axq1 axq3 <<<"$(paired "$tmp/plain$p" "$tmp/files$p" 3)"
    printf "  after the march (its report to the exit), round by round: the files add %.4f s (quartiles %.4f to %.4f), %.1f %% of the march\n" \
      "$ax" "$axq1" "$axq3" "$(echo "100 * $ax / $pm" | bc -l)"
    # On a loaded machine the quick runs of each kind are the ones the load
    # spared: the difference of their first quartiles is the steadier figure.
    fq=$(echo "$(q1 "$tmp/files$p") - $(q1 "$tmp/plain$p")" | bc -l)
    printf "  first quartile of the wall times: the files add %.4f s, %.1f %% of the march\n" \
      "$fq" "$(echo "100 * $fq / $pm" | bc -l)"
    if [[ $picture_runs != 0 ]]; then
      read -r iw iwlo iwhi <<<"$(stats "$tmp/picture$p" 1)"
      read -r im imlo imhi <<<"$(stats "$tmp/picture$p" 2)"
      read -r ix ixq1 ixq3 <<<"$(paired "$tmp/files$p" "$tmp/picture$p")"
      printf "  and the pulse picture:    wall %.3f s (%.3f-%.3f), march %.3f s (%.3f-%.3f)\n" "$iw" "$iwlo" "$iwhi" "$im" "$imlo" "$imhi"
      printf "  the picture adds %.4f s more (quartiles %.4f to %.4f), %.1f %% of the march\n" \
        "$ix" "$ixq1" "$ixq3" "$(echo "100 * $ix / $pm" | bc -l)"
    fi
  done
  read -r sx sxq1 sxq3 <<<"$(paired "$tmp/store_plain" "$tmp/store_files" 1 1)"
  printf "the disk's own time for the broadband files' %d bytes (dd conv=fsync, %d bytes against %d): %.4f s (quartiles %.4f to %.4f)\n" \
    "$((file_bytes - plain_bytes))" "$file_bytes" "$plain_bytes" "$sx" "$sxq1" "$sxq3"
} | tee "$out/broadband.txt"
