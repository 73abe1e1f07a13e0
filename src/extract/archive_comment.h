// The archive comment: found by the archive reader, but unpacked through the
// packed-data pipe, which is why it lives here rather than in archive/.
//
// The comment is the installer's script. It is stored as a service block named
// "CMT" among the service blocks that directly follow the main block; its data
// is packed like an entry's and its attribute bit 0 says the text is UTF-16LE
// (otherwise the bytes are the text, in the ANSI code page). The old form, a
// comment embedded in the main block, gives no text here.
//
// Every comment handed out is cut at its first zero character, so that its
// length and its zero-terminated form always agree.
#pragma once

#include <cstdint>

#include "platform/dyn_array.h"
#include "platform/win.h"

namespace tav {

class ArchiveReader;

// Attribute bit of a "CMT" block whose text is UTF-16 little-endian.
constexpr uint32_t kCommentUtf16Attribute = 0x01;

// Reads the comment of the archive inside the file `modulePath` (the running
// module, or any archive). `text` receives the comment followed by a zero byte
// and the result is its length without that zero; with no usable comment the
// result is 0 and `text` is empty. Resets the exit code first; a module that
// cannot be opened or holds no archive is reported to the log and simply has
// no comment.
int32_t LoadComment(const char* modulePath, DynArray<char>& text, const WCHAR* wideModulePath = nullptr);

// On an opened reader: true when a non-empty comment was found; `bytes` then
// holds the ANSI text (no terminator) and `wide`, when given, its UTF-16 form.
// The reader's file position is the same afterwards.
bool ReadComment(ArchiveReader& reader, DynArray<uint8_t>& bytes, DynArray<WCHAR>* wide = nullptr);

// With the reader just past the "CMT" block's header: unpacks and converts its
// text as ReadComment describes. Returns the length of the byte text, 0 on any
// failure (reported by the unpacking, which may record exit code 3).
int32_t DecodeComment(ArchiveReader& reader, DynArray<uint8_t>& bytes, DynArray<WCHAR>* wide = nullptr);

}  // namespace tav
