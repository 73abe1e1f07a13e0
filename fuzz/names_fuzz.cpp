// Stored names as the block reader decodes them: the input is a name field
// (the narrow OEM name, then after a zero byte the encoded wide name; or the
// whole field as UTF-8). Checks that the wide name survives UTF-8 and back,
// and that the writer's encoding of it decodes to the same name.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/archive_reader.h"
#include "archive/encoded_name.h"
#include "fuzz_support.h"

namespace {

constexpr int kCapacity = tav::kNameCapacity;

size_t WideLength(const WCHAR* w) {
  size_t n = 0;
  while (w[n] != 0) n++;
  return n;
}

bool SameWide(const WCHAR* a, const WCHAR* b) {
  const size_t n = WideLength(a);
  return n == WideLength(b) && std::memcmp(a, b, n * sizeof(WCHAR)) == 0;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// A lone surrogate has no UTF-8 form and becomes U+FFFD on the way; every
// other wide name comes back unchanged.
bool HasLoneSurrogate(const WCHAR* w) {
  for (size_t i = 0; w[i] != 0; i++) {
    if (w[i] >= 0xD800 && w[i] <= 0xDBFF && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
      i++;
    } else if (w[i] >= 0xD800 && w[i] <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

void CheckUtf8RoundTrip(const WCHAR* wide) {
  if (HasLoneSurrogate(wide)) return;
  char utf8[kCapacity * 3 + 1];
  if (!WideToUtf8(wide, utf8, int(sizeof utf8))) return;
  WCHAR back[kCapacity];
  Utf8ToWide(utf8, back, kCapacity);
  if (!SameWide(wide, back)) Fail("a wide name changed through UTF-8 and back");
}

void CheckEncodedRoundTrip(const WCHAR* wide, const char* narrow) {
  uint8_t encoded[kCapacity * 4];
  const int size = tav::EncodeEncodedName(wide, narrow, encoded, int(sizeof encoded));
  if (size < 0) return;
  // The field as the writer stores it: the narrow name, a zero, the encoding.
  uint8_t field[kCapacity * 6 + 8] = {};
  const size_t narrowLength = std::strlen(narrow);
  std::memcpy(field, narrow, narrowLength);
  std::memcpy(field + narrowLength + 1, encoded, size_t(size));
  const int fieldSize = int(narrowLength + 1) + size;
  tav::EncodedNameDecoder state;
  WCHAR back[kCapacity];
  tav::DecodeEncodedName(state, field, fieldSize, field + narrowLength + 1, size, back, kCapacity);
  if (!SameWide(wide, back)) Fail("an encoded name decoded to another name");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > size_t(tav::kMaxStoredName)) return 0;
  fuzz::Guarded([&] {
    // As the reader holds it: the field, then zeros.
    uint8_t field[tav::kMaxStoredName + 1 + 4] = {};
    std::memcpy(field, data, size);
    const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(field, 0, size));
    char narrow[kCapacity] = {};
    WCHAR wide[kCapacity] = {};
    if (zero == nullptr) {
      Utf8ToWide(reinterpret_cast<const char*>(field), wide, kCapacity - 1);
      if (!WideToAnsi(wide, narrow, kCapacity - 1)) narrow[0] = 0;
      AnsiToOem(narrow, narrow);
    } else {
      const size_t narrowLength = size_t(zero - field) < size_t(kCapacity - 1) ? size_t(zero - field) : kCapacity - 1;
      std::memcpy(narrow, field, narrowLength);
      tav::EncodedNameDecoder state;
      tav::DecodeEncodedName(state, field, int(size), zero + 1, int(size - size_t(zero - field) - 1), wide, kCapacity);
    }
    char ansi[kCapacity];
    OemToAnsi(narrow, ansi);
    WCHAR fromAnsi[kCapacity];
    AnsiToWide(ansi, fromAnsi, kCapacity);
    CheckUtf8RoundTrip(wide);
    CheckEncodedRoundTrip(wide, narrow);
  });
  return 0;
}
