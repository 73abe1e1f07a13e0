#include "extract/archive_comment.h"

#include <cstring>
#include <utility>

#include "archive/archive_reader.h"
#include "crypt/crc32.h"
#include "extract/packed_data_pipe.h"
#include "platform/error_state.h"
#include "platform/file_object.h"

namespace tav {

namespace {

bool IsCommentBlock(const ServiceRecord& block) {
  // A block whose header failed its check carries a marked name and so is
  // never taken for the comment.
  return block.NameLength == 3 && std::strcmp(block.NarrowName, "CMT") == 0;
}

void CutAtFirstZero(DynArray<uint8_t>& bytes) {
  const void* zero = bytes.GetSize() > 0 ? std::memchr(bytes.Data(), 0, size_t(bytes.GetSize())) : nullptr;
  if (zero != nullptr) bytes.SetSize(int32_t(static_cast<const uint8_t*>(zero) - bytes.Data()));
}

// UTF-16LE bytes (an odd last byte is dropped) to ANSI text in `bytes`; the
// units up to the first zero unit go to `wide` when it is given. Characters
// the code page lacks become its default character. Returns the text length.
int32_t TextFromUtf16(DynArray<uint8_t>& bytes, DynArray<WCHAR>* wide) {
  const int32_t available = bytes.GetSize() / 2;
  DynArray<WCHAR> units(available);
  const uint8_t* p = bytes.Data();
  int32_t count = 0;
  for (; count < available; count++) {
    const uint16_t unit = uint16_t(p[2 * count] | (p[2 * count + 1] << 8));
    if (unit == 0) break;
    units.Data()[count] = WCHAR(unit);
  }
  units.SetSize(count);
  bytes.SetSize(0);
  if (count > 0) {
    // Asking for the size first keeps the buffer exact for any code page; a
    // text whose ANSI form would not fit an int gives no comment.
    const int need = WideCharToMultiByte(CP_ACP, 0, units.Data(), count, nullptr, 0, nullptr, nullptr);
    if (need > 0) {
      bytes.SetSize(need);
      const int got = WideCharToMultiByte(CP_ACP, 0, units.Data(), count, reinterpret_cast<char*>(bytes.Data()),
                                          need, nullptr, nullptr);
      bytes.SetSize(got > 0 ? got : 0);
    }
  }
  if (wide != nullptr) *wide = std::move(units);
  return bytes.GetSize();
}

void WideFromAnsi(const DynArray<uint8_t>& bytes, DynArray<WCHAR>& wide) {
  wide.SetSize(0);
  if (bytes.GetSize() == 0) return;
  const char* text = reinterpret_cast<const char*>(bytes.Data());
  const int need = MultiByteToWideChar(CP_ACP, 0, text, bytes.GetSize(), nullptr, 0);
  if (need <= 0) return;
  wide.SetSize(need);
  const int got = MultiByteToWideChar(CP_ACP, 0, text, bytes.GetSize(), wide.Data(), need);
  wide.SetSize(got > 0 ? got : 0);
}

}  // namespace

int32_t DecodeComment(ArchiveReader& reader, DynArray<uint8_t>& bytes, DynArray<WCHAR>* wide) {
  const bool utf16 = (reader.ServiceRecord.Attributes & kCommentUtf16Attribute) != 0;
  if (wide != nullptr) wide->SetSize(0);
  if (!UnpackServiceData(reader, &bytes, nullptr)) {
    bytes.SetSize(0);
    return 0;
  }
  if (utf16) return TextFromUtf16(bytes, wide);
  // Single-byte text is already in the ANSI code page: it is taken as it is.
  CutAtFirstZero(bytes);
  if (wide != nullptr) WideFromAnsi(bytes, *wide);
  return bytes.GetSize();
}

bool ReadComment(ArchiveReader& reader, DynArray<uint8_t>& bytes, DynArray<WCHAR>* wide) {
  bytes.SetSize(0);
  if (wide != nullptr) wide->SetSize(0);
  if (!reader.HasComment) return false;
  SavedPosition keep(reader);
  // The old form (the comment embedded in the main block) is not read: its
  // text is never used. Its flag does not hide a "CMT" block, though, so the
  // search below runs for both forms. The main block's HeaderSize covers an
  // embedded comment, so the first block after it is found the same way.
  //
  // Only the service blocks directly after the main block are searched, the
  // same blocks the reader looked at when it set HasComment: a "CMT" block
  // after the first file block is not the archive's comment.
  const int64_t firstBlock = reader.SfxOffset + kSignatureSize + reader.MainRecord.HeaderSize;
  if (!reader.SeekOrFail(firstBlock, FILE_BEGIN)) return false;
  while (reader.ReadBlock() > 0 && reader.LastBlockType == BlockService) {
    if (IsCommentBlock(reader.ServiceRecord)) return DecodeComment(reader, bytes, wide) > 0;
    reader.SeekToNextBlock();
  }
  return false;
}

int32_t LoadComment(const char* modulePath, DynArray<char>& text, const WCHAR* wideModulePath) {
  text.Reset();
  Crc32Init();
  Errors.Reset();
  // A reader of its own, without a password: an encrypted comment stays
  // unread until the extraction asks for one.
  ArchiveReader reader;
  if (!reader.OpenArchiveFile(modulePath, wideModulePath)) return 0;
  DynArray<uint8_t> bytes;
  if (!ReadComment(reader, bytes)) return 0;
  const int32_t length = bytes.GetSize();
  text.Add(length);
  text.Push(0);
  std::memcpy(text.Data(), bytes.Data(), size_t(length));
  return length;
}

}  // namespace tav
