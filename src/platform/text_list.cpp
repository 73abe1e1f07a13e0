/*
 * Entries are appended and read in order without per-entry records: narrow strings lie back to
 * back in NarrowData, and an entry's offset there is its identity. A wide string, when given, goes
 * into WideData and its narrow offset into WideIndex. Reading keeps three cursors in step (ReadPos
 * in NarrowData, WideReadPos in WideData, IndexPos in WideIndex), and RestartReading or Clear must
 * reset all three together.
 */
#include "platform/text_list.h"

#include <cstring>

#include "platform/strings.h"

int32_t TextList::AppendText(const char* narrow, const WCHAR* wide) {
  const int32_t offset = NarrowData.GetSize();
  const size_t narrowLength = std::strlen(narrow) + 1;
  // The new end must stay within int32_t: at offset INT32_MAX - 5 an entry of 10 bytes counts as
  // out of memory.
  if (narrowLength > size_t(INT32_MAX - offset)) Errors.OutOfMemory();
  NarrowData.Add(int32_t(narrowLength));
  std::memcpy(NarrowData.Data() + offset, narrow, narrowLength);
  if (wide != nullptr && *wide != 0) {
    const int32_t wideOffset = WideData.GetSize();
    const size_t wideLength = WideLength(wide) + 1;
    if (wideLength > size_t(INT32_MAX - wideOffset)) Errors.OutOfMemory();
    WideIndex.Push(offset);
    WideData.Add(int32_t(wideLength));
    std::memcpy(WideData.Data() + wideOffset, wide, wideLength * sizeof(WCHAR));
  }
  Count++;
  return offset;
}

bool TextList::NextText(const char** narrow, const WCHAR** wide) {
  if (wide != nullptr) *wide = nullptr;
  if (ReadPos >= NarrowData.GetSize()) {
    if (narrow != nullptr) *narrow = nullptr;
    return false;
  }
  const char* text = NarrowData.Data() + ReadPos;
  if (narrow != nullptr) *narrow = text;
  // WideIndex holds ascending offsets, so the entry has a wide string only when the next unread
  // index equals the current narrow offset.
  if (IndexPos < WideIndex.GetSize() && WideIndex[IndexPos] == ReadPos) {
    const WCHAR* wideText = WideData.Data() + WideReadPos;
    if (wide != nullptr) *wide = wideText;
    WideReadPos += int32_t(WideLength(wideText) + 1);
    IndexPos++;
  }
  ReadPos += int32_t(std::strlen(text) + 1);
  return true;
}

// The copies are always terminated within n, so that a long entry cannot leave
// the caller with an unterminated buffer.
bool TextList::CopyNextText(char* narrow, WCHAR* wide, int n) {
  const char* narrowText = nullptr;
  const WCHAR* wideText = nullptr;
  const bool found = NextText(&narrowText, &wideText);
  // With no room, nothing is written, but the entry is still consumed.
  if (n <= 0) return found;
  CopyStringSafe(narrow, found ? narrowText : "", size_t(n));
  if (wide != nullptr) WideCopySafe(wide, wideText != nullptr ? wideText : WTEXT(""), size_t(n));
  return found;
}

void TextList::RestartReading() { ReadPos = WideReadPos = IndexPos = 0; }

void TextList::Clear() {
  RestartReading();
  NarrowData.Reset();
  WideData.Reset();
  WideIndex.Reset();
  Count = 0;
}
