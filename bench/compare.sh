#!/usr/bin/env bash
# Single-core decompression throughput: `tav test` on a solid level-5 archive
# next to `gzip -d`, `pigz -d` and `libdeflate-gunzip` on the same data (gzip
# -9), and `tav extract` into a fresh folder next to `tav test`, printed as
# ratios (above 1 means tav is faster).
#
# The corpus is reproducible: /usr/include and /usr/share/common-licenses plus
# the compiler's cc1plus and the cmake program, in one tar with sorted names,
# fixed mtime and owner.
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
need libdeflate-gunzip libdeflate-tools
need hyperfine hyperfine || true

[ -x "$tav" ] || { echo "no $tav: build the tav target first" >&2; exit 1; }

cc1plus="$(gcc -print-prog-name=cc1plus)"
case "$cc1plus" in /*) ;; *) cc1plus="$(command -v "$cc1plus")" ;; esac
cmake_bin="$(readlink -f "$(command -v cmake)")"
tarball="$work/corpus2.tar"
if [ ! -f "$tarball" ]; then
  tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner --format=gnu \
      -C / -cf "$tarball" usr/include usr/share/common-licenses "${cc1plus#/}" "${cmake_bin#/}" 2>/dev/null
fi
size=$(stat -c %s "$tarball")

[ -f "$tarball.gz" ] || gzip -9 -c "$tarball" > "$tarball.gz"
have_tav=1
if [ ! -f "$work/corpus2.tav" ]; then
  ( cd "$work" && "$tav" create --level 5 --solid corpus2.tav corpus2.tar >/dev/null ) || {
    echo "tav create --level 5 failed: no tav figures"; have_tav=0; rm -f "$work/corpus2.tav"; }
fi

# Median wall time of a command (no shell syntax; its output is discarded), in
# seconds, pinned to core 0. A second argument is run before each timed run,
# untimed (to give extraction a fresh folder).
median_time() {
  local prepare="${2:-true}"
  if command -v hyperfine >/dev/null 2>&1; then
    hyperfine -N --output=null --warmup 1 --runs "$runs" --prepare "$prepare" --export-json "$work/h.json" \
      "taskset -c 0 $1" >/dev/null 2>&1
    python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$work/h.json"
  else
    local times=()
    for _ in $(seq "$runs"); do
      local s e
      $prepare
      s=$(date +%s.%N); taskset -c 0 $1 >/dev/null 2>&1; e=$(date +%s.%N)
      times+=("$(echo "$e - $s" | bc -l)")
    done
    printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
  fi
}

echo "corpus: $size bytes; gzip -9: $(stat -c %s "$tarball.gz") bytes"
t_gzip=$(median_time "gzip -dc $tarball.gz")
t_pigz=$(median_time "pigz -dc $tarball.gz")
t_libdeflate=$(median_time "libdeflate-gunzip -c $tarball.gz")
mbps() { echo "$size / $1 / 1000000" | bc -l | xargs printf '%.0f'; }
ratio() { echo "$1 / $2" | bc -l | xargs printf '%.2f'; }
echo "gzip -d:           $(mbps "$t_gzip") MB/s ($t_gzip s)"
echo "pigz -d:           $(mbps "$t_pigz") MB/s ($t_pigz s)"
echo "libdeflate-gunzip: $(mbps "$t_libdeflate") MB/s ($t_libdeflate s)"
if [ "$have_tav" = 1 ]; then
  echo "tav archive: $(stat -c %s "$work/corpus2.tav") bytes"
  t_tav=$(median_time "$tav test $work/corpus2.tav")
  out="$work/extracted"
  t_extract=$(median_time "$tav extract $work/corpus2.tav $out/" "rm -rf $out")
  rm -rf "$out"
  echo "tav test:          $(mbps "$t_tav") MB/s ($t_tav s)"
  echo "tav extract:       $(mbps "$t_extract") MB/s ($t_extract s)"
  echo "tav test vs gzip -d:            $(ratio "$t_gzip" "$t_tav")x"
  echo "tav test vs pigz -d:            $(ratio "$t_pigz" "$t_tav")x"
  echo "tav test vs libdeflate-gunzip:  $(ratio "$t_libdeflate" "$t_tav")x (target >= 1.0x)"
  echo "tav extract vs tav test:        $(ratio "$t_tav" "$t_extract")x (target >= 0.95x)"
fi
