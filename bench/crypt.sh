#!/usr/bin/env bash
# Encryption costs, all on one core (taskset -c 0):
#  - key derivation (262144 rounds of SHA-1 over password, salt and counter)
#    against the time openssl's SHA-1 needs for the very same bytes at its
#    measured throughput (`openssl speed -evp sha1`); goal <= 1.5x;
#  - AES-128-CBC decryption throughput against
#    `openssl speed -evp aes-128-cbc -decrypt` (16 KiB blocks); goal >= 0.8x;
#  - `tav test` of an encrypted LZ archive against the same archive without a
#    password; goal >= 0.9x.
#
#   bench/crypt.sh [BUILD_DIR]     (default build/native; needs bin/tav and
#                                   bin/crypt_bench)
#   RUNS=n sets the number of timed runs of the outside tools (default 7).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/native}" && pwd)"
tav="$build/bin/tav"
bench="$build/bin/crypt_bench"
runs="${RUNS:-7}"
for b in "$tav" "$bench"; do [ -x "$b" ] || { echo "no $b: build tav and crypt_bench first" >&2; exit 1; }; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
one() { taskset -c 0 "$@"; }
# Best wall time of a command over $runs runs, in seconds.
best() {
  local b=1000000 s e
  for _ in $(seq "$runs"); do
    s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N)
    b=$(echo "if ($e - $s < $b) $e - $s else $b" | bc -l)
  done
  echo "$b"
}

# openssl's throughput, in MB/s, of an EVP digest or cipher over 16 KiB blocks.
speed() {
  one openssl speed -evp "$@" -bytes 16384 -seconds 2 2>/dev/null |
    awk 'tolower($1) ~ /^(sha1|aes-128-cbc)$/ { v = $NF; sub(/k$/, "", v); print v * 1000 / 1e6 }'
}

password="password"
ours=$(one "$bench" kdf "$password")
"$bench" kdf-input "$password" "$work/kdf.bin"
bytes=$(stat -c %s "$work/kdf.bin")
sha=$(speed sha1)
theirs=$(echo "$bytes / ($sha * 1000000)" | bc -l)
printf 'key derivation: %.2f ms; openssl SHA-1 (%.0f MB/s) over the same %d bytes: %.2f ms; ratio %.2f (goal <= 1.5)\n' \
  "$(echo "$ours * 1000" | bc -l)" "$sha" "$bytes" "$(echo "$theirs * 1000" | bc -l)" "$(echo "$ours / $theirs" | bc -l)"
whole=$(best one openssl dgst -sha1 "$work/kdf.bin")
printf '  (the whole openssl dgst -sha1 process on that file: %.2f ms)\n' "$(echo "$whole * 1000" | bc -l)"

aes=$(one "$bench" aes 256)
ssl=$(speed aes-128-cbc -decrypt)
printf 'AES-128-CBC decryption: %.0f MB/s; openssl: %.0f MB/s; ratio %.2f (goal >= 0.8)\n' "$aes" "$ssl" \
  "$(echo "$aes / $ssl" | bc -l)"

# A compressible input of about 40 MB: the compiler's cc1plus and text.
mkdir "$work/in"
cc1plus="$(gcc -print-prog-name=cc1plus)"
case "$cc1plus" in /*) ;; *) cc1plus="$(command -v "$cc1plus")" ;; esac
cp "$cc1plus" "$work/in/"
find /usr/include -type f -name '*.h' | LC_ALL=C sort | head -1500 | xargs cat > "$work/in/headers.txt" 2>/dev/null || true
"$tav" create --level 3 "$work/plain.tav" "$work/in" >/dev/null
"$tav" create --level 3 --password "$password" "$work/enc.tav" "$work/in" >/dev/null
plain=$(best one "$tav" test "$work/plain.tav")
enc=$(best one "$tav" test --password "$password" "$work/enc.tav")
raw=$(du -sb "$work/in" | cut -f1)
printf 'tav test: plain %.3f s, encrypted %.3f s (%d bytes unpacked); speed ratio %.3f (goal >= 0.9)\n' \
  "$plain" "$enc" "$raw" "$(echo "$plain / $enc" | bc -l)"
