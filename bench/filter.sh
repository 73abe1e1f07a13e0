#!/usr/bin/env bash
# The x86 filter on the compiler's cc1plus, all on one core (taskset -c 0):
#  - archive size at level 5 with filters (--filter auto) against without
#    (--filter none); the goal is at most 0.93 of the unfiltered size;
#  - `tav test` time of both archives, as decode throughput of the filtered
#    archive against the unfiltered one (goal: at least 0.9);
#  - for the record, the filter machine interpreting the writer's call/jump
#    program over 1 MiB (decode_bench, when it was built) next to the
#    built-in that normally replaces it.
#
#   bench/filter.sh [BUILD_DIR]     (default build/native; needs bin/tav)
#   RUNS=n sets the number of timed runs (default 5).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/native}" && pwd)"
tav="$build/bin/tav"
runs="${RUNS:-5}"
[ -x "$tav" ] || { echo "no $tav: build the tav target first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cc1plus="$(gcc -print-prog-name=cc1plus)"
case "$cc1plus" in /*) ;; *) cc1plus="$(command -v "$cc1plus")" ;; esac
mkdir "$work/in"
cp "$cc1plus" "$work/in/cc1plus"
raw=$(stat -c %s "$work/in/cc1plus")
one() { taskset -c 0 "$@"; }

for mode in none auto; do
  start=$(date +%s.%N)
  one "$tav" create --level 5 --filter "$mode" "$work/$mode.tav" "$work/in/cc1plus" >/dev/null
  end=$(date +%s.%N)
  printf 'create --filter %-4s %10d bytes  %.4f of %d  (%.1f s)\n' "$mode" "$(stat -c %s "$work/$mode.tav")" \
    "$(echo "$(stat -c %s "$work/$mode.tav") / $raw" | bc -l)" "$raw" "$(echo "$end - $start" | bc -l)"
done
none=$(stat -c %s "$work/none.tav")
auto=$(stat -c %s "$work/auto.tav")
printf 'size with the filter / without: %.4f  (goal <= 0.93)\n' "$(echo "$auto / $none" | bc -l)"

# CPU time (user + system) of `tav test`, which other load on a shared
# machine disturbs less than the wall clock: hyperfine's mean over $runs runs
# when it is there, else the best of $runs under /usr/bin/time.
best_time() {  # archive -> seconds
  if command -v hyperfine >/dev/null 2>&1; then
    hyperfine -N --runs "$runs" --warmup 1 --export-json "$work/t.json" "taskset -c 0 $tav test $1" >/dev/null
    python3 -c "import json; r = json.load(open('$work/t.json'))['results'][0]; print(r['user'] + r['system'])"
    return
  fi
  local best="" t
  for _ in $(seq "$runs"); do
    t=$( { /usr/bin/time -f '%U %S' taskset -c 0 "$tav" test "$1" >/dev/null; } 2>&1 | tail -1 | awk '{ print $1 + $2 }')
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}
t_none=$(best_time "$work/none.tav")
t_auto=$(best_time "$work/auto.tav")
printf 'tav test: without the filter %.3f s (%.1f MB/s), with it %.3f s (%.1f MB/s)\n' \
  "$t_none" "$(echo "$raw / $t_none / 1000000" | bc -l)" "$t_auto" "$(echo "$raw / $t_auto / 1000000" | bc -l)"
printf 'decode throughput with the filter / without: %.3f  (goal >= 0.9)\n' "$(echo "$t_none / $t_auto" | bc -l)"

if [ -x "$build/bin/decode_bench" ]; then
  one "$build/bin/decode_bench" --benchmark_filter='CallProgram' 2>/dev/null | grep -E '^BM_'
fi
