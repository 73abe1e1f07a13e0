// The message table: translations carried in the module file, between the
// executable image and the archive, so that a translated installer is made
// without touching the module's resources.
//
// Block: a marker line "***messages***" (two asterisks, then "*messages**" and
// whatever follows on the line), then one entry per line:
//
//   28968711="Schliessen"
//
// the key as 8 lowercase hex digits, '=', the translation in double quotes
// (everything up to the last double quote of the line). Lines of any other
// form are ignored. \n \r \t \" and \\ are escapes; raw CR and LF end lines.
// At most 65536 bytes are read; a zero byte ends the block early.
//
// Keys: CRC-32 (start 0xFFFFFFFF, result inverted) over a tag byte, an
// optional prefix and the English text, printed "%08x". Resource strings use
// tag 's' and no prefix; dialog titles and control texts use tag '$' with the
// dialog's resource name as prefix. "$" + name alone keys the dialog's scale
// ("120*100": width and height percentages); "$LTRLTR" keys the direction
// ("RTL" switches every dialog to right-to-left layout).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/win.h"

constexpr char StringTag = 's';
constexpr char DialogTag = '$';

struct MessageTable {
  // The decoded block (zero-terminated), null when the module has none.
  std::unique_ptr<char[]> TableText;
  size_t TableLength = 0;
  bool RightToLeft = false;
};

// The one table of the process; empty until start-up loads it.
extern MessageTable ModuleMessages;

// Finds and decodes the block of the file `modulePath`. Nothing is reported:
// whatever goes wrong leaves the table empty.
void LoadMessageTable(MessageTable& table, const char* modulePath);
// Decodes `text` (up to a zero byte or `length` bytes) into the table, as
// LoadMessageTable does with the block it read.
void SetMessageTableText(MessageTable& table, const char* text, size_t length);
// RightToLeft from an "RTL" dialog resource or the direction entry.
void DetectDirection(MessageTable& table);

// The key of `text` under `tag` and `prefix` (null: none).
uint32_t MessageKey(char tag, const char* prefix, const char* text);

// `output` (of `capacity` bytes) receives the translation of `text`, or the
// text itself when there is none; it may be the same buffer as `text`. A
// translation that does not fit the buffer, or whose line has no closing
// double quote, counts as none.
void Translate(const MessageTable& table, const char* text, char* output, size_t capacity, const char* prefix,
               char tag);

// The scale of dialog `name`: true when it is scaled, with the width and
// height percentages (each at most kMaxDialogScale).
constexpr int kMaxDialogScale = 1000;
bool DialogScale(const MessageTable& table, const char* name, int& widthPercent, int& heightPercent);

// Where scaling puts a dialog and its controls. `window` and `client` are the
// dialog's rectangles before scaling, `control` a control's window rectangle
// (screen), `dialogFrame` the system's dialog-frame height. The dialog keeps
// its position (X, Y are window.left, window.top); a control's X, Y are in the
// dialog's client coordinates.
struct DialogPlace {
  int X, Y, Width, Height;
};
DialogPlace ScaledDialogPlace(const RECT& window, const RECT& client, int widthPercent, int heightPercent);
DialogPlace ScaledControlPlace(const RECT& window, const RECT& client, int dialogFrame, const RECT& control,
                               int widthPercent, int heightPercent);

// Translates the title and control texts of `dialog` and scales it.
void TranslateDialog(const MessageTable& table, HWND dialog, const char* name);
// Right-to-left layout for `window` when the table asks for it.
void ApplyDirection(const MessageTable& table, HWND window);

// Start-up: loads the module's table, detects the direction and lets LoadText
// translate through it.
void UseModuleMessages(const char* modulePath);
