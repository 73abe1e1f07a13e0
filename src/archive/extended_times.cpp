/*
 * Converts an entry's times between a broken-down StoredTime, the 32-bit DOS date-time and the
 * extended-time record. The writer runs a StoredTime through EntryTimeFromStoredTime and then
 * EncodeExtendedTimes. The reader fills times from the header's DOS value with StoredTimeFromDos,
 * then lets DecodeExtendedTimes overlay the record. Encoder and decoder share one layout: four
 * 4-bit flag groups, modification time in the top nibble, and remainder bytes that are the top
 * bytes of a 24-bit fraction.
 */
#include "archive/extended_times.h"

#include <algorithm>

namespace tav {

namespace {

// 100 ns ticks in one second; a stored fraction is kept below this.
constexpr uint32_t kTicksPerSecond = 10000000;

// The fewest remainder bytes that keep `remainder` (24 bits) exactly: stored
// bytes are its most significant ones.
int RemainderBytesNeeded(uint32_t remainder) {
  remainder &= 0xFFFFFF;
  if (remainder == 0) return 0;
  // Zero low bytes need not be stored: 0x123400 has a zero low byte and a non-zero middle one, so
  // it needs 2 bytes; 0x120000 needs 1.
  if (remainder & 0xFF) return 3;
  if (remainder & 0xFF00) return 2;
  return 1;
}

void Put32(std::vector<uint8_t>& v, uint32_t x) {
  // Little-endian, low byte first.
  for (int i = 0; i < 4; i++) v.push_back(uint8_t(x >> (8 * i)));
}

}  // namespace

StoredTime& StoredTimeFromDos(StoredTime& time, uint32_t dosTime) {
  // The DOS form stores seconds halved, so this is always even; the record's odd-second flag adds
  // the lost second back.
  time.Second = int32_t((dosTime & 0x1F) * 2);
  time.Minute = int32_t((dosTime >> 5) & 0x3F);
  time.Hour = int32_t((dosTime >> 11) & 0x1F);
  time.Day = int32_t((dosTime >> 16) & 0x1F);
  time.Month = int32_t((dosTime >> 21) & 0x0F);
  time.Year = int32_t((dosTime >> 25) + 1980);
  time.Remainder = 0;
  return time;
}

uint32_t StoredTimeToDos(const StoredTime& time) {
  // Year field 0, month 1, day 1, time 0: 1980-01-01 00:00:00.
  if (time.Year < 1980) return (1u << 21) | (1u << 16);
  // Year field 127 (2107), month 12, day 31, 23:59:58 (second field 29 is 58 seconds).
  if (time.Year > 2107) return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
  // Each field is masked to its width, so an out-of-range month or hour wraps within its bits and
  // does not spill into its neighbours.
  return uint32_t(time.Year - 1980) << 25 | (uint32_t(time.Month) & 0x0F) << 21 | (uint32_t(time.Day) & 0x1F) << 16 |
         (uint32_t(time.Hour) & 0x1F) << 11 | (uint32_t(time.Minute) & 0x3F) << 5 | ((uint32_t(time.Second) / 2) & 0x1F);
}

EntryTime EntryTimeFromStoredTime(const StoredTime& time) {
  EntryTime e;
  if (!time.IsSet()) return e;
  e.present = true;
  e.dosTime = StoredTimeToDos(time);
  const bool inRange = time.Year >= 1980 && time.Year <= 2107;
  // A clamped year has a DOS value that no longer matches the time, so its odd second and fraction
  // are dropped.
  e.addSecond = inRange && (time.Second & 1) != 0;
  // Example: Remainder 12345678 gives 2345678 ticks, which fits in 24 bits.
  e.remainder = inRange && time.Remainder > 0 ? uint32_t(time.Remainder) % kTicksPerSecond : 0;
  return e;
}

std::vector<uint8_t> EncodeExtendedTimes(const EntryTime times[4]) {
  uint16_t flags = 0;
  int counts[4];
  for (int i = 0; i < 4; i++) {
    const EntryTime& t = times[i];
    // An explicit count above 3 is cut to 3; a count is worked out for absent times too, but only
    // present ones use it.
    counts[i] = t.remainderBytes < 0 ? RemainderBytesNeeded(t.remainder) : std::min(t.remainderBytes, 3);
    if (!t.present) continue;
    // Example: creation time (i = 1) with the odd second and 2 remainder bytes gives group 0xE,
    // shifted by 8 to 0x0E00.
    unsigned group = 8u | (t.addSecond ? 4u : 0u) | unsigned(counts[i]);
    flags |= uint16_t(group << (12 - 4 * i));
  }
  std::vector<uint8_t> out;
  out.reserve(kMaxExtendedTimesSize);
  out.push_back(uint8_t(flags));
  out.push_back(uint8_t(flags >> 8));
  for (int i = 0; i < 4; i++) {
    const EntryTime& t = times[i];
    if (!t.present) continue;
    // The modification time's DOS value is the header's own, so only the other three write 4 bytes
    // here.
    if (i != 0) Put32(out, t.dosTime);
    // n stored bytes are the n most significant bytes of the 24-bit
    // remainder, least significant of them first.
    int n = counts[i];
    // Example: remainder 0x123456 with n = 2 writes 0x34 (shift 8), then 0x12 (shift 16).
    for (int j = 0; j < n; j++) out.push_back(uint8_t((t.remainder & 0xFFFFFF) >> (8 * (j + 3 - n))));
  }
  return out;
}

size_t DecodeExtendedTimes(const uint8_t* p, size_t available, StoredTime* modified, StoredTime* created,
                           StoredTime* accessed, StoredTime* archived) {
  // Fewer than two bytes cannot hold the flags word.
  if (p == nullptr || available < 2) return 0;
  unsigned flags = unsigned(p[0]) | unsigned(p[1]) << 8;
  size_t pos = 2;
  StoredTime* targets[4] = {modified, created, accessed, archived};
  // Decoded into copies and committed only when the whole record was there.
  StoredTime times[4];
  for (int i = 0; i < 4; i++) {
    // Copies start from the caller's values, so a time with an empty group keeps what it had; null
    // targets are skipped here and at commit.
    if (targets[i] != nullptr) times[i] = *targets[i];
  }
  for (int i = 0; i < 4; i++) {
    unsigned group = (flags >> (12 - 4 * i)) & 0x0F;
    if ((group & 8) == 0) continue;
    if (i != 0) {
      // pos never passes available, because each advance is checked first, so the subtraction
      // cannot wrap.
      if (available - pos < 4) return 0;
      uint32_t dos = uint32_t(p[pos]) | uint32_t(p[pos + 1]) << 8 | uint32_t(p[pos + 2]) << 16 |
                     uint32_t(p[pos + 3]) << 24;
      // StoredTimeFromDos zeroes Remainder, so the bytes OR-ed in below start from a clean
      // fraction.
      StoredTimeFromDos(times[i], dos);
      pos += 4;
    }
    unsigned count = group & 3;
    if (available - pos < count) return 0;
    for (unsigned j = 0; j < count; j++) {
      // Mirrors the encoder: with count 1, byte 0x12 becomes 0x120000.
      times[i].Remainder |= int32_t(uint32_t(p[pos + j]) << (8 * (j + 3 - count)));
    }
    pos += count;
    // Added after the DOS seconds, which are always even.
    if ((group & 4) != 0) times[i].Second++;
  }
  for (int i = 0; i < 4; i++) {
    if (targets[i] != nullptr) *targets[i] = times[i];
  }
  // Bytes consumed, so the caller can step past the record.
  return pos;
}

}  // namespace tav
