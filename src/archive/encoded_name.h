// The encoded form of a Unicode entry name: the stored name field holds the
// narrow OEM name, a NUL, then this form, which describes the UTF-16 name
// relative to the narrow one (copies of its characters, with or without a
// shared high byte, and characters of their own). The reader decodes it, the
// writer encodes it.
#pragma once

#include <cstdint>

#include "platform/win.h"

namespace tav {

// State of one encoded-name decode: the current flags byte and how many of its
// bits are still unused. Use a fresh state for each name.
struct EncodedNameDecoder {
  uint8_t Flags = 0;
  int FlagBits = 0;
};

// Decodes the encoded form of a wide name into `dest` (capacity in characters,
// terminator included). `nameField`/`fieldSize` is the whole stored name field,
// which begins with the narrow name; `encoded`/`encodedSize` is the part after
// the narrow name's NUL. Bytes of the field beyond `fieldSize` read as 0, and an
// operation whose operand bytes lie beyond `encodedSize` ends the name there.
void DecodeEncodedName(EncodedNameDecoder& state, const uint8_t* nameField, int fieldSize,
                       const uint8_t* encoded, int encodedSize, WCHAR* dest, int capacity);

// The writer's inverse: encodes the wide name relative to the narrow OEM name
// (which the stored field holds first, followed by a NUL). Writes the encoded
// bytes (without the narrow name) to `dest` and returns their count, or -1
// when they do not fit into `capacity` bytes.
int EncodeEncodedName(const WCHAR* wide, const char* narrow, uint8_t* dest, int capacity);

}  // namespace tav
