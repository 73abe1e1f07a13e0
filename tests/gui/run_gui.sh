#!/usr/bin/env bash
# GUI scenarios of the Windows module: each builds an installer with
# `tav sfx --module tavsfx.exe`, runs it under Wine and drives its real window
# with tavdriver.exe (tests/gui/driver/), then checks the files, the marker of
# the stand-in setup program (tavmark.exe) and the exit code. Screenshots of
# the tested states are kept under BUILD/artifacts/gui/.
#
# usage: run_gui.sh BUILD_DIR [SCENARIO...]   (BUILD_DIR holds native/ and win64/)
# Needs DISPLAY (an X screen, Xvfb under ./run). The scenarios use a Wine prefix
# of their own (BUILD/wineprefix-gui) whose home folder lies in the build folder,
# so that the desktop and menu shortcuts they make never reach the real home.
# TAV_GUI_TAV and TAV_GUI_WINBIN point at other builds of tav and of the win64
# binaries (tavsfx.exe, tavdriver.exe, tavmark.exe).
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../support/scenario_helpers.sh"
BUILD="$(cd "${1:?usage: run_gui.sh BUILD_DIR [SCENARIO...]}" && pwd)"
shift
ONLY=("$@")
TAV="${TAV_GUI_TAV:-$BUILD/native/bin/tav}"
WINBIN="${TAV_GUI_WINBIN:-$BUILD/win64/bin}"
MODULE="$WINBIN/tavsfx.exe"
DRIVER="$WINBIN/tavdriver.exe"
MARK="$WINBIN/tavmark.exe"
WORK="$BUILD/gui"
ART="$BUILD/artifacts/gui"
GUI_HOME="$BUILD/gui-home"
FAILED_SCENARIOS=()
PASSED=0

export WINEPREFIX="$BUILD/wineprefix-gui"
export WINEDEBUG=-all
# No browser-engine or runtime downloads; no menu entries made on the host.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEARCH=win64


# Windows sees the Unix root as drive Z: in every Wine prefix.
win_path() { printf 'Z:%s' "${1//\//\\}"; }

wine_run() { HOME="$GUI_HOME" wine "$@"; }

prepare_wine() {
  mkdir -p "$GUI_HOME"
  if [ ! -f "$WINEPREFIX/.tav-initialised" ]; then
    note "initialising the GUI Wine prefix (once)"
    mkdir -p "$WINEPREFIX"
    HOME="$GUI_HOME" wineboot -i >"$BUILD/wineboot-gui.log" 2>&1
    HOME="$GUI_HOME" wineserver -w
    touch "$WINEPREFIX/.tav-initialised"
  fi
}

stop_wine() { HOME="$GUI_HOME" wineserver -k 2>/dev/null; }

# --- screenshots -------------------------------------------------------------
# The driver asks for a picture by creating NAME.req in $ART and waits for
# NAME.png (or NAME.fail); this watcher makes them with ImageMagick's import.

SHOT_WATCHER=""
start_shot_watcher() {
  mkdir -p "$ART"
  rm -f "$ART"/*.req "$ART"/*.fail "$ART"/*.part
  (
    while [ -d "$ART" ]; do
      for req in "$ART"/*.req; do
        [ -e "$req" ] || continue
        local name="${req%.req}"
        if import -display "$DISPLAY" -window root "png:$name.part" 2>/dev/null; then
          mv "$name.part" "$name.png"
        else
          touch "$name.fail"
        fi
        rm -f "$req"
      done
      sleep 0.1
    done
  ) &
  SHOT_WATCHER=$!
}

stop_shot_watcher() {
  [ -n "$SHOT_WATCHER" ] && kill "$SHOT_WATCHER" 2>/dev/null && wait "$SHOT_WATCHER" 2>/dev/null
  SHOT_WATCHER=""
}

cleanup() {
  stop_shot_watcher
  [ -n "${MAP_WATCHER:-}" ] && kill "$MAP_WATCHER" 2>/dev/null
  stop_wine
}
trap cleanup EXIT

# --- helpers for the scenarios -------------------------------------------------

# Every scenario works in $WORK/NAME: src/ (the files), setup.exe (the
# installer), run/ (the module's start folder), out.txt (the driver's lines).
SCENARIO=""
DIR=""
PROBLEMS=0

begin() {
  SCENARIO="$1"
  DIR="$WORK/$1"
  PROBLEMS=0
  rm -rf "$DIR"
  mkdir -p "$DIR/src" "$DIR/run"
  echo "-- $SCENARIO"
}


finish() {
  if [ "$PROBLEMS" -eq 0 ]; then PASSED=$((PASSED + 1)); else FAILED_SCENARIOS+=("$SCENARIO"); fi
}

# installer SCRIPT_TEXT [tav options] PATH...  (paths relative to src/)
installer() {
  local script="$1"
  shift
  printf '%s' "$script" >"$DIR/script.txt"
  if ! (cd "$DIR/src" && "$TAV" sfx --module "$MODULE" --script "$DIR/script.txt" "$DIR/setup.exe" "$@" \
      >"$DIR/tav.log" 2>&1); then
    problem "tav sfx builds the installer"
    cat "$DIR/tav.log"
    return 1
  fi
}

# drive NAME STEPS: runs the driver over the steps (one per line) and shows its
# lines; the scenario fails when the driver does.
drive() {
  local name="$1" steps="$2"
  printf '%s\n' "$steps" >"$DIR/$name.steps"
  TAVDRIVER_SHOTS="$(win_path "$ART")" wine_run "$DRIVER" -f "$(win_path "$DIR/$name.steps")" \
    >"$DIR/$name.out" 2>"$DIR/$name.err" </dev/null
  local code=$?
  sed 's/^/    /' "$DIR/$name.out"
  [ "$code" -eq 0 ] || problem "driver steps '$name' (exit code $code)"
  return $code
}

# start_map_watch / maps_seen: xev on the root window records every top-level
# window the X server maps until maps_seen, which prints their number. It
# sees a window shown for a moment, which polling the window list can miss.
MAP_WATCHER=""
start_map_watch() {
  xev -display "$DISPLAY" -root -event substructure >"$DIR/xev.log" 2>&1 &
  MAP_WATCHER=$!
  sleep 0.5
}

maps_seen() {
  sleep 0.3
  kill "$MAP_WATCHER" 2>/dev/null && wait "$MAP_WATCHER" 2>/dev/null
  MAP_WATCHER=""
  grep -c '^MapNotify' "$DIR/xev.log"
}

# The text printed by a "get" step of a driver run.
got() { sed -n "s/^ok   get $2: //p" "$DIR/$1.out" | tr -d '\r' | head -1; }

unix_path() { HOME="$GUI_HOME" winepath -u "$1" 2>/dev/null; }

same_file() { cmp -s "$1" "$2"; }
absent() { [ ! -e "$1" ]; }

marker_line() { [ -f "$DIR/marker.txt" ] && tr -d "\r" <"$DIR/marker.txt" | head -1; }

W() { win_path "$DIR$1"; }

# --- scenarios ------------------------------------------------------------------

# Install pressed in a window set up by Title, Text and Path.
scenario_interactive() {
  begin interactive
  printf 'hello from the GUI test\n' >"$DIR/src/readme.txt"
  mkdir -p "$DIR/src/data" && head -c 50000 /dev/urandom >"$DIR/src/data/one.bin"
  installer "Title=Oxbow GUI test = one
Text=Installs <b>two files</b> for the GUI test.
Path=$(W /dest)
" readme.txt data || return
  drive run "cwd $(W /run)
start $(W /setup.exe)
wait-window \"Oxbow GUI test = one\"
wait-main
expect-text 101 $(W /dest)
expect-text 1 Install
expect-text 2 Cancel
expect-enabled 101 yes
expect-enabled 102 yes
shot interactive-start
click 1
wait-exit 0"
  check "files extracted into the Path folder" same_file "$DIR/src/readme.txt" "$DIR/dest/readme.txt"
  check "subfolder extracted" same_file "$DIR/src/data/one.bin" "$DIR/dest/data/one.bin"
  check "nothing in the start folder" absent "$DIR/run/readme.txt"
}

# A Text block with mark-up: without a browser control (the browser engine is
# off in these prefixes) the log box shows the plain rendering as the window
# opens; the first log line replaces it.
scenario_text_pane() {
  begin text-pane
  printf 'text\n' >"$DIR/src/readme.txt"
  installer "Title=Text pane test
Text
{
Welcome to <b>Oxbow</b> &amp; friends.<br>Press Install to begin.</p>
<style>p{color:red}</style>Second   paragraph.
}
Path=$(W /dest)
" readme.txt || return
  drive run "cwd $(W /run)
start $(W /setup.exe)
wait-window \"Text pane test\"
wait-main
expect-visible 103 yes
expect-text 103 \"Welcome to Oxbow friends.\nPress Install to begin.\n\n Second paragraph. \"
shot text-pane-start
click 1
wait-exit 0"
  check "extracted after the text" same_file "$DIR/src/readme.txt" "$DIR/dest/readme.txt"
}

# Cancel before Install: exit 255, nothing made.
scenario_cancel_before() {
  begin cancel-before
  printf 'never\n' >"$DIR/src/readme.txt"
  installer "Path=$(W /dest)
" readme.txt || return
  drive run "cwd $(W /run)
start $(W /setup.exe)
wait-main
click 2
wait-exit 255"
  check "destination not created" absent "$DIR/dest"
}

# Cancel while a big stored file is being written: the window closes, exit
# 255, the unfinished file is removed and the entry after it never comes. The
# file is large enough that writing it takes seconds even on a fast machine;
# should it ever finish before the Cancel arrives, the exit code 0 and the
# entry after it fail the scenario, it cannot pass by chance.
scenario_cancel_during() {
  begin cancel-during
  truncate -s "${TAV_GUI_BIG_MB:-1024}M" "$DIR/src/big.bin"
  printf 'after\n' >"$DIR/src/z-after.txt"
  installer "Path=$(W /dest)
" --level 0 big.bin z-after.txt || return
  drive run "cwd $(W /run)
start $(W /setup.exe)
wait-main
click 1
wait-text 103 \"Extracting big.bin\"
wait-progress 104 1
shot cancel-during-extraction
expect-enabled 2 yes
click 2
wait-exit 255"
  check "unfinished big.bin removed" absent "$DIR/dest/big.bin"
  check "entry after it not extracted" absent "$DIR/dest/z-after.txt"
  rm -f "$DIR/src/big.bin" "$DIR/setup.exe"
}

# /s with a good archive: no window, the setup program runs with the tail.
scenario_silent_ok() {
  begin silent-ok
  cp "$MARK" "$DIR/src/tavmark.exe"
  printf 'silent\n' >"$DIR/src/readme.txt"
  installer "Setup=tavmark.exe
" tavmark.exe readme.txt || return
  start_map_watch
  drive run "cwd $(W /run)
env TAVMARK_OUT=$(W /marker.txt)
start $(W /setup.exe) /s
exit-without-window 0
wait-file $(W /marker.txt) run"
  check "no window was ever put on the screen" test "$(maps_seen)" = 0
  check "extracted into the start folder" same_file "$DIR/src/readme.txt" "$DIR/run/readme.txt"
  check "setup ran with the tail /s in the destination" \
    test "$(marker_line)" = "run /s | cwd=$(W /run)"
}


# /s with a data CRC error: the window appears with "Close", the log and the
# error summary; the setup program does not run. The log shows no selection
# (nothing highlighted, the caret at its end) when the window gets the focus
# back from the summary's box; silent-fail-log.png shows it.
scenario_silent_fail() {
  begin silent-fail
  cp "$MARK" "$DIR/src/tavmark.exe"
  python3 -c "import sys; sys.stdout.write('MARKER-' + 'crc-target-' * 400)" >"$DIR/src/target.dat"
  printf 'fine\n' >"$DIR/src/readme.txt"
  installer "Setup=tavmark.exe
" --level 0 tavmark.exe target.dat readme.txt || return
  damage_data "$DIR/setup.exe" || { problem "damage the data"; return; }
  drive run "cwd $(W /run)
env TAVMARK_OUT=$(W /marker.txt)
start $(W /setup.exe) /s
wait-msgbox Error
expect-msgbox-text \"Some installation files are corrupt\"
shot silent-fail-summary
msgbox-press 1
wait-main
expect-text 1 Close
expect-contains 103 \"CRC failed in target.dat\"
expect-contains 103 \"Extracting readme.txt\"
shot silent-fail-log
expect-no-selection 103
click 1
wait-exit 3"
  check "setup program not run" absent "$DIR/marker.txt"
  check "damaged file removed" absent "$DIR/run/target.dat"
  check "the good file kept" same_file "$DIR/src/readme.txt" "$DIR/run/readme.txt"
}

# A destination below a plain file cannot be entered.
scenario_inaccessible() {
  begin inaccessible
  printf 'x\n' >"$DIR/src/readme.txt"
  printf 'I am a file\n' >"$DIR/blocker"
  installer "Path=$(W /dest)
" readme.txt || return
  drive run "cwd $(W /run)
start $(W /setup.exe)
wait-main
set 101 $(W /blocker/sub)
expect-text 101 $(W /blocker/sub)
click 1
wait-msgbox Error
expect-msgbox-text \"$(W /blocker/sub)\"
expect-msgbox-text \"folder is not accessible\"
shot inaccessible-message
msgbox-press 1
wait-exit 1"
  check "nothing extracted into the Path folder" absent "$DIR/dest"
  check "nothing extracted into the start folder" absent "$DIR/run/readme.txt"
}

# Setup with a "/" glued to the program and a command-line tail; Silent=2
# starts the installation by itself once the window is visible (too quickly
# over for the window to be looked at reliably).
scenario_setup_tail() {
  begin setup-tail
  cp "$MARK" "$DIR/src/tavmark.exe"
  installer "Silent=2
Path=$(W /dest)
Setup=tavmark.exe/first
" tavmark.exe || return
  drive run "cwd $(W /run)
env TAVMARK_OUT=$(W /marker.txt)
start $(W /setup.exe) -x \"two words\"
wait-exit 0
wait-file $(W /marker.txt) run"
  check "setup got its parameters and the tail" \
    test "$(marker_line)" = "run /first -x \"two words\" | cwd=$(W /dest)"
}

# Presetup runs before extraction and is waited for with the window hidden.
scenario_presetup() {
  begin presetup
  mkdir -p "$DIR/tools dir"
  cp "$MARK" "$DIR/tools dir/tavmark.exe"
  printf 'after presetup\n' >"$DIR/src/readme.txt"
  installer "Path=$(W /dest)
Presetup=\"$(W '/tools dir/tavmark.exe')\" --hold $(W /release)
" readme.txt || return
  drive run "cwd $(W /run)
env TAVMARK_OUT=$(W /marker.txt)
start $(W /setup.exe)
wait-main
click 1
wait-file $(W /marker.txt) run
wait-visible main no
shot presetup-window-hidden
expect-file $(W /dest/readme.txt) no
touch $(W /release)
wait-exit 0"
  check "presetup ran in the destination" test "$(marker_line)" = "run --hold $(W /release) | cwd=$(W /dest)"
  check "extracted after the presetup" same_file "$DIR/src/readme.txt" "$DIR/dest/readme.txt"
}

# Delete removes matching files and a folder before the extraction.
scenario_delete() {
  begin delete
  printf 'new\n' >"$DIR/src/fresh.tmp"
  printf 'readme\n' >"$DIR/src/readme.txt"
  mkdir -p "$DIR/dest/olddir/inner"
  printf 'old\n' >"$DIR/dest/old1.tmp"
  printf 'old\n' >"$DIR/dest/old2.tmp"
  printf 'keep\n' >"$DIR/dest/keep.txt"
  printf 'old\n' >"$DIR/dest/olddir/inner/file.txt"
  installer "Path=$(W /dest)
Delete=*.tmp
Delete=olddir
" fresh.tmp readme.txt || return
  drive run "cwd $(W /run)
start $(W /setup.exe)
wait-main
click 1
wait-exit 0"
  check "old *.tmp files deleted" test ! -e "$DIR/dest/old1.tmp" -a ! -e "$DIR/dest/old2.tmp"
  check "folder olddir deleted" absent "$DIR/dest/olddir"
  check "other files kept" test -f "$DIR/dest/keep.txt"
  check "deleted before extraction (fresh.tmp is there)" same_file "$DIR/src/fresh.tmp" "$DIR/dest/fresh.tmp"
}

tempmode_installer() {
  cp "$MARK" "$DIR/src/tavmark.exe"
  printf 'temp\n' >"$DIR/src/readme.txt"
  installer "TempMode=Extract now?\nSecond line,Temp question
Setup=tavmark.exe
" tavmark.exe readme.txt
}

# TempMode answered Yes: extraction into a fresh TavSFX folder, the setup
# program runs there and the folder is removed after it.
scenario_tempmode_yes() {
  begin tempmode-yes
  tempmode_installer || return
  drive run "cwd $(W /run)
env TAVMARK_OUT=$(W /marker.txt)
start $(W /setup.exe)
wait-msgbox \"Temp question\"
expect-msgbox-text \"Extract now?\nSecond line\"
shot tempmode-question
wait-main any
get 101
msgbox-press 6
wait-exit 0
wait-file $(W /marker.txt) run"
  local temp
  temp="$(got run 101)"
  check "destination is a TavSFX temporary folder" test "${temp##*\\}" != "${temp##*\\TavSFX}"
  check "setup ran in it" test "$(marker_line)" = "run  | cwd=$temp" -o "$(marker_line)" = "run | cwd=$temp"
  check "the temporary folder is removed" absent "$(unix_path "$temp")"
}

# TempMode answered No: exit 255, nothing extracted, nothing deleted (the start
# folder's name begins with TavSFX too, so a wrong removal would take it).
scenario_tempmode_no() {
  begin tempmode-no
  tempmode_installer || return
  mkdir -p "$DIR/TavSFXstart"
  printf 'mine\n' >"$DIR/TavSFXstart/keep.txt"
  drive run "cwd $(W /TavSFXstart)
env TAVMARK_OUT=$(W /marker.txt)
start $(W /setup.exe)
wait-msgbox \"Temp question\"
wait-main any
get 101
msgbox-press 7
wait-exit 255"
  local temp
  temp="$(got run 101)"
  check "the temporary folder was never made" test -n "$temp" -a ! -e "$(unix_path "$temp")"
  check "the start folder is untouched" test -f "$DIR/TavSFXstart/keep.txt"
  check "nothing extracted into the start folder" absent "$DIR/TavSFXstart/readme.txt"
  check "setup program not run" absent "$DIR/marker.txt"
}

# SavePath: the folder chosen in the first run is offered by the second, with
# the default as the other list entry.
scenario_savepath() {
  begin savepath
  printf 'saved\n' >"$DIR/src/readme.txt"
  installer "Path=$(W /default)
SavePath
" readme.txt || return
  wine_run reg delete 'HKCU\Software\Oxbow SFX' /f >/dev/null 2>&1
  drive first "cwd $(W /run)
start $(W /setup.exe)
wait-main
expect-text 101 $(W /default)
set 101 $(W /chosen)
click 1
wait-exit 0" || return
  check "first run extracted into the chosen folder" same_file "$DIR/src/readme.txt" "$DIR/chosen/readme.txt"
  drive second "cwd $(W /run)
start $(W /setup.exe)
wait-main
expect-text 101 $(W /chosen)
expect-items 101 \"$(W /default)|$(W /chosen)\"
shot savepath-second-run
click 2
wait-exit 255"
  check "nothing extracted into the default folder" absent "$DIR/default"
}

# Shortcut: one link in each kind of special folder.
scenario_shortcut() {
  begin shortcut
  cp "$MARK" "$DIR/src/app.exe"
  installer "Path=$(W /dest)
Shortcut=D,app.exe,,My app
Shortcut=P,app.exe,Oxbow GUI Tools,,Tool
Shortcut=S,app.exe,,Start entry,OxbowStart
Shortcut=T,app.exe /go,,,OxbowStartup.lnk
" app.exe || return
  drive folders "special-folder 16
special-folder 2
special-folder 11
special-folder 7" || return
  local desktop programs startmenu startup
  desktop="$(sed -n 's/^ok   special-folder 16: //p' "$DIR/folders.out" | tr -d '\r')"
  programs="$(sed -n 's/^ok   special-folder 2: //p' "$DIR/folders.out" | tr -d '\r')"
  startmenu="$(sed -n 's/^ok   special-folder 11: //p' "$DIR/folders.out" | tr -d '\r')"
  startup="$(sed -n 's/^ok   special-folder 7: //p' "$DIR/folders.out" | tr -d '\r')"
  local links=("$desktop\\app.exe.lnk" "$programs\\Oxbow GUI Tools\\Tool.lnk" "$startmenu\\OxbowStart.lnk"
    "$startup\\OxbowStartup.lnk")
  local link
  for link in "${links[@]}"; do rm -f "$(unix_path "$link")"; done
  rm -rf "$(unix_path "$programs\\Oxbow GUI Tools")"
  local target
  target="$(W /dest/app.exe)"
  drive run "cwd $(W /run)
start $(W /setup.exe)
wait-main
click 1
wait-exit 0
expect-link \"${links[0]}\" $target \"\" \"My app\"
expect-link \"${links[1]}\" $target \"\" \"\"
expect-link \"${links[2]}\" $target \"\" \"Start entry\"
expect-link \"${links[3]}\" $target /go \"\""
  for link in "${links[@]}"; do rm -f "$(unix_path "$link")"; done
  rm -rf "$(unix_path "$programs\\Oxbow GUI Tools")"
}

ALL=(interactive text_pane cancel_before cancel_during silent_ok silent_fail inaccessible setup_tail presetup delete
  tempmode_yes tempmode_no savepath shortcut)
# The prompts' scenarios (license, replace, rename) add themselves to the list.
source "$(dirname "${BASH_SOURCE[0]}")/prompts_scenarios.sh"
source "$(dirname "${BASH_SOURCE[0]}")/messages_scenarios.sh"
source "$(dirname "${BASH_SOURCE[0]}")/volumes_scenarios.sh"

main() {
  if ! command -v wine >/dev/null 2>&1 || [ -z "${DISPLAY:-}" ]; then
    echo "run_gui: wine or DISPLAY missing" >&2
    exit 1
  fi
  local f
  for f in "$TAV" "$MODULE" "$DRIVER" "$MARK"; do
    [ -f "$f" ] || { echo "run_gui: missing $f" >&2; exit 1; }
  done
  rm -rf "$WORK"
  mkdir -p "$WORK"
  prepare_wine
  start_shot_watcher
  local list=("${ALL[@]}") name
  [ ${#ONLY[@]} -gt 0 ] && list=("${ONLY[@]}")
  for name in "${list[@]}"; do
    "scenario_${name//-/_}"
    finish
  done
  echo "GUI scenarios (Windows): $PASSED of ${#list[@]} passed"
  [ ${#FAILED_SCENARIOS[@]} -eq 0 ] || { echo "failed: ${FAILED_SCENARIOS[*]}"; exit 1; }
}

main
