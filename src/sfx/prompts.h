// The prompts the extraction raises while it works: replace an existing file
// (dialog "REPLACEFILEDLG"), with the rename dialog "RENAMEDLG" behind its
// Rename button. Both are modal and owned by the installer window.
//
// For programs that drive the dialogs (the GUI tests under Wine):
// - "REPLACEFILEDLG", title "Confirm file replace": 101 the file's name, 104
//   and 106 the existing file's size and time, 105 and 107 those of the new
//   one, 102 and 103 their icons; buttons 108 Yes, 111 Yes to All, 110 Rename,
//   109 No, 112 No to All, 113 Cancel (the close box cancels too).
// - "RENAMEDLG", title "Rename": 101 the current name (read-only), 102 the new
//   name; 1 OK, 2 Cancel (which brings the replace dialog back).
// - "GETPASSWORD1", title "Enter password": 102 the name of the archive or
//   entry, 101 the password (typed characters hidden); 1 OK, 2 Cancel.
// - "ASKNEXTVOL", title "Next volume is required": 101 the volume's name
//   (editable), 102 Browse (the open-file dialog, titled "Next volume");
//   1 OK (try that name), 2 Cancel (give up the volume).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win.h"

struct SfxOptions;

// Room for a formatted number: 4294967295 with separators is 13 characters.
constexpr size_t kNumberTextSize = 20;

// `number` in the user's format: groups of three digits parted by the user's
// thousands separator (fetched once per run), no decimals. `out` holds
// kNumberTextSize bytes.
void FormatNumber(uint32_t number, char* out);

// Results of "REPLACEFILEDLG", one per button.
enum ReplaceDialogResult : int {
  kReplaceYes = 1,
  kReplaceNo = 2,
  kReplaceYesToAll = 3,
  kReplaceRename = 4,
  kReplaceCancel = 5,
  kReplaceNoToAll = 6,
};

// What a result of the replace dialog decides: 'Y' replace, 'N' skip, 'R' ask
// for a new name, 'C' cancel. Yes to All and No to All are remembered in
// `options` (OverwriteAll, SkipExisting) for the rest of the run. A result no
// button gives (a failed dialog) cancels: nobody chose to go on.
char ReplaceDecision(INT_PTR dialogResult, SfxOptions& options);

// The two dialogs as AskReplaceFile uses them, so that its loop can be run
// with other answers.
class ReplaceDialogs {
 public:
  virtual ~ReplaceDialogs() = default;
  // "REPLACEFILEDLG" for `name`: one of ReplaceDialogResult.
  virtual INT_PTR AskReplace(const char* name) = 0;
  // "RENAMEDLG": true with the new name in `name` (at most 79 characters and
  // never more than `capacity` - 1), false when cancelled.
  virtual bool AskNewName(char* name, int capacity) = 0;
};

// The real dialogs, owned by the installer window.
ReplaceDialogs& WindowReplaceDialogs();

// The replace prompt for the existing file `name` (buffer of `capacity`
// bytes, at least 1) that the new entry of `newSize` bytes and DOS time
// `newDosTime` would replace. Remembered answers (OverwriteAll, SkipExisting
// of Options) decide without a dialog. Returns 'Y' (the file's attributes are
// cleared, so a read-only file can be replaced), 'N', 'R' (the new name is in
// `name`) or 'C' (StopState becomes StopRequested). A cancelled rename brings
// the replace dialog back.
char AskReplaceFile(ReplaceDialogs& dialogs, char* name, int capacity, uint32_t newSize, uint32_t newDosTime);

// The password prompt for the encrypted archive or entry `name`: asked once
// per run. While PasswordBuffer is empty "GETPASSWORD1" runs; OK keeps what
// was typed (at most 127 characters) in PasswordBuffer, Cancel empties `out`,
// sets StopState to StopRequested and returns false. Then PasswordBuffer is
// copied to `out` (cut to `capacity`), and the result is whether it is not
// empty; an empty answer is asked again at the next request.
bool AskPasswordOnce(char* out, int capacity, const char* name);

// The next-volume prompt: "ASKNEXTVOL" shows `name` (a buffer of `capacity`
// bytes, the file the extraction needs next). OK copies the field back (at
// most 1023 characters) and returns true, to try that name; Cancel returns
// false. Browse picks a file with ChooseFile.
bool AskNextVolumeDialog(char* name, int capacity);
// The open-file dialog titled `title`, starting from `file` (a buffer of
// kMaxPath bytes, which receives the choice), listing files named
// `filterName` (or null) and all files. True when a file was chosen.
bool ChooseFile(HWND owner, const char* title, char* file, const char* filterName);

// The dialog procedures (for the dialog model and the templates).
INT_PTR CALLBACK ReplaceFileDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK RenameDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK PasswordDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK NextVolumeDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Control ids of the two templates.
constexpr int kReplaceNameId = 101;
constexpr int kExistingIconId = 102;
constexpr int kNewIconId = 103;
constexpr int kExistingSizeId = 104;
constexpr int kNewSizeId = 105;
constexpr int kExistingTimeId = 106;
constexpr int kNewTimeId = 107;
constexpr int kYesId = 108;
constexpr int kNoId = 109;
constexpr int kRenameId = 110;
constexpr int kYesToAllId = 111;
constexpr int kNoToAllId = 112;
constexpr int kCancelId = 113;
constexpr int kCurrentNameId = 101;
constexpr int kNewNameId = 102;
constexpr int kPasswordEditId = 101;
constexpr int kPasswordNameId = 102;
constexpr int kVolumeNameId = 101;
constexpr int kVolumeBrowseId = 102;
// The rename dialog reads at most this many bytes, terminator included.
constexpr int kNewNameLimit = 80;
