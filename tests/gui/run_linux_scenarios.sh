#!/usr/bin/env bash
# The GUI scenarios of run_gui.sh on Linux: the native module tavsfx draws its
# windows through the scripted presenter, which plays the user from a script
# (TAVSFX_PRESENTER) and records what was shown (TAVSFX_RECORD); the format of
# both is described in src/platform/scripted_presenter.h. Each scenario
# checks the record, the files and the exit code. The stand-in setup program is
# a small shell script that appends "run ARGS | cwd=FOLDER" to $TAVMARK_OUT.
#
# usage: run_linux_scenarios.sh BUILD_DIR [SCENARIO...]
# TAV_GUI_NATIVE points at another native bin folder (tav and tavsfx).
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../support/scenario_helpers.sh"
BUILD="$(cd "${1:?usage: run_linux_scenarios.sh BUILD_DIR [SCENARIO...]}" && pwd)"
shift
ONLY=("$@")
BIN="${TAV_GUI_NATIVE:-$BUILD/native/bin}"
TAV="$BIN/tav"
MODULE="$BIN/tavsfx"
WORK="$BUILD/gui-linux"
FAILED_SCENARIOS=()
PASSED=0
# Only catches hangs: every run ends by itself in well under a second.
RUN_LIMIT=300


SCENARIO=""
DIR=""
PROBLEMS=0
CODE=0

# Every scenario works in $WORK/NAME with a home of its own, so that the
# registry file, the shortcuts and the temporary folders stay inside it.
begin() {
  SCENARIO="$1"
  DIR="$WORK/$1"
  PROBLEMS=0
  rm -rf "$DIR"
  mkdir -p "$DIR/src" "$DIR/run" "$DIR/home" "$DIR/tmp" "$DIR/tools dir"
  cat >"$DIR/tools dir/tavmark" <<'EOF'
#!/bin/sh
printf 'run %s | cwd=%s\n' "$*" "$(pwd)" >>"${TAVMARK_OUT:-marker.txt}"
if [ "${1:-}" = --hold ]; then
  i=0
  while [ ! -e "$2" ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i + 1)); done
fi
EOF
  chmod +x "$DIR/tools dir/tavmark"
  MARK="$DIR/tools dir/tavmark"
  echo "-- $SCENARIO (linux)"
}


finish() {
  if [ "$PROBLEMS" -eq 0 ]; then PASSED=$((PASSED + 1)); else
    FAILED_SCENARIOS+=("$SCENARIO")
    note "record:"
    sed 's/^/    /' "$DIR/record.txt" 2>/dev/null | head -60
  fi
}

installer() {  # SCRIPT_TEXT [tav options] PATH...
  local script="$1"
  shift
  printf '%s' "$script" >"$DIR/script.txt"
  if ! (cd "$DIR/src" && "$TAV" sfx --module "$MODULE" --script "$DIR/script.txt" "$DIR/setup" "$@" \
      >"$DIR/tav.log" 2>&1); then
    problem "tav sfx builds the installer"
    cat "$DIR/tav.log"
    return 1
  fi
  chmod +x "$DIR/setup"
}

# play PRESENTER_SCRIPT [FOLDER [ARGS...]]: runs the installer in FOLDER
# (default run/) with the presenter; the exit code lands in $CODE.
play() {
  local actions="$1" folder="${2:-$DIR/run}"
  shift 2 2>/dev/null || shift $#
  printf '%s\n' "$actions" >"$DIR/presenter.txt"
  (cd "$folder" && HOME="$DIR/home" XDG_CONFIG_HOME="$DIR/home/config" XDG_DATA_HOME="$DIR/home/data" \
    TMPDIR="$DIR/tmp" TAVMARK_OUT="$DIR/marker.txt" TAVSFX_LOG="$DIR/log.txt" \
    TAVSFX_PRESENTER="$DIR/presenter.txt" TAVSFX_RECORD="$DIR/record.txt" \
    timeout "$RUN_LIMIT" "$DIR/setup" "$@" </dev/null >"$DIR/stdout.txt" 2>&1)
  CODE=$?
}

exit_code() { check "exit code $1" test "$CODE" -eq "$1"; }
recorded() { grep -qF -- "$1" "$DIR/record.txt"; }
not_recorded() { ! grep -qF -- "$1" "$DIR/record.txt"; }
same_file() { cmp -s "$1" "$2"; }
absent() { [ ! -e "$1" ]; }
marker_line() { [ -f "$DIR/marker.txt" ] && head -1 "$DIR/marker.txt"; }
# Line number of the first record line containing TEXT (0: none).
line_of() { grep -nF -- "$1" "$DIR/record.txt" | head -1 | cut -d: -f1 | grep . || echo 0; }

# wait_for_file FILE: polls until FILE exists; the limit only catches hangs.
wait_for_file() {
  local i
  for i in $(seq 1200); do
    [ -f "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# --- scenarios ------------------------------------------------------------------

scenario_interactive() {
  begin interactive
  printf 'hello\n' >"$DIR/src/readme.txt"
  mkdir -p "$DIR/src/data" && head -c 50000 /dev/urandom >"$DIR/src/data/one.bin"
  installer "Title=Oxbow GUI test = one
Text=Installs two files for the GUI test.
Path=$DIR/dest
" readme.txt data || return
  play "STARTDLG click 1"
  exit_code 0
  check "window shown with the Title" recorded "dialog STARTDLG \"Oxbow GUI test = one\""
  check "destination box shows the Path" recorded "control STARTDLG 101 ComboBox \"$DIR/dest\""
  check "text pane shows the Text" recorded "text STARTDLG 103 \"Installs two files for the GUI test.\""
  check "buttons Install and Cancel" \
    eval 'recorded "control STARTDLG 1 Button \"Install\"" && recorded "control STARTDLG 2 Button \"Cancel\""'
  check "log names the entry" recorded "log STARTDLG 103 \"Extracting readme.txt\""
  check "files extracted" same_file "$DIR/src/data/one.bin" "$DIR/dest/data/one.bin"
}

scenario_cancel_before() {
  begin cancel-before
  printf 'never\n' >"$DIR/src/readme.txt"
  installer "Path=$DIR/dest
" readme.txt || return
  play "STARTDLG click 2"
  exit_code 255
  check "destination not created" absent "$DIR/dest"
}

# Cancel at the 40th pump after the start: the big file's data is being
# written then (one pump per read and per write of its 256 MiB).
scenario_cancel_during() {
  begin cancel-during
  truncate -s 256M "$DIR/src/big.bin"
  printf 'after\n' >"$DIR/src/z-after.txt"
  installer "Path=$DIR/dest
" --level 0 big.bin z-after.txt || return
  play "STARTDLG click 1
pump 40 click 2"
  exit_code 255
  local extracting cancel
  extracting=$(line_of 'log STARTDLG 103 "Extracting big.bin"')
  cancel=$(line_of 'action STARTDLG click 2')
  check "Cancel pressed while big.bin was being written" test "$extracting" -gt 0 -a "$cancel" -gt "$extracting"
  # The stop is noticed at the first break check after the run's first 100 ms;
  # when the whole file is written before then (a fast disk), it is complete
  # and stays. Either way no part-written big.bin is left.
  check "no unfinished big.bin left" eval 'absent "$DIR/dest/big.bin" || same_file "$DIR/src/big.bin" "$DIR/dest/big.bin"'
  check "entry after it not extracted" absent "$DIR/dest/z-after.txt"
  check "no dialog after the stop" not_recorded "messagebox"
  rm -f "$DIR/src/big.bin" "$DIR/setup"
}

scenario_silent_ok() {
  begin silent-ok
  printf 'silent\n' >"$DIR/src/readme.txt"
  installer "Setup=\"$MARK\"
" readme.txt || return
  play "" "$DIR/run" /s
  exit_code 0
  check "window never shown" not_recorded "dialog STARTDLG"
  check "extracted into the start folder" same_file "$DIR/src/readme.txt" "$DIR/run/readme.txt"
  wait_for_file "$DIR/marker.txt"
  check "setup ran with the tail /s" test "$(marker_line)" = "run /s | cwd=$DIR/run"
}


scenario_silent_fail() {
  begin silent-fail
  python3 -c "import sys; sys.stdout.write('MARKER-' + 'crc-target-' * 400)" >"$DIR/src/target.dat"
  printf 'fine\n' >"$DIR/src/readme.txt"
  installer "Setup=\"$MARK\"
" --level 0 target.dat readme.txt || return
  damage_data "$DIR/setup" || { problem "damage the data"; return; }
  play "messagebox answer ok
STARTDLG click 1" "$DIR/run" /s
  exit_code 3
  check "error summary" recorded 'messagebox "Error" "Some installation files are corrupt.'
  check "the CRC error is a bold red log line" recorded 'log STARTDLG 103 bold red "CRC failed in target.dat"'
  check "the window is shown after the run, with Close" \
    test "$(line_of 'dialog STARTDLG')" -gt "$(line_of 'text STARTDLG 1 "Close"')" -a "$(line_of 'text STARTDLG 1 "Close"')" -gt 0
  check "setup program not run" absent "$DIR/marker.txt"
  check "damaged file removed, good one kept" eval '[ ! -e "$DIR/run/target.dat" ] && [ -f "$DIR/run/readme.txt" ]'
}

scenario_inaccessible() {
  begin inaccessible
  printf 'x\n' >"$DIR/src/readme.txt"
  printf 'I am a file\n' >"$DIR/blocker"
  installer "Path=$DIR/dest
" readme.txt || return
  play "STARTDLG settext 101 $DIR/blocker/sub
STARTDLG click 1
messagebox answer ok"
  exit_code 1
  check "message names the folder" recorded "messagebox \"Error\" \"\\\"$DIR/blocker/sub\\\"\\nfolder is not accessible\""
  check "nothing extracted" eval '[ ! -e "$DIR/dest" ] && [ ! -e "$DIR/run/readme.txt" ]'
}

scenario_setup_tail() {
  begin setup-tail
  printf 'x\n' >"$DIR/src/readme.txt"
  installer "Silent=2
Path=$DIR/dest
Setup=\"$MARK\"/first
" readme.txt || return
  play "" "$DIR/run" -x "two words"
  exit_code 0
  check "window shown, destination box disabled" \
    eval 'recorded "dialog STARTDLG" && recorded "control STARTDLG 101 ComboBox \"$DIR/dest\" disabled"'
  wait_for_file "$DIR/marker.txt"
  check "setup got its parameters and the tail" test "$(marker_line)" = "run /first -x two words | cwd=$DIR/dest"
}

scenario_presetup() {
  begin presetup
  printf 'after presetup\n' >"$DIR/src/readme.txt"
  installer "Path=$DIR/dest
Presetup=\"$MARK\" --hold $DIR/release
" readme.txt || return
  (
    wait_for_file "$DIR/marker.txt"
    [ -e "$DIR/dest/readme.txt" ] && touch "$DIR/extracted-too-early"
    touch "$DIR/release"
  ) &
  local watcher=$!
  play "STARTDLG click 1"
  wait "$watcher"
  exit_code 0
  check "presetup ran in the destination" test "$(marker_line)" = "run --hold $DIR/release | cwd=$DIR/dest"
  check "nothing extracted while it ran" absent "$DIR/extracted-too-early"
  check "window hidden while it ran, then shown again" \
    eval 'recorded "visible STARTDLG 0" && recorded "visible STARTDLG 1"'
  check "extracted after it" same_file "$DIR/src/readme.txt" "$DIR/dest/readme.txt"
}

scenario_delete() {
  begin delete
  printf 'new\n' >"$DIR/src/fresh.tmp"
  printf 'readme\n' >"$DIR/src/readme.txt"
  mkdir -p "$DIR/dest/olddir/inner"
  printf 'old\n' | tee "$DIR/dest/old1.tmp" "$DIR/dest/old2.tmp" "$DIR/dest/olddir/inner/f" >/dev/null
  printf 'keep\n' >"$DIR/dest/keep.txt"
  installer "Path=$DIR/dest
Delete=*.tmp
Delete=olddir
" fresh.tmp readme.txt || return
  play "STARTDLG click 1"
  exit_code 0
  check "old files and folder deleted" eval '[ ! -e "$DIR/dest/old1.tmp" ] && [ ! -e "$DIR/dest/old2.tmp" ] && [ ! -e "$DIR/dest/olddir" ]'
  check "other files kept" test -f "$DIR/dest/keep.txt"
  check "deleted before extraction" same_file "$DIR/src/fresh.tmp" "$DIR/dest/fresh.tmp"
}

tempmode_installer() {
  printf 'temp\n' >"$DIR/src/readme.txt"
  installer "TempMode=Extract now?\nSecond line,Temp question
Setup=\"$MARK\"
" readme.txt
}

scenario_tempmode_yes() {
  begin tempmode-yes
  tempmode_installer || return
  play "messagebox answer yes"
  exit_code 0
  check "question asked" recorded 'messagebox "Temp question" "Extract now?\nSecond line"'
  check "setup ran in TavSFX0" test "$(marker_line)" = "run  | cwd=$DIR/tmp/TavSFX0"
  check "the temporary folder is removed" absent "$DIR/tmp/TavSFX0"
}

scenario_tempmode_no() {
  begin tempmode-no
  tempmode_installer || return
  mkdir -p "$DIR/TavSFXstart"
  printf 'mine\n' >"$DIR/TavSFXstart/keep.txt"
  play "messagebox answer no" "$DIR/TavSFXstart"
  exit_code 255
  check "nothing extracted, no temporary folder" eval '[ ! -e "$DIR/tmp/TavSFX0" ] && [ ! -e "$DIR/TavSFXstart/readme.txt" ]'
  check "the start folder is untouched" test -f "$DIR/TavSFXstart/keep.txt"
  check "setup program not run" absent "$DIR/marker.txt"
}

scenario_savepath() {
  begin savepath
  printf 'saved\n' >"$DIR/src/readme.txt"
  installer "Path=$DIR/default
SavePath
" readme.txt || return
  play "STARTDLG settext 101 $DIR/chosen
STARTDLG click 1"
  exit_code 0
  check "first run extracted into the chosen folder" same_file "$DIR/src/readme.txt" "$DIR/chosen/readme.txt"
  play "STARTDLG click 2"
  exit_code 255
  check "second run offers the chosen folder" recorded "control STARTDLG 101 ComboBox \"$DIR/chosen\""
  check "nothing extracted into the default folder" absent "$DIR/default"
}

scenario_shortcut() {
  begin shortcut
  printf '#!/bin/sh\n' >"$DIR/src/app.exe"
  installer "Path=$DIR/dest
Shortcut=D,app.exe,,My app
Shortcut=P,app.exe,Oxbow GUI Tools,,Tool
Shortcut=S,app.exe,,Start entry,OxbowStart
Shortcut=T,app.exe /go,,,OxbowStartup.lnk
" app.exe || return
  play "STARTDLG click 1"
  exit_code 0
  local entry
  for entry in "home/Desktop/app.exe" "home/data/applications/Oxbow GUI Tools/Tool" \
      "home/data/applications/OxbowStart" "home/config/autostart/OxbowStartup"; do
    check "shortcut $entry" grep -qF "$DIR/dest/app.exe" "$DIR/$entry.desktop"
  done
  check "arguments kept" grep -q '/go' "$DIR/home/config/autostart/OxbowStartup.desktop"
}


# translated_run NAME [scaled-rtl]: an installer of readme.txt into NAME-dest/
# with the window title, the buttons and the log line translated ("scaled-rtl"
# also widens the window by a fifth and mirrors it); Install is pressed and the
# translations are looked for in the record, kept as NAME-record.txt. Its
# layout line lands in $LAYOUT ("W H ltr|rtl").
LAYOUT=""
translated_run() {
  {
    message_entry '$STARTDLGOxbow self-extracting archive' 'Installateur autonome'
    message_entry '$STARTDLGInstall' '&Installer'
    message_entry '$STARTDLGCancel' 'Annuler'
    message_entry 'sExtracting %s' 'Extraction de %s'
    if [ "${2:-}" = scaled-rtl ]; then
      message_entry '$STARTDLG' '120*100'
      message_entry '$LTRLTR' 'RTL'
    fi
  } >"$DIR/$1.messages"
  LAYOUT=""
  installer "Path=$DIR/$1-dest
" --messages "$DIR/$1.messages" readme.txt || return
  play "STARTDLG click 1"
  exit_code 0
  check "$1: translated title" recorded 'dialog STARTDLG "Installateur autonome"'
  check "$1: translated buttons" \
    eval 'recorded "control STARTDLG 1 Button \"&Installer\"" && recorded "control STARTDLG 2 Button \"Annuler\""'
  check "$1: translated log line" recorded 'log STARTDLG 103 "Extraction de readme.txt"'
  check "$1: extracted" same_file "$DIR/src/readme.txt" "$DIR/$1-dest/readme.txt"
  LAYOUT="$(sed -n 's/^layout STARTDLG //p' "$DIR/record.txt" | head -1)"
  cp "$DIR/record.txt" "$DIR/$1-record.txt"
}

scenario_messages_translated() {
  begin messages-translated
  printf 'translated\n' >"$DIR/src/readme.txt"
  translated_run plain
  check "laid out left to right" test "${LAYOUT##* }" = ltr
}

# Against the same translation without the two entries: a fifth wider (the
# frame is not scaled, hence the range), the same height, right to left.
scenario_messages_rtl() {
  begin messages-rtl
  printf 'right to left\n' >"$DIR/src/readme.txt"
  local pw ph pd sw sh sd
  translated_run plain
  read -r pw ph pd <<<"$LAYOUT"
  translated_run scaled scaled-rtl
  read -r sw sh sd <<<"$LAYOUT"
  note "layout without scaling: $pw $ph $pd, scaled: $sw $sh $sd"
  check "layout rtl" test "$pd/$sd" = "ltr/rtl"
  check "width scaled by about 120 %" \
    eval '[ -n "$pw" ] && [ -n "$sw" ] && [ $((sw * 100)) -ge $((pw * 115)) ] && [ $((sw * 100)) -le $((pw * 121)) ]'
  check "height kept" eval '[ -n "$ph" ] && [ $((sh - ph)) -ge -2 ] && [ $((sh - ph)) -le 2 ]'
}

ALL=(interactive cancel_before cancel_during silent_ok silent_fail inaccessible setup_tail presetup delete
  tempmode_yes tempmode_no savepath shortcut messages_translated messages_rtl)

main() {
  local f
  for f in "$TAV" "$MODULE"; do
    [ -f "$f" ] || { echo "run_linux_scenarios: missing $f" >&2; exit 1; }
  done
  rm -rf "$WORK"
  mkdir -p "$WORK"
  local list=("${ALL[@]}") name
  [ ${#ONLY[@]} -gt 0 ] && list=("${ONLY[@]}")
  for name in "${list[@]}"; do
    "scenario_${name//-/_}"
    finish
  done
  echo "GUI scenarios (Linux presenter): $PASSED of ${#list[@]} passed"
  [ ${#FAILED_SCENARIOS[@]} -eq 0 ] || { echo "failed: ${FAILED_SCENARIOS[*]}"; exit 1; }
}

main
