#!/usr/bin/env bash
# End-to-end tests of the installer modules: one archive made by `tav sfx` is
# appended to tavsfx (run directly) and to tavsfx.exe (run under Wine), each
# run with /s in an empty folder; the extracted tree and the exit code must be
# the same; also with the files packed by PPM. Also: installers of
# executables packed with the x86 filter (smaller than without, extracted
# byte-exact), a module without an archive, an archive whose file data
# fails its CRC check, and an installer written as a volume set (with a
# missing last part on Linux).
#
# usage: run_e2e.sh BUILD_DIR      (BUILD_DIR holds native/ and win64/)
# Wine runs need DISPLAY, WINEPREFIX and friends set by ./run; without wine the
# Windows half is skipped with a note (CI always has it).
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../support/scenario_helpers.sh"
BUILD="$(cd "${1:?usage: run_e2e.sh BUILD_DIR}" && pwd)"
TAV="$BUILD/native/bin/tav"
MODULE_LINUX="$BUILD/native/bin/tavsfx"
MODULE_WIN="$BUILD/win64/bin/tavsfx.exe"
DRIVER_WIN="$BUILD/win64/bin/tavdriver.exe"
WORK="$BUILD/e2e"
FAILURES=0
CHECKS=0

pass() { CHECKS=$((CHECKS + 1)); printf '  ok    %s\n' "$1"; }
fail() { CHECKS=$((CHECKS + 1)); FAILURES=$((FAILURES + 1)); printf '  FAIL  %s\n' "$1"; }
expect_eq() {  # what, expected, actual
  if [ "$2" = "$3" ]; then pass "$1"; else fail "$1 (expected '$2', got '$3')"; fi
}

have_wine() { command -v wine >/dev/null 2>&1 && [ -f "$MODULE_WIN" ]; }

# Windows sees the Unix root as drive Z: in every Wine prefix.
win_path() { printf 'Z:%s' "${1//\//\\}"; }

# run_module KIND INSTALLER FOLDER LOG -> exit code in $RUN_CODE
run_module() {
  local kind="$1" installer="$2" folder="$3" log="$4"
  rm -rf "$folder" "$log"
  mkdir -p "$folder"
  if [ "$kind" = linux ]; then
    (cd "$folder" && TAVSFX_LOG="$log" "$installer" /s </dev/null >/dev/null 2>&1)
  else
    (cd "$folder" && TAVSFX_LOG="$(win_path "$log")" wine "$installer" /s </dev/null >/dev/null 2>&1)
  fi
  RUN_CODE=$?
}

# run_module_with_errors KIND INSTALLER FOLDER LOG EXPECTED -> exit code in $RUN_CODE
# A silent run that logs error lines ends by showing its window with the log
# and the error summary, which wait for the user. On Linux nobody is there: the
# box takes its default answer and the window is closed. Under Wine tavdriver
# is that user: it answers the summary and presses Close; EXPECTED is the code
# it checks, and the code it reports becomes $RUN_CODE.
run_module_with_errors() {
  local kind="$1" installer="$2" folder="$3" log="$4" expected="$5"
  if [ "$kind" = linux ]; then
    run_module "$@"
    return
  fi
  rm -rf "$folder" "$log"
  mkdir -p "$folder"
  if [ ! -f "$DRIVER_WIN" ]; then
    echo "  note: $DRIVER_WIN missing, cannot close the window" >&2
    RUN_CODE=none
    return
  fi
  local script="$folder.steps" output
  cat >"$script" <<STEPS
timeout 60
cwd $(win_path "$folder")
env TAVSFX_LOG=$(win_path "$log")
start "$(win_path "$installer")" /s
wait-msgbox Error
msgbox-press 1
wait-main
click 1
wait-exit $expected
STEPS
  output="$(wine "$DRIVER_WIN" -f "$(win_path "$script")" </dev/null 2>&1)"
  RUN_CODE="$(printf '%s\n' "$output" | sed -n 's/.*wait-exit.*exit code \([0-9]*\).*/\1/p' | head -1)"
  [ -n "$RUN_CODE" ] || { RUN_CODE=none; printf '%s\n' "$output" | head -20; }
}

make_tree() {
  local src="$1"
  rm -rf "$src"
  mkdir -p "$src/docs/deep/deeper" "$src/empty folder" "$src/bin"
  printf 'hello, installer\n' >"$src/readme.txt"
  : >"$src/docs/empty.txt"
  printf 'line %d\n' $(seq 1 2000) >"$src/docs/deep/lines.txt"
  head -c 70000 /dev/urandom >"$src/bin/random.bin"
  printf 'x' >"$src/docs/deep/deeper/one byte"
  # Easy to find in the stored data: the CRC test damages one of its bytes.
  python3 -c "import sys; sys.stdout.write('MARKER-' + 'crc-target-' * 400)" >"$src/bin/target.dat"
}

# The tree as "type path size" lines, for comparing two extractions.
describe_tree() {
  (cd "$1" && find . -mindepth 1 -printf '%y %p %s\n' | sed 's/^d \(.*\) [0-9]*$/d \1/' | sort)
}

compare_tree() {  # what, expected folder, actual folder
  if diff -r "$2" "$3" >/dev/null 2>&1 && [ "$(describe_tree "$2")" = "$(describe_tree "$3")" ]; then
    pass "$1"
  else
    fail "$1"
    diff <(describe_tree "$2") <(describe_tree "$3") | head -20
  fi
}


main() {
  rm -rf "$WORK"
  mkdir -p "$WORK"
  local src="$WORK/source"
  make_tree "$src"

  if [ ! -x "$TAV" ] || [ ! -f "$MODULE_LINUX" ]; then
    echo "run_e2e: missing $TAV or $MODULE_LINUX" >&2
    exit 1
  fi

  # Executables of this build (ELF and, when built, PE) and a note.
  local exes="$WORK/executables"
  mkdir -p "$exes/bin"
  cp "$TAV" "$MODULE_LINUX" "$exes/bin/"
  if [ -f "$MODULE_WIN" ]; then cp "$MODULE_WIN" "$exes/bin/"; fi
  printf 'built executables\n' >"$exes/notes.txt"

  local kinds=(linux) kind module installer
  if have_wine; then kinds+=(windows); else echo "  note: wine or tavsfx.exe missing, Windows half skipped"; fi

  for kind in "${kinds[@]}"; do
    echo "-- $kind module"
    if [ "$kind" = linux ]; then module="$MODULE_LINUX"; installer="$WORK/setup-linux"
    else module="$MODULE_WIN"; installer="$WORK/setup-windows.exe"; fi

    # A whole tree: identical after extraction, exit code 0.
    if ! (cd "$src" && "$TAV" sfx --module "$module" "$installer" readme.txt docs "empty folder" bin \
        >"$WORK/tav-$kind.log" 2>&1); then
      fail "$kind: tav sfx builds the installer"
      cat "$WORK/tav-$kind.log"
      continue
    fi
    chmod +x "$installer"
    run_module "$kind" "$installer" "$WORK/out-$kind" "$WORK/log-$kind.txt"
    expect_eq "$kind: silent run exits with 0" 0 "$RUN_CODE"
    compare_tree "$kind: extracted tree equals the source" "$src" "$WORK/out-$kind"
    if grep -q "Extracting readme.txt" "$WORK/log-$kind.txt" 2>/dev/null; then
      pass "$kind: log names the entries"
    else
      fail "$kind: log names the entries"
    fi

    # Executables go through the x86 address filter (the default): the
    # installer is clearly smaller than without it and extracts byte-exact.
    local filtered="$WORK/filtered-$kind" unfiltered="$WORK/unfiltered-$kind"
    [ "$kind" = windows ] && filtered="$filtered.exe" && unfiltered="$unfiltered.exe"
    if (cd "$exes" && "$TAV" sfx --module "$module" --level 3 "$filtered" bin notes.txt &&
        "$TAV" sfx --module "$module" --level 3 --filter none "$unfiltered" bin notes.txt) >/dev/null 2>&1; then
      local with without
      with=$(wc -c <"$filtered")
      without=$(wc -c <"$unfiltered")
      if [ $((with * 100)) -lt $((without * 98)) ]; then
        pass "$kind: filtered executables make a smaller installer ($with < $without bytes)"
      else
        fail "$kind: filtered executables make a smaller installer ($with, without $without bytes)"
      fi
      chmod +x "$filtered"
      run_module "$kind" "$filtered" "$WORK/out-filtered-$kind" "$WORK/log-filtered-$kind.txt"
      expect_eq "$kind: installer of filtered executables exits with 0" 0 "$RUN_CODE"
      compare_tree "$kind: filtered executables extract byte-exact" "$exes" "$WORK/out-filtered-$kind"
    else
      fail "$kind: tav sfx builds the installers of executables"
    fi
    # The same tree packed with PPM: every file (those that do not shrink are
    # stored), and text files only, with LZ for the rest.
    local method packed
    for method in ppm:8:2 auto; do
      packed="$WORK/${method%%:*}-$kind"
      [ "$kind" = windows ] && packed="$packed.exe"
      if ! (cd "$src" && "$TAV" sfx --module "$module" --method "$method" "$packed" readme.txt docs "empty folder" \
          bin >"$WORK/tav-$method-$kind.log" 2>&1); then
        fail "$kind: tav sfx --method $method builds the installer"
        cat "$WORK/tav-$method-$kind.log"
        continue
      fi
      chmod +x "$packed"
      run_module "$kind" "$packed" "$WORK/out-${method%%:*}-$kind" "$WORK/log-${method%%:*}-$kind.txt"
      expect_eq "$kind: --method $method installer exits with 0" 0 "$RUN_CODE"
      compare_tree "$kind: --method $method installer extracts the source tree" "$src" "$WORK/out-${method%%:*}-$kind"
    done

    # The module alone: no archive is found, nothing is extracted: warning 1.
    local bare="$WORK/bare-$kind"
    [ "$kind" = windows ] && bare="$bare.exe"
    cp "$module" "$bare"
    run_module_with_errors "$kind" "$bare" "$WORK/out-bare-$kind" "$WORK/log-bare-$kind.txt" 1
    expect_eq "$kind: module without an archive exits with 1" 1 "$RUN_CODE"
    expect_eq "$kind: module without an archive extracts nothing" "" \
      "$(ls -A "$WORK/out-bare-$kind")"

    # Damaged file data: "CRC failed in" the entry, exit code 3, the output
    # removed, the other entries still extracted.
    local damaged="$WORK/damaged-$kind"
    [ "$kind" = windows ] && damaged="$damaged.exe"
    # Stored (level 0), so that the damaged byte is plain file data.
    (cd "$src" && "$TAV" sfx --module "$module" --level 0 "$damaged" readme.txt bin >/dev/null 2>&1)
    damage_data "$damaged"
    run_module_with_errors "$kind" "$damaged" "$WORK/out-crc-$kind" "$WORK/log-crc-$kind.txt" 3
    expect_eq "$kind: CRC failure exits with 3" 3 "$RUN_CODE"
    if grep -Eq 'CRC failed in bin[/\\]target\.dat' "$WORK/log-crc-$kind.txt" 2>/dev/null; then
      pass "$kind: CRC failure is logged with the entry's name"
    else
      fail "$kind: CRC failure is logged with the entry's name"
      cat "$WORK/log-crc-$kind.txt" 2>/dev/null | head -20
    fi
    if [ ! -e "$WORK/out-crc-$kind/bin/target.dat" ] && [ -f "$WORK/out-crc-$kind/bin/random.bin" ]; then
      pass "$kind: the damaged entry is removed, the others are kept"
    else
      fail "$kind: the damaged entry is removed, the others are kept"
    fi

    # A volume set: the module with the first part, the rest beside it
    # (NAME.part1.exe or NAME.part1.sfx, then NAME.part2.tav, ...). Every part
    # holds at most the module's size plus 300000 bytes.
    local vsrc="$WORK/volume-source" vdir="$WORK/volumes-$kind" first
    if [ ! -d "$vsrc" ]; then
      cp -r "$src" "$vsrc"
      head -c 1500000 /dev/urandom >"$vsrc/bin/large.bin"
    fi
    rm -rf "$vdir"
    mkdir -p "$vdir"
    local vsize=$(( $(stat -c %s "$module") + 300000 ))
    if (cd "$vsrc" && "$TAV" sfx -q --module "$module" --level 3 --volume-size "$vsize" "$vdir/setup.exe" \
        readme.txt docs "empty folder" bin >"$WORK/tav-volumes-$kind.log" 2>&1); then
      first="$vdir/setup.part1.sfx"
      [ "$kind" = windows ] && first="$vdir/setup.part1.exe"
      local parts expected_names n
      parts=$(ls "$vdir" | wc -l)
      expected_names="$first"
      for n in $(seq 2 "$parts"); do expected_names="$expected_names $vdir/setup.part$n.tav"; done
      if [ "$parts" -ge 3 ]; then pass "$kind: $parts volumes written"; else fail "$kind: $parts volumes written"; fi
      expect_eq "$kind: volume set names printed" "$expected_names" \
        "$(tr '\n' ' ' <"$WORK/tav-volumes-$kind.log" | sed 's/ $//')"
      local oversized=""
      for part in "$vdir"/*; do [ "$(stat -c %s "$part")" -le "$vsize" ] || oversized="$oversized $part"; done
      expect_eq "$kind: no part above the volume size" "" "$oversized"
      run_module "$kind" "$first" "$WORK/out-volumes-$kind" "$WORK/log-volumes-$kind.txt"
      expect_eq "$kind: installer over $parts volumes exits with 0" 0 "$RUN_CODE"
      compare_tree "$kind: installer over $parts volumes extracts the tree" "$vsrc" "$WORK/out-volumes-$kind"
      if grep -q "Extracting from setup.part3.tav" "$WORK/log-volumes-$kind.txt" 2>/dev/null; then
        pass "$kind: the log shows the switch to each volume"
      else
        fail "$kind: the log shows the switch to each volume"
      fi
      if [ "$kind" = linux ]; then
        # The last part gone: nobody at a terminal answers the prompt, so the
        # volume is absent; the run ends with an error and the message.
        mv "$vdir/setup.part$parts.tav" "$vdir/gone.tav"
        (cd "$WORK" && rm -rf out-missing && mkdir out-missing && cd out-missing &&
          TAVSFX_LOG="$WORK/log-missing.txt" timeout 60 "$first" /s </dev/null >/dev/null 2>&1)
        local missing_code=$?
        if [ "$missing_code" -ne 0 ] && [ "$missing_code" -ne 124 ]; then
          pass "$kind: a missing volume ends with an error ($missing_code)"
        else
          fail "$kind: a missing volume ends with an error (got $missing_code)"
        fi
        if grep -q "The required volume is absent" "$WORK/log-missing.txt" 2>/dev/null; then
          pass "$kind: a missing volume is logged"
        else
          fail "$kind: a missing volume is logged"
          head -20 "$WORK/log-missing.txt" 2>/dev/null
        fi
        mv "$vdir/gone.tav" "$vdir/setup.part$parts.tav"
      fi
    else
      fail "$kind: tav sfx --volume-size builds the installer set"
      cat "$WORK/tav-volumes-$kind.log"
    fi
  done

  if [ ${#kinds[@]} -eq 2 ]; then
    compare_tree "both modules extract the same tree" "$WORK/out-linux" "$WORK/out-windows"
  fi

  echo "end-to-end: $((CHECKS - FAILURES)) of $CHECKS checks passed"
  [ "$FAILURES" -eq 0 ]
}

main
