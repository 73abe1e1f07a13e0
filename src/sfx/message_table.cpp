#include "sfx/message_table.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "crypt/crc32.h"
#include "platform/error_state.h"
#include "platform/file_object.h"
#include "platform/strings.h"
#include "platform/texts.h"
#include "sfx/dialog_hook.h"

MessageTable ModuleMessages;

namespace {

constexpr int kScanChunk = 8192;
constexpr int kScanChunks = 64;
// A marker or a signature start is looked for only where this many bytes are
// left in the chunk; the next chunk starts this far back.
constexpr int kScanOverlap = 16;
constexpr size_t kMaxBlock = 65536;
constexpr size_t kBlockAllocation = kMaxBlock + 1024;
constexpr size_t kDialogTextSize = 1024;
constexpr size_t kScaleTextSize = 512;
constexpr int kMaxChildren = 512;
constexpr char kFormFeed = '\f';

// The marker is two asterisks and then the first 11 characters of this text.
// The module keeps only this part as data, so its own image never holds the
// whole marker and the scan cannot stop inside the program.
const char kMarkerTail[] = "*messages***";
constexpr int kMarkerTailCompared = 11;

bool MarkerAt(const uint8_t* p) {
  if (p[0] != '*' || p[1] != '*') return false;
  return std::memcmp(p + 2, kMarkerTail, kMarkerTailCompared) == 0;
}

// The first six bytes of the archive signature, compared one by one: the module
// must not hold the signature as data, or the archive search would find it.
bool SignatureStartAt(const uint8_t* p) {
  return p[0] == 'T' && p[1] == 'a' && p[2] == 'v' && p[3] == '!' && p[4] == 0x1A && p[5] == 0x07;
}

// The block's file position, or -1 when there is none before the archive.
int64_t FindBlock(FileObject& file) {
  uint8_t chunk[kScanChunk];
  int64_t position = 0;
  for (int round = 0; round < kScanChunks; round++) {
    if (!file.Seek(position, FILE_BEGIN)) return -1;
    int read = file.Read(chunk, sizeof chunk);
    if (read < kScanOverlap) return -1;
    for (int i = 0; i <= read - kScanOverlap; i++) {
      if (MarkerAt(chunk + i)) return position + i;
      if (SignatureStartAt(chunk + i)) return -1;
    }
    // read >= 16, so every round moves forward.
    position += read - kScanOverlap;
  }
  return -1;
}

// Where the entry for `key` starts (just after its '="'), or null. Entries are
// looked for at the start of the table and after every run of form feeds.
const char* FindEntry(const MessageTable& table, const char* key) {
  const char* p = table.TableText.get();
  while (*p != 0) {
    if (std::strncmp(p, key, 8) == 0 && p[8] == '=' && p[9] == '"') return p + 10;
    while (*p != 0 && *p != kFormFeed) p++;
    while (*p == kFormFeed) p++;
  }
  return nullptr;
}

void CopyText(const char* text, char* output, size_t capacity) {
  if (output == text || capacity == 0) return;
  size_t length = std::strlen(text);
  if (length >= capacity) length = capacity - 1;
  std::memmove(output, text, length);
  output[length] = 0;
}

// The window rectangles are screen-sized numbers and the percentages are
// bounded, so the products fit 64 bits; the result is brought back to int.
int Clamped(int64_t value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int>(value);
}

int64_t Scaled(int64_t value, int percent) { return value * percent / 100; }

int Percent(const char* digits) {
  int64_t value = ParseDecimal(digits);
  return value > kMaxDialogScale ? kMaxDialogScale : static_cast<int>(value);
}

void TranslateWindowText(const MessageTable& table, HWND window, const char* name) {
  char text[kDialogTextSize];
  if (GetWindowTextA(window, text, sizeof text) <= 0) return;
  char translated[kDialogTextSize];
  Translate(table, text, translated, sizeof translated, name, DialogTag);
  // Leaving the text alone when nothing changes keeps the window's own state
  // (and a recorded run) free of writes that change nothing.
  if (std::strcmp(text, translated) != 0) SetWindowTextA(window, translated);
}

// Resolves the escapes and turns raw line breaks into form feeds; stops at a
// zero byte. The output never runs ahead of the input, so this works in
// place; a zero follows the result, which `text` has room for.
size_t DecodeInPlace(char* text, size_t length) {
  size_t out = 0;
  for (size_t in = 0; in < length && text[in] != 0; in++) {
    char c = text[in];
    if (c == '\r' || c == '\n') {
      c = kFormFeed;
    } else if (c == '\\' && in + 1 < length) {
      char next = text[in + 1];
      const char* escapes = "nrt\"\\";
      const char* meant = "\n\r\t\"\\";
      const char* found = next != 0 ? std::strchr(escapes, next) : nullptr;
      if (found != nullptr) {
        c = meant[found - escapes];
        in++;
      }
    }
    text[out++] = c;
  }
  text[out] = 0;
  return out;
}

void TranslateString(char* text, size_t capacity) {
  Translate(ModuleMessages, text, text, capacity, nullptr, StringTag);
}

}  // namespace

uint32_t MessageKey(char tag, const char* prefix, const char* text) {
  uint32_t crc = Crc32Update(0xFFFFFFFFu, &tag, 1);
  if (prefix != nullptr) crc = Crc32Update(crc, prefix, std::strlen(prefix));
  crc = Crc32Update(crc, text, std::strlen(text));
  return ~crc;
}

void SetMessageTableText(MessageTable& table, const char* text, size_t length) {
  if (length > kMaxBlock) length = kMaxBlock;
  char* block = new (std::nothrow) char[kBlockAllocation];
  if (block == nullptr) Errors.OutOfMemory();
  std::memcpy(block, text, length);
  table.TableLength = DecodeInPlace(block, length);
  table.TableText.reset(block);
}

void LoadMessageTable(MessageTable& table, const char* modulePath) {
  FileObject file;
  file.ReportErrors = false;
  if (modulePath == nullptr || !file.Open(modulePath, nullptr)) return;
  int64_t start = FindBlock(file);
  if (start < 0 || !file.Seek(start, FILE_BEGIN)) return;
  std::unique_ptr<char[]> block(new (std::nothrow) char[kBlockAllocation]);
  if (!block) Errors.OutOfMemory();
  int read = file.Read(block.get(), kMaxBlock);
  if (read <= 0) return;
  table.TableLength = DecodeInPlace(block.get(), static_cast<size_t>(read));
  table.TableText = std::move(block);
}

void DetectDirection(MessageTable& table) {
  if (FindResourceA(GetModuleHandleA(nullptr), "RTL", RT_DIALOG) != nullptr) {
    table.RightToLeft = true;
    return;
  }
  char direction[16];
  Translate(table, "LTR", direction, sizeof direction, "LTR", DialogTag);
  table.RightToLeft = std::strcmp(direction, "RTL") == 0;
}

void Translate(const MessageTable& table, const char* text, char* output, size_t capacity, const char* prefix,
               char tag) {
  if (!table.TableText) return CopyText(text, output, capacity);
  char key[16];
  std::snprintf(key, sizeof key, "%08x", static_cast<unsigned>(MessageKey(tag, prefix, text)));
  const char* entry = FindEntry(table, key);
  if (entry == nullptr) return CopyText(text, output, capacity);
  // The translation runs to the last double quote before the line's end.
  const char* lineEnd = entry;
  while (*lineEnd != 0 && *lineEnd != kFormFeed) lineEnd++;
  const char* closing = lineEnd;
  while (closing > entry && closing[-1] != '"') closing--;
  if (closing == entry) return CopyText(text, output, capacity);
  size_t length = static_cast<size_t>(closing - 1 - entry);
  if (length >= capacity) return CopyText(text, output, capacity);
  std::memcpy(output, entry, length);
  output[length] = 0;
}

bool DialogScale(const MessageTable& table, const char* name, int& widthPercent, int& heightPercent) {
  char scale[kScaleTextSize];
  Translate(table, "", scale, sizeof scale, name, DialogTag);
  widthPercent = heightPercent = 100;
  const char* star = std::strchr(scale, '*');
  if (star != nullptr) {
    widthPercent = Percent(scale);
    heightPercent = Percent(star + 1);
  }
  return widthPercent != 100 || heightPercent != 100;
}

// The frame is what the window rectangle adds to the client area, counted
// with one pixel more on each axis; children are placed relative to the
// window's top left corner less half the frame width and the frame height
// without the dialog-frame border.
DialogPlace ScaledDialogPlace(const RECT& window, const RECT& client, int widthPercent, int heightPercent) {
  int64_t frameWidth = (int64_t{window.right} - window.left + 1) - client.right;
  int64_t frameHeight = (int64_t{window.bottom} - window.top + 1) - client.bottom;
  return DialogPlace{window.left, window.top, Clamped(Scaled(client.right, widthPercent) + frameWidth),
                     Clamped(Scaled(client.bottom, heightPercent) + frameHeight)};
}

DialogPlace ScaledControlPlace(const RECT& window, const RECT& client, int dialogFrame, const RECT& control,
                               int widthPercent, int heightPercent) {
  int64_t frameWidth = (int64_t{window.right} - window.left + 1) - client.right;
  int64_t frameHeight = (int64_t{window.bottom} - window.top + 1) - client.bottom - dialogFrame;
  // Division truncates toward zero, also for a negative frame width.
  return DialogPlace{Clamped(Scaled(int64_t{control.left} - window.left - frameWidth / 2, widthPercent)),
                     Clamped(Scaled(int64_t{control.top} - window.top - frameHeight, heightPercent)),
                     Clamped(Scaled(int64_t{control.right} - control.left + 1, widthPercent)),
                     Clamped(Scaled(int64_t{control.bottom} - control.top + 1, heightPercent))};
}

// Where the system mirrors a right-to-left dialog, its client origin lies at
// the right edge and child positions count from there. The scaling
// arithmetic measures controls from the window's left edge, so the
// rectangles of a mirrored dialog's controls are mirrored within the (already
// resized) window first; otherwise scaling would move every control to the
// opposite side.
static bool Mirrored(HWND dialog, const RECT& window) {
  POINT origin{0, 0};
  MapWindowPoints(dialog, nullptr, &origin, 1);
  return origin.x > window.left + (window.right - window.left) / 2;
}

void TranslateDialog(const MessageTable& table, HWND dialog, const char* name) {
  int wp = 100, hp = 100;
  bool scaled = DialogScale(table, name, wp, hp);
  // Children are placed from the rectangles the dialog had before scaling.
  RECT window{}, client{};
  GetWindowRect(dialog, &window);
  GetClientRect(dialog, &client);
  if (scaled) {
    DialogPlace size = ScaledDialogPlace(window, client, wp, hp);
    SetWindowPos(dialog, nullptr, 0, 0, size.Width, size.Height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOOWNERZORDER);
  }
  TranslateWindowText(table, dialog, name);
  int dialogFrame = GetSystemMetrics(SM_CYDLGFRAME);
  RECT now{};
  GetWindowRect(dialog, &now);
  bool mirrored = scaled && Mirrored(dialog, now);

  HWND first = GetWindow(dialog, GW_CHILD);
  HWND child = first;
  for (int count = 0; child != nullptr && count < kMaxChildren; count++) {
    TranslateWindowText(table, child, name);
    if (scaled) {
      RECT r{};
      GetWindowRect(child, &r);
      if (mirrored) r = RECT{now.left + now.right - r.right, r.top, now.left + now.right - r.left, r.bottom};
      DialogPlace place = ScaledControlPlace(window, client, dialogFrame, r, wp, hp);
      SetWindowPos(child, nullptr, place.X, place.Y, place.Width, place.Height, SWP_NOZORDER | SWP_NOOWNERZORDER);
    }
    child = GetWindow(child, GW_HWNDNEXT);
    if (child == first) break;
  }
}

void ApplyDirection(const MessageTable& table, HWND window) {
  if (!table.RightToLeft) return;
  SetWindowLongPtrA(window, GWL_EXSTYLE, GetWindowLongPtrA(window, GWL_EXSTYLE) | WS_EX_LAYOUTRTL);
}

void DialogHook(HWND dialog, UINT message, const char* dialogName) {
  if (message == WM_SETFONT) ApplyDirection(ModuleMessages, dialog);
  if (message == WM_INITDIALOG) TranslateDialog(ModuleMessages, dialog, dialogName);
}

void UseModuleMessages(const char* modulePath) {
  LoadMessageTable(ModuleMessages, modulePath);
  DetectDirection(ModuleMessages);
  SetTextTranslator(TranslateString);
}
