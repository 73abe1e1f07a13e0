#!/usr/bin/env bash
# Compression at every level against gzip -9 and xz -6, single core: wall and
# CPU time, archive size, peak resident memory, and the ratios to gzip -9 that
# the README's benchmark table shows. Each archive is checked with `tav test`.
#
# The corpus is one tar (sorted names, fixed owner and times) of /usr/include,
# /usr/share/common-licenses, the compiler's cc1plus and cmake, built in a
# scratch folder under ${TMPDIR:-/tmp} and removed at the end.
#
#   bench/levels.sh [TAV] [LEVELS]
#   TAV defaults to build/native/bin/tav, LEVELS to "1 2 3 4 5".
#   RUNS=N takes the best of N runs (default 1).
set -euo pipefail
tav=$(realpath "${1:-build/native/bin/tav}")
levels=${2:-"1 2 3 4 5"}
runs=${RUNS:-1}
[ -x "$tav" ] || { echo "no $tav: build the tav target first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (package time)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tav-levels.XXXXXX")
trap 'rm -rf "$work"' EXIT

cc1plus=$(gcc -print-prog-name=cc1plus)
case "$cc1plus" in /*) ;; *) cc1plus=$(command -v "$cc1plus") ;; esac
cmake_bin=$(readlink -f "$(command -v cmake)")
tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner --format=gnu -C / \
  -cf "$work/corpus.tar" usr/include usr/share/common-licenses "${cc1plus#/}" "${cmake_bin#/}" 2>/dev/null
raw=$(stat -c %s "$work/corpus.tar")
pin=""
command -v taskset >/dev/null && pin="taskset -c 0"

# measure NAME OUTPUT COMMAND...: best of $runs by wall time; prints
# "wall cpu rss_kb size".
measure() {
  local out=$1; shift
  local best=""
  for _ in $(seq "$runs"); do
    rm -f "$out"
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" $pin "$@" >/dev/null
    read -r wall user sys rss < "$work/time"
    local cpu
    cpu=$(echo "$user + $sys" | bc)
    if [ -z "$best" ] || [ "$(echo "$wall < ${best%% *}" | bc)" = 1 ]; then best="$wall $cpu $rss"; fi
  done
  echo "$best $(stat -c %s "$out")"
}

echo "corpus: $raw bytes; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
read -r gw gc grss gsize < <(measure "$work/c.gz" sh -c "gzip -9 -c '$work/corpus.tar' > '$work/c.gz'")
read -r xw xc xrss xsize < <(measure "$work/c.xz" sh -c "xz -6 -T1 -c '$work/corpus.tar' > '$work/c.xz'")
row() {  # name wall cpu rss size
  awk -v n="$1" -v w="$2" -v c="$3" -v m="$4" -v s="$5" -v gw="$gw" -v gc="$gc" -v gs="$gsize" \
    'BEGIN { printf "| %-24s | %7.1f s | %7.1f s | %12d | %5.3f | %5.2f | %6.1f MB |\n", n, w, c, s, s / gs, gc / c, m / 1024 }'
}
echo "| command                  |      wall |       CPU |         size | size vs gzip -9 | speed vs gzip -9 (CPU) | peak RSS |"
echo "|--------------------------|----------:|----------:|-------------:|------:|------:|---------:|"
row "gzip -9" "$gw" "$gc" "$grss" "$gsize"
row "xz -6" "$xw" "$xc" "$xrss" "$xsize"
for level in $levels; do
  read -r w c rss size < <(measure "$work/a.tav" "$tav" create -q --solid --level "$level" "$work/a.tav" "$work/corpus.tar")
  "$tav" test "$work/a.tav" >/dev/null || { echo "tav test failed at level $level" >&2; exit 1; }
  row "tav create --level $level" "$w" "$c" "$rss" "$size"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
