#!/usr/bin/env bash
# Extraction from a volume set against the same tree in one archive, single
# core: a generated 200 MB tree (text-like and noise files, reproducible from
# a fixed seed) is packed once as one archive and once as a set of 10 MB
# volumes with the same options; `tav extract` of each, pinned to core 0, is
# timed by hyperfine, and the ratio single / set of the median times is
# printed (1.00: the set extracts as fast as the one archive; target at least
# 0.95), with the same ratio of the median CPU times (user + system) beside
# it. The two extractions take turns, one run each per round (the order
# swapped every round, one round of warm-up), so that the load of a shared
# machine falls on both alike. The files
# are extracted into a RAM-backed folder (/dev/shm when there is one), so
# that the disk's write-back does not drown the difference.
#
#   bench/volumes.sh [BUILD_DIR]     (default build/native; needs bin/tav)
#   LEVELS="0 3" ROUNDS=9 MB=200 VOLUME=10M OUT=/dev/shm/...   (the defaults)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/native}" && pwd)"
tav="$build/bin/tav"
work="$build/bench-volumes"
rounds="${ROUNDS:-9}"
levels="${LEVELS:-0 3}"
megabytes="${MB:-200}"
volume="${VOLUME:-10M}"
[ -x "$tav" ] || { echo "no $tav: build the tav target first" >&2; exit 1; }
command -v hyperfine >/dev/null 2>&1 || { echo "hyperfine is needed (apt-get install hyperfine)" >&2; exit 1; }
mkdir -p "$work"
shm=/dev/shm
[ -d "$shm" ] && [ -w "$shm" ] || shm="$work"
out="${OUT:-$shm/tav-bench-volumes-$$}"
trap 'rm -rf "$out"' EXIT

tree="$work/tree"
if [ ! -f "$tree/.complete-$megabytes" ]; then
  rm -rf "$tree"
  python3 - "$tree" "$megabytes" <<'PY'
import os, random, sys
top, total = sys.argv[1], int(sys.argv[2]) << 20
rng = random.Random(20261213)
words = [("".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))).encode()
         for _ in range(4000)]
written, n = 0, 0
while written < total:
    folder = os.path.join(top, "d%02d" % (n % 16), "e%d" % (n % 3))
    os.makedirs(folder, exist_ok=True)
    size = min(rng.choice([4096, 65536, 1 << 20, 3 << 20]), total - written)
    if n % 3 == 2:
        data = rng.randbytes(size)  # noise: stored or barely packed
    else:
        parts, length = [], 0
        while length < size:
            w = words[min(int(rng.expovariate(1 / 300)), len(words) - 1)]
            parts.append(w + (b"\n" if rng.random() < 0.1 else b" "))
            length += len(parts[-1])
        data = b"".join(parts)[:size]
    with open(os.path.join(folder, "f%04d.%s" % (n, "bin" if n % 3 == 2 else "txt")), "wb") as f:
        f.write(data)
    written += size
    n += 1
PY
  touch "$tree/.complete-$megabytes"
fi
echo "tree: $(find "$tree" -type f ! -name '.complete-*' -printf '%s\n' | awk '{s += $1} END {print s}') bytes in" \
  "$(find "$tree" -type f ! -name '.complete-*' | wc -l) files"

# rounds NAME-A COMMAND-A NAME-B COMMAND-B: prints "wallA cpuA wallB cpuB",
# the medians over the rounds (commands as single strings, no shell syntax).
rounds() {
  local json="$work/round.json" r
  : >"$work/$1.runs"
  : >"$work/$3.runs"
  for r in $(seq 0 "$rounds"); do
    local first=("$1" "$2") second=("$3" "$4")
    if [ $((r % 2)) -eq 1 ]; then first=("$3" "$4"); second=("$1" "$2"); fi
    hyperfine -N --output=null --runs 1 --prepare "rm -rf $out" --export-json "$json" \
      -n "${first[0]}" "taskset -c 0 ${first[1]}" -n "${second[0]}" "taskset -c 0 ${second[1]}" >/dev/null
    [ "$r" -eq 0 ] && continue  # warm-up
    python3 - "$json" "$work" <<'PY'
import json, sys
for res in json.load(open(sys.argv[1]))["results"]:
    with open("%s/%s.runs" % (sys.argv[2], res["command"]), "a") as f:
        f.write("%f %f\n" % (res["times"][0], res["user"] + res["system"]))
PY
  done
  python3 - "$work/$1.runs" "$work/$3.runs" <<'PY'
import statistics, sys
out = []
for path in sys.argv[1:]:
    rows = [tuple(map(float, line.split())) for line in open(path)]
    out += [statistics.median(r[0] for r in rows), statistics.median(r[1] for r in rows)]
print(*out)
PY
}

for level in $levels; do
  one="$work/one-$level.tav"
  set_dir="$work/set-$level"
  if [ ! -f "$one" ]; then
    "$tav" create -q --level "$level" "$one.tmp" "$tree/d"* >/dev/null && mv "$one.tmp" "$one"
  fi
  if [ ! -f "$set_dir/.complete" ]; then
    rm -rf "$set_dir" && mkdir -p "$set_dir"
    "$tav" create -q --level "$level" --volume-size "$volume" "$set_dir/set.tav" "$tree/d"* >/dev/null
    touch "$set_dir/.complete"
  fi
  parts=$(ls "$set_dir"/set.part*.tav | wc -l)
  read -r t_one c_one t_set c_set < <(rounds "one-$level" "$tav extract -q $one $out" \
    "set-$level" "$tav extract -q $set_dir/set.part1.tav $out")
  printf 'level %s: one archive %s bytes, %.3f s (cpu %.3f s); %s volumes of %s, %.3f s (cpu %.3f s);' \
    "$level" "$(stat -c %s "$one")" "$t_one" "$c_one" "$parts" "$volume" "$t_set" "$c_set"
  printf ' ratio %.3f, cpu ratio %.3f (target >= 0.95)\n' "$(echo "$t_one / $t_set" | bc -l)" \
    "$(echo "$c_one / $c_set" | bc -l)"
done
