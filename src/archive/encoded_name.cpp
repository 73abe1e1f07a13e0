#include "archive/encoded_name.h"

#include <cstring>

#include "platform/strings.h"

namespace tav {

// Operand bytes that lie beyond the encoded size end the name: the field is
// damaged there, and what was decoded before it is kept. Bytes of the name
// field beyond its size read as 0, which is what the NUL after the field in
// the header buffer holds.
void DecodeEncodedName(EncodedNameDecoder& state, const uint8_t* nameField, int fieldSize,
                       const uint8_t* encoded, int encodedSize, WCHAR* dest, int capacity) {
  if (capacity <= 0) return;
  int out = 0;
  if (encodedSize <= 0) {
    dest[0] = 0;
    return;
  }
  auto field = [&](int p) -> uint8_t { return p < fieldSize ? nameField[p] : 0; };
  const uint32_t high = uint32_t(encoded[0]) << 8;
  int in = 1;
  while (in < encodedSize && out < capacity) {
    if (state.FlagBits == 0) {
      state.Flags = encoded[in++];
      state.FlagBits = 8;
    }
    const int op = state.Flags >> 6;
    if (op == 0 || op == 1) {
      if (in >= encodedSize) break;
      dest[out++] = static_cast<WCHAR>((op == 1 ? high : 0) | encoded[in++]);
    } else if (op == 2) {
      if (in + 1 >= encodedSize) break;
      dest[out++] = static_cast<WCHAR>(encoded[in] | (encoded[in + 1] << 8));
      in += 2;
    } else {
      if (in >= encodedSize) break;
      int n = encoded[in++];
      if (n & 0x80) {
        if (in >= encodedSize) break;
        const uint8_t correction = encoded[in++];
        for (n = (n & 0x7F) + 2; n > 0 && out < capacity; n--, out++)
          dest[out] = static_cast<WCHAR>(high | uint8_t(field(out) + correction));
      } else {
        for (n += 2; n > 0 && out < capacity; n--, out++) dest[out] = static_cast<WCHAR>(field(out));
      }
    }
    state.Flags = uint8_t(state.Flags << 2);
    state.FlagBits -= 2;
  }
  dest[out < capacity ? out : capacity - 1] = 0;
}

namespace {

// Collects the encoded operations: a flags byte ahead of every four of them.
class EncodedWriter {
 public:
  EncodedWriter(uint8_t* dest, int capacity) : Dest(dest), Capacity(capacity) {}

  bool Op(int pair, const uint8_t* operands, int count) {
    if (FlagBits == 0) {
      if (!Put(0)) return false;
      FlagPos = Pos - 1;
      FlagBits = 8;
    }
    FlagBits -= 2;
    Dest[FlagPos] = uint8_t(Dest[FlagPos] | (pair << FlagBits));
    for (int i = 0; i < count; i++)
      if (!Put(operands[i])) return false;
    return true;
  }
  bool Put(uint8_t b) {
    if (Pos >= Capacity) return false;
    Dest[Pos++] = b;
    return true;
  }
  int Size() const { return Pos; }

 private:
  uint8_t* Dest;
  int Capacity;
  int Pos = 0;
  int FlagPos = 0;
  int FlagBits = 0;
};

}  // namespace

int EncodeEncodedName(const WCHAR* wide, const char* narrow, uint8_t* dest, int capacity) {
  const int wideLength = int(WideLength(wide));
  const int narrowLength = int(std::strlen(narrow));
  const uint8_t* f = reinterpret_cast<const uint8_t*>(narrow);

  // The high byte shared by most characters that need one.
  int counts[256] = {};
  for (int i = 0; i < wideLength; i++) counts[uint16_t(wide[i]) >> 8]++;
  uint8_t high = 0;
  for (int h = 1, best = 0; h < 256; h++) {
    if (counts[h] > best) {
      best = counts[h];
      high = uint8_t(h);
    }
  }

  EncodedWriter w(dest, capacity);
  if (!w.Put(high)) return -1;
  constexpr int kMaxRun = 129;  // N + 2 with N up to 127
  for (int p = 0; p < wideLength;) {
    const uint16_t c = uint16_t(wide[p]);
    // Runs may only refer to the narrow name itself, never to the NUL and
    // encoded bytes that follow it in the stored field.
    int plain = 0, shifted = 0;
    uint8_t correction = 0;
    if (p < narrowLength) {
      while (plain < kMaxRun && p + plain < wideLength && p + plain < narrowLength &&
             uint16_t(wide[p + plain]) == f[p + plain])
        plain++;
      if ((c >> 8) == high) {
        correction = uint8_t((c & 0xFF) - f[p]);
        while (shifted < kMaxRun && p + shifted < wideLength && p + shifted < narrowLength) {
          const uint16_t d = uint16_t(wide[p + shifted]);
          if ((d >> 8) != high || (d & 0xFF) != uint8_t(f[p + shifted] + correction)) break;
          shifted++;
        }
      }
    }
    if (plain >= 2 && plain >= shifted) {
      const uint8_t n = uint8_t(plain - 2);
      if (!w.Op(3, &n, 1)) return -1;
      p += plain;
    } else if (shifted >= 3) {
      const uint8_t ops[2] = {uint8_t(0x80 | (shifted - 2)), correction};
      if (!w.Op(3, ops, 2)) return -1;
      p += shifted;
    } else if ((c >> 8) == 0) {
      const uint8_t b = uint8_t(c);
      if (!w.Op(0, &b, 1)) return -1;
      p++;
    } else if ((c >> 8) == high) {
      const uint8_t b = uint8_t(c & 0xFF);
      if (!w.Op(1, &b, 1)) return -1;
      p++;
    } else {
      const uint8_t ops[2] = {uint8_t(c & 0xFF), uint8_t(c >> 8)};
      if (!w.Op(2, ops, 2)) return -1;
      p++;
    }
  }
  return w.Size();
}

}  // namespace tav
