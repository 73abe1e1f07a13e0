# GUI scenarios of multi-volume installers under Wine: the installer is the
# first volume (setup.part1.exe) and its archive goes on in setup.part2.tav
# beside it; the next-volume prompt "ASKNEXTVOL" comes up when that file is
# missing. Sourced by run_gui.sh, whose helpers (begin, installer, drive,
# check, W ...) it uses. Run alone with e.g.
#   run_gui.sh BUILD volume_found volume_prompt volume_cancel
#
# The set is made from a whole installer by tests/support/split_volume.py,
# which cuts the data of big.bin after its first 1000 packed bytes.

SPLIT_VOLUME="$(dirname "${BASH_SOURCE[0]}")/../support/split_volume.py"

# setup.part1.exe and setup.part2.tav from a.txt and big.bin; with an
# argument, the second volume is moved there instead.
volume_set() {
  printf 'first\n' >"$DIR/src/a.txt"
  python3 -c "import sys; sys.stdout.buffer.write(bytes((i * 7 + i // 1000) & 255 for i in range(300000)))" \
    >"$DIR/src/big.bin"
  installer "Title=Volume test
Path=$(W /dest)
" a.txt big.bin || return 1
  if ! python3 "$SPLIT_VOLUME" "$DIR/setup.exe" big.bin 1000 "$DIR/setup.part1.exe" "$DIR/setup.part2.tav" \
      --numbered >"$DIR/split.log" 2>&1; then
    problem "split the installer into two volumes"
    cat "$DIR/split.log"
    return 1
  fi
  rm -f "$DIR/setup.exe"
  if [ $# -gt 0 ]; then
    mkdir -p "$(dirname "$1")"
    mv "$DIR/setup.part2.tav" "$1"
  fi
}

# The second volume lies beside the installer: no prompt, the log names it.
scenario_volume_found() {
  begin volume-found
  volume_set || return
  drive run "cwd $(W /run)
env TAVSFX_LOG=$(W /log.txt)
start $(W /setup.part1.exe)
wait-main
click 1
wait-exit 0"
  check "big.bin extracted across the volumes" same_file "$DIR/src/big.bin" "$DIR/dest/big.bin"
  check "a.txt extracted" same_file "$DIR/src/a.txt" "$DIR/dest/a.txt"
  check "the log names the second volume" grep -q "Extracting from setup.part2.tav" "$DIR/log.txt"
}

# The second volume is elsewhere: the prompt shows the expected name, the
# path typed into it is used.
scenario_volume_prompt() {
  begin volume-prompt
  volume_set "$DIR/moved/second.vol" || return
  drive run "cwd $(W /run)
start $(W /setup.part1.exe)
wait-main
click 1
wait-window \"Next volume is required\"
expect-contains 101 setup.part2.tav
expect-text 102 &Browse...
shot volume-prompt-dialog
set 101 $(W /moved/second.vol)
click 1
wait-exit 0"
  check "big.bin extracted from the volume typed in" same_file "$DIR/src/big.bin" "$DIR/dest/big.bin"
}

# Cancel: the volume is absent, big.bin fails its check (exit code 3) and is
# not left behind; a.txt, before it, stays.
scenario_volume_cancel() {
  begin volume-cancel
  volume_set "$DIR/elsewhere/second.vol" || return
  drive run "cwd $(W /run)
start $(W /setup.part1.exe)
wait-main
click 1
wait-window \"Next volume is required\"
click 2
wait-msgbox Error
msgbox-press 1
wait-main
expect-contains 103 \"The required volume is absent\"
expect-contains 103 \"CRC failed in big.bin\"
shot volume-cancel-log
click 1
wait-exit 3"
  check "no big.bin" absent "$DIR/dest/big.bin"
  check "a.txt extracted" same_file "$DIR/src/a.txt" "$DIR/dest/a.txt"
}

ALL+=(volume_found volume_prompt volume_cancel)
