// An append-only list of narrow strings, each optionally paired with a wide
// string. The narrow strings lie back to back in one block; the wide ones in
// another, with an index that names, for each wide string, the offset of the
// narrow string it belongs to. Reading walks the list once, in order.
#pragma once

#include <cstdint>

#include "platform/dyn_array.h"
#include "platform/win.h"

class TextList {
 public:
  TextList() = default;

  // Appends `narrow` (and `wide` when given and not empty); returns the offset
  // of the narrow string in NarrowData.
  int32_t AppendText(const char* narrow, const WCHAR* wide = nullptr);

  // The next entry: false (narrow null) at the end. `wide` receives the entry's
  // wide string, or null when it has none. Either out pointer may be null.
  bool NextText(const char** narrow, const WCHAR** wide);

  // NextText, then copies into the caller's buffers of n bytes / n characters,
  // cut to fit and always terminated. A missing wide string copies as "". At
  // the end, both buffers receive "" and the result is false.
  bool CopyNextText(char* narrow, WCHAR* wide, int n);

  void RestartReading();
  void Clear();

  int32_t GetCount() const { return Count; }

  DynArray<char> NarrowData;
  DynArray<WCHAR> WideData;
  DynArray<int32_t> WideIndex;
  int32_t Count = 0;
  int32_t ReadPos = 0;
  int32_t WideReadPos = 0;
  int32_t IndexPos = 0;
};
