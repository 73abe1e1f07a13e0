#include "unpack/bit_reader.h"

#include "platform/dyn_array.h"
#include "platform/error_state.h"

namespace tav {

BitReader::BitReader() {
  ReadBuffer = static_cast<uint8_t*>(HeapAllocate(kBufferSize + kPadding));
  if (ReadBuffer == nullptr) Errors.OutOfMemory();
  // The content is not part of any stream until it is filled; zeroing it once
  // keeps every read before the first fill defined.
  std::memset(ReadBuffer, 0, kBufferSize + kPadding);
  Reset();
}

BitReader::~BitReader() { HeapRelease(ReadBuffer); }

int BitReader::Load(const uint8_t* data, int size) {
  if (size < 0) size = 0;
  if (size > kBufferSize) size = kBufferSize;
  if (size > 0) std::memcpy(ReadBuffer, data, size_t(size));
  std::memset(ReadBuffer + size, 0, size_t(kPadding));
  Reset();
  return size;
}

void BitReader::SetPosition(int bytePos, int bitPos) {
  Cursor.Bits = 0;
  Cursor.Count = 0;
  Cursor.Next = ReadBuffer + bytePos;
  Cursor.Refill();
  Cursor.Skip(uint32_t(bitPos));
}

}  // namespace tav
