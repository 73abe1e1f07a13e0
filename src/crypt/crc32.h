// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320). Callers choose the
// start value and whether to invert the result: the usual form is
// ~Crc32Update(0xFFFFFFFF, data, size).
#pragma once

#include <cstddef>
#include <cstdint>

extern uint32_t Crc32Table[256];

// Builds the tables. Cheap and idempotent; Crc32Update also builds them on
// first use.
void Crc32Init();

// For each byte b: crc = (crc >> 8) ^ Crc32Table[(crc ^ b) & 0xFF]. No start
// value and no final inversion of its own.
uint32_t Crc32Update(uint32_t crc, const void* data, size_t size);
