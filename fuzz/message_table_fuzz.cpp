// The message table: the input is a module file holding (or not) a
// translation block. It is found and decoded as at start-up, then decoded
// again from memory, and a few lookups run through it: strings, a dialog
// title, a dialog's scale and the direction entry.
#include "fuzz_support.h"
#include "sfx/message_table.h"

namespace {

void Lookups(const MessageTable& table) {
  char text[256];
  Translate(table, "Close", text, sizeof text, nullptr, StringTag);
  Translate(table, "Extracting %s", text, sizeof text, nullptr, StringTag);
  Translate(table, "Install", text, sizeof text, "STARTDLG", DialogTag);
  char tiny[4];
  Translate(table, "Cancel", tiny, sizeof tiny, "STARTDLG", DialogTag);
  Translate(table, "LTR", text, sizeof text, "LTR", DialogTag);
  int width = 0, height = 0;
  // A scale beyond the documented bound would be a fault of the reader.
  if (DialogScale(table, "STARTDLG", width, height) && (width > kMaxDialogScale || height > kMaxDialogScale))
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzz::WriteScratch(data, size)) return 0;
  fuzz::Guarded([&] {
    MessageTable fromFile;
    LoadMessageTable(fromFile, fuzz::ScratchPath().c_str());
    Lookups(fromFile);
    MessageTable fromMemory;
    SetMessageTableText(fromMemory, reinterpret_cast<const char*>(data), size);
    Lookups(fromMemory);
  });
  return 0;
}
