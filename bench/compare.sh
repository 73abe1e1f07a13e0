#!/usr/bin/env bash
# Single-core decompression throughput: `tav test` on a solid level-5 archive
# next to `gzip -d` and `pigz -d` on the same data, printed as ratios.
#
# The corpus is reproducible: /usr/include and /usr/share/common-licenses plus
# the compiler's cc1plus, in one tar with sorted names, fixed mtime and owner.
#
#   bench/compare.sh [BUILD_DIR]     (default build/native; needs bin/tav)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/native}" && pwd)"
tav="$build/bin/tav"
work="$build/bench-corpus"
runs="${RUNS:-7}"
mkdir -p "$work"

need() {
  command -v "$1" >/dev/null 2>&1 && return 0
  echo "installing $2 with apt-get"
  if [ "$(id -u)" -eq 0 ]; then apt-get install -y -q "$2" >/dev/null; else sudo apt-get install -y -q "$2" >/dev/null; fi
}
need pigz pigz
need hyperfine hyperfine || true

[ -x "$tav" ] || { echo "no $tav: build the tav target first" >&2; exit 1; }

cc1plus="$(gcc -print-prog-name=cc1plus)"
case "$cc1plus" in /*) ;; *) cc1plus="$(command -v "$cc1plus")" ;; esac
tarball="$work/corpus.tar"
if [ ! -f "$tarball" ]; then
  tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner --format=gnu \
      -C / -cf "$tarball" usr/include usr/share/common-licenses "${cc1plus#/}" 2>/dev/null
fi
size=$(stat -c %s "$tarball")

[ -f "$tarball.gz" ] || gzip -6 -k -c "$tarball" > "$tarball.gz"
have_tav=1
if [ ! -f "$work/corpus.tav" ]; then
  ( cd "$work" && "$tav" create --level 5 --solid corpus.tav corpus.tar >/dev/null ) || {
    echo "tav create --level 5 failed: no tav figures"; have_tav=0; rm -f "$work/corpus.tav"; }
fi

# Median wall time of a command (no shell syntax; its output is discarded), in
# seconds, pinned to core 0.
median_time() {
  if command -v hyperfine >/dev/null 2>&1; then
    hyperfine -N --output=null --warmup 1 --runs "$runs" --export-json "$work/h.json" "taskset -c 0 $1" >/dev/null 2>&1
    python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$work/h.json"
  else
    local times=()
    for _ in $(seq "$runs"); do
      local s e
      s=$(date +%s.%N); taskset -c 0 $1 >/dev/null 2>&1; e=$(date +%s.%N)
      times+=("$(echo "$e - $s" | bc -l)")
    done
    printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
  fi
}

echo "corpus: $size bytes; gzip -6: $(stat -c %s "$tarball.gz") bytes"
t_gzip=$(median_time "gzip -dc $tarball.gz")
t_pigz=$(median_time "pigz -dc $tarball.gz")
mbps() { echo "$size / $1 / 1000000" | bc -l | xargs printf '%.0f'; }
echo "gzip -d:  $(mbps "$t_gzip") MB/s"
echo "pigz -d:  $(mbps "$t_pigz") MB/s"
if [ "$have_tav" = 1 ]; then
  echo "tav archive: $(stat -c %s "$work/corpus.tav") bytes"
  t_tav=$(median_time "$tav test $work/corpus.tav")
  echo "tav test: $(mbps "$t_tav") MB/s"
  echo "tav test vs gzip -d: $(echo "$t_gzip / $t_tav" | bc -l | xargs printf '%.2f')x"
  echo "tav test vs pigz -d: $(echo "$t_pigz / $t_tav" | bc -l | xargs printf '%.2f')x (target >= 1.2x)"
fi
