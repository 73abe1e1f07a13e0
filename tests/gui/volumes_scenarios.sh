# GUI scenarios of multi-volume installers under Wine: `tav sfx --volume-size`
# writes the installer as the first volume, setup.part1.exe, and the rest of
# its archive as setup.part2.tav, setup.part3.tav ... beside it; the
# next-volume prompt "ASKNEXTVOL" comes up when a part is missing. Sourced by
# run_gui.sh, whose helpers (begin, drive, check, W ...) it uses. Run alone
# with e.g.
#   run_gui.sh BUILD volume_found volume_prompt volume_cancel

# setup.part1.exe, setup.part2.tav ... (at least three parts) from a.txt and
# big.bin (random, so that it fills several parts); with an argument, every
# part after the first is moved into that folder.
volume_set() {
  # Every part holds at most `size` bytes, the first one the module too.
  local size=$(($(stat -c %s "$MODULE") + 250000))
  printf 'first\n' >"$DIR/src/a.txt"
  head -c $((2 * size)) /dev/urandom >"$DIR/src/big.bin"
  printf 'Title=Volume test\nPath=%s\n' "$(W /dest)" >"$DIR/script.txt"
  if ! (cd "$DIR/src" && "$TAV" sfx --volume-size "$size" --module "$MODULE" --script "$DIR/script.txt" \
      "$DIR/setup.exe" a.txt big.bin >"$DIR/tav.log" 2>&1); then
    problem "tav sfx --volume-size builds the installer"
    cat "$DIR/tav.log"
    return 1
  fi
  if [ ! -f "$DIR/setup.part1.exe" ] || [ ! -f "$DIR/setup.part3.tav" ]; then
    problem "the installer has at least three parts"
    ls "$DIR"
    return 1
  fi
  if [ $# -gt 0 ]; then
    mkdir -p "$1"
    mv "$DIR"/setup.part*.tav "$1/"
  fi
}

# The parts lie beside the installer: no prompt, the log names each.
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
  check "the log names the third volume" grep -q "Extracting from setup.part3.tav" "$DIR/log.txt"
}

# The parts are in another folder: the prompt shows the expected name; the
# path typed into it is used, and the parts after it are found beside it.
scenario_volume_prompt() {
  begin volume-prompt
  volume_set "$DIR/moved" || return
  drive run "cwd $(W /run)
start $(W /setup.part1.exe)
wait-main
click 1
wait-window \"Next volume is required\"
expect-contains 101 setup.part2.tav
expect-text 102 &Browse...
shot volume-prompt-dialog
set 101 $(W /moved/setup.part2.tav)
click 1
wait-exit 0"
  check "big.bin extracted from the volumes in the folder typed in" same_file "$DIR/src/big.bin" "$DIR/dest/big.bin"
}

# Cancel: the volume is absent, big.bin fails its check (exit code 3) and is
# not left behind; a.txt, before it, stays.
scenario_volume_cancel() {
  begin volume-cancel
  volume_set "$DIR/elsewhere" || return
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
