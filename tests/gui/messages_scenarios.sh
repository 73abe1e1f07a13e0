# GUI scenarios of translated installers under Wine: `tav sfx --messages`
# puts a translation block between tavsfx.exe and the archive, and the window
# shows the translated title, buttons and log lines; a second translation
# scales the window 120*100 and lays it out right to left. Sourced by
# run_gui.sh, whose helpers (begin, installer, drive, check, W ...) it uses;
# its scenarios join the list there. Run alone with e.g.
#   run_gui.sh BUILD messages_translated messages_rtl


# The window size and direction printed by the "get-layout" step of a run.
layout_of() { sed -n 's/^ok   get-layout: //p' "$DIR/$1.out" | tr -d '\r' | head -1; }

# translated_run NAME SHOT [scaled-rtl]: NAME.exe installs readme.txt into
# NAME-dest/ with the window title, the buttons and the log line translated
# ("scaled-rtl" also widens the window by a fifth and mirrors it). The texts
# are read from the window before Install is pressed, the log line from the
# log file afterwards; the window's layout stays in $DIR/NAME.out (layout_of).
MESSAGES_TITLE="Installateur autonome"
translated_run() {
  {
    message_entry '$STARTDLGOxbow self-extracting archive' "$MESSAGES_TITLE"
    message_entry '$STARTDLGInstall' '&Installer'
    message_entry '$STARTDLGCancel' 'Annuler'
    message_entry 'sExtracting %s' 'Extraction de %s'
    if [ "${3:-}" = scaled-rtl ]; then
      message_entry '$STARTDLG' '120*100'
      message_entry '$LTRLTR' 'RTL'
    fi
  } >"$DIR/$1.messages"
  installer "Path=$(W "/$1-dest")
" --messages "$DIR/$1.messages" readme.txt || return
  mv "$DIR/setup.exe" "$DIR/$1.exe"
  drive "$1" "cwd $(W /run)
env TAVSFX_LOG=$(W "/$1-log.txt")
start $(W "/$1.exe")
wait-main
expect-title \"$MESSAGES_TITLE\"
expect-text 1 &Installer
expect-text 2 Annuler
expect-text 101 $(W "/$1-dest")
get-layout
shot $2
click 1
wait-exit 0"
  check "$1: extracted into the Path folder" same_file "$DIR/src/readme.txt" "$DIR/$1-dest/readme.txt"
  check "$1: the log line is translated" grep -qF "Extraction de readme.txt" "$DIR/$1-log.txt"
}

scenario_messages_translated() {
  begin messages-translated
  printf 'translated\n' >"$DIR/src/readme.txt"
  translated_run plain messages-translated
  check "laid out left to right" eval '[ "$(layout_of plain | cut -d" " -f3)" = ltr ]'
}

# The scaled right-to-left window against the same translation without the
# two entries: a fifth wider (the frame is not scaled, hence the range), the
# same height, mirrored.
scenario_messages_rtl() {
  begin messages-rtl
  printf 'right to left\n' >"$DIR/src/readme.txt"
  translated_run plain messages-rtl-reference
  translated_run scaled messages-rtl scaled-rtl
  local pw ph pd sw sh sd
  read -r pw ph pd <<<"$(layout_of plain)"
  read -r sw sh sd <<<"$(layout_of scaled)"
  note "layout without scaling: $pw $ph $pd, scaled: $sw $sh $sd"
  check "mirrored (WS_EX_LAYOUTRTL)" test "$pd/$sd" = "ltr/rtl"
  check "width scaled by about 120 %" \
    eval '[ -n "$pw" ] && [ -n "$sw" ] && [ $((sw * 100)) -ge $((pw * 115)) ] && [ $((sw * 100)) -le $((pw * 121)) ]'
  check "height kept" eval '[ -n "$ph" ] && [ -n "$sh" ] && [ $((sh - ph)) -ge -2 ] && [ $((sh - ph)) -le 2 ]'
}

ALL+=(messages_translated messages_rtl)
