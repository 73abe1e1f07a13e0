#!/bin/sh
# Archive sizes of the compressor against gzip -9 and xz -6 on one reproducible
# corpus: /usr/include, /usr/share/common-licenses and the compiler's cc1plus.
# gzip and xz compress a tar of it (sorted names, fixed owner and times); tav
# archives the same files, solid and not, at the levels asked for. Ratios are
# against the tar's size.
#
#   bench/ratio.sh [TAV] [LEVELS]
#   TAV defaults to build/native/bin/tav, LEVELS to "1 3 5".
set -eu
tav=${1:-build/native/bin/tav}
levels=${2:-"1 3 5"}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cc1plus=$(gcc -print-prog-name=cc1plus)
# Regular files only: symbolic links would be followed by tav but kept as
# links by tar, and the two would no longer see the same bytes.
find /usr/include /usr/share/common-licenses "$cc1plus" -type f | LC_ALL=C sort | sed 's|^/||' > "$work/list"
tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner --no-recursion \
  -cf "$work/corpus.tar" -C / -T "$work/list"
mkdir "$work/tree"
tar -xf "$work/corpus.tar" -C "$work/tree"
set -- "$work/tree/usr"
raw=$(wc -c < "$work/corpus.tar")

now() { date +%s.%N; }
report() {  # name bytes seconds
  awk -v n="$1" -v b="$2" -v s="$3" -v raw="$raw" -v gz="${gzip_size:-$2}" \
    'BEGIN { printf "%-18s %11d bytes  %.4f of input  %.3f x gzip -9  %6.1f MB/s\n", n, b, b / raw, b / gz, raw / s / 1e6 }'
}

echo "input: $(wc -l < "$work/list") files, tar of $raw bytes"
t0=$(now); gzip_size=$(gzip -9 -c "$work/corpus.tar" | wc -c); t1=$(now)
report "gzip -9 (tar)" "$gzip_size" "$(echo "$t1 - $t0" | bc)"
t0=$(now); xz_size=$(xz -6 -T1 -c "$work/corpus.tar" | wc -c); t1=$(now)
report "xz -6 (tar)" "$xz_size" "$(echo "$t1 - $t0" | bc)"
for level in $levels; do
  for mode in "" --solid; do
    rm -f "$work/a.tav"
    t0=$(now); "$tav" create --level "$level" $mode "$work/a.tav" "$@" >/dev/null; t1=$(now)
    report "tav -$level ${mode:-(plain)}" "$(wc -c < "$work/a.tav")" "$(echo "$t1 - $t0" | bc)"
  done
done
