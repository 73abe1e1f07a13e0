/*
 * Forwards a running CRC-32 update to the shared routine, skipping empty input.
 */
#include "pack/pack_crc.h"

#include "crypt/crc32.h"

namespace tav {

uint32_t PackCrc32(uint32_t crc, const uint8_t* data, size_t size) { return size ? Crc32Update(crc, data, size) : crc; }

}  // namespace tav
