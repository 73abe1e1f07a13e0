#!/usr/bin/env bash
# Runs the README's shell examples as written: every ```sh block, in order,
# from the root of a scratch copy of the checkout (the files git knows, as a
# fresh clone has them) whose build/native/bin is the built one, as after
# `./run demo`. Each block runs under bash -e; a failing command fails the run.
# Lines that call ./run itself are skipped: `./run demo` is what the copy
# stands for, and `./run test` and `./run fuzz` are the suites this runs in.
# Lines that start the Windows module with `wine` are skipped too: they need
# a screen, and the GUI scenarios and `./run demo` run that module; the lines
# that make a Windows installer run (build/win64/bin is linked like native).
#
# usage: run_readme.sh BUILD_DIR      (BUILD_DIR holds native/bin and win64/bin)
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="$(cd "${1:?usage: run_readme.sh BUILD_DIR}" && pwd)"
SCRATCH="$(mktemp -d "${TMPDIR:-/tmp}/tav_readme_XXXXXX")"
trap 'rm -rf "$SCRATCH"' EXIT

COPY="$SCRATCH/checkout"
mkdir -p "$COPY/build/native" "$COPY/build/win64"
(cd "$ROOT" && git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf -) |
  (cd "$COPY" && tar -xf -) || { echo "cannot copy the checkout"; exit 1; }
ln -s "$BUILD/native/bin" "$COPY/build/native/bin"
ln -s "$BUILD/win64/bin" "$COPY/build/win64/bin"

# The blocks, one file each: block-1.sh, block-2.sh ...
python3 - "$ROOT/README.md" "$SCRATCH" <<'PY' || exit 1
import sys
readme, out = sys.argv[1], sys.argv[2]
blocks, current = [], None
for line in open(readme, encoding="utf-8"):
    stripped = line.rstrip("\n")
    if current is None and stripped.strip() == "```sh":
        current = []
    elif current is not None and stripped.strip() == "```":
        blocks.append(current)
        current = None
    elif current is not None:
        current.append(stripped)
if current is not None:
    sys.exit("README.md: a ```sh block is not closed")
for n, block in enumerate(blocks, 1):
    with open("%s/block-%d.sh" % (out, n), "w", encoding="utf-8") as f:
        for line in block:
            if line.lstrip().startswith(("./run", "wine ")):
                f.write("# skipped: " + line + "\n")
            else:
                f.write(line + "\n")
print("%d sh blocks in README.md" % len(blocks))
PY

FAILURES=0
RAN=0
for block in $(ls "$SCRATCH"/block-*.sh | sort -V); do
  name="$(basename "$block" .sh)"
  if ! grep -qv '^# skipped: ' "$block"; then
    printf '  skip  %s (./run and wine only)\n' "$name"
    continue
  fi
  RAN=$((RAN + 1))
  (cd "$COPY" && bash -e -o pipefail "$block" </dev/null >"$SCRATCH/$name.log" 2>&1)
  code=$?
  if [ "$code" -eq 0 ]; then
    printf '  ok    %s\n' "$name"
  else
    FAILURES=$((FAILURES + 1))
    printf '  FAIL  %s (exit %s)\n' "$name" "$code"
    sed 's/^/        /' "$block"
    tail -20 "$SCRATCH/$name.log" | sed 's/^/        | /'
  fi
done
[ "$RAN" -gt 0 ] || { echo "no runnable sh block found"; exit 1; }
echo "$RAN blocks run, $FAILURES failed"
[ "$FAILURES" -eq 0 ]
