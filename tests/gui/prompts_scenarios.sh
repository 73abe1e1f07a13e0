# GUI scenarios of the prompts under Wine: the license dialog "LICENSEDLG",
# the replace dialog "REPLACEFILEDLG", the rename dialog "RENAMEDLG" and the
# password dialog "GETPASSWORD1",
# driven through the real dialogs with tavdriver.exe. Sourced by run_gui.sh,
# whose helpers (begin, installer, drive, check, got, W ...) it uses; its
# scenarios join the list there. Run alone with e.g.
#   run_gui.sh BUILD prompt_license_accept prompt_replace_yes_no
#
# A replace dialog is found by its title; between two prompts the driver waits
# for the log line of the next entry, which comes only after the first dialog
# has gone, so the second wait cannot find the first dialog still closing.

# Two entries, a.txt and b.txt, whose older copies are already in dest/.
# The existing a.txt is 1234567 bytes and the new one 2345, so that the replace
# dialog shows both sizes with thousands separators.
prompt_files() {
  head -c 2345 /dev/zero | tr '\0' 'n' >"$DIR/src/a.txt"
  printf 'new b\n' >"$DIR/src/b.txt"
  touch -d '2021-05-06 07:08:00' "$DIR/src/a.txt"
  mkdir -p "$DIR/dest"
  head -c 1234567 /dev/zero | tr '\0' 'o' >"$DIR/dest/a.txt"
  printf 'old b\n' >"$DIR/dest/b.txt"
  touch -d '2020-01-02 03:04:00' "$DIR/dest/a.txt"
  cp "$DIR/dest/a.txt" "$DIR/old-a.txt"
  cp "$DIR/dest/b.txt" "$DIR/old-b.txt"
  installer "Title=Prompt test
Path=$(W /dest)
" a.txt b.txt
}

# The steps up to the replace dialog for a.txt.
PROMPT_START='wait-main
click 1
wait-window "Confirm file replace"
expect-text 101 a.txt'

# After a prompt for a.txt: the dialog for b.txt, once the log has moved on.
PROMPT_NEXT_B='wait-main
wait-text 103 "Extracting b.txt"
wait-window "Confirm file replace"
expect-text 101 b.txt'

scenario_prompt_license_accept() {
  begin prompt-license-accept
  printf 'licensed\n' >"$DIR/src/readme.txt"
  installer "Path=$(W /dest)
License=Our terms
{
The terms of use.

Read them <b>all</b>.
}
" readme.txt || return
  drive run "cwd $(W /run)
start $(W /setup.exe)
wait-window \"Our terms\"
expect-text 1 Accept
expect-text 2 Decline
expect-contains 101 \"The terms of use.\"
shot prompt-license-dialog
click 1
wait-main
click 1
wait-exit 0"
  check "installed after Accept" same_file "$DIR/src/readme.txt" "$DIR/dest/readme.txt"
}

scenario_prompt_license_decline() {
  begin prompt-license-decline
  printf 'licensed\n' >"$DIR/src/readme.txt"
  installer "Path=$(W /dest)
License
{
The terms of use.
}
" readme.txt || return
  drive run "cwd $(W /run)
start $(W /setup.exe)
wait-window License
click 2
wait-exit 255"
  check "nothing extracted after Decline" absent "$DIR/dest"
}

# Yes for a.txt (with a look at the filled-in dialog), No for b.txt.
scenario_prompt_replace_yes_no() {
  begin prompt-replace-yes-no
  prompt_files || return
  drive run "cwd $(W /run)
start $(W /setup.exe)
$PROMPT_START
get 104
get 105
get 106
get 107
expect-text 108 &Yes
expect-text 113 &Cancel
shot prompt-replace-dialog
click 108
$PROMPT_NEXT_B
click 109
wait-exit 0"
  check "existing size grouped by thousands" test -n "$(got run 104 | grep -E '^1[^0-9]234[^0-9]567 bytes$')"
  check "new size grouped by thousands" test -n "$(got run 105 | grep -E '^2[^0-9]345 bytes$')"
  check "existing time shown" test -n "$(got run 106 | grep -E '^modified on .*2020')"
  check "new time shown" test -n "$(got run 107 | grep -E '^modified on .*2021')"
  check "a.txt replaced" same_file "$DIR/src/a.txt" "$DIR/dest/a.txt"
  check "b.txt kept" same_file "$DIR/old-b.txt" "$DIR/dest/b.txt"
}

# Rename cancelled (the replace dialog returns), then a.txt renamed; No for b.txt.
scenario_prompt_rename() {
  begin prompt-rename
  prompt_files || return
  drive run "cwd $(W /run)
start $(W /setup.exe)
$PROMPT_START
click 110
wait-window Rename
expect-text 101 a.txt
expect-text 102 a.txt
click 2
wait-window \"Confirm file replace\"
expect-text 101 a.txt
click 110
wait-window Rename
set 102 a-new.txt
shot prompt-rename-dialog
click 1
$PROMPT_NEXT_B
click 109
wait-exit 0"
  check "new a.txt extracted as a-new.txt" same_file "$DIR/src/a.txt" "$DIR/dest/a-new.txt"
  check "a.txt kept" same_file "$DIR/old-a.txt" "$DIR/dest/a.txt"
  check "b.txt kept" same_file "$DIR/old-b.txt" "$DIR/dest/b.txt"
}

# Yes to All: b.txt is replaced without a second prompt (one would wait for an
# answer that never comes, and the exit would not be reached).
scenario_prompt_yes_to_all() {
  begin prompt-yes-to-all
  prompt_files || return
  drive run "cwd $(W /run)
start $(W /setup.exe)
$PROMPT_START
click 111
wait-exit 0"
  check "a.txt replaced" same_file "$DIR/src/a.txt" "$DIR/dest/a.txt"
  check "b.txt replaced" same_file "$DIR/src/b.txt" "$DIR/dest/b.txt"
}

# No to All: both kept; with nothing extracted the run ends with a warning.
scenario_prompt_no_to_all() {
  begin prompt-no-to-all
  prompt_files || return
  drive run "cwd $(W /run)
start $(W /setup.exe)
$PROMPT_START
click 112
wait-exit 1"
  check "a.txt kept" same_file "$DIR/old-a.txt" "$DIR/dest/a.txt"
  check "b.txt kept" same_file "$DIR/old-b.txt" "$DIR/dest/b.txt"
}

# Cancel stops the run as a user break: the window stays with its log and a
# Close button until the user closes it; the exit code is 255.
scenario_prompt_cancel() {
  begin prompt-cancel
  prompt_files || return
  drive run "cwd $(W /run)
start $(W /setup.exe)
$PROMPT_START
click 113
wait-main
wait-text 1 Close
shot prompt-cancelled
click 1
wait-exit 255"
  check "a.txt kept" same_file "$DIR/old-a.txt" "$DIR/dest/a.txt"
  check "b.txt kept" same_file "$DIR/old-b.txt" "$DIR/dest/b.txt"
}

# Yes for a read-only file: its attributes are cleared and it is replaced.
scenario_prompt_read_only() {
  begin prompt-read-only
  prompt_files || return
  rm -f "$DIR/dest/b.txt"
  chmod a-w "$DIR/dest/a.txt"
  drive run "cwd $(W /run)
start $(W /setup.exe)
$PROMPT_START
click 108
wait-exit 0"
  check "read-only a.txt replaced" same_file "$DIR/src/a.txt" "$DIR/dest/a.txt"
  check "b.txt extracted" same_file "$DIR/src/b.txt" "$DIR/dest/b.txt"
}

# The password prompt "GETPASSWORD1": two encrypted entries, a.txt and b.txt,
# whose password is asked once, with the entry's name shown and the typed
# text hidden.
password_installer() {
  printf 'secret a\n' >"$DIR/src/a.txt"
  printf 'secret b\n' >"$DIR/src/b.txt"
  installer "Title=Locked
Path=$(W /dest)
" --password "open sesame" "$@" a.txt b.txt
}

PASSWORD_START='wait-main
click 1
wait-window "Enter password"
expect-text 102 a.txt'

scenario_prompt_password_right() {
  begin prompt-password-right
  password_installer || return
  drive run "cwd $(W /run)
start $(W /setup.exe)
$PASSWORD_START
set 101 \"open sesame\"
shot prompt-password-dialog
click 1
wait-exit 0"
  check "a.txt extracted" same_file "$DIR/src/a.txt" "$DIR/dest/a.txt"
  check "b.txt extracted without a second prompt" same_file "$DIR/src/b.txt" "$DIR/dest/b.txt"
}

scenario_prompt_password_wrong() {
  begin prompt-password-wrong
  password_installer || return
  drive run "cwd $(W /run)
start $(W /setup.exe)
$PASSWORD_START
set 101 \"open barley\"
click 1
wait-msgbox Error
expect-msgbox-text \"Some installation files are corrupt\"
msgbox-press 1
wait-main
expect-contains 103 \"CRC failed in the encrypted file a.txt (wrong password ?)\"
expect-contains 103 \"CRC failed in the encrypted file b.txt (wrong password ?)\"
click 1
wait-exit 3"
  check "no a.txt" absent "$DIR/dest/a.txt"
  check "no b.txt" absent "$DIR/dest/b.txt"
}

scenario_prompt_password_cancel() {
  begin prompt-password-cancel
  password_installer || return
  drive run "cwd $(W /run)
start $(W /setup.exe)
$PASSWORD_START
click 2
wait-msgbox Error
msgbox-press 1
wait-main
expect-contains 103 \"Wrong password for a.txt\"
expect-text 1 Close
click 1
wait-exit 255"
  check "no a.txt" absent "$DIR/dest/a.txt"
}

# Encrypted headers: the prompt comes before the installer window, for the
# installer's own file, and its answer serves the whole run.
scenario_prompt_password_headers() {
  begin prompt-password-headers
  password_installer --encrypt-headers || return
  drive run "cwd $(W /run)
start $(W /setup.exe)
wait-window \"Enter password\"
expect-contains 102 setup.exe
set 101 \"open sesame\"
click 1
wait-main
expect-title Locked
click 1
wait-exit 0"
  check "a.txt extracted" same_file "$DIR/src/a.txt" "$DIR/dest/a.txt"
  check "b.txt extracted" same_file "$DIR/src/b.txt" "$DIR/dest/b.txt"
}

ALL+=(prompt_license_accept prompt_license_decline prompt_replace_yes_no prompt_rename prompt_yes_to_all
  prompt_no_to_all prompt_cancel prompt_read_only prompt_password_right prompt_password_wrong
  prompt_password_cancel prompt_password_headers)
